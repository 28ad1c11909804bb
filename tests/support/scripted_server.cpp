/*
 * Runs a loopback HTTP/1.1 server for tests on threads of its own. The constructor binds a free
 * port and starts an accept thread, which starts one thread per connection. Each connection thread
 * frames requests by Content-Length or chunked encoding and records each one through nextReply(),
 * which picks the reply under the shared mutex. It then writes that reply, whole or in pieces,
 * with pauses. The queue, handler, records, connection lists and cut settings all sit behind
 * mutex_. Shutdown sets stopping_, shuts the open sockets down and writes one byte to the wake
 * pipe so that the blocked poll() calls return before the threads are joined.
 */
#include "tests/support/scripted_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower() as negative values.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Value of the first header `name` (lower case) in a header block, or "".
std::string headerValue(const std::string& head, const std::string& name)
{
    // Starts after the first CRLF, so the request line is never taken for a header, and stops at
    // the blank line (end == start). Example: in "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
    // the name "content-length" matches the second line and " 5" is trimmed to "5".
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const auto start = pos + 2;
        const auto end = head.find("\r\n", start);
        if (end == std::string::npos || end == start)
            break;
        const auto line = head.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == name) {
            auto value = line.substr(colon + 1);
            // An all-blank value becomes "": find_first_not_of gives npos and erase(0, npos)
            // clears the string.
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
        pos = end;
    }
    return {};
}

// Sleeps up to `duration` unless the wake pipe becomes readable first; false when woken.
bool pause(int wakeFd, std::chrono::milliseconds duration)
{
    // Zero or negative durations return true at once without polling the pipe.
    if (duration.count() <= 0)
        return true;
    pollfd p{wakeFd, POLLIN, 0};
    // poll() gives 0 only when the time ran out; 1 (the pipe is readable) and -1 both count as
    // woken.
    return ::poll(&p, 1, static_cast<int>(duration.count())) == 0;
}

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in
        // the test process. Partial sends advance and loop; a zero or failed send other than EINTR
        // returns false.
        const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ScriptedServer::ScriptedServer()
{
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Binding the loopback address with port 0 lets the kernel pick a free port, which
    // getsockname() then reads back into port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The accept thread starts last, once listenFd_ and port_ are set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer()
{
    {
        // Setting stopping_ under the lock makes acceptLoop close any socket accepted from now on
        // instead of giving it a thread. shutdown() makes recv and send on open connections fail.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connectionFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    const char byte = 0;
    // The byte is never read, so the pipe stays readable and wakes every poll() on it, not only
    // one.
    [[maybe_unused]] auto written = ::write(wakeFd_[1], &byte, 1);
    // The accept thread is joined first, so no thread can be added to connectionThreads_ while
    // they are being joined.
    acceptThread_.join();
    for (auto& connection : connectionThreads_)
        connection.thread.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

std::string ScriptedServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedServer::url(const std::string& path) const { return "http://" + hostPort() + path; }

void ScriptedServer::enqueue(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void ScriptedServer::setHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Applies only to replies chosen after this call; nextReply() reads these settings under the same
// lock.
void ScriptedServer::cutEveryReply(std::uint32_t seed, std::chrono::milliseconds pause)
{
    std::lock_guard lock(mutex_);
    cutting_ = true;
    cutSeed_ = seed;
    cutPause_ = pause;
}

std::vector<std::string> ScriptedServer::cutAtRandom(const std::string& bytes, std::uint32_t seed)
{
    // Fewer than two bytes cannot be cut and come back as one piece.
    if (bytes.size() < 2)
        return {bytes};
    std::mt19937 random(seed);
    std::vector<std::size_t> afterCr;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == '\r')
            afterCr.push_back(i + 1);
    }
    // Two to eight cuts, half of them (where there are any) between a CR and what follows it.
    const auto cuts = std::min<std::size_t>(bytes.size() - 1, 2 + random() % 7);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < cuts; ++i) {
        // Odd-numbered cuts land right after a CR, splitting a CRLF across two sends.
        if (i % 2 == 1 && !afterCr.empty())
            at.push_back(afterCr[random() % afterCr.size()]);
        else
            at.push_back(1 + random() % (bytes.size() - 1));
    }
    std::sort(at.begin(), at.end());
    // Duplicate positions would make empty pieces, so they are dropped. There can then be fewer
    // than cuts+1 pieces.
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const auto cut : at) {
        pieces.push_back(bytes.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(bytes.substr(from));
    return pieces;
}

std::vector<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock and nextReply() notifies after each record, so
    // requests that arrived before this call count at once.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::string ScriptedServer::response(int status, const std::string& reason,
                                     const std::vector<std::string>& headerLines, const std::string& body)
{
    // Example: 200, "OK", no headers, body "hi" gives "HTTP/1.1 200 OK\r\nContent-Length:
    // 2\r\n\r\nhi".
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    bool framed = false;
    for (const auto& line : headerLines) {
        // A line without a colon is taken whole as its name. The match ignores case, so tests can
        // script chunked or deliberately framed replies.
        const auto name = lower(line.substr(0, line.find(':')));
        framed = framed || name == "content-length" || name == "transfer-encoding";
        out += line + "\r\n";
    }
    if (!framed)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

void ScriptedServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        // After EINTR, revents stays 0, so the checks below just loop; any other poll error ends
        // accepting.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Any event on the wake pipe, errors included, ends the loop.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Turns off Nagle's algorithm so each send, such as each cut piece, leaves at once instead
        // of merging with the next.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Taking the lock before checking stopping_ pairs with the destructor: no thread is added
        // for a socket the destructor did not shut down.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        reapFinishedConnections();
        // Numbers start at 1 and are never reused; connections_ counts every connection ever
        // accepted.
        const int number = ++connections_;
        connectionFds_.push_back(fd);
        auto& connection = connectionThreads_.emplace_back();
        connection.number = number;
        // Created under the lock, so the entry exists before serveConnection() can mark it
        // finished.
        connection.thread = std::thread([this, fd, number] { serveConnection(fd, number); });
    }
}

