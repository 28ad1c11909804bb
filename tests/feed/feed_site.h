#pragma once

#include "tests/support/scripted_server.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <deque>
#include <functional>
#include <mutex>

// A service host on loopback for the feed workers: every GET gets the service description, and a
// POST is answered by the script of its operation (getmsg2, getmsg, testLink), so that the three
// workers can run side by side. An operation without a script gets a SOAP fault.
class FeedSite final {
public:
    using Script = std::function<testsupport::ScriptedReply()>;

    FeedSite()
    {
        QFile file(QStringLiteral(KESTRAVA_WSDL_FIXTURE));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing description fixture");
        const auto wsdl =
            file.readAll().replace("@ENDPOINT@", QByteArray::fromStdString(server.url("/soap")));
        server.setHandler([this, wsdl](const testsupport::RecordedRequest& request) {
            if (request.method == "GET")
                return ok(wsdl);
            std::lock_guard lock(mutex_);
            auto& queue = scripts_[operationOf(request.body)];
            if (queue.empty())
                return fault();
            auto script = queue.front();
            if (queue.size() > 1 || !keepLast_)
                queue.pop_front();
            return script();
        });
    }

    QString descriptionUrl() const
    {
        return QString::fromStdString(server.url("/zorovurIzuzavi.dll/wsdl/ZedovArodiva"));
    }
    std::string hostPort() const { return server.hostPort(); }

    // Queues the answers to the next calls of `operation`; the last one is repeated when
    // `keepLast` is set (the default).
    void script(const QString& operation, Script answer)
    {
        std::lock_guard lock(mutex_);
        scripts_[operation].push_back(std::move(answer));
    }
    void setKeepLast(bool keep)
    {
        std::lock_guard lock(mutex_);
        keepLast_ = keep;
    }

    // The oldCount of every getmsg2 call so far, in order.
    QList<int> oldCounts() const
    {
        QList<int> counts;
        static const QRegularExpression pattern(QStringLiteral("<oldCount[^>]*>(-?\\d+)</oldCount>"));
        for (const auto& request : server.requests())
            if (operationOf(request.body) == QStringLiteral("getmsg2"))
                counts.append(pattern.match(QString::fromStdString(request.body)).captured(1).toInt());
        return counts;
    }
    int calls(const QString& operation) const
    {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.method == "POST" && operationOf(request.body) == operation;
        return count;
    }

    // A reply of `operation` with the given children of its response element.
    static testsupport::ScriptedReply response(const QString& operation, const QByteArray& children,
                                               std::chrono::milliseconds delay = {})
    {
        auto reply = ok(envelope(operation, children, {}));
        reply.delay = delay;
        return reply;
    }
    static testsupport::ScriptedReply alerts(const QString& lines, int retcount,
                                             std::chrono::milliseconds delay = {})
    {
        return response(QStringLiteral("getmsg2"), alertChildren(lines, retcount), delay);
    }
    // A getmsg2 reply that is read as far as its count, and then fails: a second Body follows.
    static testsupport::ScriptedReply alertsThenInvalid(const QString& lines, int retcount)
    {
        return ok(envelope(QStringLiteral("getmsg2"), alertChildren(lines, retcount), "<SOAP-ENV:Body/>"));
    }
    static testsupport::ScriptedReply fault()
    {
        testsupport::ScriptedReply reply;
        reply.bytes = testsupport::ScriptedServer::response(
            500, "Internal Server Error", {"Content-Type: text/xml"},
            "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>down</"
            "faultstring>"
            "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
        return reply;
    }

    testsupport::ScriptedServer server;

private:
    static testsupport::ScriptedReply ok(const QByteArray& body)
    {
        testsupport::ScriptedReply reply;
        reply.bytes = testsupport::ScriptedServer::response(
            200, "OK", {"Content-Type: text/xml; charset=utf-8"}, body.toStdString());
        return reply;
    }
    // A reply envelope: the Body with the response element of `operation`, then `afterBody`.
    static QByteArray envelope(const QString& operation, const QByteArray& children,
                               const QByteArray& afterBody)
    {
        return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
               "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
               "<NS1:" +
               operation.toUtf8() + "Response xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">" + children +
               "</NS1:" + operation.toUtf8() + "Response></SOAP-ENV:Body>" + afterBody +
               "</SOAP-ENV:Envelope>";
    }
    static QByteArray alertChildren(const QString& lines, int retcount)
    {
        return "<return>" + lines.toHtmlEscaped().toUtf8() + "</return><zrkey>k</zrkey><retcount>" +
               QByteArray::number(retcount) + "</retcount>";
    }
    static QString operationOf(const std::string& body)
    {
        static const QRegularExpression pattern(QStringLiteral("<NS1:(\\w+)[ >]"));
        return pattern.match(QString::fromStdString(body)).captured(1);
    }

    mutable std::mutex mutex_;
    std::map<QString, std::deque<Script>> scripts_;
    bool keepLast_ = true;
};
