/*
 * Moves the site's texts between UTF-8 and GBK through iconv, and looks after the data folder
 * holding the notice, the version and the client archives. Folder texts are decoded as UTF-8,
 * falling back to GBK, normalised and copied into storage by storeFolderTexts. toGbk encodes them
 * again for serving. One iconv loop, convert, serves both directions; each caller supplies its own
 * rule for how many bytes a failure skips.
 */
#include "site/text_files.h"

#include "site/owner_only.h"
#include "site/storage.h"
#include "wire/client_version.h"
#include "wire/site_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace site {
namespace {

struct IconvDeleter final {
    using pointer = iconv_t;
    void operator()(iconv_t handle) const noexcept { iconv_close(handle); }
};

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xe0) == 0xc0)
        return 2;
    if ((lead & 0xf0) == 0xe0)
        return 3;
    // Any other lead, a stray continuation byte in 0x80–0xbf included, counts as 4; e.g. 0x85
    // fails both masks and gives 4, while 0xe4 & 0xf0 is 0xe0, giving 3.
    return 4;
}

// `input` converted by iconv from `from` to `to`. What the conversion cannot take (a character the
// target lacks, bytes the source does not encode) becomes `replacement`, in place of the bytes
// `skipped` counts at that point.
QByteArray convert(const char* to, const char* from, QByteArray input, QByteArrayView replacement,
                   std::size_t (*skipped)(const char* in, std::size_t left))
{
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
    const std::unique_ptr<void, IconvDeleter> converter(handle);
    // Between UTF-8 and GBK a character grows at most from 2 bytes to 3, and a replacement takes
    // at most 3 bytes for the 1 or more it stands for.
    QByteArray output(input.size() * 3 + 16, '\0');
    char* in = input.data();
    std::size_t inLeft = static_cast<std::size_t>(input.size());
    char* out = output.data();
    std::size_t outLeft = static_cast<std::size_t>(output.size());
    while (inLeft > 0) {
        // A result other than -1 means all input was taken, so the loop ends.
        if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
            break;
        // Any other error, lack of output room among them, throws instead of replacing.
        if (errno != EILSEQ && errno != EINVAL)
            throw std::runtime_error(std::string("conversion to ") + to + " failed");
        // The failing bytes are stepped over and the replacement written in their place, relying
        // on the room reserved above.
        const std::size_t skip = skipped(in, inLeft);
        in += skip;
        inLeft -= skip;
        std::memcpy(out, replacement.data(), static_cast<std::size_t>(replacement.size()));
        out += replacement.size();
        outLeft -= static_cast<std::size_t>(replacement.size());
    }
    // Drops the unused tail so only converted bytes remain.
    output.truncate(output.size() - static_cast<qsizetype>(outLeft));
    return output;
}

void writeIfMissing(const QString& path, const QByteArray& content)
{
    // An existing file is never replaced, so texts the operator edited stay as they are.
    if (QFileInfo::exists(path))
        return;
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

QByteArray toGbk(const QString& text)
{
    // A character GBK does not hold: one "?" in its place.
    return convert("GBK", "UTF-8", text.toUtf8(), "?", [](const char* in, std::size_t left) {
        // Clamping to `left` keeps a sequence cut off at the end of the input from skipping past
        // it.
        return std::min<std::size_t>(left, sequenceLength(static_cast<unsigned char>(*in)));
    });
}

QString defaultNotice()
{
    return QStringLiteral(
        "股市有风险，入市需谨慎。\r\n"
        "本软件发布的交易提示只是操盘者本人的操作记录，不构成任何投资建议，也不保证任何收益。\r\n"
        "请根据自己的风险承受能力独立作出投资决定，由此产生的盈亏由投资者自行承担。\r\n"
        "使用本软件即表示您已阅读并同意以上内容。");
}

// Drops the first character, the leading "/"; a path "/x" gives "x".
QString fileServedAt(const char* path) { return QString::fromLatin1(path).mid(1); }

DataFolder::DataFolder(QString path)
    : path_(std::move(path))
{}

void DataFolder::writeDefaults() const
{
    // The folder is restricted before the files are made, so they appear only inside a folder the
    // owner alone can reach.
    restrictFolderToOwner(path_);
    const QDir dir(path_);
    writeIfMissing(dir.filePath(fileServedAt(wire::path::kNotice)), defaultNotice().toUtf8());
    writeIfMissing(dir.filePath(fileServedAt(wire::path::kVersion)), QByteArray(wire::kClientVersion));
}

std::optional<QString> DataFolder::text(const QString& name) const
{
    QFile file(QDir(path_).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 1 << 20 bytes (1048576) are read; anything longer is cut off there.
    return fromUtf8OrGbk(file.read(1 << 20));
}

QString fromUtf8OrGbk(const QByteArray& bytes)
{
    // Stateless, so an unfinished sequence at the end counts as an error instead of being held for
    // more input.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    // A byte that starts no GBK character: U+FFFD in its place.
    return QString::fromUtf8(convert("UTF-8", "GBK", bytes, "\xef\xbf\xbd",
                                     [](const char*, std::size_t) { return std::size_t{1}; }));
}

void storeFolderTexts(Storage& storage, const DataFolder& data, bool replace)
{
    for (const QString& name : servedTextNames()) {
        // Without `replace`, a text the storage already holds is left alone.
        if (!replace && storage.text(name))
            continue;
        // A file missing from the folder leaves the storage's text, if any, untouched.
        if (const auto text = data.text(name))
            storage.setText(name, normalisedText(name, *text));
    }
}

QStringList servedTextNames()
{
    return {fileServedAt(wire::path::kNotice), fileServedAt(wire::path::kVersion)};
}

QString normalisedText(const QString& name, const QString& text)
{
    QString normal = text;
    if (normal.startsWith(QChar(0xfeff)))
        normal.remove(0, 1);
    if (name == fileServedAt(wire::path::kVersion))
        normal = normal.trimmed();
    return normal;
}

std::optional<QString> DataFolder::clientArchive(const QString& version) const
{
    // The pattern excludes "/" and the length cap is 32; "1.2.0" passes, while ".." matches the
    // pattern but is refused by the leading-dot test, so no version can name a parent folder.
    static const QRegularExpression safe(QStringLiteral("^[0-9A-Za-z._-]{1,32}$"));
    if (!safe.match(version).hasMatch() || version.startsWith(u'.'))
        return std::nullopt;
    const QString path = QDir(path_).filePath(fileServedAt(wire::path::kClientArchivePrefix) + version +
                                              QString::fromLatin1(wire::path::kClientArchiveSuffix));
    // A directory with that name is refused as well.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace site