ScriptedReply ScriptedServer::nextReply(const RecordedRequest& request)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The request is recorded and waiters are woken before the reply is chosen, so it counts as
    // arrived even when its reply is delayed.
    arrived_.notify_all();
    ScriptedReply reply;
    if (!queue_.empty()) {
        reply = std::move(queue_.front());
        queue_.pop_front();
    } else if (handler_) {
        // The handler runs with mutex_ held, so it must not call members of this server that lock
        // it, such as requests() or enqueue().
        reply = handler_(request);
    } else {
        reply.bytes = response(599, "Not Scripted", {}, {});
        reply.closeAfter = true;
    }
    if (cutting_ && reply.pieces.empty() && reply.pieceSize == 0) {
        // Adding the request count makes each reply cut differently while a rerun repeats: seed 7
        // and the third request give state 10.
        reply.pieces = cutAtRandom(reply.bytes, cutSeed_ + static_cast<std::uint32_t>(requests_.size()));
        reply.pause = cutPause_;
    }
    return reply;
}

bool ScriptedServer::send(int fd, const ScriptedReply& reply)
{
    std::vector<std::string_view> pieces(reply.pieces.begin(), reply.pieces.end());
    if (pieces.empty()) {
        const std::string_view bytes = reply.bytes;
        // pieceSize 4 on 10 bytes gives pieces of 4, 4 and 2. Without it the reply is one piece;
        // the max with 1 keeps the step non-zero, and an empty reply yields no piece.
        const auto size = reply.pieceSize > 0 ? reply.pieceSize : std::max<std::size_t>(bytes.size(), 1);
        for (std::size_t offset = 0; offset < bytes.size(); offset += size)
            pieces.push_back(bytes.substr(offset, size));
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Pauses come only between pieces, never before the first; a wake or a failed send stops
        // the reply.
        if ((i > 0 && !pause(wakeFd_[0], reply.pause)) || !sendAll(fd, pieces[i].data(), pieces[i].size()))
            return false;
    }
    if (reply.flood.empty())
        return true;
    // Sending fails once the peer has closed, or the server stops and shuts the socket down.
    while (sendAll(fd, reply.flood.data(), reply.flood.size()) && pause(wakeFd_[0], reply.floodPause)) {
    }
    // The flood only ends by failure, so a flooded reply always ends the connection.
    return false;
}

