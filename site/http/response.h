#pragma once

#include "site/unique_fd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace site::http {

// A file sent as a response body, read in pieces while it is written.
struct FileBody {
    std::shared_ptr<UniqueFd> file; // open for reading
    std::uint64_t size = 0;
};

// One answer to a request: a body from memory, or a file.
struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::shared_ptr<const FileBody> file; // when set, the body; `body` stays empty
    // Further header lines, written as given after Content-Type: names and values without line ends.
    std::vector<std::pair<std::string, std::string>> headers{};

    std::uint64_t bodySize() const { return file ? file->size : body.size(); }
};

// The reason phrase of `status` ("Not Found"), or "Unknown".
const char* reasonPhrase(int status);

// The status line and headers of `response`: Content-Type (when given), its further headers,
// Content-Length and
// Connection as `keepAlive` says, ended by the blank line.
std::string responseHead(const Response& response, bool keepAlive);

// A plain text response: the status and a line break, as the site answers errors.
Response statusResponse(int status);

} // namespace site::http
