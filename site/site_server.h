#pragma once

#include "site/request_times.h"
#include "site/site_log.h"
#include "site/site_state.h"
#include "site/text_files.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace site {

struct ServerSettings {
    std::string publicUrl; // base URL of the endpoint in the description; empty: the Host header
    std::size_t largestBody = 64 * 1024; // larger request bodies are refused
    int threads = 4;                     // connections served at once
    bool logRequests = true;             // one line per request on standard error; events always
};

// The site over HTTP: the service description, the SOAP endpoint, the two texts, the client
// archives and a home page. bind() then run() (blocking, on any thread) until stop().
class SiteServer final {
public:
    SiteServer(SiteState& state, const DataFolder& data, ServerSettings settings);
    ~SiteServer();
    Q_DISABLE_COPY_MOVE(SiteServer)

    // Binds `host`:`port` (port 0: a free port). Returns false when the address cannot be bound.
    bool bind(const std::string& host, int port);
    int port() const { return port_; }
    // Serves until stop(); returns false when it could not serve.
    bool run();
    // Waits until run() accepts connections.
    void waitUntilRunning() const;
    void stop();

private:
    void route();
    void logRequests();

    SiteState& state_;
    const DataFolder& data_;
    ServerSettings settings_;
    SiteLog log_;
    RequestTimes requestTimes_;
    std::unique_ptr<httplib::Server> http_;
    std::string fallbackHost_;
    int listenSocket_ = -1;
    int port_ = 0;
};

} // namespace site
