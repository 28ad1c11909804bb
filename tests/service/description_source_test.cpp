/*
 * Checks that a service description is read from a local path and that a missing path fails. A
 * DescriptionSource supplies the fetcher that ServiceDescription reads through. bindLocation only
 * records where to read, so the missing file is reported by the later serviceName query, as a
 * Description error naming the path.
 */
#include "service/description_source.h"
#include "service/libraries.h"
#include "soap/service_description.h"
#include "soap/service_errors.h"

#include <QTest>

using namespace Qt::StringLiterals;

// A description whose location is neither http nor https is read from a local file.
class DescriptionSourceTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { service::initLibraries(); }

    void readsALocalFile()
    {
        service::DescriptionSource source;
        soap::ServiceDescription description(source.fetcher());
        // The path is padded with two spaces and a tab. The endpoint lookup still succeeds, so
        // surrounding white space is trimmed before the location is opened as a file.
        description.bindLocation(u"  "_s + QStringLiteral(KESTRAVA_TEST_DATA "/zedovarodiva.wsdl") + u"\t"_s);
        QCOMPARE(description.endpoint(u"ZedovArodivaservice"_s, u"ZedovArodivaPort"_s), u"@ENDPOINT@"_s);

        description.bindLocation(u"/nonexistent/file.wsdl"_s);
        try {
            description.serviceName();
            QFAIL("a missing file loaded");
        } catch (const soap::ServiceError& error) {
            QCOMPARE(error.kind(), soap::ErrorKind::Description);
            QVERIFY2(error.message().contains(u"/nonexistent/file.wsdl"_s), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(DescriptionSourceTest)
#include "description_source_test.moc"
