/*
 * Checks that SOAP replies stay well-formed XML whatever bytes their texts carry. returnedTexts
 * hands raw bytes straight to soapResponse and soapFault and reads the text back through lastText.
 * faultsQuotingTheRequest sends malformed requests through answerSoapRequest and expects a 500
 * fault whose text holds U+FFFD. storedTexts writes odd texts into SQLite and polls them with
 * getmsg and getmsg2. Each test that needs a site builds its own SqliteStorage in a temporary
 * folder and a SiteState with the fixed clock and quick checks of running_site.h.
 */
#include "site/site_state.h"
#include "site/soap_endpoint.h"
#include "site/soap_reply.h"
#include "site/sqlite_storage.h"
#include "soap/xml_dom.h"
#include "soap/xml_library.h"
#include "tests/site/running_site.h"
#include "wire/service_contract.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QChar kReplacement(0xFFFD);

// The envelope has no Header, so the Body is the first element child of the root, which is what
// lastText relies on.
QByteArray envelope(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The text of the element the reply's Body holds last at its first level below the response or
// fault: the returned value of a response, the faultstring of a fault. Fails the test when the
// reply is not well-formed.
QString lastText(const std::string& reply)
{
    namespace xml = soap::xml;
    const auto parsed = xml::parse(QByteArray::fromStdString(reply));
    if (!parsed.document) {
        QTest::qFail(qPrintable(u"reply is not well-formed: "_s + parsed.error), __FILE__, __LINE__);
        return {};
    }
    const xmlNode* body = xml::firstElementChild(xml::documentElement(parsed.document.get()));
    const xmlNode* outcome = xml::firstElementChild(body);
    const xmlNode* last = nullptr;
    for (const xmlNode* child = xml::firstElementChild(outcome); child != nullptr;
         child = xml::nextElementSibling(child))
        last = child;
    return last != nullptr ? xml::plainTextContent(last).value_or(u"<not plain>"_s) : u"<none>"_s;
}

} // namespace

