/*
 * Exercises readReply, which parses a getmsg2 reply and stores what it finds into a CallValues:
 * the function result, parameter 1 (zrkey, text) and parameter 2 (retcount, a 32-bit integer).
 * Before each call the three slots are preset to markers, so a row can tell a slot left alone from
 * one overwritten with empty text or zero. Every failure is thrown as a ServiceError. decode
 * checks the exact message, malformed checks only the error kind, and faults tells a RemoteFault
 * carrying the service's fault fields apart from a Reply error raised when the fault cannot be
 * read. initTestCase sets up the XML library once before any parsing.
 */
#include "soap/contract.h"
#include "soap/service_errors.h"
#include "soap/soap_envelope_reader.h"
#include "soap/xml_library.h"
#include "tests/support/soap_fixtures.h"

#include <QTest>

using namespace soap;
using namespace Qt::StringLiterals;

namespace {

// Marker values that a reply in these rows never produces: a slot still holding one was not
// written by readReply.
const QString kUnchanged = u"<unchanged>"_s;
constexpr int kRetcountBefore = 42;

// The Envelope also declares the xsi prefix, so rows can use xsi:type and xsi:nil without
// declaring it themselves.
QByteArray env(const QByteArray& inner)
{
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           inner + "</SOAP-ENV:Envelope>";
}

QByteArray body(const QByteArray& inner) { return env("<SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body>"); }

// Puts the given children inside the fixture's getmsg2Response element, then inside Body and
// Envelope.
QByteArray response(const QByteArray& children) { return body(fixtures::getmsg2Response(children)); }

} // namespace

