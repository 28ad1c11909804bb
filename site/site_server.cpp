#include "site/site_server.h"

#include "site/description_document.h"
#include "site/soap_endpoint.h"
#include "site/soap_reply.h"
#include "site/text_files.h"
#include "wire/site_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace site {
namespace {

// How long one read or write on a connection may wait for the client.
constexpr std::chrono::seconds kReadWriteTimeout{5};

constexpr const char* kXml = "text/xml; charset=utf-8";
constexpr const char* kGbkText = "text/plain; charset=GBK";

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
           link(wire::path::kDescription, "服务描述 (WSDL)") + "</ul>\n</body></html>\n";
}

// A route pattern that matches `path` exactly: the HTTP layer reads patterns as regular expressions.
std::string exactly(std::string_view path)
{
    std::string pattern;
    for (const char c : path) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

void answerSoap(httplib::Response& response, const SoapAnswer& answer)
{
    response.status = answer.status;
    response.set_content(answer.body, kXml);
}

// Why an exception ended a request.
std::string reasonOf(const std::exception_ptr& thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "unknown exception";
}

std::size_t bodyBytes(const httplib::Response& response)
{
    return response.body.empty() ? response.content_length_ : response.body.size();
}

} // namespace

SiteServer::SiteServer(SiteState& state, const DataFolder& data, ServerSettings settings)
    : state_(state)
    , data_(data)
    , settings_(std::move(settings))
    , log_(stderr, settings_.logRequests)
    , http_(std::make_unique<httplib::Server>())
{
    const int threads = settings_.threads > 0 ? settings_.threads : 1;
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    http_->set_payload_max_length(settings_.largestBody);
    http_->set_read_timeout(kReadWriteTimeout);
    http_->set_write_timeout(kReadWriteTimeout);
    http_->set_keep_alive_max_count(100);
    // Address reuse only: a second site on the same port must fail to bind, not share it. The
    // listening socket is kept so that its queue can be lengthened once it listens.
    http_->set_socket_options([this](int socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listenSocket_ = socket;
    });
    route();
    logRequests();
}

SiteServer::~SiteServer() = default;

void SiteServer::route()
{
    // Runs once a request's headers are read, where the time its log line gives starts. The
    // description is asked for before every call: answered here, before the pattern routing.
    http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (log_.logsRequests())
            requestTimes_.started(&request);
        if (request.method != "GET" || request.path != wire::path::kDescription)
            return httplib::Server::HandlerResponse::Unhandled;
        const std::string endpoint =
            endpointFor(settings_.publicUrl, request.get_header_value("Host"), fallbackHost_);
        response.set_content(descriptionFor(endpoint), kXml);
        return httplib::Server::HandlerResponse::Handled;
    });
    http_->Post(exactly(wire::path::kEndpoint), [this](const httplib::Request& request,
                                                       httplib::Response& response) {
        CallEvent event;
        const SoapAnswer answer = answerSoapRequest(
            state_, QByteArray::fromRawData(request.body.data(), static_cast<qsizetype>(request.body.size())),
            request.remote_addr, event);
        log_.call(request.remote_addr, event);
        answerSoap(response, answer);
    });
    http_->Get("/", [](const httplib::Request&, httplib::Response& response) {
        static const std::string page = homePage();
        response.set_content(page, "text/html; charset=utf-8");
    });
    for (const char* path : {wire::path::kNotice, wire::path::kVersion}) {
        http_->Get(exactly(path), [this, name = fileServedAt(path)](const httplib::Request&,
                                                                    httplib::Response& response) {
            const auto text = data_.gbkText(name);
            if (!text) {
                response.status = 404;
                response.set_content("not found\n", "text/plain");
                return;
            }
            response.set_content(text->constData(), static_cast<std::size_t>(text->size()), kGbkText);
        });
    }
    http_->Get(exactly(wire::path::kClientArchivePrefix) + "([^/]+)" +
                   exactly(wire::path::kClientArchiveSuffix),
               [this](const httplib::Request& request, httplib::Response& response) {
                   const auto path = data_.clientArchive(QString::fromStdString(request.matches[1].str()));
                   auto file = path ? std::make_shared<std::ifstream>(QFile::encodeName(*path).toStdString(),
                                                                      std::ios::binary)
                                    : nullptr;
                   if (!file || !*file) {
                       response.status = 404;
                       response.set_content("not found\n", "text/plain");
                       return;
                   }
                   const auto size = static_cast<std::size_t>(QFileInfo(*path).size());
                   response.set_content_provider(
                       size, "application/x-rar-compressed",
                       [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                           char buffer[64 * 1024];
                           file->seekg(static_cast<std::streamoff>(offset));
                           file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                           const auto got = file->gcount();
                           if (got <= 0)
                               return false;
                           sink.write(buffer, static_cast<std::size_t>(got));
                           return true;
                       });
               });
    // A body over the limit is refused by the HTTP layer; at the endpoint it still gets a fault.
    http_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "POST" && request.path == wire::path::kEndpoint && response.status == 413)
            answerSoap(response, oversizedRequestAnswer());
        else if (response.body.empty())
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
    });
    http_->set_exception_handler([this](const httplib::Request& request, httplib::Response& response,
                                        const std::exception_ptr& thrown) {
        log_.serverError(request.remote_addr, request.method, request.target, reasonOf(thrown));
        answerSoap(response, {500, soapFault("SOAP-ENV:Server", "the site could not answer")});
    });
}

void SiteServer::logRequests()
{
    if (!log_.logsRequests())
        return;
    http_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        log_.request({request.remote_addr, request.method, request.target, request.version, response.status,
                      bodyBytes(response), request.get_header_value("Referer"),
                      request.get_header_value("User-Agent"), requestTimes_.finished(&request)});
    });
}

bool SiteServer::bind(const std::string& host, int port)
{
    if (port == 0) {
        port_ = http_->bind_to_any_port(host);
        if (port_ <= 0)
            return false;
    } else {
        if (!http_->bind_to_port(host, port))
            return false;
        port_ = port;
    }
    fallbackHost_ =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port_);
    // The HTTP layer listens with a short queue; bursts of new connections need a longer one.
    // listen() on a listening socket only changes its queue length. Done here, on the thread that
    // binds (and later stops), so it never races with stop() closing the socket.
    if (listenSocket_ >= 0)
        ::listen(listenSocket_, SOMAXCONN);
    return true;
}

bool SiteServer::run() { return http_->listen_after_bind(); }

void SiteServer::waitUntilRunning() const
{
    while (!http_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SiteServer::stop() { http_->stop(); }

} // namespace site
