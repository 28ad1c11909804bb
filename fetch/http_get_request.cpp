/*
 * Assembles the fixed GET request bytes for one target, with an optional cookie line.
 */
#include "fetch/http_get_request.h"

namespace fetch {

QByteArray writeGetRequest(const FetchTarget& url, const QByteArray& cookies)
{
    QByteArray request;
    request.reserve(256 + url.pathAndQuery.size() + cookies.size());
    request += "GET " + url.pathAndQuery + " HTTP/1.1\r\n";
    request += "Host: " + url.host;
    // The port appears in Host only when it is not 80.
    if (url.port != 80)
        request += ':' + QByteArray::number(url.port);
    // Asks for an identity encoding, so the body arrives uncompressed.
    request += "\r\n"
               "Accept: text/html, */*\r\n"
               "Accept-Encoding: identity\r\n"
               "User-Agent: Mozilla/3.0 (compatible; Kestrava)\r\n";
    if (!cookies.isEmpty()) {
        request += "Cookie: " + cookies + "\r\n";
        // Sent whenever a Cookie header is.
        request += "Cookie2: $Version=\"1\"\r\n";
    }
    request += "\r\n";
    return request;
}

} // namespace fetch
