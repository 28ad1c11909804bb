/*
 * Checks the site's HTTP surface with raw requests: each test starts its own sitetest::RunningSite
 * and uses its httplib client to post hand-made bodies and headers or to get paths. SOAP replies
 * are decoded with soap::readReply against the wire contract's operation; a fault reply makes
 * readReply throw soap::RemoteFault, whose message and faultcode the tests compare, and a success
 * makes the test fail. Published alerts are read back through site.state(), and text files are
 * written into site.data() and then reread with loadTexts() before being fetched. A fresh site per
 * row keeps publishers, alerts and texts from carrying over between rows.
 */
#include "soap/contract.h"
#include "soap/service_errors.h"
#include "soap/soap_envelope_reader.h"
#include "tests/site/running_site.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using sitetest::RunningSite;

namespace {

// Held as std::string because the httplib calls take the path in that form.
const std::string kEndpoint = wire::path::kEndpoint;

// Wraps a Body's contents in a SOAP 1.1 envelope with an XML declaration and the SOAP-ENV and xsi
// prefixes declared.
QByteArray envelope(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

QByteArray bytes(const std::string& text) { return QByteArray::fromStdString(text); }

// Truncate makes a rewrite replace the whole file, so the served text is exactly content.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

// The site's HTTP surface seen byte by byte: requests the client library would never send, the
// text files, the home page and the downloads.
class SiteHttpTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every request the endpoint cannot answer gets status 500 and a fault the client decodes.
    void faults_data()
    {
        // Every row posts its body as is, with the XML content type and no SOAPAction header.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("not XML") << QByteArray("hello") << u"request is not well-formed XML: "_s << 500;
        // left(120) cuts the envelope partway through its markup, so it never closes.
        QTest::newRow("truncated") << envelope("<NS1:getmsg2 xmlns:NS1=\"urn:x\">").left(120)
                                   << u"request is not well-formed XML: "_s << 500;
        QTest::newRow("empty body") << QByteArray() << u"request is not well-formed XML: "_s << 500;
        QTest::newRow("not an envelope")
            << QByteArray("<Envelope/>") << u"request is not a SOAP 1.1 envelope"_s << 500;
        // An Envelope in the SOAP namespace but with no Body; the row above has an Envelope in no
        // namespace, which is refused earlier as not an envelope.
        QTest::newRow("no Body") << QByteArray(
                                        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>")
                                 << u"request has no Body"_s << 500;
        QTest::newRow("empty Body") << envelope({}) << u"request Body is empty"_s << 500;
        QTest::newRow("unknown operation")
            << envelope("<NS1:dropTables xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"/>")
            << u"unknown operation dropTables"_s << 500;
        // Operation names are matched case-sensitively: getmsg2 is known, GetMsg2 is not.
        QTest::newRow("operation in other case")
            << envelope("<NS1:GetMsg2 xmlns:NS1=\"urn:x\"/>") << u"unknown operation GetMsg2"_s << 500;
        // The operation here is in namespace urn:x and still reaches the parameter check, so the
        // operation is found by its local name.
        QTest::newRow("missing oldCount")
            << envelope("<NS1:getmsg2 xmlns:NS1=\"urn:x\"/>") << u"missing parameter oldCount"_s << 500;
        QTest::newRow("oldCount not a number")
            << envelope("<NS1:getmsg2 xmlns:NS1=\"urn:x\"><oldCount>seven</oldCount></NS1:getmsg2>")
            << u"parameter oldCount is not a 32-bit integer"_s << 500;
        // 2147483648 is one above the largest 32-bit signed integer, 2147483647.
        QTest::newRow("oldCount out of range")
            << envelope("<NS1:getmsg2 xmlns:NS1=\"urn:x\"><oldCount>2147483648</oldCount></NS1:getmsg2>")
            << u"parameter oldCount is not a 32-bit integer"_s << 500;
        QTest::newRow("markup in a parameter")
            << envelope("<NS1:getmsg2 xmlns:NS1=\"urn:x\"><oldCount><b>1</b></oldCount></NS1:getmsg2>")
            << u"parameter oldCount is not plain text"_s << 500;
        QTest::newRow("consolemsg without fields")
            << envelope("<NS1:consolemsg xmlns:NS1=\"urn:x\"/>") << u"missing parameter riqi"_s << 500;
        // The fault must start with "parameter oldCount is not", so the entity's declared content
        // never becomes the parameter's value.
        QTest::newRow("external entity")
            << QByteArray(
                   "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                   "<NS1:getmsg2 xmlns:NS1=\"urn:x\"><oldCount>&x;</oldCount></NS1:getmsg2></SOAP-ENV:Body>"
                   "</SOAP-ENV:Envelope>")
            << u"parameter oldCount is not"_s << 500;
        // 64 * 1024 + 1 = 65537 bytes, one past the limit; this row alone gets status 413, and its
        // content does not matter.
        QTest::newRow("too large") << QByteArray(64 * 1024 + 1, ' ') << u"request body too large"_s << 413;
    }

    void faults()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(int, status);
        RunningSite site;
        auto http = site.http();
        const auto result = http.Post(kEndpoint, body.toStdString(), "text/xml; charset=utf-8");
        QVERIFY(result);
        QCOMPARE(result->status, status);
        // Fault replies keep the XML content type, the 413 reply included.
        QCOMPARE(result->get_header_value("Content-Type"), std::string("text/xml; charset=utf-8"));
        // readReply needs a values object shaped for the operation; every row decodes as getmsg2,
        // which is enough since each reply must be a fault.
        auto values = soap::CallValues::defaultsFor(wire::getmsg2Operation());
        try {
            soap::readReply(bytes(result->body), wire::getmsg2Operation(), values);
            QFAIL("the reply decoded as a success");
        } catch (const soap::RemoteFault& fault) {
            QVERIFY2(fault.message().startsWith(message), qPrintable(fault.message()));
            QCOMPARE(fault.faultCode(), u"SOAP-ENV:Client"_s);
        }
        // The site still answers.
        QVERIFY(http.Get(wire::path::kVersion));
    }

    // The SOAPAction header against the Body's operation. A proxy in front of several sites sends a
    // poll again to another site when the first fails, a publish never, and tells them apart by the
    // header: a call whose header names another operation is refused, never answered. Without the
    // header, or with an empty one, the Body alone decides, as for every client so far.
    void soapActionAgainstBody_data()
    {
        QTest::addColumn<QList<QByteArray>>("actions"); // one SOAPAction header each
        QTest::addColumn<bool>("publish");              // the Body: a publish, or else a poll
        QTest::addColumn<QString>("fault");             // empty: answered with 200
        // Puts an action in double quotes, the form the client sends.
        const auto quoted = [](const QString& action) { return '"' + action.toLatin1() + '"'; };
        // The client's default SOAPAction for an operation, quoted.
        const auto action = [&](const char* operation) {
            return quoted(wire::defaultAction(QLatin1StringView(operation)));
        };
        const QByteArray poll = action(wire::op::kGetmsg2);
        const QByteArray publish = action(wire::op::kConsolemsg);
        const QString other = u" does not name the Body's operation "_s;
        const QString twice = u"request has more than one SOAPAction header"_s;
        const QString consolemsg = QString::fromLatin1(wire::op::kConsolemsg);
        const QString getmsg2 = QString::fromLatin1(wire::op::kGetmsg2);

        QTest::newRow("no header, poll") << QList<QByteArray>{} << false << QString();
        QTest::newRow("no header, publish") << QList<QByteArray>{} << true << QString();
        // An empty header and a pair of quotes with nothing between count the same as no header.
        QTest::newRow("empty, publish") << QList<QByteArray>{""} << true << QString();
        QTest::newRow("two quotes, publish") << QList<QByteArray>{"\"\""} << true << QString();
        QTest::newRow("the client's, poll") << QList<QByteArray>{poll} << false << QString();
        QTest::newRow("the client's, publish") << QList<QByteArray>{publish} << true << QString();
        QTest::newRow("unquoted, publish")
            << QList<QByteArray>{publish.mid(1, publish.size() - 2)} << true << QString();
        // Only what follows '#' is compared: another namespace naming getmsg2 still goes with a
        // getmsg2 Body.
        QTest::newRow("another namespace, poll")
            << QList<QByteArray>{"\"urn:other#" + QByteArray(wire::op::kGetmsg2) + '"'} << false << QString();
        // The bare operation name, without namespace or '#', is accepted too.
        QTest::newRow("operation alone, poll") << QList<QByteArray>{wire::op::kGetmsg2} << false << QString();

        // The full message: SOAPAction, the header as sent, the fixed phrase, then the Body's
        // operation; other rows check only the phrase and the operation with contains().
        QTest::newRow("publish as a poll")
            << QList<QByteArray>{poll} << true
            << u"SOAPAction "_s + QString::fromLatin1(poll) + other + consolemsg;
        QTest::newRow("publish as testLink")
            << QList<QByteArray>{action(wire::op::kTestLink)} << true << other + consolemsg;
        QTest::newRow("publish as history")
            << QList<QByteArray>{action(wire::op::kGetmsg)} << true << other + consolemsg;
        QTest::newRow("publish as a poll, unquoted")
            << QList<QByteArray>{poll.mid(1, poll.size() - 2)} << true << other + consolemsg;
        // nginx's map compares strings in any case.
        QTest::newRow("publish as a poll in capitals")
            << QList<QByteArray>{poll.toUpper()} << true << other + consolemsg;
        // A '#' with nothing after it names no operation and is refused, unlike a missing header.
        QTest::newRow("publish, no operation after #")
            << QList<QByteArray>{"\"urn:x#\""} << true << other + consolemsg;
        QTest::newRow("poll as a publish") << QList<QByteArray>{publish} << false << other + getmsg2;
        // Header names are compared case-sensitively, like the Body's operation.
        QTest::newRow("poll in other case")
            << QList<QByteArray>{action("GetMsg2")} << false << other + getmsg2;
        // The fault quotes the header: what is not UTF-8 reaches the reply replaced.
        QTest::newRow("not UTF-8, poll") << QList<QByteArray>{"\"urn:x#\xff\xfe\""} << false
                                         << u"SOAPAction \"urn:x#\uFFFD\uFFFD\""_s + other + getmsg2;
        QTest::newRow("the action template, poll")
            << QList<QByteArray>{quoted(wire::actionTemplate())} << false << other + getmsg2;
        // More than one header is refused whatever the values and their order.
        QTest::newRow("two headers, both the publish")
            << QList<QByteArray>{publish, publish} << true << twice;
        QTest::newRow("two headers, a poll first") << QList<QByteArray>{poll, publish} << true << twice;
        QTest::newRow("two headers, a poll second") << QList<QByteArray>{publish, poll} << true << twice;
    }

    // Each row gets a publisher alice, so a publish Body is refused only for its SOAPAction, never
    // for its login.
    void soapActionAgainstBody()
    {
        QFETCH(QList<QByteArray>, actions);
        QFETCH(bool, publish);
        QFETCH(QString, fault);
        RunningSite site;
        site.addPublisher(u"alice"_s, u"pw"_s);
        const std::string body =
            publish ? sitetest::publishRequest(u"alice"_s, u"pw"_s)
                    : envelope("<NS1:getmsg2 xmlns:NS1=\"urn:x\"><oldCount>0</oldCount></NS1:getmsg2>")
                          .toStdString();
        // httplib::Headers is a multimap, so emplacing twice sends the header twice.
        httplib::Headers headers;
        for (const QByteArray& action : actions)
            headers.emplace("SOAPAction", action.toStdString());
        auto http = site.http();
        const auto result = http.Post(kEndpoint, headers, body, "text/xml; charset=utf-8");
        QVERIFY(result);
        // The reply is decoded with the Body's operation, so a success must be that operation's
        // reply.
        const auto& operation = publish ? wire::consolemsgOperation() : wire::getmsg2Operation();
        auto values = soap::CallValues::defaultsFor(operation);
        if (fault.isEmpty()) {
            QCOMPARE(result->status, 200);
            soap::readReply(bytes(result->body), operation, values);
        } else {
            QCOMPARE(result->status, 500);
            try {
                soap::readReply(bytes(result->body), operation, values);
                QFAIL("the reply decoded as a success");
            } catch (const soap::RemoteFault& refused) {
                QVERIFY2(refused.message().contains(fault), qPrintable(refused.message()));
                QCOMPARE(refused.faultCode(), u"SOAP-ENV:Client"_s);
            }
        }
        // A refused publish is not published.
        QCOMPARE(site.state().alertsAfter(0).total, publish && fault.isEmpty() ? 1 : 0);
    }

    void endpointInDescription_data()
    {
        // Each row claims a Host and expects the loopback address with the site's own port
        // instead.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("location");
        const QString endpoint = QString::fromLatin1(wire::path::kEndpoint);
        // Without a public URL the description names the address the client reached, never the
        // one its Host header claims: a cache in between could hand that answer to others.
        QTest::newRow("another host claimed")
            << u"trader.example:8086"_s << u"http://127.0.0.1:%1"_s + endpoint;
        QTest::newRow("an IPv6 host claimed") << u"[::1]:81"_s << u"http://127.0.0.1:%1"_s + endpoint;
        QTest::newRow("markup in the Host header") << u"a\"><x"_s << u"http://127.0.0.1:%1"_s + endpoint;
    }

    void endpointInDescription()
    {
        QFETCH(QString, host);
        QFETCH(QString, location);
        RunningSite site;
        auto http = site.http();
        const auto response = http.Get(wire::path::kDescription, {{"Host", host.toStdString()}});
        QVERIFY(response);
        // %1 is filled with the port the site listens on.
        const QString expected = location.contains(u"%1"_s) ? location.arg(site.port()) : location;
        const QString text = QString::fromStdString(response->body);
        QVERIFY2(text.contains(u"<soap:address location=\""_s + expected + u"\"/>"_s),
                 qPrintable(text.right(200)));
    }

    // The notice is served as GBK with that charset in Content-Type and equals the default notice
    // converted; the default version text is 1.6.
    void textsAreGbk()
    {
        RunningSite site;
        auto http = site.http();
        const auto notice = http.Get(wire::path::kNotice);
        QVERIFY(notice);
        QCOMPARE(notice->status, 200);
        QCOMPARE(notice->get_header_value("Content-Type"), std::string("text/plain; charset=GBK"));
        // "股市有风险" in GBK.
        QVERIFY(bytes(notice->body).startsWith("\xb9\xc9\xca\xd0\xd3\xd0\xb7\xe7\xcf\xd5"));
        QCOMPARE(bytes(notice->body), site::toGbk(site::defaultNotice()));
        QCOMPARE(bytes(http.Get(wire::path::kVersion)->body), QByteArray("1.6"));
    }

    // An edit is served without its trailing line break, a UTF-8 file loses its byte order mark
    // and is converted to GBK, GBK bytes pass unchanged, and a character with no GBK form becomes
    // a question mark.
    void editedTexts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("served");
        QTest::newRow("version with a line break")
            << u"version.txt"_s << QByteArray("1.7\r\n") << QByteArray("1.7");
        QTest::newRow("notice in UTF-8 with a BOM")
            << u"maintext.txt"_s << QByteArray("\xef\xbb\xbf\xe9\xa3\x8e\xe9\x99\xa9")
            << QByteArray("\xb7\xe7\xcf\xd5");
        QTest::newRow("notice already in GBK")
            << u"maintext.txt"_s << QByteArray("\xb7\xe7\xcf\xd5 a") << QByteArray("\xb7\xe7\xcf\xd5 a");
        QTest::newRow("character outside GBK")
            << u"maintext.txt"_s << QByteArray("a\xf0\x9f\x93\x88z") << QByteArray("a?z");
    }

    // The file goes into the site's data folder, loadTexts() rereads it, and it is served at its
    // own name under the root.
    void editedTexts()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, served);
        RunningSite site;
        writeFile(site.data().path() + u'/' + file, content);
        site.loadTexts();
        auto http = site.http();
        const auto result = http.Get((u"/"_s + file).toStdString());
        QVERIFY(result);
        QCOMPARE(bytes(result->body), served);
    }

    // Only the archive written by the test is served; the missing version, the name with an
    // encoded slash and dots, the name starting with a dot after the prefix, and the database all
    // get 404.
    void pages_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("home page") << u"/"_s << 200;
        QTest::newRow("published archive") << u"/koClient_1.6.rar"_s << 200;
        QTest::newRow("archive not present") << u"/koClient_1.7.rar"_s << 404;
        QTest::newRow("escaping the folder") << u"/koClient_..%2Fsite.db.rar"_s << 404;
        QTest::newRow("hidden name") << u"/koClient_.1.rar"_s << 404;
        QTest::newRow("database") << u"/site.db"_s << 404;
    }

    // Both files are written before each row; a 200000-byte archive must arrive whole, and the
    // home page must contain the notice's path.
    void pages()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        RunningSite site;
        const QByteArray archive(200000, 'R');
        writeFile(site.data().path() + u"/koClient_1.6.rar"_s, archive);
        writeFile(site.data().path() + u"/.1.rar"_s, archive);
        auto http = site.http();
        const auto result = http.Get(path.toStdString());
        QVERIFY(result);
        QCOMPARE(result->status, status);
        if (path.endsWith(u"1.6.rar"_s))
            QCOMPARE(bytes(result->body), archive);
        if (path == u"/"_s)
            QVERIFY(result->body.find(wire::path::kNotice) != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(SiteHttpTest)
#include "site_http_test.moc"
