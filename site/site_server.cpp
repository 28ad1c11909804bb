/*
 * Serves the site over HTTP by handing an http::Server the handlers that answer each request.
 * Requests that memory alone can answer (the service description, the home page and the console's
 * assets) go to answerFromMemory(); the rest reach answer() on a worker, which wraps route() so
 * that any exception becomes a logged SOAP fault. route() sends each path to the SOAP endpoint,
 * the served texts, the console or a client archive. Bodies refused before reading pass through
 * refusal(), and each finished exchange goes to logExchange(). The caller binds, then runs until
 * stop().
 */
#include "site/site_server.h"

#include "site/console/console_paths.h"
#include "site/description_document.h"
#include "site/soap_endpoint.h"
#include "site/soap_reply.h"
#include "site/text_files.h"
#include "wire/site_paths.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace site {
namespace {

constexpr const char* kXml = "text/xml; charset=utf-8";
constexpr const char* kGbkText = "text/plain; charset=GBK";

// Built once, in the constructor, into homePage_; each link's label shows the file name under
// which that text is served.
std::string homePage()
{
    const auto link = [](std::string_view path, std::string_view text) {
        return "<li><a href=\"" + std::string(path) + "\">" + std::string(text) + "</a></li>\n";
    };
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta "
           "charset=\"utf-8\"><title>Kestrava</title></head><body>\n"
           "<h1>Kestrava</h1>\n<p>操盘提示服务 / the trader's alert service.</p>\n<ul>\n" +
           link(wire::path::kNotice, "用户必读 (" + fileServedAt(wire::path::kNotice).toStdString() + ")") +
           link(wire::path::kVersion, "最新版本 (" + fileServedAt(wire::path::kVersion).toStdString() + ")") +
           link(wire::path::kDescription, "服务描述 (WSDL)") + link(console::path::kHome, "交易员控制台") +
           "</ul>\n</body></html>\n";
}

// A null last field means the whole body is in the string rather than in a file.
http::Response soapResponse(const SoapAnswer& answer) { return {answer.status, kXml, answer.body, nullptr}; }

http::Response notFound() { return {404, "text/plain", "not found\n", nullptr}; }

// Why an exception ended a request.
std::string reasonOf(const std::exception_ptr& thrown)
{
    // Rethrows to read the reason: a std::exception gives what(), and anything else falls through
    // to the fixed text below.
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "unknown exception";
}

// The version named by an archive path: what stands between its prefix and suffix, or nothing.
std::optional<std::string> archiveVersion(std::string_view path)
{
    const std::string_view prefix = wire::path::kClientArchivePrefix;
    const std::string_view suffix = wire::path::kClientArchiveSuffix;
    // The version must be non-empty, so the path must be longer than prefix and suffix together:
    // with a 5-character prefix and a 4-character suffix, a 9-character path is refused and a
    // 10-character one gives a 1-character version.
    if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
        return std::nullopt;
    const auto version = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // Only a single path segment may name a version.
    if (version.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(version);
}

} // namespace

SiteServer::SiteServer(SiteState& state, const DataFolder& data, ServerSettings settings)
    : state_(state)
    , data_(data)
    , settings_(std::move(settings))
    , log_(stderr, settings_.logRequests)
    , homePage_(homePage())
    , console_(state_, {settings_.publicUrl})
{
    http::ServerSettings server;
    // Publishes waiting on password checks hold workers; one more is left for polls.
    server.workers = std::max(settings_.threads, state_.passwordCheckSlots() + 1);
    server.limits.body = settings_.largestBody;
    server.requestDeadline = settings_.requestDeadline;
    server.connectionsPerAddress = settings_.connectionsPerAddress;
    for (const std::string& proxy : settings_.trustedProxies) {
        // A bad proxy entry throws from the constructor, so no server is ever built with a partial
        // proxy list.
        if (!server.trustedProxies.add(proxy))
            throw std::invalid_argument("not an address or network: " + proxy);
    }
    // The lambdas capture this; http_ is the last member declared, so it is destroyed first and no
    // handler outlives what it uses.
    http_ = std::make_unique<http::Server>(
        std::move(server),
        [this](const http::Request& request, const http::Peer& peer) { return answer(request, peer); },
        [this](int status, const http::Request& partial) { return refusal(status, partial); },
        [this](const http::Exchange& exchange) { logExchange(exchange); },
        [this](const http::Request& request, const http::Peer& peer) {
            return answerFromMemory(request, peer);
        });
}

SiteServer::~SiteServer() = default;

http::Response SiteServer::answer(const http::Request& request, const http::Peer& peer)
{
    // Catches everything, so every request still gets a reply: the client sees only a generic
    // server fault, and the log keeps the reason.
    try {
        return route(request, peer);
    } catch (...) {
        log_.serverError(peer.address, request.method, request.target, reasonOf(std::current_exception()));
        return soapResponse({500, soapFault("SOAP-ENV:Server", "the site could not answer")});
    }
}

// The answers that read the database or the data folder; answerFromMemory() has taken the rest.
http::Response SiteServer::route(const http::Request& request, const http::Peer& peer)
{
    const std::string& path = request.path;
    const bool get = request.method == "GET";
    if (path == wire::path::kEndpoint) {
        if (request.method != "POST")
            return http::statusResponse(405);
        // Filled in by answerSoapRequest() and logged even when the answer is a fault.
        CallEvent event;
        const SoapAnswer answer = answerSoapRequest(
            state_, QByteArray::fromRawData(request.body.data(), static_cast<qsizetype>(request.body.size())),
            request.values("SOAPAction"), peer.address, event);
        log_.call(peer.address, event);
        return soapResponse(answer);
    }
    // The notice and the version share one rule: GET only, and the 404 text when the storage has
    // no such text.
    for (const char* text : {wire::path::kNotice, wire::path::kVersion}) {
        if (path != text)
            continue;
        if (!get)
            return http::statusResponse(405);
        const auto content = state_.servedText(fileServedAt(text));
        if (!content)
            return notFound();
        return {200, kGbkText, content->toStdString(), nullptr};
    }
    // The console is checked before archives, so a path the console serves never reaches
    // archiveVersion().
    if (console::Console::serves(path))
        return console_.answer(request, peer);
    if (const auto version = archiveVersion(path)) {
        if (!get)
            return http::statusResponse(405);
        return archive(*version);
    }
    return http::statusResponse(404);
}

// The answers made from memory alone, which the I/O thread gives at once: the service
// description, the home page and the console's style sheet and script.
std::optional<http::Response> SiteServer::answerFromMemory(const http::Request& request,
                                                           const http::Peer& peer) const
{
    const bool get = request.method == "GET";
    if (request.path == wire::path::kDescription) {
        if (!get)
            return http::statusResponse(405);
        // The endpoint URL is worked out per request: with an empty publicUrl it uses the address
        // and port this client reached.
        return http::Response{200, kXml, descriptionFor(endpointFor(settings_.publicUrl, peer.reached)),
                              nullptr};
    }
    if (request.path == "/") {
        if (!get)
            return http::statusResponse(405);
        return http::Response{200, "text/html; charset=utf-8", homePage_, nullptr};
    }
    // No console asset gives nullopt, which leaves the request for route() on a worker.
    return console::Console::asset(request);
}

http::Response SiteServer::archive(const std::string& version) const
{
    const auto path = data_.clientArchive(QString::fromStdString(version));
    if (!path)
        return notFound();
    // Shared, so the FileBody keeps the descriptor after this method returns, while the body is
    // sent.
    auto file =
        std::make_shared<UniqueFd>(::open(QFile::encodeName(*path).constData(), O_RDONLY | O_CLOEXEC));
    // Out of descriptors is the site's passing trouble, not a missing archive.
    if (file->get() < 0 && (errno == EMFILE || errno == ENFILE))
        return http::statusResponse(503);
    struct stat status {};
    // A failed open, a directory or any other file that is not regular counts as missing; the size
    // comes from fstat on the same descriptor, so it is the size of the file that is sent.
    if (file->get() < 0 || fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode))
        return notFound();
    auto body = std::make_shared<http::FileBody>();
    body->file = std::move(file);
    body->size = static_cast<std::uint64_t>(status.st_size);
    return {200, "application/x-rar-compressed", {}, std::move(body)};
}

