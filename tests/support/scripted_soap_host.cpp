/*
 * Builds a SOAP service host for tests on a ScriptedServer whose handler is answer(). A GET gets
 * the stored description reply. A POST is matched to a queue of replies by the operation name read
 * from the NS1 element of its body. The test thread writes the description, the per-operation
 * queues, the general post queue and keepLast, and answer() reads them on the server's connection
 * threads, so mutex_ guards them. Static builders make raw HTTP replies holding SOAP envelopes,
 * and oldCounts() and calls() read back what the server recorded.
 */
#include "tests/support/scripted_soap_host.h"

#include "tests/support/test_data.h"

#include <QRegularExpression>

namespace testsupport {

ScriptedSoapHost::ScriptedSoapHost()
{
    server.setHandler([this](const RecordedRequest& request) { return answer(request); });
    // The handler is installed first. The default description is built from this host's own
    // endpoint, so a client that reads it posts back here.
    setDescription(serviceDescription(endpoint()));
}

QString ScriptedSoapHost::descriptionUrl() const
{
    return QString::fromStdString(server.url(wire::path::kDescription));
}

QString ScriptedSoapHost::endpoint() const { return QString::fromStdString(server.url(kEndpointPath)); }

void ScriptedSoapHost::setDescription(const QByteArray& wsdl, int status, const std::string& contentType)
{
    // Any status other than 200 gets the reason "Failed": setDescription(wsdl, 404) sends
    // "HTTP/1.1 404 Failed".
    setDescriptionReply(plain(status, status == 200 ? "OK" : "Failed", contentType, wsdl.toStdString()));
}

void ScriptedSoapHost::setDescriptionReply(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    descriptionReply_ = std::move(reply);
}

void ScriptedSoapHost::post(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    posts_.push_back(std::move(reply));
}

void ScriptedSoapHost::post(int status, const std::string& reason, const std::string& contentType,
                            const QByteArray& body)
{
    post(plain(status, reason, contentType, body.toStdString()));
}

void ScriptedSoapHost::script(const QString& operation, ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    scripts_[operation].push_back(std::move(reply));
}

void ScriptedSoapHost::setKeepLast(bool keep)
{
    std::lock_guard lock(mutex_);
    keepLast_ = keep;
}

// Runs on the server's connection threads, with the server's lock held.
ScriptedReply ScriptedSoapHost::answer(const RecordedRequest& request)
{
    // Locks are always taken in the order server mutex, then this one; test-thread members take
    // only this one, so the two never wait on each other in reverse.
    std::lock_guard lock(mutex_);
    // Every GET gets the same description reply, whatever its target.
    if (request.method == "GET")
        return descriptionReply_;
    const auto scripted = scripts_.find(operationOf(request.body));
    if (scripted != scripts_.end() && !scripted->second.empty()) {
        auto& queue = scripted->second;
        auto reply = queue.front();
        // With keepLast set, the last reply of a queue is copied and never popped. A queue of two
        // then gives first, second, second, and so on.
        if (queue.size() > 1 || !keepLast_)
            queue.pop_front();
        return reply;
    }
    if (!posts_.empty()) {
        auto reply = std::move(posts_.front());
        posts_.pop_front();
        return reply;
    }
    // A POST with nothing scripted or queued gets a SOAP fault rather than the server's 599 reply.
    return fault();
}

QList<int> ScriptedSoapHost::oldCounts() const
{
    QList<int> counts;
    // Compiled once. A getmsg2 body without an oldCount element yields 0, as toInt() of an empty
    // capture returns 0.
    static const QRegularExpression pattern(QStringLiteral("<oldCount[^>]*>(-?\\d+)</oldCount>"));
    for (const auto& request : server.requests())
        if (operationOf(request.body) == QStringLiteral("getmsg2"))
            counts.append(pattern.match(QString::fromStdString(request.body)).captured(1).toInt());
    return counts;
}

int ScriptedSoapHost::calls(const QString& operation) const
{
    int count = 0;
    for (const auto& request : server.requests())
        count += request.method == "POST" && operationOf(request.body) == operation;
    return count;
}

ScriptedReply ScriptedSoapHost::plain(int status, const std::string& reason, const std::string& contentType,
                                      const std::string& body)
{
    ScriptedReply reply;
    std::vector<std::string> headers;
    // An empty contentType sends no Content-Type header; ScriptedServer::response() adds
    // Content-Length.
    if (!contentType.empty())
        headers.push_back("Content-Type: " + contentType);
    reply.bytes = ScriptedServer::response(status, reason, headers, body);
    return reply;
}

namespace {

// An envelope whose Body holds the response element of `operation` with `children`, and then
// `afterBody`.
std::string responseEnvelope(const QString& operation, const QByteArray& children,
                             const QByteArray& afterBody = {})
{
    return ("<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
            "<NS1:" +
            operation.toUtf8() + "Response xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">" + children +
            "</NS1:" + operation.toUtf8() + "Response></SOAP-ENV:Body>" + afterBody + "</SOAP-ENV:Envelope>")
        .toStdString();
}

QByteArray alertChildren(const QString& lines, int retcount)
{
    // The lines are HTML-escaped so that &, < and > in them stay text inside the return element.
    return "<return>" + lines.toHtmlEscaped().toUtf8() + "</return><zrkey>k</zrkey><retcount>" +
           QByteArray::number(retcount) + "</retcount>";
}

} // namespace

ScriptedReply ScriptedSoapHost::response(const QString& operation, const QByteArray& children,
                                         std::chrono::milliseconds delay)
{
    auto reply = plain(200, "OK", "text/xml; charset=utf-8", responseEnvelope(operation, children));
    reply.delay = delay;
    return reply;
}

ScriptedReply ScriptedSoapHost::alerts(const QString& lines, int retcount, std::chrono::milliseconds delay)
{
    return response(QStringLiteral("getmsg2"), alertChildren(lines, retcount), delay);
}

ScriptedReply ScriptedSoapHost::alertsThenInvalid(const QString& lines, int retcount)
{
    // The extra empty Body follows the closed first Body, so a reader has taken the values before
    // it meets it.
    return plain(
        200, "OK", "text/xml; charset=utf-8",
        responseEnvelope(QStringLiteral("getmsg2"), alertChildren(lines, retcount), "<SOAP-ENV:Body/>"));
}

ScriptedReply ScriptedSoapHost::fault()
{
    return plain(500, "Internal Server Error", "text/xml",
                 "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                 "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                 "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                 "<faultstring>down</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

QString ScriptedSoapHost::operationOf(const std::string& body)
{
    // Takes the word after the first "<NS1:" that is followed by a space or '>'; a body without
    // one gives an empty name.
    static const QRegularExpression pattern(QStringLiteral("<NS1:(\\w+)[ >]"));
    return pattern.match(QString::fromStdString(body)).captured(1);
}

} // namespace testsupport
