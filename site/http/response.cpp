/*
 * Turns a Response into the text sent ahead of its body: the status line with its reason phrase,
 * then the headers, ended by a blank line. The caller writes that body after the head, from memory
 * or from a file. Every error answer built by statusResponse shares this head.
 */
#include "site/http/response.h"

namespace site::http {

const char* reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 422:
        return "Unprocessable Content";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        // Any status not listed here, such as 302, gets this phrase.
        return "Unknown";
    }
}

std::string responseHead(const Response& response, bool keepAlive)
{
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.empty())
        head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // The length comes from bodySize(), which is the file's size when a file is set. A HEAD answer
    // therefore states the length of the body it leaves out.
    head += "Content-Length: " + std::to_string(response.bodySize()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// For example, statusResponse(404) has the body "404\n", which is 4 bytes, and no file.
Response statusResponse(int status) { return {status, "text/plain", std::to_string(status) + "\n", nullptr}; }

} // namespace site::http
