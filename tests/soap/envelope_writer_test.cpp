/*
 * Checks writeRequest, which writes a SOAP 1.1 request from an operation's description, its
 * CallValues and a namespace, along with chooseAction and wire's default action and return names.
 * operationBodies compares only the Envelope part, after envelopeOf strips the XML declaration and
 * trailing line breaks, against kEnvelope, the row's body and kEnvelopeEnd. exactGetmsg2Request
 * fixes the complete bytes, declaration and final newline included. Each parameter is written with
 * an xsi:type of xsd:int or xsd:string, and getmsg's row shows that out-parameters are not
 * written.
 */
#include "soap/contract.h"
#include "soap/soap_envelope_writer.h"
#include "soap/xml_library.h"

#include <QTest>

using namespace soap;
using namespace Qt::StringLiterals;

namespace {

// The opening shared by every request, compared byte for byte, so the order of the prefix
// declarations and the encodingStyle on Body are part of the expected output.
const QByteArray kEnvelope =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const QByteArray kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The request with the declaration line and the line breaks outside the Envelope removed.
QByteArray envelopeOf(const QByteArray& request)
{
    const QByteArray declaration = "<?xml version=\"1.0\"?>\n";
    // A missing declaration returns text that cannot equal any expected envelope, so the
    // comparison fails and shows the whole request.
    if (!request.startsWith(declaration))
        return "missing declaration: " + request;
    QByteArray rest = request.mid(declaration.size());
    // Every trailing newline is removed, not just one.
    while (rest.endsWith('\n'))
        rest.chop(1);
    return rest;
}

QString ns() { return QString::fromLatin1(wire::kNamespace); }

} // namespace

class RequestWriterTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { xml::initLibrary(); }

    // The operation element uses the prefix NS1 with the given namespace. An empty namespace gives
    // a plain element with no xmlns, and the namespace always comes from the argument, never from
    // the operation.
    void operationBodies_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QVariantList>("inValues");
        QTest::addColumn<QString>("operationNamespace");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("getmsg2 0") << u"getmsg2"_s << QVariantList{0} << ns()
                                   << QByteArray(
                                          "<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">"
                                          "<oldCount xsi:type=\"xsd:int\">0</oldCount></NS1:getmsg2>");
        QTest::newRow("getmsg2 -1") << u"getmsg2"_s << QVariantList{-1} << ns()
                                    << QByteArray(
                                           "<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">"
                                           "<oldCount xsi:type=\"xsd:int\">-1</oldCount></NS1:getmsg2>");
        QTest::newRow("getmsg2 extremes")
            << u"getmsg2"_s << QVariantList{INT32_MIN} << ns()
            << QByteArray("<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">"
                          "<oldCount xsi:type=\"xsd:int\">-2147483648</oldCount></NS1:getmsg2>");
        QTest::newRow("testLink") << u"testLink"_s << QVariantList{} << ns()
                                  << QByteArray(
                                         "<NS1:testLink xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"/>");
        QTest::newRow("getmsg sends no out-parameter")
            << u"getmsg"_s << QVariantList{} << ns()
            << QByteArray("<NS1:getmsg xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"/>");
        QTest::newRow("namespace from the description")
            << u"testLink"_s << QVariantList{} << u"urn:other"_s
            << QByteArray("<NS1:testLink xmlns:NS1=\"urn:other\"/>");
        QTest::newRow("empty namespace")
            << u"testLink"_s << QVariantList{} << QString() << QByteArray("<testLink/>");

        QByteArray empties = "<NS1:consolemsg xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">";
        // consolemsg has these eleven text parameters in this order, and each one is written even
        // when it is empty.
        for (const char* name : {"cuser", "cpass", "riqi", "daima", "mingcheng", "caozuo", "shuliang",
                                 "chigu", "junjia", "money", "shichang"})
            empties += QByteArray("<") + name + " xsi:type=\"xsd:string\"></" + name + ">";
        empties += "</NS1:consolemsg>";
        QTest::newRow("consolemsg with empty texts")
            << u"consolemsg"_s << QVariantList(11, QString()) << ns() << empties;

        // Only the first three texts carry special cases: markup characters, non-ASCII text, and a
        // CR LF line break. The rest are "x".
        QVariantList texts(11, u"x"_s);
        texts[0] = u"a&b<c>\"d'"_s;
        texts[1] = u"买入 卖出"_s;
        texts[2] = u"line\r\nnext"_s;
        // &, < and > are escaped, while quote characters in text stay as written. CR becomes &#13;
        // and LF stays literal, so a reader that normalises line ends still gets the CR back.
        // Non-ASCII text is written as UTF-8 bytes.
        QByteArray escaped =
            "<NS1:consolemsg xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">"
            "<cuser xsi:type=\"xsd:string\">a&amp;b&lt;c&gt;\"d'</cuser>"
            "<cpass xsi:type=\"xsd:string\">\xe4\xb9\xb0\xe5\x85\xa5 \xe5\x8d\x96\xe5\x87\xba</cpass>"
            "<riqi xsi:type=\"xsd:string\">line&#13;\nnext</riqi>";
        for (const char* name :
             {"daima", "mingcheng", "caozuo", "shuliang", "chigu", "junjia", "money", "shichang"})
            escaped += QByteArray("<") + name + " xsi:type=\"xsd:string\">x</" + name + ">";
        escaped += "</NS1:consolemsg>";
        QTest::newRow("consolemsg escapes markup, keeps CR, writes UTF-8")
            << u"consolemsg"_s << texts << ns() << escaped;
    }

    void operationBodies()
    {
        QFETCH(QString, operation);
        QFETCH(QVariantList, inValues);
        QFETCH(QString, operationNamespace);
        QFETCH(QByteArray, body);

        const wire::Operation* op = wire::findOperation(operation);
        // findOperation gives null for an unknown name, and QVERIFY ends the test before the
        // pointer is used.
        QVERIFY(op != nullptr);
        auto values = CallValues::defaultsFor(*op);
        // inValues follow the operation's parameter order. Each value is stored as int for Integer
        // parameters and as QString otherwise, so writeRequest finds the type the description
        // declares.
        for (qsizetype i = 0; i < inValues.size(); ++i) {
            if (op->parameters[static_cast<std::size_t>(i)].type == wire::ParameterType::Integer)
                values.parameters[static_cast<std::size_t>(i)] = inValues[i].toInt();
            else
                values.parameters[static_cast<std::size_t>(i)] = inValues[i].toString();
        }
        const QByteArray request = writeRequest(*op, values, operationNamespace);
        QByteArray expected = kEnvelope + body + kEnvelopeEnd;
        // The serialiser may write an empty element as one tag; both forms mean the same.
        QByteArray actual = envelopeOf(request);
        for (const char* name : {"cuser", "cpass", "riqi", "daima", "mingcheng", "caozuo", "shuliang",
                                 "chigu", "junjia", "money", "shichang"})
            actual.replace(QByteArray("<") + name + " xsi:type=\"xsd:string\"/>",
                           QByteArray("<") + name + " xsi:type=\"xsd:string\"></" + name + ">");
        QCOMPARE(actual, expected);
    }

    void exactGetmsg2Request()
    {
        // The complete request of getmsg2 with oldCount 0, as the service host receives it.
        auto values = CallValues::defaultsFor(wire::getmsg2Operation());
        // With defaults, oldCount is written as 0 in the request.
        const QByteArray request = writeRequest(wire::getmsg2Operation(), values, ns());
        QCOMPARE(
            request,
            QByteArray(
                "<?xml version=\"1.0\"?>\n"
                "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
                "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:getmsg2 "
                "xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"><oldCount "
                "xsi:type=\"xsd:int\">0</oldCount></NS1:getmsg2></SOAP-ENV:Body></SOAP-ENV:Envelope>\n"));
    }

    // With a binding, a non-empty action from the description wins, and an empty one falls back to
    // the namespace followed by "#" and the operation name. Without a binding, the preset template
    // comes back unchanged with its placeholder, and the description's action is ignored.
    void actionRule_data()
    {
        QTest::addColumn<bool>("bindingFound");
        QTest::addColumn<QString>("descriptionAction");
        QTest::addColumn<QString>("expected");
        QTest::newRow("from the description") << true << u"urn:custom#x"_s << u"urn:custom#x"_s;
        QTest::newRow("empty in the description")
            << true << QString() << u"urn:veskServiceIntf-ZedovArodiva#getmsg2"_s;
        QTest::newRow("no binding keeps the preset")
            << false << u"ignored"_s << u"urn:veskServiceIntf-ZedovArodiva#%operationName%"_s;
    }

    void actionRule()
    {
        QFETCH(bool, bindingFound);
        QFETCH(QString, descriptionAction);
        QFETCH(QString, expected);
        QCOMPARE(chooseAction(bindingFound, descriptionAction, u"getmsg2"_s, wire::actionTemplate()),
                 expected);
    }

    void registrationRecord()
    {
        QCOMPARE(wire::defaultAction(u"testLink"_s), u"urn:veskServiceIntf-ZedovArodiva#testLink"_s);
        // An empty operation name leaves the %operationName% placeholder in the action unreplaced.
        QCOMPARE(wire::defaultAction(QString()), u"urn:veskServiceIntf-ZedovArodiva#%operationName%"_s);
        // Four return element names are registered, and all of them are "return".
        QCOMPARE(wire::returnElementNames(),
                 (QStringList{u"return"_s, u"return"_s, u"return"_s, u"return"_s}));
    }
};

QTEST_GUILESS_MAIN(RequestWriterTest)
#include "envelope_writer_test.moc"
