#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace site::http {

// The bounds of one request. A head past a line or count bound is refused with 414 (the request
// line) or 431 (a header or trailer line, the number of header lines, the whole head); a body past
// `body` with 413, as soon as its size is declared or known.
struct Limits {
    std::size_t requestLine = 8 * 1024; // bytes, without the line end
    std::size_t headerLine = 8 * 1024;  // bytes of one header or trailer line, without the line end
    std::size_t headerLines = 64;       // header lines; trailer lines are counted apart, with the same bound
    std::size_t head = 16 * 1024;       // the request line and the header lines with their line ends; the
                                        // trailers apart, with the same bound
    std::size_t chunkLine = 1024;       // a chunk-size line, extensions included
    std::size_t body = 64 * 1024;       // the body, however it is framed
};

// One request as the client sent it.
struct Request {
    std::string method;
    std::string target;  // as the request line gave it
    std::string path;    // the target's path, %-escapes decoded
    std::string version; // "HTTP/1.0" or "HTTP/1.1"
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers; // in order; values without the blanks
                                                              // around them; trailers are dropped
    std::string body;
    bool chunked = false; // the body came in chunks

    // The first header named `name` (in any case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
    // The values of every header named `name` (in any case), in order.
    std::vector<std::string_view> values(std::string_view name) const;
    // The comma-separated elements of every header named `name`, in order, trimmed, empty ones
    // skipped.
    std::vector<std::string_view> listElements(std::string_view name) const;
    // Whether the client lets the connection stay open after the answer. An HTTP/1.0 request
    // with a chunked body never does: its framing is not one an HTTP/1.0 peer keeps to.
    bool keepAlive() const;
};

// Whether `a` and `b` are the same in any case (ASCII).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The path of a target in origin form ("/p?q") or absolute form ("http://host/p?q") with its
// %-escapes decoded; an escape that is not two hex digits stays as it is. Nothing for another form
// or a path that decodes to a NUL.
std::optional<std::string> targetPath(std::string_view target, std::string_view method);

} // namespace site::http
