#pragma once

#include "site/http/request.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace boost::system {
class error_code;
}

namespace site::http {

// Reads one HTTP/1.1 (or 1.0) request from bytes fed as they arrive, in pieces of any size: the
// same bytes give the same request or the same error status however they are split. Beast's
// parser reads the message; this layer keeps the bounds Beast has none for (the request line,
// each header line and their number, chunk-size lines, trailers), requires exactly one Host, and
// takes no transfer coding but chunked. A request without a Content-Length or chunks has no
// body. After a request or an error it takes no more bytes; reset() starts the next request.
class RequestReader final {
public:
    enum class State { Incomplete, Complete, Failed };

    explicit RequestReader(Limits limits = {});
    ~RequestReader();
    Q_DISABLE_COPY_MOVE(RequestReader)

    // Reads from `input` and returns how many bytes were taken: all of them, or those up to the
    // end of the request. After a failure the rest is of no use.
    std::size_t feed(std::string_view input);
    // The client sends no more: a request that has begun and is not complete fails with 400.
    void finish();

    State state() const { return state_; }
    // The status of a failed request: 400, 413, 414, 431, 501 or 505.
    int errorStatus() const { return errorStatus_; }
    // Whether any byte of this request was taken.
    bool started() const { return started_; }
    // Whether the client waits for "100 Continue" before it sends the body it declared, and the
    // body fits. continueSent() records that it was answered.
    bool continueWanted() const { return continueWanted_ && !continueSent_ && state_ == State::Incomplete; }
    void continueSent() { continueSent_ = true; }

    // The request: complete, or as far as it was read when it failed (the request line may be empty).
    const Request& request() const { return request_; }
    Request takeRequest() { return std::move(request_); }
    void reset();

    // Told by the parser underneath; not for other callers.
    class Parser;
    friend class Parser;

private:
    enum class Phase { Head, Body, ChunkLine, Done };

    void step();
    int checkHead();
    int checkChunkLine(std::string_view rest, std::size_t& giving);
    int checkLines(std::string_view block, bool head);
    void failInHead(int status);
    int statusFor(const boost::system::error_code& error) const;
    void fail(int status);

    Limits limits_;
    State state_ = State::Incomplete;
    Phase phase_ = Phase::Head;
    int errorStatus_ = 0;
    bool started_ = false;
    bool continueWanted_ = false;
    bool continueSent_ = false;
    bool firstChunk_ = true;
    std::size_t blankBytes_ = 0; // blank lines skipped before the request line
    struct LineScan {
        std::size_t at = 0;    // where the first line not yet looked at starts
        std::size_t count = 0; // header or trailer lines looked at
        bool ended = false;    // the empty line that ends them came
    };
    LineScan lines_;      // of the head, or of the trailers
    std::string pending_; // taken, and not yet read by the parser
    Request request_;
    std::unique_ptr<Parser> parser_;
};

} // namespace site::http
