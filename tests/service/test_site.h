#pragma once

#include "tests/service/service_fixtures.h"
#include "tests/support/scripted_server.h"

#include <QString>

#include <deque>
#include <mutex>

namespace fixtures {

inline const std::string kDescriptionPath = "/zorovurIzuzavi.dll/wsdl/ZedovArodiva";

// A service host on loopback: answers every GET with its description (by default the service's
// own, with the endpoint on this host at /soap) and every POST with the next scripted reply.
class TestSite final {
public:
    TestSite()
    {
        server.setHandler([this](const testsupport::RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            if (request.method == "GET")
                return descriptionReply_;
            if (posts_.empty())
                return plain(599, "Not Scripted", "text/plain", {});
            auto reply = posts_.front();
            posts_.pop_front();
            return reply;
        });
        setDescription(description(endpoint()));
    }

    QString descriptionUrl() const { return QString::fromStdString(server.url(kDescriptionPath)); }
    QString endpoint() const { return QString::fromStdString(server.url("/soap")); }

    void setDescription(const QByteArray& wsdl, int status = 200, const std::string& contentType = "text/xml")
    {
        std::lock_guard lock(mutex_);
        descriptionReply_ = plain(status, status == 200 ? "OK" : "Failed", contentType, wsdl.toStdString());
    }
    void setDescriptionReply(testsupport::ScriptedReply reply)
    {
        std::lock_guard lock(mutex_);
        descriptionReply_ = std::move(reply);
    }

    void post(testsupport::ScriptedReply reply)
    {
        std::lock_guard lock(mutex_);
        posts_.push_back(std::move(reply));
    }
    void post(int status, const std::string& reason, const std::string& contentType, const QByteArray& body)
    {
        post(plain(status, reason, contentType, body.toStdString()));
    }

    static testsupport::ScriptedReply plain(int status, const std::string& reason,
                                            const std::string& contentType, const std::string& body)
    {
        testsupport::ScriptedReply reply;
        std::vector<std::string> headers;
        if (!contentType.empty())
            headers.push_back("Content-Type: " + contentType);
        reply.bytes = testsupport::ScriptedServer::response(status, reason, headers, body);
        return reply;
    }

private:
    std::mutex mutex_;
    testsupport::ScriptedReply descriptionReply_;
    std::deque<testsupport::ScriptedReply> posts_;

public:
    // Declared last so that it stops, and its handler stops running, before the members above go.
    testsupport::ScriptedServer server;
};

} // namespace fixtures
