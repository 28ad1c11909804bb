/*
 * Exercises ServiceProxy and HttpTransport against ScriptedSoapHost, a local server that serves a
 * description and answers POSTs from a queue of scripted replies. Most tests go through
 * callGetmsg2. It builds a proxy, makes one getmsg2 call and turns the result or the thrown error
 * into an Outcome. The tests then inspect the recorded requests: heads, bodies, methods and
 * connection numbers. Data-driven tests repeat each reply case whole and cut into pieces. Others
 * check limits on time and size, cancellation through a CancelFlag, and several proxies working at
 * once on threads.
 */
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "soap/soap_envelope_writer.h"
#include "tests/support/scripted_soap_host.h"
#include "tests/support/soap_fixtures.h"
#include "tests/support/test_data.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace service;
using namespace soap;
using namespace Qt::StringLiterals;
using testsupport::ScriptedSoapHost;

namespace {

// These service and port names are looked up in the description, and they appear verbatim in the
// missing-endpoint message.
const QString kService = u"ZedovArodivaservice"_s;
const QString kPort = u"ZedovArodivaPort"_s;
// This is a complete getmsg2 reply with return text, zrkey "k" and retcount 3, the values
// oneCallOnTheWire expects. The return text carries UTF-8 bytes that the test compares against the
// same text written as a QString.
const QByteArray kGetmsg2Reply = fixtures::soapReply(fixtures::getmsg2Response(
    "<return xsi:type=\"xsd:string\">2026-12-01|\xe4\xb9\xb0\xe5\x85\xa5</return><zrkey "
    "xsi:type=\"xsd:string\">k"
    "</zrkey><retcount xsi:type=\"xsd:int\">3</retcount>"));

// The header lines of a request head, without the request line and the blank line.
QStringList headerLines(const std::string& head)
{
    // The request line and the empty pieces are removed. For "GET / HTTP/1.1\r\nHost: h\r\n\r\n"
    // the split gives the request line, "Host: h", "" and "", and only {"Host: h"} remains.
    auto lines = QString::fromStdString(head).split(u"\r\n"_s);
    lines.removeFirst();
    lines.removeAll(QString());
    return lines;
}

QString requestLine(const std::string& head)
{
    // Takes the text before the first CRLF. If there is none, find returns npos and substr keeps
    // the whole head.
    return QString::fromStdString(head.substr(0, head.find("\r\n")));
}

// The defaults describe a failed call of kind Abort with no message. status is filled only from a
// transport error, and the three result fields only as far as the proxy wrote them.
struct Outcome {
    bool ok = false;
    ErrorKind kind = ErrorKind::Abort;
    QString message;
    int status = 0;
    QString result;
    QString zrkey;
    std::int32_t retcount = 0;
};

Outcome callGetmsg2(const QString& descriptionUrl, std::int32_t oldCount = 0, const CancelFlag& cancel = {})
{
    Outcome outcome;
    // The -7 sentinel shows whether the proxy wrote retcount before failing.
    // valuesStoredBeforeAFailureStay relies on it staying -7.
    outcome.retcount = -7;
    try {
        // The proxy is built inside the try block. An error raised while building it lands in the
        // same Outcome as one raised by the call.
        ServiceProxy proxy(descriptionUrl, kService, kPort, cancel);
        // zrkey and retcount are passed as references into the Outcome, so a value written before
        // a later throw is kept.
        outcome.result = proxy.getmsg2(oldCount, outcome.zrkey, outcome.retcount);
        outcome.ok = true;
    } catch (const ServiceTransportError& error) {
        outcome.kind = error.kind();
        outcome.message = error.message();
        outcome.status = error.status();
    } catch (const ServiceError& error) {
        outcome.kind = error.kind();
        outcome.message = error.message();
    }
    return outcome;
}

} // namespace

// Under ThreadSanitizer: the test runner's own watchdog thread (inside the uninstrumented Qt
// library) may destroy its wait condition while waking it at exit; that race is not ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer looks up
extern "C" const char* __tsan_default_suppressions() { return "race:QWaitCondition\nrace:libQt6Test.so\n"; }

