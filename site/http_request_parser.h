#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace site {

// The bounds of one request. A head past a line or count bound is refused with 414 (the request
// line) or 431 (a header or trailer line, the number of header lines, the whole head); a body past
// `body` with 413, as soon as its size is declared or known.
struct HttpLimits {
    std::size_t requestLine = 8 * 1024; // bytes, without the line end
    std::size_t headerLine = 8 * 1024;  // bytes of one header or trailer line, without the line end
    std::size_t headerLines = 64;       // header lines; trailer lines are counted apart, with the same bound
    std::size_t head = 16 * 1024;       // the request line and the header lines with their line ends
    std::size_t chunkLine = 1024;       // a chunk-size line, extensions included
    std::size_t body = 64 * 1024;       // the body, however it is framed
};

// One request as the client sent it.
struct HttpRequest {
    std::string method;
    std::string target;  // as the request line gave it
    std::string path;    // the target's path, %-escapes decoded
    std::string version; // "HTTP/1.0" or "HTTP/1.1"
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>>
        headers; // in order; values without the blanks around them
    std::string body;

    // The first header named `name` (in any case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
    // Whether the client lets the connection stay open after the answer.
    bool keepAlive() const;
};

// Reads one HTTP/1.1 (or 1.0) request from bytes fed as they arrive, in pieces of any size: the
// same bytes give the same request or the same error status however they are split. After a
// request or an error it takes no more bytes; reset() starts the next request.
class HttpRequestParser final {
public:
    enum class State { Incomplete, Complete, Failed };

    explicit HttpRequestParser(HttpLimits limits = {});

    // Reads from `input` and returns how many bytes were taken: all of them, or those up to the
    // end of the request or the byte that made it fail.
    std::size_t feed(std::string_view input);
    // The client sends no more (it half-closed the connection): a body that runs to the end of
    // the input is complete, anything else that has begun fails with 400.
    void finish();

    State state() const { return state_; }
    // The status of a failed request: 400, 413, 414, 431, 501 or 505.
    int errorStatus() const { return errorStatus_; }
    // Whether any byte of this request was taken.
    bool started() const { return started_; }
    // Whether the client waits for "100 Continue" before it sends the body it declared, and the
    // body fits. Asked once the head is complete; continueSent() records that it was answered.
    bool continueWanted() const { return expectsContinue_ && !continueSent_ && phase_ > Phase::Headers; }
    void continueSent() { continueSent_ = true; }
    // Whether the body runs until the client half-closes: the connection cannot carry another request.
    bool bodyRunsToEnd() const { return bodyToEnd_; }

    // The request: complete, or as far as it was read when it failed (the request line may be empty).
    const HttpRequest& request() const { return request_; }
    HttpRequest takeRequest() { return std::move(request_); }
    void reset();

private:
    enum class Phase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done };

    std::size_t feedLine(std::string_view input, std::size_t limit, int tooLong);
    void lineDone(std::size_t limit, int tooLong);
    void requestLine(std::string_view line);
    void headerLine(std::string_view line);
    void headDone();
    void chunkSizeLine(std::string_view line);
    void chunkDataEnd(std::string_view line);
    void trailerLine(std::string_view line);
    void fail(int status);
    void complete();

    HttpLimits limits_;
    State state_ = State::Incomplete;
    Phase phase_ = Phase::RequestLine;
    int errorStatus_ = 0;
    bool started_ = false;
    std::string line_;            // the line being read, without its LF
    std::size_t headBytes_ = 0;   // of the head, or of the trailers, so far
    std::size_t lineCount_ = 0;   // header or trailer lines so far
    std::uint64_t remaining_ = 0; // of the declared body, or of the chunk being read
    bool expectsContinue_ = false;
    bool continueSent_ = false;
    bool bodyToEnd_ = false;
    HttpRequest request_;
};

} // namespace site
