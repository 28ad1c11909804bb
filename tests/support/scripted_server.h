#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One request as it arrived on the wire, and how it was framed.
struct RecordedRequest {
    std::string raw;    // the exact bytes: request line, header block and body
    std::string head;   // request line and header lines, up to and including the blank line
    std::string body;   // the body after de-chunking, if it was chunked
    std::string method; // "GET", "POST", ...
    std::string target; // the request target as sent
    int connection = 0; // 1-based number of the TCP connection it came on
};

// What the server does with one request.
struct ScriptedReply {
    std::string bytes;                       // sent verbatim (status line, headers, body) ...
    std::vector<std::string> pieces;         // ... or these, one send each, when there are any
    std::chrono::milliseconds delay{0};      // wait this long before answering
    bool closeAfter = false;                 // close the connection after sending
    bool neverAnswer = false;                // keep the connection open, send nothing
    std::size_t pieceSize = 0;               // if not 0, `bytes` goes in pieces of this size
    std::chrono::milliseconds pause{0};      // between two pieces
    std::string flood;                       // after the reply, sent again and again until the peer
    std::chrono::milliseconds floodPause{0}; // closes, with this pause between two sends
};

// A loopback HTTP server for tests: listens on 127.0.0.1 on a free port, records each raw request
// and answers it with exactly the bytes scripted for it. Replies are taken from a queue in arrival
// order; when the queue is empty the handler (if set) decides, else a 599 reply closes the connection.
// Sockets have TCP_NODELAY set, so every send of a reply travels as a segment of its own.
class ScriptedServer final {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string hostPort() const;                   // "127.0.0.1:PORT"
    std::string url(const std::string& path) const; // "http://127.0.0.1:PORT" + path

    void enqueue(ScriptedReply reply);
    void setHandler(Handler handler);

    // From now on, every reply sent whole (without pieces of its own) is cut at a few points
    // drawn from `seed`, often between a CR and its LF, and its pieces sent with `pause` between
    // them, as replies arrive over a real network.
    void cutEveryReply(std::uint32_t seed, std::chrono::milliseconds pause = std::chrono::milliseconds(2));
    // The pieces that cutEveryReply() makes of `bytes` with the generator state `seed`.
    static std::vector<std::string> cutAtRandom(const std::string& bytes, std::uint32_t seed);

    std::vector<RecordedRequest> requests() const;
    int connectionCount() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Builds a reply: status line, the given header lines, Content-Length (unless a header sets the
    // framing itself), blank line, body.
    static std::string response(int status, const std::string& reason,
                                const std::vector<std::string>& headerLines, const std::string& body);

private:
    void acceptLoop();
    void serveConnection(int fd, int number);
    ScriptedReply nextReply(const RecordedRequest& request);
    // Sends `reply`; false when the peer has gone or the server stops.
    bool send(int fd, const ScriptedReply& reply);

    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1}; // a pipe that wakes every blocked poll() at shutdown
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<ScriptedReply> queue_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    struct ConnectionThread {
        std::thread thread;
        int number = 0;
        bool finished = false;
    };
    void reapFinishedConnections(); // joins the threads of closed connections; mutex_ held
    std::list<ConnectionThread> connectionThreads_;
    std::vector<int> connectionFds_;
    int connections_ = 0;
    bool stopping_ = false;
    bool cutting_ = false;
    std::uint32_t cutSeed_ = 0;
    std::chrono::milliseconds cutPause_{0};
    std::thread acceptThread_;
};

} // namespace testsupport
