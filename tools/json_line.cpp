/*
 * Builds a JSON object as bytes: key() writes each member's quoted name, the add() overloads
 * append the value, and print() wraps the members in braces and writes them as one flushed line.
 */
#include "tools/json_line.h"

#include <cstdio>

namespace {

// `text` as a JSON string literal in UTF-8, quotes included.
QByteArray jsonString(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    // Escapes byte by byte over the UTF-8 form; the bytes of multi-byte characters are 0x80 or
    // above and pass through unchanged.
    for (const char byte : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out.append(escaped);
            } else {
                out.append(byte);
            }
        }
    }
    out.append('"');
    return out;
}

} // namespace

void JsonLine::key(const char* name)
{
    // A comma goes before every member but the first: add("ok", true).add("n", std::int64_t{3})
    // gives "ok":true,"n":3.
    if (!members_.isEmpty())
        members_.append(',');
    members_.append(jsonString(QString::fromUtf8(name)));
    members_.append(':');
}

JsonLine& JsonLine::add(const char* name, const QString& text)
{
    key(name);
    members_.append(jsonString(text));
    return *this;
}

JsonLine& JsonLine::add(const char* name, std::int64_t number)
{
    key(name);
    members_.append(QByteArray::number(static_cast<qlonglong>(number)));
    return *this;
}

JsonLine& JsonLine::add(const char* name, bool value)
{
    key(name);
    members_.append(value ? "true" : "false");
    return *this;
}

void JsonLine::print() const
{
    // members_ is empty before any add(), in which case this prints {}.
    const QByteArray line = '{' + members_ + "}\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}
