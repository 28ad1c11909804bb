/*
 * Turns requests, SOAP call events, server errors and site events into log lines, escaping all
 * outside text before it reaches the stream. Each public method builds its text and hands it to
 * write, which adds the client, user and time prefix and writes the whole line under the mutex.
 * Raw bytes from the peer pass through the byte-wise printable. Decoded text passes through the
 * QString overload, which also makes invisible characters show.
 */
#include "site/site_log.h"

#include <array>
#include <ctime>

namespace site {
namespace {

// Writes one byte as a backslash, x and two uppercase hex digits: 0x1B becomes \x1B.
void appendEscaped(std::string& out, unsigned char byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

// Bytes from the peer: everything outside printable ASCII, the quote and the backslash escaped.
std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte is judged on its own, so a UTF-8 character in a target or header comes out as
        // one \xHH per byte. The quote is escaped so that a quoted field cannot be closed from
        // inside it.
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\')
            appendEscaped(out, byte);
        else
            out += c;
    }
    return out;
}

// Whether `point` would change how a line reads without showing itself: the format characters
// (direction marks, embeddings, overrides and isolates, zero-width characters, the byte order mark,
// tags), the line and paragraph separators, and a surrogate that is not half of a pair.
bool invisible(char32_t point)
{
    // Surrogate pairs are joined before this is called, so Other_Surrogate only catches a half
    // left without its partner.
    switch (QChar::category(point)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

// Decoded text (names, trade fields, reasons): kept in UTF-8; its control characters, quotes and
// backslashes escaped as \xHH, and its spaces when it fills a field; its invisible characters as
// \uXXXX (\UXXXXXXXX past the first plane), so "\u202eecila\u202c" cannot read as "alice".
enum class Spaces { Kept, Escaped };
std::string printable(const QString& text, Spaces spaces = Spaces::Kept)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        const char16_t unit = c.unicode();
        // A high surrogate counts as a pair only when a low one follows it, and the pair is then
        // judged by its whole code point.
        const bool pair = c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        const char32_t point = pair ? QChar::surrogateToUcs4(c, text[at + 1]) : unit;
        // Covers the C0 controls, DEL and the C1 controls 0x80 to 0x9F. They are escaped by their
        // UTF-16 unit, padded to two digits: a tab, 0x9, becomes \x09.
        const bool control = unit < 0x20 || (unit >= 0x7f && unit < 0xa0);
        if (control || unit == u'"' || unit == u'\\' || (unit == u' ' && spaces == Spaces::Escaped))
            out += QStringLiteral("\\x") + QString::number(unit, 16).toUpper().rightJustified(2, u'0');
        else if (invisible(point) && point > 0xffff)
            out += QStringLiteral("\\U%1").arg(static_cast<uint>(point), 8, 16, QChar(u'0'));
        else if (invisible(point))
            out += QStringLiteral("\\u%1").arg(static_cast<uint>(point), 4, 16, QChar(u'0'));
        else if (pair)
            out += text.mid(at, 2);
        else
            out += c;
        // Skips the low surrogate that was already handled together with its high one.
        if (pair)
            ++at;
    }
    return out.toStdString();
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// "09/Dec/2026:10:00:00 +0800" in local time, with English month names whatever the locale.
std::string logTime()
{
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm, so concurrent writers do not share std::localtime's
    // static buffer.
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC. 28800 becomes 480 minutes and prints as +0800; -18000
    // becomes -300 and prints as -0500.
    const long offset = local.tm_gmtoff / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", local.tm_mday,
                  kMonths[static_cast<std::size_t>(local.tm_mon) % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return text;
}

} // namespace

SiteLog::SiteLog(std::FILE* stream, bool requests)
    : stream_(stream)
    , requests_(requests)
{}

void SiteLog::write(std::string_view client, const QString& user, const std::string& text)
{
    // An empty client or user is written as "-". The user's spaces are escaped so that the field
    // stays one word.
    std::string line = orDash(printable(client));
    line += " - ";
    line += orDash(printable(user, Spaces::Escaped));
    line += " [";
    line += logTime();
    line += "] ";
    line += text;
    line += '\n';
    // Only the write and the flush are locked. The line is already whole, so lines from different
    // threads never interleave, and the flush makes each line appear at once.
    const std::lock_guard lock(writing_);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

void SiteLog::request(const RequestRecord& record)
{
    if (!requests_)
        return;
    std::string text = "\"";
    text += orDash(printable(record.method));
    text += ' ';
    text += orDash(printable(record.target));
    text += ' ';
    text += orDash(printable(record.version));
    text += "\" ";
    text += std::to_string(record.status);
    text += ' ';
    text += std::to_string(record.bytes);
    text += " \"";
    text += orDash(printable(record.referer));
    text += "\" \"";
    text += orDash(printable(record.userAgent));
    text += "\" ";
    if (record.duration) {
        // Rounds to the nearest millisecond: 3400 microseconds are logged as 3ms. A request with
        // no measured duration is logged with -.
        text += std::to_string(std::chrono::round<std::chrono::milliseconds>(*record.duration).count());
        text += "ms";
    } else {
        text += '-';
    }
    write(record.client, {}, text);
}

void SiteLog::call(std::string_view client, const CallEvent& event)
{
    const std::string trade = printable(event.operation) + " " + printable(event.code);
    switch (event.kind) {
    // Kind::None writes nothing. Every other kind writes exactly one line, with the call's user in
    // the user field.
    case CallEvent::Kind::None:
        return;
    case CallEvent::Kind::Published:
        write(client, event.user, "publish " + trade + ": published");
        return;
    case CallEvent::Kind::PublishRefused:
        write(client, event.user, "publish " + trade + " refused: " + printable(event.reason));
        return;
    case CallEvent::Kind::LoginRefused:
        write(client, event.user, "login refused: " + printable(event.reason));
        return;
    case CallEvent::Kind::Failed:
        write(client, event.user, "server error: a SOAP call failed: " + printable(event.reason));
        return;
    }
}

void SiteLog::serverError(std::string_view client, std::string_view method, std::string_view target,
                          std::string_view reason)
{
    write(client, {},
          "server error: " + printable(method) + " " + printable(target) + ": " +
              printable(QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()))));
}

void SiteLog::siteEvent(std::string_view text)
{
    // The empty client and user give the line its "- - -" start.
    write({}, {}, printable(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

} // namespace site
