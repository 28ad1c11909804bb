#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace site {

class Storage;

// The site's data folder: the client archives, and the first notice text and published version,
// each under the name of the path it is served at (wire/site_paths.h). The texts are written in
// UTF-8 or GBK; the site takes them into its storage when that has none yet, and serves them
// GBK-encoded from there.
class DataFolder final {
public:
    explicit DataFolder(QString path);

    // Creates the folder with the mode 0700 (tightening an existing folder's mode) and writes the default
    // notice and the client's own version where they are missing.
    void writeDefaults() const;

    // The text of the file `name` (the notice or the version), read as UTF-8, else as GBK, or
    // nothing when it is missing.
    std::optional<QString> text(const QString& name) const;

    // The path of the client archive for `version` when it exists; `version` holds only letters,
    // digits, ".", "_" and "-".
    std::optional<QString> clientArchive(const QString& version) const;

    const QString& path() const { return path_; }

private:
    QString path_;
};

// The name in the data folder of the file the site serves at `path` ("/" and the name).
QString fileServedAt(const char* path);

// Stores the data folder's texts in `storage`: all of them, or only those it lacks.
void storeFolderTexts(Storage& storage, const DataFolder& data, bool replace);

// The names of the texts the site serves: the notice and the version.
QStringList servedTextNames();

// `text` as the site keeps it under `name`: a version loses surrounding blanks and line breaks,
// which no version number holds, and any text its byte-order mark.
QString normalisedText(const QString& name, const QString& text);

// Reads a file's text given as UTF-8 or, when it is not valid UTF-8, as GBK.
QString fromUtf8OrGbk(const QByteArray& bytes);

// `text` in GBK; characters GBK cannot hold become "?".
QByteArray toGbk(const QString& text);

// The default risk notice.
QString defaultNotice();

} // namespace site
