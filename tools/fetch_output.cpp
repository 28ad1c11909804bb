#include "tools/fetch_output.h"

#include "notice/download_client.h"

namespace {

// A JSON string literal in UTF-8.
QByteArray jsonString(const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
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
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0x0F]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
    return out;
}

} // namespace

QByteArray fetchResultJson(const notice::FetchResult& result)
{
    if (result.ok)
        return "{\"ok\":true,\"text\":" + jsonString(result.text) + '}';
    QByteArray line = "{\"ok\":false,\"message\":" + jsonString(result.message);
    if (result.status)
        line += ",\"status\":" + QByteArray::number(*result.status);
    return line + '}';
}
