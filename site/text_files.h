#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace site {

// The site's data folder: the notice text, the published version and the client archives, each
// under the name of the path it is served at (wire/site_paths.h). The two texts are kept in UTF-8 (or already
// in GBK) and served GBK-encoded.
class DataFolder final {
public:
    explicit DataFolder(QString path);

    // Creates the folder with the mode 0700 (tightening an existing folder's mode) and writes the default
    // notice and the client's own version where they are missing.
    void writeDefaults() const;

    // The file `name` (the notice or the version) encoded as GBK, or nothing when it is
    // missing. The version text loses trailing blanks and line breaks, which no version number holds.
    std::optional<QByteArray> gbkText(const QString& name) const;

    // The path of the client archive for `version` when it exists; `version` holds only letters,
    // digits, ".", "_" and "-".
    std::optional<QString> clientArchive(const QString& version) const;

    const QString& path() const { return path_; }

private:
    QString path_;
};

// The name in the data folder of the file the site serves at `path` ("/" and the name).
QString fileServedAt(const char* path);

// `text` in GBK; characters GBK cannot hold become "?".
QByteArray toGbk(const QString& text);

// The default risk notice.
QString defaultNotice();

} // namespace site