// Each test creates its own ScriptedSoapHost, so servers, reply queues and recorded requests never
// carry over from one test to the next.
class ServiceProxyTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initLibraries(); }

    // Checks the exact bytes of the one exchange: the GET head, the POST head with SOAPAction and
    // Content-Length, and a POST body equal to writeRequest's output for the same argument.
    void oneCallOnTheWire()
    {
        ScriptedSoapHost site;
        site.post(200, "OK", "text/xml; charset=utf-8", kGetmsg2Reply);
        // The 5 here is the oldCount argument, and it must appear as the first request parameter.
        const auto outcome = callGetmsg2(site.descriptionUrl(), 5);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.result, u"2026-12-01|买入"_s);
        QCOMPARE(outcome.zrkey, u"k"_s);
        QCOMPARE(outcome.retcount, 3);

        const auto requests = site.server.requests();
        // Exactly two requests: the description GET, then the POST.
        QCOMPARE(requests.size(), 2u);
        const auto& get = requests[0];
        QCOMPARE(requestLine(get.head), u"GET /zorovurIzuzavi.dll/wsdl/ZedovArodiva HTTP/1.1"_s);
        QCOMPARE(headerLines(get.head),
                 (QStringList{u"Host: "_s + QString::fromStdString(site.server.hostPort()),
                              u"User-Agent: Kestrava SOAP 1.3"_s, u"Accept: */*"_s}));
        // The GET has no body, and its head carries only Host, User-Agent and Accept.
        QVERIFY(get.body.empty());

        const auto& post = requests[1];
        QCOMPARE(requestLine(post.head), u"POST /soap HTTP/1.1"_s);
        // The expected body is built separately: the getmsg2 defaults with parameter 0 set to 5,
        // written with the wire namespace. The POST must match it byte for byte.
        auto values = CallValues::defaultsFor(wire::getmsg2Operation());
        values.parameters[0] = std::int32_t{5};
        const QByteArray body =
            writeRequest(wire::getmsg2Operation(), values, QString::fromLatin1(wire::kNamespace));
        QCOMPARE(headerLines(post.head),
                 (QStringList{u"Host: "_s + QString::fromStdString(site.server.hostPort()),
                              u"User-Agent: Kestrava SOAP 1.3"_s,
                              u"SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#getmsg2\""_s,
                              u"Content-Type: text/xml; charset=\"utf-8\""_s,
                              u"Content-Length: "_s + QString::number(body.size())}));
        QCOMPARE(QByteArray::fromStdString(post.body), body);
        // The description's connection is closed after its GET; the POST comes on its own.
        QCOMPARE(get.connection, 1);
        // The GET came on connection 1 and the POST on connection 2.
        QCOMPARE(post.connection, 2);
    }

    // Two separate proxies each fetch the description before posting. That gives the order GET,
    // POST, GET, POST, each request on a new connection, so 4 connections in all.
    void everyCallFetchesTheDescription()
    {
        ScriptedSoapHost site;
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        QVERIFY(callGetmsg2(site.descriptionUrl()).ok);
        QVERIFY(callGetmsg2(site.descriptionUrl()).ok);
        const auto requests = site.server.requests();
        QCOMPARE(requests.size(), 4u);
        QStringList methods;
        for (const auto& request : requests)
            methods.append(QString::fromStdString(request.method));
        QCOMPARE(methods, (QStringList{u"GET"_s, u"POST"_s, u"GET"_s, u"POST"_s}));
        QCOMPARE(site.server.connectionCount(), 4);
    }

    // Four calls on one proxy. Request 0 is the only GET, and requests 1 to 4 are the POSTs.
    // Request 3 gets the 404, which throws, yet the same proxy still makes the fourth call.
    void oneProxyReusesItsPostConnection()
    {
        ScriptedSoapHost site;
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        site.post(404, "Not Found", "text/html", "gone");
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        ServiceProxy proxy(site.descriptionUrl(), kService, kPort);
        QString zrkey;
        std::int32_t retcount = 0;
        proxy.getmsg2(0, zrkey, retcount);
        proxy.getmsg2(3, zrkey, retcount);
        QVERIFY_THROWS_EXCEPTION(ServiceTransportError, proxy.getmsg2(3, zrkey, retcount));
        proxy.getmsg2(3, zrkey, retcount);
        const auto requests = site.server.requests();
        QCOMPARE(requests.size(), 5u); // one description GET for the proxy's lifetime
        // The two successful POSTs and the POST that got the 404 share one connection. The failing
        // reply is still read on the kept connection.
        QCOMPARE(requests[1].connection, requests[2].connection);
        QCOMPARE(requests[2].connection, requests[3].connection);
        QVERIFY(requests[4].connection != requests[3].connection); // a failure closed the connection
    }

    // Each row gives the scripted POST reply and the Outcome expected from it. kind is an int
    // column filled from ErrorKind and compared as an int.
    void replies_data()
    {
        QTest::addColumn<bool>("cut"); // the replies arrive cut at random points
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message"); // "@URL@" stands for the endpoint
        QTest::addColumn<int>("errorStatus");

        const QByteArray fault =
            "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
            "soap/envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
            "<faultstring>message text</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
            "</SOAP-ENV:Envelope>";
        const int fault_ = int(ErrorKind::Fault), transport = int(ErrorKind::Transport),
                  reply = int(ErrorKind::Reply);
        // Every case twice: the replies whole, and cut into pieces that arrive one by one.
        for (const bool cut : {false, true}) {
            // A 500 with a SOAP content type is decoded, and the fault string becomes the message
            // with kind Fault and status 0.
            QTest::addRow("500 fault reaches the decoder%s", cut ? ", cut" : "")
                << cut << 500 << u"text/xml; charset=utf-8"_s << fault << false << fault_ << u"message text"_s
                << 0;
            // The same fault under text/html with a 500 is rejected on its content type before
            // decoding, and the status is not kept.
            QTest::addRow("500 text/html fails on content type%s", cut ? ", cut" : "")
                << cut << 500 << u"text/html"_s << fault << false << transport
                << u"Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""_s
                << 0;
            // The message is the reason phrase, the code and the quoted endpoint, and the status
            // is kept.
            QTest::addRow("404%s", cut ? ", cut" : "")
                << cut << 404 << u"text/html"_s << QByteArray("gone") << false << transport
                << u"Not Found (404) - '@URL@'"_s << 404;
            // A 303 without a Location header is not followed. It fails with its reason phrase and
            // status 303, though the body is a valid reply.
            QTest::addRow("303 without Location%s", cut ? ", cut" : "")
                << cut << 303 << u"text/xml"_s << kGetmsg2Reply << false << transport
                << u"Failed (303) - '@URL@'"_s << 303;
            // At status 200, TEXT/PLAIN fails while text/html with a charset and a missing content
            // type both pass. The check depends on the type and not only on the status.
            QTest::addRow("TEXT/PLAIN%s", cut ? ", cut" : "")
                << cut << 200 << u"TEXT/PLAIN"_s << kGetmsg2Reply << false << transport
                << u"Received content of invalid Content-Type setting: TEXT/PLAIN - SOAP expects "
                   "\"text/xml\""_s
                << 0;
            QTest::addRow("text/html with charset passes%s", cut ? ", cut" : "")
                << cut << 200 << u"text/html; charset=gbk"_s << kGetmsg2Reply << true << 0 << QString() << 0;
            QTest::addRow("no content type passes%s", cut ? ", cut" : "")
                << cut << 200 << QString() << kGetmsg2Reply << true << 0 << QString() << 0;
            // A 202 with an empty body still reaches the decoder, which fails with its parser text
            // as a Reply error.
            QTest::addRow("202 empty goes to the decoder%s", cut ? ", cut" : "")
                << cut << 202 << QString() << QByteArray() << false << reply
                << u"Document is empty\r\nLine: 1\r\n"_s << 0;
        }
    }

    void replies()
    {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, errorStatus);
        QFETCH(bool, cut);

        ScriptedSoapHost site;
        // The POST reply is split only in the cut rows.
        if (cut)
            site.server.cutEveryReply(11);
        // The reason phrase is chosen so that the 404 and 303 messages can quote it. Every other
        // status gets a phrase that no expected message contains.
        site.post(status, status == 404 ? "Not Found" : (status == 303 ? "Failed" : "Whatever"),
                  contentType.toStdString(), body);
        const auto outcome = callGetmsg2(site.descriptionUrl());
        // "@URL@" becomes this host's endpoint. On success both sides must be empty.
        QCOMPARE(outcome.message, QString(message).replace(u"@URL@"_s, site.endpoint()));
        QCOMPARE(outcome.ok, ok);
        // Kind and status are compared only on failure, since a success leaves them at their
        // defaults.
        if (!ok) {
            QCOMPARE(int(outcome.kind), kind);
            QCOMPARE(outcome.status, errorStatus);
        }
    }

    // The description fetch ignores status and content type as long as the body parses as a
    // description. Only a body that does not parse, or a 404, stops the call.
    void descriptionReplies_data()
    {
        QTest::addColumn<bool>("cut"); // the replies arrive cut at random points
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("wellFormed");
        QTest::addColumn<QString>("message"); // empty: the call succeeds
        // Every case twice: the replies whole, and cut into pieces that arrive one by one.
        for (const bool cut : {false, true}) {
            QTest::addRow("500 with a description is used%s", cut ? ", cut" : "")
                << cut << 500 << u"text/xml"_s << true << QString();
            QTest::addRow("200 text/html is used%s", cut ? ", cut" : "")
                << cut << 200 << u"text/html"_s << true << QString();
            // The message wraps the parser's text and then repeats the raw body.
            QTest::addRow("500 not XML%s", cut ? ", cut" : "")
                << cut << 500 << u"text/html"_s << false
                << u"Unable to load WSDL File/Location: @WSDL@.  Error [Opening and ending tag "
                   "mismatch: p line 1 and body\r\nLine: 1\r\n<html><body><p>oops</body></html>]"_s;
            // The 404 is reported inside the description error, with the description URL quoted
            // twice.
            QTest::addRow("404%s", cut ? ", cut" : "")
                << cut << 404 << u"text/html"_s << true
                << u"Unable to load WSDL File/Location: @WSDL@.  Error [Failed (404) - '@WSDL@']"_s;
        }
    }

    void descriptionReplies()
    {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(bool, wellFormed);
        QFETCH(QString, message);
        QFETCH(bool, cut);
        ScriptedSoapHost site;
        if (cut)
            site.server.cutEveryReply(12);
        // A well-formed row serves the real description pointing at this host. Otherwise it serves
        // HTML whose p element is never closed, which a strict XML parser rejects.
        site.setDescription(wellFormed ? testsupport::serviceDescription(site.endpoint())
                                       : "<html><body><p>oops</body></html>",
                            status, contentType.toStdString());
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QCOMPARE(outcome.message, QString(message).replace(u"@WSDL@"_s, site.descriptionUrl()));
        QCOMPARE(outcome.ok, message.isEmpty());
        if (!outcome.ok) {
            QCOMPARE(outcome.kind, ErrorKind::Description);
            // A failed description load stops the call before any POST.
            QCOMPARE(site.server.requests().size(), 1u); // nothing was posted
        }
    }

    // Each row replaces the from text with the to text in the published description. An empty from
    // leaves the description as published.
    void actionAndNamespaceFromTheDescription_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("actionLine");
        QTest::addColumn<QByteArray>("operationElement");
        QTest::newRow("as published")
            << QByteArray() << QByteArray() << u"SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#getmsg2\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">");
        // An empty soapAction in the binding falls back to the registered action, giving the same
        // header as the published description.
        QTest::newRow("empty soapAction")
            << QByteArray("soapAction=\"urn:veskServiceIntf-ZedovArodiva#getmsg2\"")
            << QByteArray("soapAction=\"\"") << u"SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#getmsg2\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">");
        QTest::newRow("other soapAction")
            << QByteArray("soapAction=\"urn:veskServiceIntf-ZedovArodiva#getmsg2\"")
            << QByteArray("soapAction=\"urn:other#call\"") << u"SOAPAction: \"urn:other#call\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">");
        // A soapAction whose value is two double quotes goes out as SOAPAction: "" and is not
        // wrapped in a second pair of quotes.
        QTest::newRow("soapAction of two quotes")
            << QByteArray("soapAction=\"urn:veskServiceIntf-ZedovArodiva#getmsg2\"")
            << QByteArray("soapAction='\"\"'") << u"SOAPAction: \"\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">");
        // The character references &#13; and &#10; become CR and LF in the attribute value. Both
        // are removed from the header, leaving "aX-Injected: 1" inside one quoted value, and the
        // five-line count below confirms that no extra header appeared.
        QTest::newRow("line breaks never reach the header")
            << QByteArray("soapAction=\"urn:veskServiceIntf-ZedovArodiva#getmsg2\"")
            << QByteArray("soapAction=\"a&#13;&#10;X-Injected: 1\"") << u"SOAPAction: \"aX-Injected: 1\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">");
        // The input's body namespace changes to urn:published. The operation element takes that
        // namespace, while the SOAPAction still comes from soap:operation.
        QTest::newRow("input namespace from the description")
            << QByteArray("<operation name=\"getmsg2\">\n      <soap:operation "
                          "soapAction=\"urn:veskServiceIntf-ZedovArodiva#getmsg2\" style=\"rpc\"/>\n      "
                          "<input><soap:body use=\"encoded\" "
                          "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                          "namespace=\"urn:veskServiceIntf-ZedovArodiva\"/>")
            << QByteArray("<operation name=\"getmsg2\">\n      <soap:operation "
                          "soapAction=\"urn:veskServiceIntf-ZedovArodiva#getmsg2\" style=\"rpc\"/>\n      "
                          "<input><soap:body use=\"encoded\" namespace=\"urn:published\"/>")
            << u"SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#getmsg2\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:published\">");
        // With an empty binding the description gives no operation. The action keeps the
        // registered template with %operationName% unfilled, and the namespace stays the
        // registered one.
        QTest::newRow("no binding keeps the template")
            << QByteArray("binding=\"tns:ZedovArodivabinding\"") << QByteArray("binding=\"\"")
            << u"SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#%operationName%\""_s
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">");
    }

    void actionAndNamespaceFromTheDescription()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, actionLine);
        QFETCH(QByteArray, operationElement);
        ScriptedSoapHost site;
        auto wsdl = testsupport::serviceDescription(site.endpoint());
        if (!from.isEmpty()) {
            // Checks that the from text exists, so a row cannot pass through a replacement that
            // changed nothing.
            QVERIFY(wsdl.contains(from));
            wsdl.replace(from, to);
        }
        site.setDescription(wsdl);
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        // Request 0 is the description GET and request 1 is the POST.
        const auto post = site.server.requests().at(1);
        QVERIFY2(headerLines(post.head).contains(actionLine), post.head.c_str());
        QCOMPARE(headerLines(post.head).size(),
                 5); // Host, User-Agent, SOAPAction, Content-Type, Content-Length
        QVERIFY(QByteArray::fromStdString(post.body).contains(operationElement));
    }

    // Each row gives an endpoint address the proxy must refuse before posting. Every refusal is of
    // kind Transport.
    void endpoints_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("message");
        QTest::newRow("ftp")
            << u"ftp://127.0.0.1/soap"_s
            << u"Invalid url 'ftp://127.0.0.1/soap' - only supports 'http' and 'https' schemes"_s;
        // A path with no scheme is refused in the same way as an ftp URL.
        QTest::newRow("relative") << u"/soap"_s
                                  << u"Invalid url '/soap' - only supports 'http' and 'https' schemes"_s;
        // With no address at all, the message names the service, the port and the description URL
        // instead.
        QTest::newRow("empty")
            << QString()
            << u"Unable to retrieve the URL endpoint for Service/Port 'ZedovArodivaservice'/"
               "'ZedovArodivaPort' from WSDL '@WSDL@'"_s;
    }

    void endpoints()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, message);
        ScriptedSoapHost site;
        site.setDescription(testsupport::serviceDescription(endpoint));
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QCOMPARE(outcome.kind, ErrorKind::Transport);
        QCOMPARE(outcome.message, QString(message).replace(u"@WSDL@"_s, site.descriptionUrl()));
        // Only the description GET reached the server.
        QCOMPARE(site.server.requests().size(), 1u);
    }

    // The description is served by one host and names an endpoint on a second host. Each host then
    // records exactly one request of its own kind.
    void endpointOnAnotherHost()
    {
        ScriptedSoapHost descriptionHost;
        ScriptedSoapHost serviceHost;
        descriptionHost.setDescription(testsupport::serviceDescription(serviceHost.endpoint()));
        serviceHost.post(200, "OK", "text/xml", kGetmsg2Reply);
        // Surrounding white space and an upper-case scheme still fetch the description by HTTP.
        const auto outcome =
            callGetmsg2(u" "_s + descriptionHost.descriptionUrl().replace(u"http:"_s, u"HTTP:"_s) + u"\n"_s);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(descriptionHost.server.requests().size(), 1u);
        QCOMPARE(serviceHost.server.requests().size(), 1u);
        // The only request on the service host is the POST.
        QCOMPARE(serviceHost.server.requests()[0].method, std::string("POST"));
    }

    // A 307 on the POST is followed to /moved, and the same body is sent again. The requests are
    // the GET, the first POST and the POST to /moved.
    void redirectsAreFollowed()
    {
        ScriptedSoapHost site;
        testsupport::ScriptedReply moved;
        // response builds the raw reply bytes, with a Location that points back to the same
        // server.
        moved.bytes = testsupport::ScriptedServer::response(307, "Temporary Redirect",
                                                            {"Location: " + site.server.url("/moved")}, {});
        site.post(moved);
        site.post(200, "OK", "text/xml", kGetmsg2Reply);
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        const auto requests = site.server.requests();
        QCOMPARE(requests.size(), 3u);
        QCOMPARE(requestLine(requests[2].head), u"POST /moved HTTP/1.1"_s);
        QCOMPARE(requests[2].body, requests[1].body);
    }

    // The reply is multipart/related. The SOAP part comes first and matches start="<root>". The
    // part after it holds binary bytes and "<junk", which would not parse as XML, so a successful
    // call with retcount 3 shows that only the SOAP part was decoded.
    void multipartReplyDecodesItsSoapPart()
    {
        ScriptedSoapHost site;
        const QByteArray body =
            "--MIME_b\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: <root>\r\n\r\n" +
            kGetmsg2Reply +
            "\r\n--MIME_b\r\nContent-Type: application/octet-stream\r\n\r\n"
            "\x01\x02<junk\r\n--MIME_b--\r\n";
        site.post(200, "OK", "multipart/related; type=\"text/xml\"; boundary=\"MIME_b\"; start=\"<root>\"",
                  body);
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.retcount, 3);
    }

    // The description's endpoint points at port 1 on loopback, where the connection is refused. No
    // HTTP status arrives, so status stays 0.
    void refusedConnection()
    {
        ScriptedSoapHost site;
        site.setDescription(testsupport::serviceDescription(u"http://127.0.0.1:1/soap"_s));
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QCOMPARE(outcome.kind, ErrorKind::Transport);
        // The message ends with the endpoint and the unquoted action taken from the description.
        QVERIFY2(
            outcome.message.endsWith(
                u" - URL:http://127.0.0.1:1/soap - SOAPAction:urn:veskServiceIntf-ZedovArodiva#getmsg2"_s),
            qPrintable(outcome.message));
        QCOMPARE(outcome.status, 0);
    }

    void replyLargerThanTheBound()
    {
        ScriptedSoapHost site;
        testsupport::ScriptedReply reply;
        // Content-Length 67108865 is one byte over 64 MiB, which is 67108864. The reply is refused
        // on the announced length, though only "<x>" follows the head.
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 67108865\r\n\r\n<x>";
        // closeAfter closes the connection after these bytes, so the client does not keep waiting
        // for the announced body.
        reply.closeAfter = true;
        site.post(reply);
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QCOMPARE(outcome.kind, ErrorKind::Transport);
        QVERIFY2(outcome.message.startsWith(u"The reply is larger than 67108864 bytes - URL:"_s),
                 qPrintable(outcome.message));
    }

    // Each row breaks one of the short limits set in exchangesAreBounded. The chunked row
    // announces no length but sends two chunks of 0x400 = 1024 bytes, 2048 in all, over the bound
    // of 1500. The announced row is one byte over that bound.
    void exchangesAreBounded_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("neverAnswer");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("no answer within the exchange time")
            << QByteArray() << true << u"Operation timed out after "_s;
        QTest::newRow("chunked body over the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "400\r\n" +
                          QByteArray(1024, 'x') + "\r\n400\r\n" + QByteArray(1024, 'y') + "\r\n0\r\n\r\n")
            << false << u"The reply is larger than 1500 bytes - URL:"_s;
        QTest::newRow("announced length over the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1501\r\n\r\n") << false
            << u"The reply is larger than 1500 bytes - URL:"_s;
    }

    void exchangesAreBounded()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, neverAnswer);
        QFETCH(QString, messageStart);
        // Checks the default limits: 10 s to connect, 30 s per exchange, and 64 MiB, which is the
        // 67108864 quoted in replyLargerThanTheBound.
        QCOMPARE(HttpTransport::Limits().connectTimeout, std::chrono::seconds(10));
        QCOMPARE(HttpTransport::Limits().exchangeTimeout, std::chrono::seconds(30));
        QCOMPARE(HttpTransport::Limits().largestReply, 64 * 1024 * 1024);

        ScriptedSoapHost site;
        testsupport::ScriptedReply scripted;
        scripted.bytes = reply.toStdString();
        scripted.neverAnswer = neverAnswer;
        scripted.closeAfter = true;
        site.post(scripted);
        HttpTransport transport;
        // The third value, 1500, is the reply bound quoted in the expected messages. The two
        // durations are far shorter than the defaults.
        transport.setLimits({std::chrono::milliseconds(1000), std::chrono::milliseconds(300), 1500});
        transport.prepare(site.endpoint(), kService, kPort, u"w"_s);
        QElapsedTimer timer;
        timer.start();
        try {
            // The transport is used directly, with no proxy and no description GET, so the
            // scripted reply answers this POST.
            transport.post("x");
            QFAIL("the exchange succeeded");
        } catch (const ServiceTransportError& error) {
            QVERIFY2(error.message().startsWith(messageStart), qPrintable(error.message()));
            QCOMPARE(error.status(), 0);
        }
        // Finishing within 3000 ms shows that the short limits were used and not the defaults.
        QVERIFY(timer.elapsed() < 3000);
    }

    // A body is sent in pieces of at most 32768 bytes. So 32768 bytes take one send and 32769 take
    // two. 100000 bytes take four, because three pieces hold only 98304.
    void largeBodiesAreStreamed_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pieces");
        QTest::newRow("32768 in one send") << 32768 << 1;
        QTest::newRow("32769 in two pieces") << 32769 << 2;
        QTest::newRow("100000 in four pieces") << 100000 << 4;
    }

    void largeBodiesAreStreamed()
    {
        QFETCH(int, size);
        QFETCH(int, pieces);
        ScriptedSoapHost site;
        site.post(200, "OK", "text/xml", "x");
        HttpTransport transport;
        transport.setAction(u"a"_s);
        transport.prepare(site.endpoint(), kService, kPort, u"w"_s);
        QByteArray body(size, 'b');
        // The last byte differs from the rest, so a body that arrives cut short or shifted fails
        // the comparison.
        body[size - 1] = 'e';
        QCOMPARE(transport.post(body), QByteArray("x"));
        // lastBodyPieces reports how many sends the last POST took.
        QCOMPARE(transport.lastBodyPieces(), pieces);
        const auto request = site.server.requests().at(0);
        QCOMPARE(QByteArray::fromStdString(request.body), body);
        // The length is announced in full, and the body goes out without an Expect header or
        // chunked encoding.
        QVERIFY(request.head.find("Content-Length: " + std::to_string(size) + "\r\n") != std::string::npos);
        QVERIFY(request.head.find("Expect") == std::string::npos);
        QVERIFY(request.head.find("chunked") == std::string::npos);
    }

    void cancelAbortsAtOnce_data()
    {
        QTest::addColumn<bool>("duringDescription");
        QTest::newRow("during the POST") << false;
        QTest::newRow("during the description GET") << true;
    }

    // In each row the request that never gets an answer is the one in progress when the flag is
    // set. The call must end with kind Abort, an empty message and within 2 s.
    void cancelAbortsAtOnce()
    {
        QFETCH(bool, duringDescription);
        ScriptedSoapHost site;
        testsupport::ScriptedReply silent;
        silent.neverAnswer = true;
        if (duringDescription)
            site.setDescriptionReply(silent);
        else
            site.post(silent);
        auto cancel = makeCancelFlag();
        // The thread waits for 1 request (the silent GET) or 2 (the GET and the silent POST), then
        // sets the flag. The 5 s limit on the wait lets the thread end even if those requests
        // never come.
        std::thread canceller([&site, cancel, duringDescription] {
            site.server.waitForRequests(duringDescription ? 1 : 2, std::chrono::seconds(5));
            cancel->store(true);
        });
        QElapsedTimer timer;
        timer.start();
        const auto outcome = callGetmsg2(site.descriptionUrl(), 0, cancel);
        // The thread is joined before the checks. Destroying a std::thread that can still be
        // joined calls std::terminate, and a failed check returns from the test early.
        canceller.join();
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.kind, ErrorKind::Abort);
        QCOMPARE(outcome.message, QString());
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    // The flag is set before the call, so not even the description GET reaches the server.
    void cancelledBeforeTheCall()
    {
        ScriptedSoapHost site;
        auto cancel = makeCancelFlag();
        cancel->store(true);
        const auto outcome = callGetmsg2(site.descriptionUrl(), 0, cancel);
        QCOMPARE(outcome.kind, ErrorKind::Abort);
        QCOMPARE(site.server.requests().size(), 0u);
    }

    // The reply holds retcount "x", which is not an integer. The zrkey decoded before it stays
    // "k", and retcount keeps the -7 from callGetmsg2, so the output is not updated for the value
    // that fails.
    void valuesStoredBeforeAFailureStay()
    {
        ScriptedSoapHost site;
        site.post(200, "OK", "text/xml",
                  fixtures::soapReply(
                      fixtures::getmsg2Response("<return>r</return><zrkey>k</zrkey><retcount>x</retcount>")));
        const auto outcome = callGetmsg2(site.descriptionUrl());
        QCOMPARE(outcome.kind, ErrorKind::Reply);
        QCOMPARE(outcome.message, u"''x'' is not a valid integer value"_s);
        QCOMPARE(outcome.zrkey, u"k"_s);
        QCOMPARE(outcome.retcount, -7);
    }

    // Three proxies make three different calls. Each fetches the description first, which gives 6
    // requests, with the POSTs at indexes 1, 3 and 5.
    void otherOperations()
    {
        ScriptedSoapHost site;
        site.post(200, "OK", "text/xml", fixtures::soapReply("<r><return>pong</return></r>"));
        site.post(200, "OK", "text/xml", fixtures::soapReply("<r><return>h</return><zrkey>z</zrkey></r>"));
        site.post(200, "OK", "text/xml", fixtures::soapReply("<r><return>done</return></r>"));
        ServiceProxy first(site.descriptionUrl(), kService, kPort);
        QCOMPARE(first.testLink(), u"pong"_s);
        ServiceProxy second(site.descriptionUrl(), kService, kPort);
        QString zrkey;
        QCOMPARE(second.getmsg(zrkey), u"h"_s);
        QCOMPARE(zrkey, u"z"_s);
        ServiceProxy third(site.descriptionUrl(), kService, kPort);
        TradeReport report;
        // The & and < in cuser must go out escaped as &amp; and &lt;, and shichang's non-ASCII
        // text as UTF-8 bytes.
        report.cuser = u"u&<"_s;
        report.shichang = u"沪A"_s;
        QCOMPARE(third.consolemsg(report), u"done"_s);
        const auto requests = site.server.requests();
        QCOMPARE(requests.size(), 6u);
        QVERIFY(requests[1].body.find("<NS1:testLink xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"/>") !=
                std::string::npos);
        QVERIFY(requests[3].body.find("<NS1:getmsg xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"/>") !=
                std::string::npos);
        QVERIFY(requests[5].body.find("<cuser xsi:type=\"xsd:string\">u&amp;&lt;</cuser>") !=
                std::string::npos);
        QVERIFY(requests[5].body.find("<shichang xsi:type=\"xsd:string\">\xe6\xb2\xaa"
                                      "A</shichang>") != std::string::npos);
        // testLink has no binding operation in the description: its action comes from the registration.
        QVERIFY(requests[1].head.find("SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#testLink\"") !=
                std::string::npos);
    }

    // Each of the three replies is held back 200 ms. Calls that waited for one another would take
    // at least 600 ms, hence the 550 ms bound.
    void concurrentWorkers()
    {
        // Three workers at once, each with its own proxy, description and connections.
        ScriptedSoapHost site;
        for (int i = 0; i < 3; ++i) {
            testsupport::ScriptedReply reply =
                ScriptedSoapHost::plain(200, "OK", "text/xml", fixtures::toStd(kGetmsg2Reply));
            reply.delay = std::chrono::milliseconds(200);
            site.post(reply);
        }
        std::vector<Outcome> outcomes(3);
        std::vector<std::thread> workers;
        workers.reserve(3);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            workers.emplace_back([&outcomes, &site, i] {
                // i serves as both the result slot and the oldCount argument. Each thread writes
                // only its own element of the vector, which was sized before the threads started.
                outcomes[static_cast<std::size_t>(i)] = callGetmsg2(site.descriptionUrl(), i);
            });
        for (auto& worker : workers)
            worker.join();
        for (const auto& outcome : outcomes)
            QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QVERIFY2(timer.elapsed() < 550,
                 qPrintable(QString::number(timer.elapsed()))); // none waited for another
        // Three GETs and three POSTs, each on its own connection.
        QCOMPARE(site.server.requests().size(), 6u);
        QCOMPARE(site.server.connectionCount(), 6);
    }
};

QTEST_GUILESS_MAIN(ServiceProxyTest)
#include "service_proxy_test.moc"