// Replies to getmsg2, decoded with zrkey and retcount preset, checked for what they store and how
// they fail.
class ReplyReaderTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { xml::initLibrary(); }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("zrkey");
        QTest::addColumn<int>("retcount");
        QTest::addColumn<QString>("failure"); // empty: the call succeeds

        QTest::newRow("service's own reply") << fixtures::soapReply(fixtures::getmsg2Response(
                                                    "<return xsi:type=\"xsd:string\">date|message</return>"
                                                    "<zrkey xsi:type=\"xsd:string\"></zrkey>"
                                                    "<retcount xsi:type=\"xsd:int\">3</retcount>"))
                                             << u"date|message"_s << QString() << 3 << QString();
        // Raw CR LF and a lone CR both reach the result as LF, while a CR written as &#13; (next
        // row) is kept. The declared GBK encoding is honoured in the same way as UTF-8.
        QTest::newRow("UTF-8 and lines")
            << response(
                   "<return>2026-12-01|\xe4\xb9\xb0\xe5\x85\xa5\r\nb|c\rd</return><retcount>1</retcount>")
            << u"2026-12-01|买入\nb|c\nd"_s << kUnchanged << 1 << QString();
        QTest::newRow("CR as character reference kept")
            << response("<return>a&#13;&#10;b</return><x/>") << u"a\r\nb"_s << kUnchanged << kRetcountBefore
            << QString();
        QTest::newRow("GBK declared") << QByteArray("<?xml version=\"1.0\" encoding=\"GBK\"?>") +
                                             response("<return>\xc2\xf2\xc8\xeb</return><x/>")
                                      << u"买入"_s << kUnchanged << kRetcountBefore << QString();
        // The return element is found by name in any letter case, but retcount only by its exact
        // name, so Retcount is ignored. A response with a single child takes that child as the
        // result, whatever its name.
        QTest::newRow("return named RETURN")
            << response("<RETURN>r</RETURN><retcount>5</retcount>") << u"r"_s << kUnchanged << 5 << QString();
        QTest::newRow("out-parameter named Retcount is ignored")
            << response("<Return>r</Return><Retcount>5</Retcount>") << u"r"_s << kUnchanged << kRetcountBefore
            << QString();
        QTest::newRow("single child is the return element")
            << response("<zrkey>abc</zrkey>") << u"abc"_s << kUnchanged << kRetcountBefore << QString();
        // When retcount repeats, the first one is used. Children may come in any order, and
        // elements that are not outputs are ignored.
        QTest::newRow("first of two retcounts")
            << response("<return/><retcount>1</retcount><retcount>2</retcount>") << QString() << kUnchanged
            << 1 << QString();
        QTest::newRow("no retcount keeps the variable") << response("<return>r</return><zrkey>k</zrkey>")
                                                        << u"r"_s << u"k"_s << kRetcountBefore << QString();
        QTest::newRow("in-parameter element ignored") << response("<return>r</return><oldCount>7</oldCount>")
                                                      << u"r"_s << kUnchanged << kRetcountBefore << QString();
        QTest::newRow("order does not matter")
            << response("<retcount>9</retcount><zrkey>k</zrkey><return>r</return>") << u"r"_s << u"k"_s << 9
            << QString();
        QTest::newRow("retcount trimmed")
            << response("<return/><retcount> 7 </retcount>") << QString() << kUnchanged << 7 << QString();
        // retcount accepts a "$" or "0x" hex prefix, surrounding blanks, a plus sign, and any
        // xsi:type. $FFFFFFFF sets all 32 bits and reads back as -1. $100000000 needs 33 bits and
        // is refused. In decimal, -2147483648 fits but 2147483648 does not.
        QTest::newRow("retcount $1F")
            << response("<return/><retcount>$1F</retcount>") << QString() << kUnchanged << 31 << QString();
        QTest::newRow("retcount 0x7fffffff") << response("<return/><retcount>0x7fffffff</retcount>")
                                             << QString() << kUnchanged << 2147483647 << QString();
        QTest::newRow("retcount $FFFFFFFF") << response("<return/><retcount>$FFFFFFFF</retcount>")
                                            << QString() << kUnchanged << -1 << QString();
        QTest::newRow("retcount -2147483648") << response("<return/><retcount>-2147483648</retcount>")
                                              << QString() << kUnchanged << INT32_MIN << QString();
        QTest::newRow("retcount +12")
            << response("<return/><retcount>+12</retcount>") << QString() << kUnchanged << 12 << QString();
        QTest::newRow("retcount typed string")
            << response("<return/><retcount xsi:type=\"xsd:string\">5</retcount>") << QString() << kUnchanged
            << 5 << QString();
        // A refused retcount throws with the text quoted in doubled single quotes. The result is
        // already stored and retcount keeps 42, so a failed conversion does not undo outputs
        // already written.
        QTest::newRow("retcount empty")
            << response("<return>r</return><retcount></retcount>") << u"r"_s << kUnchanged << kRetcountBefore
            << u"'''' is not a valid integer value"_s;
        QTest::newRow("retcount seven")
            << response("<return>r</return><retcount>seven</retcount>") << u"r"_s << kUnchanged
            << kRetcountBefore << u"''seven'' is not a valid integer value"_s;
        QTest::newRow("retcount overflow")
            << response("<return/><retcount>2147483648</retcount>") << QString() << kUnchanged
            << kRetcountBefore << u"''2147483648'' is not a valid integer value"_s;
        QTest::newRow("retcount hex overflow")
            << response("<return/><retcount>$100000000</retcount>") << QString() << kUnchanged
            << kRetcountBefore << u"''$100000000'' is not a valid integer value"_s;
        // xsi:nil="true" on retcount stores 0 and ignores the text 8. The same attribute on return
        // (next row) leaves its text in place.
        QTest::newRow("retcount nil") << response("<return/><retcount xsi:nil=\"true\">8</retcount>")
                                      << QString() << kUnchanged << 0 << QString();
        QTest::newRow("return nil keeps its text") << response("<return xsi:nil=\"1\">t</return><x/>")
                                                   << u"t"_s << kUnchanged << kRetcountBefore << QString();
        // href="#id" takes the value from the element with that id that follows the response
        // element. When the id repeats, the first element wins ("target", not "second"). Without a
        // matching id, the element's own text is used.
        QTest::newRow("href to a later element")
            << body(fixtures::getmsg2Response("<return href=\"#id1\"/><retcount href=\"#id2\"/>") +
                    "<item id=\"id1\">target</item><item id=\"id2\">4</item><item id=\"id1\">second</item>")
            << u"target"_s << kUnchanged << 4 << QString();
        QTest::newRow("href without target") << response("<return href=\"#none\">own</return><x/>")
                                             << u"own"_s << kUnchanged << kRetcountBefore << QString();
        // The result is the element's inner markup rather than its decoded text: CDATA delimiters,
        // child tags and entity references stay as written. Content that is only white space
        // becomes empty.
        QTest::newRow("CDATA keeps its delimiters")
            << response("<return><![CDATA[a<b]]></return><x/>") << u"<![CDATA[a<b]]>"_s << kUnchanged
            << kRetcountBefore << QString();
        QTest::newRow("mixed content as markup")
            << response("<return>a<b>c</b>&amp;</return><x/>") << u"a<b>c</b>&amp;"_s << kUnchanged
            << kRetcountBefore << QString();
        QTest::newRow("white space only is empty") << response("<return>  \r\n </return><x/>") << QString()
                                                   << kUnchanged << kRetcountBefore << QString();
        // The SOAP 1.2 envelope namespace is accepted, and the envelope prefix may be anything. A
        // different namespace fails further down, with a message that names only the 1.1
        // namespace.
        QTest::newRow("SOAP 1.2 envelope")
            << QByteArray("<e:Envelope "
                          "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><r><return>x</return>"
                          "<retcount>2</retcount></r></e:Body></e:Envelope>")
            << u"x"_s << kUnchanged << 2 << QString();
        QTest::newRow("any prefix")
            << QByteArray("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<s:Body><r><return>x</return><y/></r></s:Body></s:Envelope>")
            << u"x"_s << kUnchanged << kRetcountBefore << QString();
        // The DOCTYPE declares an external entity. The result keeps the reference as the literal
        // "&x;", so the entity is neither loaded nor expanded.
        QTest::newRow("external entity is never read")
            << QByteArray("<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>") +
                   response("<return>&x;</return><y/>")
            << u"&x;"_s << kUnchanged << kRetcountBefore << QString();
        // An Envelope with no Body is not an error: every slot keeps its preset.
        QTest::newRow("no Body changes nothing")
            << env("<SOAP-ENV:Header/>") << kUnchanged << kUnchanged << kRetcountBefore << QString();
        QTest::newRow("only a comment")
            << env("<!-- nothing -->") << kUnchanged << kUnchanged << kRetcountBefore << QString();
        // Only an unprefixed mustUnderstand attribute is checked. Its value "1" or "TRUE" fails
        // with the header's local name in the message, while "0" passes.
        QTest::newRow("mustUnderstand 0 ignored")
            << env("<SOAP-ENV:Header><h mustUnderstand=\"0\"/></SOAP-ENV:Header><SOAP-ENV:Body>" +
                   fixtures::getmsg2Response("<return>x</return><y/>") + "</SOAP-ENV:Body>")
            << u"x"_s << kUnchanged << kRetcountBefore << QString();
        QTest::newRow("prefixed mustUnderstand not looked at")
            << env("<SOAP-ENV:Header><h "
                   "SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body><r><return>x"
                   "</return><y/></r></SOAP-ENV:Body>")
            << u"x"_s << kUnchanged << kRetcountBefore << QString();

        // Failures
        QTest::newRow("mustUnderstand 1")
            << env("<SOAP-ENV:Header><Session mustUnderstand=\"1\"/></SOAP-ENV:Header>") << kUnchanged
            << kUnchanged << kRetcountBefore
            << u"Soap header Session with attribute 'mustUnderstand' set to true was not handled"_s;
        QTest::newRow("mustUnderstand TRUE")
            << env("<SOAP-ENV:Header><h mustUnderstand=\"TRUE\"/></SOAP-ENV:Header>") << kUnchanged
            << kUnchanged << kRetcountBefore
            << u"Soap header h with attribute 'mustUnderstand' set to true was not handled"_s;
        // The second Body is rejected only after the first one has been read, so x and 6 are
        // already stored when the error is thrown.
        QTest::newRow("second Body after values stored")
            << env("<SOAP-ENV:Body>" + fixtures::getmsg2Response("<return>x</return><retcount>6</retcount>") +
                   "</SOAP-ENV:Body><SOAP-ENV:Body/>")
            << u"x"_s << kUnchanged << 6 << u"Invalid SOAP response"_s;
        QTest::newRow("second Header") << env("<SOAP-ENV:Header/><SOAP-ENV:Header/>") << kUnchanged
                                       << kUnchanged << kRetcountBefore << u"Invalid SOAP response"_s;
        // The message ends with the response element written back out, including its namespace
        // declaration.
        QTest::newRow("no return element")
            << response("<a>1</a><b>2</b>") << kUnchanged << kUnchanged << kRetcountBefore
            << u"SOAP Response Packet: element matching function return not found, received "
               u"\"<NS1:getmsg2Response "
               "xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"><a>1</a><b>2</b></NS1:getmsg2Response>\""_s;
        QTest::newRow("empty response element")
            << body("<r/>") << kUnchanged << kUnchanged << kRetcountBefore
            << u"SOAP Response Packet: element matching function return not found, received \"<r/>\""_s;
        QTest::newRow("other envelope namespace")
            << QByteArray("<s:Envelope xmlns:s=\"urn:x\"><s:Body/></s:Envelope>") << kUnchanged << kUnchanged
            << kRetcountBefore
            << u"DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, urn:x:Envelope found"_s;
        QTest::newRow("not an envelope")
            << QByteArray("<html/>") << kUnchanged << kUnchanged << kRetcountBefore
            << u"DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope "
               "expected, :html found"_s;
        // The message is the XML library's text, then CR LF, the line number, and the offending
        // line cut to 40 characters, here ending at "to".
        QTest::newRow("parse error")
            << QByteArray("<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\">\n  <a></b> and "
                          "some more text "
                          "after it to pass forty characters\n</SOAP-ENV:Envelope>")
            << kUnchanged << kUnchanged << kRetcountBefore
            << u"Opening and ending tag mismatch: a line 3 and b\r\nLine: 3\r\n  <a></b> and some more text after it to"_s;
    }

    void decode()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        QFETCH(QString, zrkey);
        QFETCH(int, retcount);
        QFETCH(QString, failure);

        // defaultsFor gives the operation's slots. std::get below would throw if readReply stored
        // a different type in a slot, so the type of each slot is checked as well.
        auto values = CallValues::defaultsFor(wire::getmsg2Operation());
        values.result = kUnchanged;
        values.parameters[1] = kUnchanged;
        values.parameters[2] = std::int32_t{kRetcountBefore};
        QString message;
        bool failed = false;
        try {
            readReply(reply, wire::getmsg2Operation(), values);
        } catch (const ServiceError& error) {
            failed = true;
            message = error.message();
        }
        // The message is compared first so that a mismatch shows the text. failed is checked
        // separately, because an error with an empty message would otherwise look like success.
        QCOMPARE(message, failure);
        QCOMPARE(failed, !failure.isEmpty());
        QCOMPARE(values.result, result);
        QCOMPARE(std::get<QString>(values.parameters[1]), zrkey);
        QCOMPARE(std::get<std::int32_t>(values.parameters[2]), retcount);
    }

    // Replies that fail without a fixed text: only the kind is checked.
    void malformed_data()
    {
        // The last row nests entity definitions, each one repeating the previous entity ten times.
        // a is 10 characters and h would be 10^8 characters if fully expanded.
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("empty Envelope") << env({});
        QTest::newRow("empty Body") << body({});
        QTest::newRow("undeclared prefix") << QByteArray("<a:Envelope/>");
        QTest::newRow("billion laughs")
            << QByteArray(
                   "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
                   "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                   "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f "
                   "\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                   "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h "
                   "\"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>") +
                   response("<return>&h;</return><retcount>x</retcount>");
    }

    void malformed()
    {
        QFETCH(QByteArray, reply);
        auto values = CallValues::defaultsFor(wire::getmsg2Operation());
        try {
            readReply(reply, wire::getmsg2Operation(), values);
            QFAIL("the reply was accepted");
        } catch (const ServiceError& error) {
            // Only the kind is checked, because these messages come from the parser and carry no
            // fixed text.
            QCOMPARE(error.kind(), ErrorKind::Reply);
        }
        // Whatever was stored, no entity was expanded into it and no file was read.
        QVERIFY(!values.result.contains(u"root:"_s));
        // 100000 is far below the 10^8 characters a full expansion of &h; would give, so any
        // expansion fails this check.
        QVERIFY(values.result.size() < 100000);
    }

    // Fault children are matched in any letter case, and the last of a repeated child wins. CDATA
    // is unwrapped in faultstring, unlike in the return element. detail keeps its own tag and
    // markup. An empty Fault still throws a RemoteFault with empty fields, while a faultstring
    // containing an element is a Reply error.
    void faults_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("remote"); // false: the fault itself is malformed

        QTest::newRow("service fault")
            << QByteArray("<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
                          "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
                          "envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</"
                          "faultcode><faultstring>"
                          "message text</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>")
            << u"message text"_s << u"SOAP-ENV:Server"_s << QString() << QString() << true;
        QTest::newRow("all parts, any case, last wins")
            << body("<SOAP-ENV:Fault><FaultCode>c1</FaultCode><faultcode>c2</"
                    "faultcode><FAULTSTRING><![CDATA[m&]]>"
                    "</FAULTSTRING><faultactor>a</faultactor><detail><e "
                    "x=\"1\">d</e></detail></SOAP-ENV:Fault>")
            << u"m&"_s << u"c2"_s << u"a"_s << u"<detail><e x=\"1\">d</e></detail>"_s << true;
        QTest::newRow("empty fault") << body("<Fault/>") << QString() << QString() << QString() << QString()
                                     << true;
        QTest::newRow("mixed faultstring") << body("<Fault><faultstring>a<b/></faultstring></Fault>")
                                           << u"Element \"faultstring\" does not contain a single text node"_s
                                           << QString() << QString() << QString() << false;
    }

    void faults()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(QString, actor);
        QFETCH(QString, detail);
        QFETCH(bool, remote);
        auto values = CallValues::defaultsFor(wire::getmsg2Operation());
        try {
            readReply(reply, wire::getmsg2Operation(), values);
            QFAIL("a fault was accepted");
        } catch (const RemoteFault& fault) {
            // The remote column says which handler must run, so a fault caught by the wrong
            // handler fails here.
            QVERIFY(remote);
            QCOMPARE(fault.message(), message);
            QCOMPARE(fault.faultCode(), code);
            QCOMPARE(fault.faultActor(), actor);
            QCOMPARE(fault.detail(), detail);
        } catch (const ServiceError& error) {
            QVERIFY(!remote);
            QCOMPARE(error.kind(), ErrorKind::Reply);
            QCOMPARE(error.message(), message);
        }
    }
};

QTEST_GUILESS_MAIN(ReplyReaderTest)
#include "envelope_reader_test.moc"
