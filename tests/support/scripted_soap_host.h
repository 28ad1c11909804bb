#pragma once

#include "tests/support/scripted_server.h"
#include "wire/site_paths.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

// A SOAP service host on loopback. Every GET gets the service description: by default the
// service's own, with the endpoint on this host at /soap. A POST gets the first of:
//  - the next reply scripted for its operation (getmsg2, getmsg, testLink, ...), the last one
//    repeated while keepLast is set (the default), so that several workers can run side by side;
//  - the next reply queued with post(), whatever the operation;
//  - a SOAP fault.
class ScriptedSoapHost final {
public:
    static constexpr char kEndpointPath[] = "/soap";

    ScriptedSoapHost();
    ScriptedSoapHost(const ScriptedSoapHost&) = delete;
    ScriptedSoapHost& operator=(const ScriptedSoapHost&) = delete;

    QString descriptionUrl() const;
    QString endpoint() const;
    std::string hostPort() const { return server.hostPort(); }

    void setDescription(const QByteArray& wsdl, int status = 200,
                        const std::string& contentType = "text/xml");
    void setDescriptionReply(ScriptedReply reply);

    // Queues the answer to the next POST that has nothing scripted for its operation.
    void post(ScriptedReply reply);
    void post(int status, const std::string& reason, const std::string& contentType, const QByteArray& body);

    // Queues the answer to the next call of `operation`.
    void script(const QString& operation, ScriptedReply reply);
    void setKeepLast(bool keep);

    // The oldCount of every getmsg2 call so far, in order.
    QList<int> oldCounts() const;
    // How many calls of `operation` have arrived so far.
    int calls(const QString& operation) const;

    // A reply with the given status, Content-Type (none when empty) and body.
    static ScriptedReply plain(int status, const std::string& reason, const std::string& contentType,
                               const std::string& body);
    // A 200 reply of `operation` with the given children of its response element.
    static ScriptedReply response(const QString& operation, const QByteArray& children,
                                  std::chrono::milliseconds delay = {});
    // A getmsg2 reply with the alert lines `lines` and the count `retcount`.
    static ScriptedReply alerts(const QString& lines, int retcount, std::chrono::milliseconds delay = {});
    // A getmsg2 reply like alerts() whose envelope then holds a second Body: the reader fails after
    // it has taken the values.
    static ScriptedReply alertsThenInvalid(const QString& lines, int retcount);
    // A 500 reply holding a SOAP fault.
    static ScriptedReply fault();

private:
    ScriptedReply answer(const RecordedRequest& request);
    static QString operationOf(const std::string& body);

    mutable std::mutex mutex_;
    ScriptedReply descriptionReply_;
    std::deque<ScriptedReply> posts_;
    std::map<QString, std::deque<ScriptedReply>> scripts_;
    bool keepLast_ = true;

public:
    // Declared last so that it stops, and its handler stops running, before the members above go.
    ScriptedServer server;
};

} // namespace testsupport
