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
    std::string bytes;                       // sent verbatim (status line, headers, body)
    std::chrono::milliseconds delay{0};      // wait this long before answering
    bool closeAfter = false;                 // close the connection after sending
    bool neverAnswer = false;                // keep the connection open, send nothing
    std::size_t chunkSize = 0;               // if not 0, send in pieces of this size ...
    std::chrono::milliseconds chunkDelay{0}; // ... with this pause between them
};

// A loopback HTTP server for tests: listens on 127.0.0.1 on a free port, records each raw request
// and answers it with exactly the bytes scripted for it. Replies are taken from a queue in arrival
// order; when the queue is empty the handler (if set) decides, else a 599 reply closes the connection.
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
    std::thread acceptThread_;
};

} // namespace testsupport
