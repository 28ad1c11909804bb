#pragma once

#include "notice/byte_source.h"
#include "notice/reply_head.h"

#include <QByteArray>
#include <functional>
#include <optional>

namespace notice {

// Bounds on what one reply may hold.
struct ReplyLimits {
    qsizetype longestLine = 16384;          // status or header line, without its line end
    qsizetype mostHeaderLines = 1000;       // per status line
    qsizetype largestBody = 64 * 1024 * 1024;
};

struct Reply {
    ReplyHead head;   // of the final reply (not of a 100 reply before it)
    QByteArray body;
};

// Reads replies from a byte source: status line and header lines, then the body by its framing.
// Throws FetchFailure when the connection is lost before the status line or inside a chunked body,
// when a line, the header block or the body is too long, and when the source fails.
class ReplyReader final {
public:
    explicit ReplyReader(ByteSource& source, ReplyLimits limits = {});

    // Reads one reply. Replies with status 100 are skipped. `onHead` is called with every header
    // block read, 100 replies included, before their bodies (the cookie jar takes its cookies
    // there).
    Reply read(const std::function<void(const ReplyHead&)>& onHead = {});

    // True once the source has reported that the peer closed.
    bool peerClosed() const { return peerClosed_; }
    // True when bytes beyond the last reply have arrived.
    bool hasUnreadBytes() const { return start_ < buffer_.size(); }

private:
    ReplyHead readHead();
    QByteArray readBody(const ReplyHead& head);
    QByteArray readChunkedBody();
    // A line without its line end (LF or CR LF); nothing when the peer closed before any byte of it.
    std::optional<QByteArray> readLine();
    QByteArray readLineInChunkedBody();
    // Up to `count` bytes; fewer only when the peer closed.
    QByteArray readUpTo(qsizetype count);
    QByteArray readToEnd();
    bool fill();

    ByteSource& source_;
    ReplyLimits limits_;
    QByteArray buffer_;
    qsizetype start_ = 0;
    bool peerClosed_ = false;
};

} // namespace notice