void ScriptedServer::serveConnection(int fd, int number)
{
    std::string buffer;
    char chunk[65536];
    // Reads more bytes into `buffer`; false when the peer closed or the server stops.
    const auto readMore = [&] {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        // A poll error or any wake event ends reading; recv() returning 0 means the peer closed.
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
            return false;
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };

    for (;;) {
        std::size_t headEnd;
        // The buffer may already hold a pipelined next request, so it is searched before reading
        // more.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!readMore())
                goto done;
        RecordedRequest request;
        request.connection = number;
        request.head = buffer.substr(0, headEnd + 4);
        {
            // Example: "GET /a HTTP/1.1" gives method "GET" and target "/a".
            const auto firstLine = request.head.substr(0, request.head.find("\r\n"));
            const auto space1 = firstLine.find(' ');
            const auto space2 = firstLine.find(' ', space1 + 1);
            request.method = firstLine.substr(0, space1);
            request.target = firstLine.substr(space1 + 1, space2 - space1 - 1);
        }
        std::size_t consumed = headEnd + 4;
        // Chunked framing wins over Content-Length when both headers are present.
        if (lower(headerValue(request.head, "transfer-encoding")).find("chunked") != std::string::npos) {
            for (;;) {
                std::size_t lineEnd;
                while ((lineEnd = buffer.find("\r\n", consumed)) == std::string::npos)
                    if (!readMore())
                        goto done;
                // Example: "5\r\nhello\r\n0\r\n\r\n" appends "hello"; the zero chunk then ends the
                // body, with consumed past its closing CRLF.
                const auto size = std::stoul(buffer.substr(consumed, lineEnd - consumed), nullptr, 16);
                while (buffer.size() < lineEnd + 2 + size + 2)
                    if (!readMore())
                        goto done;
                request.body.append(buffer, lineEnd + 2, size);
                consumed = lineEnd + 2 + size + 2;
                if (size == 0)
                    break;
            }
        } else {
            const auto lengthText = headerValue(request.head, "content-length");
            // No Content-Length header means an empty body.
            const std::size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
            while (buffer.size() < consumed + length)
                if (!readMore())
                    goto done;
            request.body = buffer.substr(consumed, length);
            consumed += length;
        }
        // raw keeps the bytes as framed, chunk size lines included; erasing them leaves any next
        // request at the front.
        request.raw = buffer.substr(0, consumed);
        buffer.erase(0, consumed);

        const auto reply = nextReply(request);
        // A wake during the delay drops the connection without an answer.
        if (!pause(wakeFd_[0], reply.delay))
            break;
        if (reply.neverAnswer) {
            // Reads until the peer closes or the server stops, never replying.
            while (readMore()) {
            }
            break;
        }
        if (!send(fd, reply) || reply.closeAfter)
            break;
    }
done:
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    // The fd leaves connectionFds_ before close(), so the destructor never shuts down a number the
    // system may already have given to another socket.
    connectionFds_.erase(std::remove(connectionFds_.begin(), connectionFds_.end(), fd), connectionFds_.end());
    ::close(fd);
    // Marked finished here; the next accept or the destructor joins the thread.
    for (auto& connection : connectionThreads_) {
        if (connection.number == number)
            connection.finished = true;
    }
}

void ScriptedServer::reapFinishedConnections()
{
    // A finished thread has nothing left to do but return, so joining it here is brief. Without
    // this a long run (a benchmark) would keep one idle thread per connection it ever served.
    for (auto it = connectionThreads_.begin(); it != connectionThreads_.end();) {
        if (it->finished) {
            it->thread.join();
            it = connectionThreads_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace testsupport
