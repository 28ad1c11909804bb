/*
 * Tests fetch::fetchTargetOf on a table of URLs. Each row gives the URL with the host bytes,
 * path-with-query bytes and path bytes expected from it. The test function converts one row's URL
 * and compares all three parts. A refused URL fails the row and prints the reason the function
 * wrote into its out-string.
 */
#include "fetch/fetch_target.h"

#include <QTest>

using namespace Qt::StringLiterals;

// A URL the download client takes, in the bytes it sends and keys its connection and cookies on.
// Which URLs it takes at all is the fetch policy's row set in tests/wire/url_split_test.cpp.
class FetchTargetTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isInRequestBytes_data();
    void isInRequestBytes();
};

void FetchTargetTest::isInRequestBytes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("pathAndQuery");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("host in lower case, fragment left out")
        << u"http://WWW.Site.Test:8080/Dir/Page?Q=1#top"_s << QByteArray("www.site.test")
        << QByteArray("/Dir/Page?Q=1") << QByteArray("/Dir/Page");
    // The brackets of the IPv6 literal are dropped from the host bytes.
    QTest::newRow("IPv6 literal without brackets")
        << u"http://[::1]/x"_s << QByteArray("::1") << QByteArray("/x") << QByteArray("/x");
    // The tab becomes %09 and é becomes its two UTF-8 bytes C3 A9, each percent-encoded. This
    // holds in the path and in the query alike.
    QTest::newRow("space, control and non-ASCII percent-encoded")
        << u"http://site.test/a b\t/\u00e9?q=\u00e9"_s << QByteArray("site.test")
        << QByteArray("/a%20b%09/%C3%A9?q=%C3%A9") << QByteArray("/a%20b%09/%C3%A9");
    // A URL with a query but no path still gets "/" before the query. So path() is "/" rather than
    // empty.
    QTest::newRow("query without path")
        << u"http://site.test?x=1"_s << QByteArray("site.test") << QByteArray("/?x=1") << QByteArray("/");
}

void FetchTargetTest::isInRequestBytes()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, pathAndQuery);
    QFETCH(QByteArray, path);
    QString why;
    const auto target = fetch::fetchTargetOf(url, &why);
    // The target is tested before its members are read, so a failed conversion stops the row here.
    QVERIFY2(target, qPrintable(why));
    QCOMPARE(target->host, host);
    QCOMPARE(target->pathAndQuery, pathAndQuery);
    QCOMPARE(target->path(), path);
}

QTEST_GUILESS_MAIN(FetchTargetTest)
#include "fetch_target_test.moc"