// Whatever a text holds, a reply carrying it is well-formed XML 1.0: what XML cannot carry arrives
// as U+FFFD, the rest unchanged.
class ReplySafetyTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any slot parses XML.
    void initTestCase() { soap::xml::initLibrary(); }

    void returnedTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("received");
        const QString r = kReplacement;
        QTest::newRow("C0 controls") << QByteArray("a\x01"
                                                   "b\x1f")
                                     << u"a"_s + r + u"b"_s + r;
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << u"a"_s + r + u"b"_s;
        // TAB, LF and CR are the only C0 controls XML 1.0 allows, and DEL is an allowed character,
        // so these four bytes must pass through unchanged.
        QTest::newRow("TAB, LF, CR and DEL kept") << QByteArray("a\tb\nc\rd\x7f") << u"a\tb\nc\rd\x7f"_s;
        // Both are valid UTF-8 encodings, but the code points are not XML characters, so each
        // becomes one U+FFFD.
        QTest::newRow("U+FFFE and U+FFFF") << QByteArray("\xef\xbf\xbe|\xef\xbf\xbf") << r + u"|"_s + r;
        // A cut but still valid prefix counts as one replacement: "\xe4\xb8" gives one. Bytes that
        // can never continue a valid sequence count one each: ED A0 80 gives three, C0 AF gives
        // two, F4 90 80 80 gives four.
        QTest::newRow("lone surrogate") << QByteArray("a\xed\xa0\x80z") << u"a"_s + r + r + r + u"z"_s;
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << r + r;
        QTest::newRow("cut sequence at the end") << QByteArray("a\xe4\xb8") << u"a"_s + r;
        QTest::newRow("cut sequence before ASCII") << QByteArray("\xe4\xb8<") << r + u"<"_s;
        QTest::newRow("stray continuation") << QByteArray("\x80z") << r + u"z"_s;
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << r + r + r + r;
        QTest::newRow("five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80") << r + r + r + r + r;
        QTest::newRow("Chinese and emoji kept")
            << QByteArray("买入 \xf0\x9f\x93\x88") << u"买入 "_s + QString::fromUcs4(U"\U0001F4C8", 1);
        QTest::newRow("markup kept as text") << QByteArray("<a href=\"x\">&amp;") << u"<a href=\"x\">&amp;"_s;
    }

    void returnedTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, received);
        // The string_view carries an explicit size, so the embedded NUL of the "NUL" row reaches
        // the reply instead of ending the text.
        const std::string reply = site::soapResponse(wire::testLinkOperation().name.toStdString(),
                                                     {{wire::returnElementNames().constFirst().toStdString(),
                                                       std::string_view(text.constData(), text.size())}});
        QCOMPARE(lastText(reply), received);
        // The same bytes must come out the same way through the fault path, where they become the
        // faultstring.
        QCOMPARE(lastText(site::soapFault("SOAP-ENV:Client", text.toStdString())), received);
    }

    // Faults that quote the request: the parser's own text, names and values read from it.
    void faultsQuotingTheRequest_data()
    {
        // The parser's text quotes the start of the line it stopped on: each request puts what it
        // holds there.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("control in a value")
            << envelope("<n:getmsg2 xmlns:n=\"u\">\n<oldCount>1\x02</oldCount></n:getmsg2>");
        QTest::newRow("control in an element name")
            << envelope("<n:getmsg2 xmlns:n=\"u\">\n<old\x01z>1</old\x01z></n:getmsg2>");
        QTest::newRow("invalid UTF-8 in a value")
            << envelope("<n:getmsg2 xmlns:n=\"u\">\n<oldCount>\xff\xfe\x07</oldCount></n:getmsg2>");
        QTest::newRow("control in the declaration") << QByteArray("<?xml version=\"1\x03.0\"?><a/>");
        QTest::newRow("control outside the root") << QByteArray("\x04\x05<a/>\x06");
        QTest::newRow("NUL and vertical tab in content") << QByteArray("<a>\0\x0b</a>", 8);
    }

    void faultsQuotingTheRequest()
    {
        QFETCH(QByteArray, body);
        QTemporaryDir dir;
        site::SqliteStorage database(dir.filePath(u"site.db"_s));
        site::SiteState state(
            database, [] { return sitetest::defaultNow(); }, sitetest::quickChecks());
        site::CallEvent event;
        // A malformed request is answered with a fault, not an exception, so its status and body
        // can be checked directly.
        const site::SoapAnswer answer = site::answerSoapRequest(state, body, {}, "192.0.2.1", event);
        QCOMPARE(answer.status, 500);
        const QString message = lastText(answer.body);
        // Only the presence of U+FFFD is checked, because the wording of the parser's message is
        // not fixed by this code.
        QVERIFY2(message.contains(kReplacement), qPrintable(message));
    }

    // Texts from the database reach the replies as they are stored, whoever stored them.
    void storedTexts()
    {
        QTemporaryDir dir;
        site::SqliteStorage database(dir.filePath(u"site.db"_s));
        // The text is stored directly into the database, not published, so it holds a control
        // character and U+FFFF that the replies themselves must replace.
        const QString odd = u"a\x01z"_s + QChar(0xFFFF);
        auto trade = sitetest::trade(u"2026-12-09 09:31:00"_s);
        trade.name = odd;
        database.addTrade(trade, u"p"_s, u"2026-12-09"_s, u"09:31|"_s + odd);
        site::SiteState state(
            database, [] { return sitetest::defaultNow(); }, sitetest::quickChecks());
        // The two replacements match the \x01 and the U+FFFF of `odd`.
        const QString expected = u"a"_s + kReplacement + u"z"_s + kReplacement;
        const QByteArray requests[] = {
            envelope("<n:getmsg xmlns:n=\"u\"/>"),
            envelope("<n:getmsg2 xmlns:n=\"u\"><oldCount>0</oldCount></n:getmsg2>")};
        for (const QByteArray& request : requests) {
            site::CallEvent event;
            const auto answer = site::answerSoapRequest(state, request, {}, "192.0.2.1", event);
            QCOMPARE(answer.status, 200);
            // Parsing the whole body proves the reply is well-formed. The check below searches the
            // raw text, because lastText reads only the last returned element.
            const auto parsed = soap::xml::parse(QByteArray::fromStdString(answer.body));
            QVERIFY2(parsed.document, qPrintable(parsed.error));
            QVERIFY2(QString::fromStdString(answer.body).contains(expected), answer.body.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(ReplySafetyTest)
#include "reply_safety_test.moc"
