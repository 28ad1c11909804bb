#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace site {

// One answered HTTP request as its log line tells it. An empty text field is logged as "-": a
// request refused before its request line was read has no method, target or version.
struct RequestRecord {
    std::string client; // the peer's address
    std::string method;
    std::string target; // as the request line sent it
    std::string version;
    int status = 0;
    std::size_t bytes = 0; // of the response body
    std::string referer;
    std::string userAgent;
    std::optional<std::chrono::microseconds> duration; // from the request's headers to its answer
};

// What the operator reads about one SOAP call besides its request line.
struct CallEvent {
    enum class Kind { None, Published, PublishRefused, LoginRefused, Failed };
    Kind kind = Kind::None;
    QString user;      // the publisher named by a publish
    QString operation; // the trade's operation and code, for a publish
    QString code;
    QString reason; // why a publish or login was refused, or why the call failed
};

// The site's log: plain text lines on a stream (standard error), one per request and one per
// event, each written whole. Every line starts as the combined log format does, with the client's
// address, "-", the user ("-" when none) and the local time in brackets:
//   127.0.0.1 - - [09/Dec/2026:10:00:00 +0800] "POST /path HTTP/1.1" 200 512 "-" "agent" 3ms
//   127.0.0.1 - alice [09/Dec/2026:10:00:00 +0800] publish 买入 600000: published
//   127.0.0.1 - eve [09/Dec/2026:10:00:00 +0800] login refused: unknown publisher or wrong password
//   127.0.0.1 - - [09/Dec/2026:10:00:00 +0800] server error: POST /path: the reason
//   - - - [09/Dec/2026:10:00:00 +0800] database unreachable: the reason
// Text from the peer has its control characters, quotes and backslashes (and in the user field its
// spaces) written as \xHH, so a line stays one line and its fields stay apart, and its invisible
// characters (direction controls, zero-width and other format characters, line and paragraph
// separators) as \uXXXX, so that what a line shows is what it holds: "\u202eecila\u202c" does not
// read as "alice". Passwords are never logged.
// Thread-safe.
class SiteLog final {
public:
    // `requests` false: only the events are written.
    SiteLog(std::FILE* stream, bool requests);
    SiteLog(const SiteLog&) = delete;
    SiteLog& operator=(const SiteLog&) = delete;

    bool logsRequests() const { return requests_; }
    void request(const RequestRecord& record);
    // A SOAP call's event from `client`; nothing for Kind::None.
    void call(std::string_view client, const CallEvent& event);
    // A request that failed with `reason`.
    void serverError(std::string_view client, std::string_view method, std::string_view target,
                     std::string_view reason);
    // An event of the site itself, such as its database lost or back: "- - - [time] text".
    void siteEvent(std::string_view text);

private:
    void write(std::string_view client, const QString& user, const std::string& text);

    std::FILE* stream_;
    bool requests_;
    std::mutex writing_;
};

} // namespace site
