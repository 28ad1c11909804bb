#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A loopback HTTPS server for tests: listens on 127.0.0.1 on a free port with the given
// certificate (chain) and key, both PEM files. Serves one connection at a time, one request per
// connection: reads the request head and the body its Content-Length announces, sends what the
// handler returns for them verbatim, and closes the connection. A handshake the client refuses
// ends that connection only.
class TlsServer final {
public:
    struct Request {
        std::string head; // request line and header lines, up to and including the blank line
        std::string body;
    };
    using Handler = std::function<std::string(const Request&)>;

    TlsServer(const std::string& certificateFile, const std::string& keyFile, Handler handler);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const; // "https://127.0.0.1:PORT" + path

    // The requests that arrived over a completed handshake, in order.
    std::vector<Request> requests() const;

    // A reply with the status line, Content-Type, Content-Length and Connection: close.
    static std::string reply(int status, const std::string& reason, const std::string& contentType,
                             const std::string& body);

private:
    struct Context;
    void serve();
    void serveConnection(int fd);

    std::unique_ptr<Context> context_;
    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace testsupport
