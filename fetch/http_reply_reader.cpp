#include "fetch/http_reply_reader.h"

#include "fetch/byte_views.h"
#include "fetch/fetch_failure.h"

namespace fetch {
namespace {

// Small enough that a reply costs no large allocation, large enough that a notice of a few
// hundred KiB takes a few dozen reads.
constexpr qsizetype receiveSize = 16 * 1024;
constexpr qsizetype pieceSize = 16 * 1024;

bool containsIgnoringCase(QByteArrayView text, QByteArrayView word)
{
    for (qsizetype i = 0; i + word.size() <= text.size(); ++i) {
        if (viewMid(text, i, word.size()).compare(word, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A chunk size line up to its first space, read as hexadecimal; 0 when it is not a number.
// Sizes past `largest` come back as largest + 1.
qint64 chunkSizeOf(QByteArrayView line, qint64 largest)
{
    if (const auto space = line.indexOf(' '); space >= 0)
        line = viewLeft(line, space);
    if (line.isEmpty())
        return 0;
    qint64 size = 0;
    for (const char c : line) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        if (size <= largest)
            size = size * 16 + digit;
    }
    return size > largest ? largest + 1 : size;
}

// A Content-Length value: its decimal number, past `largest` as largest + 1; -1 when it is not a
// number.
qint64 contentLengthOf(QByteArrayView value, qint64 largest)
{
    if (value.isEmpty())
        return -1;
    qint64 length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -1;
        if (length <= largest)
            length = length * 10 + (c - '0');
    }
    return length > largest ? largest + 1 : length;
}

[[noreturn]] void fail(const QString& message) { throw FetchFailure(message); }

} // namespace

ReplyReader::ReplyReader(ByteSource& source, ReplyLimits limits)
    : source_(source)
    , limits_(limits)
{}

Reply ReplyReader::read(const std::function<void(const ReplyHead&)>& onHead)
{
    Reply reply;
    reply.head = readFinalHead(onHead);
    BodyBytes body;
    readBody(reply.head, body);
    reply.body = std::move(body.bytes());
    return reply;
}

ReplyHead ReplyReader::readFinalHead(const std::function<void(const ReplyHead&)>& onHead)
{
    for (int interim = 0;; ++interim) {
        auto head = readHead();
        if (onHead)
            onHead(head);
        if (head.status != 100)
            return head;
        if (interim == limits_.mostInterimReplies)
            fail(QStringLiteral("too many interim replies"));
    }
}

ReplyHead ReplyReader::readHead()
{
    ReplyHead head;
    auto statusLine = readLine();
    if (!statusLine)
        fail(QStringLiteral("connection closed before the status line"));
    head.statusLine = std::move(*statusLine);
    head.status = statusCodeOf(head.statusLine);
    // A peer that closes inside the header block leaves the headers read so far.
    for (qsizetype lines = 0;; ++lines) {
        auto line = readLine();
        if (!line || line->isEmpty())
            break;
        if (lines == limits_.mostHeaderLines)
            fail(QStringLiteral("too many header lines"));
        if (auto header = splitHeaderLine(*line))
            head.headers.append(std::move(*header));
    }
    return head;
}

void ReplyReader::readBody(const ReplyHead& head, BodySink& sink)
{
    if (head.status == 204) {
        // No body. Bytes a server sends with it are dropped, and since more of them may still be
        // on their way, whatever follows can no longer be read as a reply.
        boundaryLost_ = true;
        start_ = buffer_.size();
        return;
    }
    for (const auto& encoding : head.values("Transfer-Encoding")) {
        if (containsIgnoringCase(encoding, "chunked"))
            return readChunkedBody(sink);
    }
    const auto lengthText = head.value("Content-Length");
    if (lengthText.isNull())
        return readToEnd(sink);
    const auto length = contentLengthOf(lengthText, limits_.largestBody);
    if (length > limits_.largestBody)
        fail(QStringLiteral("reply body too large"));
    if (length > 0)
        readUpTo(length, sink);
}

void ReplyReader::readChunkedBody(BodySink& sink)
{
    qsizetype total = 0;
    for (;;) {
        const auto size = chunkSizeOf(readLineInChunkedBody(), limits_.largestBody);
        if (size <= 0)
            break;
        if (size > limits_.largestBody - total)
            fail(QStringLiteral("reply body too large"));
        if (readUpTo(size, sink) < size)
            fail(QStringLiteral("connection closed inside a chunk"));
        total += size;
        readLineInChunkedBody(); // the line end after the chunk's bytes
    }
    readLineInChunkedBody(); // the trailer
}

QByteArray ReplyReader::readLineInChunkedBody()
{
    auto line = readLine();
    if (!line)
        fail(QStringLiteral("connection closed inside a chunked body"));
    return std::move(*line);
}

std::optional<QByteArray> ReplyReader::readLine()
{
    // How many unread bytes have been searched for the line end already. It counts from start_, so
    // it stays right when fill() moves the unread bytes.
    qsizetype searched = 0;
    for (;;) {
        const auto newline = buffer_.indexOf('\n', start_ + searched);
        if (newline >= 0) {
            auto end = newline;
            if (end > start_ && buffer_[end - 1] == '\r')
                --end;
            if (end - start_ > limits_.longestLine)
                fail(QStringLiteral("line too long"));
            QByteArray line = buffer_.mid(start_, end - start_);
            start_ = newline + 1;
            return line;
        }
        searched = unread();
        // One byte more than the bound may still be the CR of the line end.
        if (searched > limits_.longestLine + 1)
            fail(QStringLiteral("line too long"));
        if (!fill()) {
            if (searched == 0)
                return std::nullopt;
            // The last line, cut off by the close.
            if (searched > limits_.longestLine)
                fail(QStringLiteral("line too long"));
            QByteArray line = buffer_.mid(start_);
            start_ = buffer_.size();
            return line;
        }
    }
}

qsizetype ReplyReader::readUpTo(qsizetype count, BodySink& sink)
{
    const auto buffered = std::min(count, buffer_.size() - start_);
    sink.append(QByteArrayView(buffer_.constData() + start_, buffered));
    start_ += buffered;
    qsizetype done = buffered;
    if (done < count && piece_.isEmpty())
        piece_.resize(pieceSize);
    while (done < count && !peerClosed_) {
        const auto wanted = static_cast<std::size_t>(std::min(count - done, pieceSize));
        const auto got = static_cast<qsizetype>(source_.receive(piece_.data(), wanted));
        if (got == 0)
            peerClosed_ = true;
        sink.append(QByteArrayView(piece_.constData(), got));
        done += got;
    }
    return done;
}

void ReplyReader::readToEnd(BodySink& sink)
{
    qsizetype total = buffer_.size() - start_;
    sink.append(QByteArrayView(buffer_.constData() + start_, total));
    start_ = buffer_.size();
    if (piece_.isEmpty())
        piece_.resize(pieceSize);
    while (!peerClosed_) {
        const auto got = static_cast<qsizetype>(source_.receive(piece_.data(), pieceSize));
        if (got == 0)
            peerClosed_ = true;
        total += got;
        if (total > limits_.largestBody)
            fail(QStringLiteral("reply body too large"));
        sink.append(QByteArrayView(piece_.constData(), got));
    }
}

bool ReplyReader::fill()
{
    if (peerClosed_)
        return false;
    // Dropping the bytes read is cheap when none are left, and otherwise waits until they
    // outweigh what is moved (at most one line), so that moving stays linear overall.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.resize(0); // keeps the allocation
        start_ = 0;
    } else if (start_ > receiveSize) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    const auto old = buffer_.size();
    buffer_.resize(old + receiveSize);
    const auto got = source_.receive(buffer_.data() + old, receiveSize);
    buffer_.resize(old + static_cast<qsizetype>(got));
    if (got == 0)
        peerClosed_ = true;
    return got > 0;
}

} // namespace fetch
