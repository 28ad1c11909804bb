/*
 * Escapes text for HTML, one byte at a time. The QString overload converts to UTF-8 and hands the
 * bytes to the other overload.
 */
#include "site/console/html.h"

namespace site::console {

std::string escape(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return escape(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::string escape(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    // A multi-byte UTF-8 character passes through unchanged, because each of its bytes is 0x80 or
    // above and matches none of the five cases.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace site::console
