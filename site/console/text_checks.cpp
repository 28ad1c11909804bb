#include "site/console/text_checks.h"

#include "site/text_files.h"

#include <QRegularExpression>

#include <optional>

namespace site::console {
namespace {

// The first character of `text` that GBK cannot encode, or nothing.
std::optional<char32_t> firstWithoutGbk(const QString& text)
{
    // toGbk() writes "?" for each character it cannot encode: when it writes no more question marks
    // than the text holds, every character was encoded.
    if (toGbk(text).count('?') == text.count(u'?'))
        return std::nullopt;
    for (const char32_t c : text.toUcs4()) {
        if (c == U'?')
            continue;
        if (toGbk(QString::fromUcs4(&c, 1)) == "?")
            return c;
    }
    return std::nullopt;
}

} // namespace

QString noticeProblem(const QString& notice)
{
    if (notice.trimmed().isEmpty())
        return QStringLiteral("用户必读不能为空。");
    if (notice.size() > kLongestNotice)
        return QStringLiteral("用户必读过长：%1 个字符，最多 %2 个。").arg(notice.size()).arg(kLongestNotice);
    if (const auto c = firstWithoutGbk(notice)) {
        const QString code = QString::number(static_cast<uint>(*c), 16).toUpper().rightJustified(4, u'0');
        return QStringLiteral("用户必读中的“%1”（U+%2）无法用 GBK 编码，客户端无法显示。")
            .arg(QString::fromUcs4(&*c, 1), code);
    }
    return {};
}

QString versionProblem(const QString& version)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    if (version.size() > 16 || !number.match(version).hasMatch())
        return QStringLiteral("最新版本须是由数字和点组成的版本号（如 1.6），最多 16 个字符。");
    return {};
}

} // namespace site::console