// A body over the bound is refused before it is read; at the endpoint it still gets a fault.
http::Response SiteServer::refusal(int status, const http::Request& partial) const
{
    // Only an oversized POST to the SOAP endpoint gets a SOAP fault; every other refusal is a bare
    // status.
    if (status == 413 && partial.method == "POST" && partial.path == wire::path::kEndpoint)
        return soapResponse(oversizedRequestAnswer());
    return http::statusResponse(status);
}

void SiteServer::logExchange(const http::Exchange& exchange)
{
    // Returns before any header strings are copied when request lines are off.
    if (!log_.logsRequests())
        return;
    const http::Request& request = exchange.request;
    log_.request({exchange.client, request.method, request.target, request.version, exchange.status,
                  static_cast<std::size_t>(exchange.bodyBytes),
                  std::string(request.header("Referer").value_or("")),
                  std::string(request.header("User-Agent").value_or("")), exchange.duration});
}

bool SiteServer::bind(const std::string& host, int port)
{
    if (!http_->bind(host, port))
        return false;
    // After binding to port 0, this records the port that was actually chosen.
    port_ = http_->port();
    return true;
}

bool SiteServer::run() { return http_->run(); }

void SiteServer::waitUntilRunning() const { http_->waitUntilRunning(); }

void SiteServer::stop() { http_->stop(); }

} // namespace site
