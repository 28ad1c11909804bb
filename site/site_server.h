#pragma once

#include "site/console/console.h"
#include "site/http/server.h"
#include "site/site_log.h"
#include "site/site_state.h"
#include "site/text_files.h"

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace site {

struct ServerSettings {
    // Base URL of the endpoint in the description; empty: http:// and the address and port the
    // client reached (what its Host header claims is not taken: a cache could keep it for others).
    std::string publicUrl;
    std::size_t largestBody = 64 * 1024; // larger request bodies are refused
    // Threads that answer complete requests; at least one more than the publishes that may wait
    // on password checks, so that polls always find one.
    int threads = 4;
    bool logRequests = true; // one line per request on standard error; events always
    // From a request's first byte to its last; a slower request gets 408.
    std::chrono::milliseconds requestDeadline{10'000};
    int connectionsPerAddress = 256; // open connections from one client address; more get 503
    // ADDRESS[/PREFIX] of the proxies whose X-Forwarded-For names the client, as for --trusted-proxy.
    std::vector<std::string> trustedProxies;
};

// The site over HTTP: the service description, the SOAP endpoint, the two texts, the client
// archives, a home page and the trader's console. bind() then run() (blocking, on any thread) until stop().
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
    http::Response answer(const http::Request& request, const http::Peer& peer);
    http::Response route(const http::Request& request, const http::Peer& peer);
    std::optional<http::Response> answerFromMemory(const http::Request& request,
                                                   const http::Peer& peer) const;
    http::Response refusal(int status, const http::Request& partial) const;
    http::Response archive(const std::string& version) const;
    void logExchange(const http::Exchange& exchange);

    SiteState& state_;
    const DataFolder& data_;
    ServerSettings settings_;
    SiteLog log_;
    std::string homePage_;
    console::Console console_;
    int port_ = 0;
    std::unique_ptr<http::Server> http_; // last: its workers stop before the rest goes
};

} // namespace site
