/*
 * Tests ServiceDescription, which loads a WSDL document through a fetcher bound to a location and
 * answers binding, action, request namespace and endpoint lookups for a service and port. Helpers
 * assemble small WSDL documents from string pieces. Documents serves them from a hash and logs
 * each location asked for, so every test can check both what the lookups return and exactly which
 * fetches happened. Tests bind a location, run lookups, then compare results and the fetch log,
 * and some expect a DescriptionLoadError or ServiceError with a fixed message.
 */
#include "soap/service_description.h"
#include "soap/service_errors.h"
#include "soap/xml_library.h"
#include "tests/support/test_data.h"

#include <QHash>
#include <QTest>

using namespace soap;
using namespace Qt::StringLiterals;

namespace {

// A WSDL document around `inner`, target namespace http://tempuri.org/ with prefix tns.
QByteArray wsdl(const QByteArray& inner, const QByteArray& extraDeclarations = {})
{
    // The tns prefix and the target namespace are the same URI, so a port whose binding is tns:X
    // resolves against this document's bindings; extraDeclarations lets a row bind another prefix
    // to test how namespaces are matched.
    return "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" targetNamespace=\"http://tempuri.org/\" "
           "xmlns:tns=\"http://tempuri.org/\" xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
           "xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\" " +
           extraDeclarations + ">" + inner + "</definitions>";
}

// The default name equals kService, so lookUp finds this service unless a row passes another name.
QByteArray serviceElement(const QByteArray& ports, const QByteArray& name = "ZedovArodivaservice")
{
    return "<service name=\"" + name + "\">" + ports + "</service>";
}

// The default name equals kPort, so several ports built without a name all answer the same port
// lookup.
QByteArray port(const QByteArray& binding, const QByteArray& address,
                const QByteArray& name = "ZedovArodivaPort")
{
    return "<port name=\"" + name + "\" binding=\"" + binding + "\">" + address + "</port>";
}

// Builds a SOAP 1.1 address; the rows expect an endpoint only from this element, not from the
// soap12 one.
QByteArray address(const QByteArray& location) { return "<soap:address location=\"" + location + "\"/>"; }

// One operation per binding, whose soapAction and input body namespace are the values action() and
// requestNamespace() should return for it.
QByteArray binding(const QByteArray& name, const QByteArray& operation, const QByteArray& action,
                   const QByteArray& requestNamespace)
{
    return "<binding name=\"" + name + "\"><operation name=\"" + operation +
           "\"><soap:operation soapAction=\"" + action +
           "\"/><input><soap:body use=\"encoded\" namespace=\"" + requestNamespace +
           "\"/></input></operation></binding>";
}

// A description over an in-memory set of documents; records every location fetched.
struct Documents {
    using Map = QHash<QString, QByteArray>;
    Map byLocation;
    QStringList fetched;

    // The lambda captures this, so the Documents object must outlive any ServiceDescription
    // holding the fetcher. The location is logged before the map is checked, so failed fetches
    // appear in fetched too.
    ServiceDescription::Fetcher fetcher()
    {
        return [this](const QString& location) {
            fetched.append(location);
            if (!byLocation.contains(location))
                throw ServiceTransportError(u"Not Found (404) - '"_s + location + u'\'', 404);
            return byLocation.value(location);
        };
    }
};

const QString kService = u"ZedovArodivaservice"_s;
const QString kPort = u"ZedovArodivaPort"_s;

struct Lookup {
    QString binding, action, requestNamespace, endpoint;
};

// Runs the lookups a call needs: the binding found for the port feeds action and requestNamespace,
// while endpoint goes back to the service and port. Any of them may trigger the load and throw.
Lookup lookUp(ServiceDescription& description, const QString& operation = u"getmsg2"_s)
{
    Lookup result;
    result.binding = description.binding(kService, kPort);
    result.action = description.action(result.binding, operation);
    result.requestNamespace = description.requestNamespace(result.binding, operation);
    result.endpoint = description.endpoint(kService, kPort);
    return result;
}

} // namespace

class ServiceDescriptionTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { xml::initLibrary(); }

    void lookups_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("requestNamespace");
        QTest::addColumn<QString>("endpoint");

        QTest::newRow("service's description")
            << testsupport::serviceDescription(u"http://h:1/soap"_s) << u"tns:ZedovArodivabinding"_s
            << u"urn:veskServiceIntf-ZedovArodiva#getmsg2"_s << u"urn:veskServiceIntf-ZedovArodiva"_s
            << u"http://h:1/soap"_s;
        // The b prefix names the target namespace only up to letter case, and the row still
        // expects the binding's action and namespace to be found.
        QTest::newRow("prefix bound to the target namespace in other case")
            << wsdl(serviceElement(port("b:Bind", address("http://e/"))) +
                        binding("Bind", "getmsg2", "act", "urn:n"),
                    "xmlns:b=\"HTTP://TEMPURI.ORG/\"")
            << u"b:Bind"_s << u"act"_s << u"urn:n"_s << u"http://e/"_s;
        // The binding attribute comes back as written, but b names another namespace, so no
        // binding of this document matches and action and namespace stay empty.
        QTest::newRow("prefix bound elsewhere does not match")
            << wsdl(serviceElement(port("b:Bind", address("http://e/"))) +
                        binding("Bind", "getmsg2", "act", "urn:n"),
                    "xmlns:b=\"urn:elsewhere\"")
            << u"b:Bind"_s << QString() << QString() << u"http://e/"_s;
        // Operation names are matched with case, so GetMsg2 does not answer getmsg2.
        QTest::newRow("operation name differs in case")
            << wsdl(serviceElement(port("Bind", address("http://e/"))) +
                    binding("Bind", "GetMsg2", "act", "urn:n"))
            << u"Bind"_s << QString() << QString() << u"http://e/"_s;
        // Both ports carry the default name: the binding comes from the first port, but the
        // endpoint from the second, the first one that has an address.
        QTest::newRow("first port without address")
            << wsdl(serviceElement(port("A", {}) + port("B", address("http://second/")))) << u"A"_s
            << QString() << QString() << u"http://second/"_s;
        // Only a soap:address gives an endpoint; a soap12:address alone leaves it empty.
        QTest::newRow("SOAP 1.2 address only")
            << wsdl(serviceElement(port("A", "<soap12:address location=\"http://twelve/\"/>"))) << u"A"_s
            << QString() << QString() << QString();
        // An address element without a location gives an empty endpoint rather than an error.
        QTest::newRow("address without location") << wsdl(serviceElement(port("A", "<soap:address/>")))
                                                  << u"A"_s << QString() << QString() << QString();
        QTest::newRow("relative endpoint unchanged") << wsdl(serviceElement(port("A", address("/soap"))))
                                                     << u"A"_s << QString() << QString() << u"/soap"_s;
        // No service of that name: every lookup comes back empty and none throws.
        QTest::newRow("other service name") << wsdl(serviceElement(port("A", address("http://e/")), "Other"))
                                            << QString() << QString() << QString() << QString();
        // An empty soapAction and namespace come back empty, while the binding and endpoint are
        // still found.
        QTest::newRow("empty action")
            << wsdl(serviceElement(port("A", address("http://e/"))) + binding("A", "getmsg2", "", ""))
            << u"A"_s << QString() << QString() << u"http://e/"_s;
    }

    void lookups()
    {
        QFETCH(QByteArray, document);
        Documents documents;
        documents.byLocation.insert(u"http://host/wsdl"_s, document);
        ServiceDescription description(documents.fetcher());
        // Load errors surface from the lookups, as loadFailures shows, and the fetch log below
        // holds one entry after all four lookups.
        description.bindLocation(u"http://host/wsdl"_s);
        const auto found = lookUp(description);
        QTEST(found.binding, "binding");
        QTEST(found.action, "action");
        QTEST(found.requestNamespace, "requestNamespace");
        QTEST(found.endpoint, "endpoint");
        QCOMPARE(documents.fetched, QStringList{u"http://host/wsdl"_s}); // loaded once for all lookups
    }

    void imports()
    {
        Documents documents;
        // The main document names the service; its binding lives in an import, which imports the
        // main document back (a cycle) and names a local file (never read).
        documents.byLocation.insert(
            u"http://host/main"_s,
            wsdl("<import location=\"file:///etc/passwd\"/><import location=\"/relative\"/>"
                 "<import location=\" http://host/bindings \"/>" +
                 serviceElement(port("tns:Bind", address("http://e/")))));
        documents.byLocation.insert(
            u"http://host/bindings"_s,
            wsdl("<import location=\"http://host/main\"/><import location=\"http://host/deeper\"/>" +
                 binding("Bind", "getmsg2", "from-import", "urn:imported")));
        documents.byLocation.insert(u"http://host/deeper"_s,
                                    wsdl(binding("Bind", "getmsg2", "deeper", "urn:deeper")));
        ServiceDescription description(documents.fetcher());
        description.bindLocation(u"http://host/main"_s);
        const auto found = lookUp(description);
        // The import's own binding wins over the one in deeper, though deeper is still fetched.
        QCOMPARE(found.action, u"from-import"_s);
        QCOMPARE(found.requestNamespace, u"urn:imported"_s);
        QCOMPARE(found.endpoint, u"http://e/"_s);
        // Imports are followed in document order and depth first: main, then bindings, then deeper
        // from inside it. The file: and relative locations and the cycle back to main are never
        // fetched, and the spaces around bindings are trimmed.
        QCOMPARE(documents.fetched,
                 (QStringList{u"http://host/main"_s, u"http://host/bindings"_s, u"http://host/deeper"_s}));
    }

    void importChainIsBounded()
    {
        // Every document imports a new one: loading stops after a fixed number of imports.
        Documents documents;
        // Builds a chain of 100 documents, each importing the next, so only the bound can stop the
        // loading.
        for (int i = 0; i < 100; ++i)
            documents.byLocation.insert(u"http://host/%1"_s.arg(i), wsdl("<import location=\"http://host/" +
                                                                         QByteArray::number(i + 1) + "\"/>"));
        ServiceDescription description(documents.fetcher());
        description.bindLocation(u"http://host/0"_s);
        // The cut chain holds no service, and the lookup returns empty rather than throwing.
        QCOMPARE(description.binding(kService, kPort), QString());
        // One fetch for the main document plus one per allowed import.
        QCOMPARE(documents.fetched.size(), 1 + ServiceDescription::kMaxImports);
    }

    // Which locations one description fetches for its lookups: the bound counts every import
    // fetched, and no location is fetched twice, whatever it held.
    void importFetches_data()
    {
        QTest::addColumn<Documents::Map>("documents");
        QTest::addColumn<QStringList>("expected");

        const QByteArray notWsdl = "<html><body>not a description</body></html>";
        const auto imports = [](const QStringList& locations) {
            QByteArray elements;
            for (const auto& location : locations)
                elements += "<import location=\"" + location.toUtf8() + "\"/>";
            return elements;
        };
        const auto numbered = [](const QString& stem, int count) {
            QStringList locations;
            for (int i = 0; i < count; ++i)
                locations.append(stem + QString::number(i));
            return locations;
        };

        {
            // Twenty imports of pages that are not WSDL: the row expects only the first sixteen
            // fetched, so unparseable imports still use up the bound.
            Documents::Map documents{{u"http://h/main"_s, wsdl(imports(numbered(u"http://h/page"_s, 20)))}};
            for (const auto& location : numbered(u"http://h/page"_s, 20))
                documents.insert(location, notWsdl);
            QTest::newRow("imports that are not descriptions count")
                << documents << QStringList{u"http://h/main"_s} + numbered(u"http://h/page"_s, 16);
        }
        {
            // Ten valid descriptions followed by ten non-WSDL pages: the first sixteen in import
            // order are fetched whatever they hold.
            const auto mixed = numbered(u"http://h/w"_s, 10) + numbered(u"http://h/page"_s, 10);
            Documents::Map documents{{u"http://h/main"_s, wsdl(imports(mixed))}};
            for (const auto& location : mixed)
                documents.insert(location, location.contains(u"page"_s) ? notWsdl : wsdl({}));
            QTest::newRow("descriptions and other documents share the bound")
                << documents << QStringList{u"http://h/main"_s} + mixed.mid(0, 16);
        }
        QTest::newRow("a failed import ends the lookup and is not fetched again")
            << Documents::Map{{u"http://h/main"_s, wsdl(imports(numbered(u"http://h/missing"_s, 20) +
                                                                QStringList{u"http://h/w"_s}))},
                              {u"http://h/w"_s, wsdl({})}}
            << QStringList{u"http://h/main"_s, u"http://h/missing0"_s};
        QTest::newRow("a document that is not a description is fetched once")
            << Documents::Map{{u"http://h/main"_s,
                               wsdl(imports({u"http://h/page"_s, u" http://h/page"_s, u"http://h/a"_s}))},
                              {u"http://h/a"_s, wsdl(imports({u"http://h/page"_s}))},
                              {u"http://h/page"_s, notWsdl}}
            << QStringList{u"http://h/main"_s, u"http://h/page"_s, u"http://h/a"_s};
        // Depth first: shared is fetched under a, before b, and not again when b imports it.
        QTest::newRow("a description imported from two documents is fetched once")
            << Documents::Map{{u"http://h/main"_s, wsdl(imports({u"http://h/a"_s, u"http://h/b"_s}))},
                              {u"http://h/a"_s, wsdl(imports({u"http://h/shared"_s}))},
                              {u"http://h/b"_s, wsdl(imports({u"http://h/shared"_s}))},
                              {u"http://h/shared"_s, wsdl({})}}
            << QStringList{u"http://h/main"_s, u"http://h/a"_s, u"http://h/shared"_s, u"http://h/b"_s};
        QTest::newRow("the main location is not fetched again")
            << Documents::Map{{u"http://h/main"_s, wsdl(imports({u"http://h/main"_s, u"http://h/a"_s}))},
                              {u"http://h/a"_s, wsdl(imports({u"\thttp://h/main "_s}))}}
            << QStringList{u"http://h/main"_s, u"http://h/a"_s};
    }

    void importFetches()
    {
        QFETCH(Documents::Map, documents);
        Documents fetcher;
        fetcher.byLocation = documents;
        ServiceDescription description(fetcher.fetcher());
        description.bindLocation(u"http://h/main"_s);
        // Every lookup of a call; none finds anything, so each one searches the imports.
        for (int i = 0; i < 2; ++i) {
            try {
                lookUp(description);
            } catch (const DescriptionLoadError&) {
            }
        }
        QTEST(fetcher.fetched, "expected");
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("message");
        const QString prefix = u"Unable to load WSDL File/Location: "_s;
        // A null document is fetched successfully but yields the Empty document error.
        QTest::newRow("empty") << u"http://host/w"_s << QByteArray()
                               << prefix + u"http://host/w.  Error [Empty document]"_s;
        // The parser's own message is embedded, with CRLF line breaks, the line number and the
        // offending line.
        QTest::newRow("not XML")
            << u"http://host/w"_s << QByteArray("<html>\n<body>oops</html>")
            << prefix + u"http://host/w.  Error [Opening and ending tag mismatch: body line 2 and html\r\n"
                        "Line: 2\r\n<body>oops</html>]"_s;
        // The message keeps the location as bound, spaces included, while the fetcher saw it
        // trimmed.
        QTest::newRow("fetch fails, location as recorded")
            << u" http://host/missing "_s << QByteArray()
            << prefix + u" http://host/missing .  Error [Not Found (404) - 'http://host/missing']"_s;
        // A definitions root outside the WSDL namespace is rejected.
        QTest::newRow("root is not definitions")
            << u"http://host/w"_s << QByteArray("<definitions/>")
            << prefix + u"http://host/w.  Error [The document element is not WSDL definitions]"_s;
    }

    void loadFailures()
    {
        QFETCH(QString, location);
        QFETCH(QByteArray, document);
        QFETCH(QString, message);
        Documents documents;
        // Every row stores its document under the trimmed location except the missing row, which
        // leaves the map empty so the fetch throws 404.
        if (!document.isNull() || !location.contains(u"missing"_s))
            documents.byLocation.insert(location.trimmed(), document);
        ServiceDescription description(documents.fetcher());
        description.bindLocation(location);
        try {
            description.binding(kService, kPort);
            QFAIL("the lookup succeeded");
        } catch (const ServiceError& error) {
            QCOMPARE(error.kind(), ErrorKind::Description);
            QCOMPARE(error.message(), message);
        }
        QVERIFY(!description.isLoaded() || location == u"http://host/w"_s);
    }

    void rebindingForgetsTheLoadedDocument()
    {
        Documents documents;
        documents.byLocation.insert(u"http://h/main"_s,
                                    testsupport::serviceDescription(u"http://h:1/soap"_s));
        ServiceDescription description(documents.fetcher());
        description.bindLocation(u"  http://h/main\t"_s); // looked up trimmed
        description.setServiceName(kService);
        description.setPortName(kPort);
        QCOMPARE(description.endpoint(kService, kPort), u"http://h:1/soap"_s);
        QVERIFY(description.isLoaded());
        // Rebinding drops the loaded document and the names set above, so serviceName must load
        // again and the missing location throws.
        description.bindLocation(u"http://h/missing"_s);
        QVERIFY(!description.isLoaded());
        QVERIFY_THROWS_EXCEPTION(DescriptionLoadError,
                                 description.serviceName()); // names cleared, so it loads
    }

    void emptyNamesTakeTheOnlyOnes()
    {
        Documents documents;
        documents.byLocation.insert(
            u"http://h/"_s, wsdl(serviceElement(port("A", address("http://e/"), "OnlyPort"), "OnlyService")));
        ServiceDescription description(documents.fetcher());
        description.bindLocation(u"http://h/"_s);
        // With no names set, serviceName and portName come from the document's only service and
        // port.
        QCOMPARE(description.serviceName(), u"OnlyService"_s);
        QCOMPARE(description.portName(), u"OnlyPort"_s);
        // A name that has been set is returned as set, even though the document has no service of
        // that name.
        description.setServiceName(u"Named"_s);
        QCOMPARE(description.serviceName(), u"Named"_s);
    }
};

QTEST_GUILESS_MAIN(ServiceDescriptionTest)
#include "service_description_test.moc"
