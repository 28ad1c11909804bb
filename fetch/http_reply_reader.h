#pragma once

#include "fetch/byte_source.h"
#include "fetch/reply_head.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace fetch {

// Bounds on what one reply may hold.
struct ReplyLimits {
    qsizetype longestLine = 16384;    // status or header line, without its line end
    qsizetype mostHeaderLines = 1000; // per status line, every line counted, with a colon or not
    int mostInterimReplies = 10;      // 100 replies before the final one
    qsizetype largestBody = 64 * 1024 * 1024;
};

// Where the bytes of a body go as they arrive.
class BodySink {
public:
    BodySink() = default;
    virtual ~BodySink() = default;
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;
    virtual void append(QByteArrayView bytes) = 0;
};

// Keeps the body as bytes.
class BodyBytes final : public BodySink {
public:
    void append(QByteArrayView bytes) override { bytes_.append(bytes); }
    QByteArray& bytes() { return bytes_; }

private:
    QByteArray bytes_;
};

struct Reply {
    ReplyHead head; // of the final reply (not of a 100 reply before it)
    QByteArray body;
};

// Reads replies from a byte source: status line and header lines, then the body by its framing.
// Throws FetchFailure when the connection is lost before the status line or inside a chunked body,
// when a line, the header block or the body is too long, when too many interim replies come, and
// when the source fails.
//
// The result depends only on the bytes, never on how the source cuts them into pieces: lines are
// searched from the position of the first unread byte, so a refill that moves the unread bytes to
// the front of the buffer cannot leave a search position pointing elsewhere. Every byte is
// searched once, so reading stays linear in the size of the reply.
class ReplyReader final {
public:
    explicit ReplyReader(ByteSource& source, ReplyLimits limits = {});

    // Reads one reply. Replies with status 100 are skipped. `onHead` is called with every header
    // block read, 100 replies included, before their bodies (the cookie jar takes its cookies
    // there).
    Reply read(const std::function<void(const ReplyHead&)>& onHead = {});

    // The same in two steps: the final head, then its body into `sink`.
    ReplyHead readFinalHead(const std::function<void(const ReplyHead&)>& onHead = {});
    void readBody(const ReplyHead& head, BodySink& sink);

    // True once the source has reported that the peer closed.
    bool peerClosed() const { return peerClosed_; }
    // True when the stream stands at the start of a possible next reply: the peer has not closed,
    // and no 204 reply (whose stray bytes would be taken for the next reply) has come.
    bool atReplyBoundary() const { return !peerClosed_ && !boundaryLost_; }
    // True when bytes beyond the last reply have arrived.
    bool hasUnreadBytes() const { return start_ < buffer_.size(); }

private:
    ReplyHead readHead();
    void readChunkedBody(BodySink& sink);
    // A line without its line end (LF or CR LF); nothing when the peer closed before any byte of it.
    std::optional<QByteArray> readLine();
    QByteArray readLineInChunkedBody();
    // Up to `count` bytes into `sink`; returns how many, fewer only when the peer closed.
    qsizetype readUpTo(qsizetype count, BodySink& sink);
    void readToEnd(BodySink& sink);
    // Receives more bytes behind the unread ones; false once the peer has closed. May move the
    // unread bytes to the front of the buffer, so positions are kept relative to start_.
    bool fill();
    qsizetype unread() const { return buffer_.size() - start_; }

    ByteSource& source_;
    ReplyLimits limits_;
    QByteArray buffer_;
    QByteArray piece_;    // room for body bytes on their way to a sink
    qsizetype start_ = 0; // the first unread byte of buffer_
    bool peerClosed_ = false;
    bool boundaryLost_ = false;
};

} // namespace fetch
