/*
 * Tests notice::CookieJar and the cookie parsers. Each case hands Set-Cookie or Set-Cookie2
 * headers from a reply to takeFrom, together with the URL they came from and a fixed clock. It
 * then asks cookieHeaderFor what Cookie value goes to a request URL at some time. The table rows
 * cover path, domain, port, Secure and name rules. Separate tests cover expiry, replacement and
 * ordering, Set-Cookie2 list parsing, and the accepted date forms. Every time is an offset from
 * one fixed now, so expiry never depends on the real clock.
 */
#include "notice/cookie_jar.h"
#include "notice/cookie_parser.h"

#include <QDateTime>
#include <QTest>

using notice::CookieJar;
using notice::ReplyHead;
using notice::UrlParts;

namespace {

// A fixed clock in seconds since the epoch. Tests add offsets to it; for example, now + 10 is the
// moment a Max-Age=10 cookie runs out.
constexpr qint64 now = 1'700'000'000;

// Builds a UrlParts from host, port and path-with-query, in that aggregate order.
UrlParts at(const char* host, quint16 port, const char* pathAndQuery)
{
    return UrlParts{host, port, pathAndQuery};
}

// A 200 reply head carrying only the given headers, in the given order. takeFrom reads the cookies
// out of it.
ReplyHead headWith(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    ReplyHead head;
    head.statusLine = "HTTP/1.1 200 OK";
    head.status = 200;
    head.headers = headers;
    return head;
}

} // namespace

class CookieJarTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatIsSentBack_data();
    void whatIsSentBack();
    void expiryRemovesCookies();
    void laterCookieReplacesEarlier();
    void setCookie2ListAndQuotes();
    void cookieDates_data();
    void cookieDates();
};

void CookieJarTest::whatIsSentBack_data()
{
    QTest::addColumn<QByteArray>("header");   // "Set-Cookie: ..." or "Set-Cookie2: ..."
    QTest::addColumn<QByteArray>("fromPath"); // on www.site.test, port 80
    QTest::addColumn<QByteArray>("toHost");
    QTest::addColumn<int>("toPort");
    QTest::addColumn<QByteArray>("toPath");
    QTest::addColumn<QByteArray>("cookieHeader");

    const auto row = [](const char* name, const char* header, const char* fromPath, const char* toHost,
                        int toPort, const char* toPath, const char* expected) {
        QTest::newRow(name) << QByteArray(header) << QByteArray(fromPath) << QByteArray(toHost) << toPort
                            << QByteArray(toPath) << QByteArray(expected);
    };
    row("same host and path", "Set-Cookie: a=1", "/x.txt", "www.site.test", 80, "/y.txt", "a=1");
    // The default path is the folder of the request path, /dir here. So /y.txt lies outside it and
    // gets nothing, while /dir/y.txt in the next row gets the cookie.
    row("default path excludes other folders", "Set-Cookie: a=1", "/dir/x.txt", "www.site.test", 80, "/y.txt",
        "");
    row("default path includes its folder", "Set-Cookie: a=1", "/dir/x.txt", "www.site.test", 80,
        "/dir/y.txt", "a=1");
    row("path prefix", "Set-Cookie: a=1; Path=/", "/dir/x.txt", "www.site.test", 80, "/other", "a=1");
    // Path=/dir set by a reply for /x.txt is refused when taken in. So even a later request under
    // /dir gets no cookie.
    row("path not a prefix of the request is refused", "Set-Cookie: a=1; Path=/dir", "/x.txt",
        "www.site.test", 80, "/dir/x", "");
    row("no domain: this host only", "Set-Cookie: a=1; Path=/", "/", "dl.site.test", 80, "/", "");
    row("domain covers subdomains", "Set-Cookie: a=1; Path=/; Domain=site.test", "/", "dl.site.test", 80, "/",
        "a=1");
    row("foreign domain is refused", "Set-Cookie: a=1; Path=/; Domain=other.test", "/", "other.test", 80, "/",
        "");
    row("top-level domain is refused", "Set-Cookie: a=1; Path=/; Domain=.test", "/", "www.site.test", 80, "/",
        "");
    // A Secure cookie is not sent on these plain HTTP requests.
    row("secure is never sent", "Set-Cookie: a=1; Path=/; Secure", "/", "www.site.test", 80, "/", "");
    row("empty value is not sent", "Set-Cookie: a=; Path=/", "/", "www.site.test", 80, "/", "");
    row("port list holds the port", "Set-Cookie2: a=1; Version=1; Path=/; Port=\"80,8080\"", "/",
        "www.site.test", 8080, "/", "a=1");
    row("port list lacks the port", "Set-Cookie2: a=1; Version=1; Path=/; Port=\"80,8080\"", "/",
        "www.site.test", 81, "/", "");
    // A bare Port attribute binds the cookie to the port of the reply that set it, 80 in every
    // row.
    row("bare Port means the request port", "Set-Cookie2: a=1; Version=1; Path=/; Port", "/", "www.site.test",
        80, "/", "a=1");
    row("bare Port excludes other ports", "Set-Cookie2: a=1; Version=1; Path=/; Port", "/", "www.site.test",
        8080, "/", "");
    row("port list without the request port is refused", "Set-Cookie2: a=1; Version=1; Path=/; Port=\"81\"",
        "/", "www.site.test", 81, "/", "");
    row("reserved name is refused", "Set-Cookie: $a=1; Path=/", "/", "www.site.test", 80, "/", "");
    // Path matching ignores the query. Path=/x set from /x?y therefore matches a request for /x?z.
    row("query is not part of the path", "Set-Cookie: a=1; Path=/x", "/x?y", "www.site.test", 80, "/x?z",
        "a=1");
}

void CookieJarTest::whatIsSentBack()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, fromPath);
    QFETCH(QByteArray, toHost);
    QFETCH(int, toPort);
    QFETCH(QByteArray, toPath);
    QFETCH(QByteArray, cookieHeader);

    // Splits "Name: value" at the first colon. mid(colon + 2) also skips the one space after it,
    // so each header in the table must have exactly one space there.
    const auto colon = header.indexOf(':');
    CookieJar jar;
    jar.takeFrom(headWith({{header.left(colon), header.mid(colon + 2)}}), at("www.site.test", 80, fromPath),
                 now);
    QCOMPARE(jar.cookieHeaderFor(at(toHost, static_cast<quint16>(toPort), toPath), now), cookieHeader);
}

void CookieJarTest::expiryRemovesCookies()
{
    CookieJar jar;
    const auto origin = at("www.site.test", 80, "/");
    jar.takeFrom(headWith({{"Set-Cookie", "short=1; Max-Age=10"},
                           {"Set-Cookie", "dated=2; Expires=Wed, 09-Jun-2100 10:18:14 GMT"},
                           {"Set-Cookie", "past=3; Expires=Thu, 01 Jan 1998 00:00:00 GMT"},
                           {"Set-Cookie", "session=4"}}),
                 origin, now);
    // At now, Max-Age=10 is still live, and the 2100 date lies ahead. The 1998 Expires is already
    // past, so that cookie is never sent.
    QCOMPARE(jar.cookieHeaderFor(origin, now), QByteArray("short=1; dated=2; session=4"));
    // At now + 10 the Max-Age=10 cookie has run out, so expiry counts at equality. The next line
    // shows only dated and session remain in the jar, so expired cookies are removed, not just
    // hidden.
    QCOMPARE(jar.cookieHeaderFor(origin, now + 10), QByteArray("dated=2; session=4"));
    QCOMPARE(jar.cookies().size(), 2);
    // Max-Age=0 on an existing name removes that cookie even though the new value differs.
    jar.takeFrom(headWith({{"Set-Cookie", "dated=x; Max-Age=0"}}), origin, now + 20);
    QCOMPARE(jar.cookieHeaderFor(origin, now + 20), QByteArray("session=4"));
}

void CookieJarTest::laterCookieReplacesEarlier()
{
    CookieJar jar;
    const auto origin = at("www.site.test", 80, "/dir/file");
    jar.takeFrom(headWith({{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; Path=/dir"}}), origin, now);
    // The same name and path on the same host replaces a=1 instead of adding a second a.
    jar.takeFrom(headWith({{"Set-Cookie", "a=3; Path=/"}}), origin, now);
    // The longer path first.
    QCOMPARE(jar.cookieHeaderFor(origin, now), QByteArray("b=2; a=3"));
}

void CookieJarTest::setCookie2ListAndQuotes()
{
    // The comma inside the quoted value does not split the list. The comma after Path="/" starts
    // the second cookie.
    const auto cookies = notice::parseSetCookie2(R"(a="x, y"; Version="1"; Path="/", b=2; Version=1)");
    QCOMPARE(cookies.size(), 2);
    QCOMPARE(cookies[0].name, QByteArray("a"));
    // The value keeps its quotes, while the quoted Path attribute comes back unquoted as /.
    QCOMPARE(cookies[0].value, QByteArray("\"x, y\""));
    QCOMPARE(cookies[0].path, std::optional<QByteArray>("/"));
    QCOMPARE(cookies[1].name, QByteArray("b"));
    QCOMPARE(cookies[1].version, 1);
}

void CookieJarTest::cookieDates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("seconds"); // -1: unreadable
    // The expected seconds come from QDateTime in UTC, so every readable row must land on this
    // exact instant.
    const qint64 june9 = QDateTime(QDate(2021, 6, 9), QTime(10, 18, 14), Qt::UTC).toSecsSinceEpoch();
    QTest::newRow("RFC 1123") << QByteArray("Wed, 09 Jun 2021 10:18:14 GMT") << june9;
    // The two-digit year 21 is read as 2021.
    QTest::newRow("Netscape") << QByteArray("Wednesday, 09-Jun-21 10:18:14 GMT") << june9;
    // The asctime form has no zone and pads a one-digit day with a second space.
    QTest::newRow("asctime") << QByteArray("Wed Jun  9 10:18:14 2021") << june9;
    QTest::newRow("no time") << QByteArray("Wed, 09 Jun 2021") << qint64(-1);
    // June has 30 days, so day 31 makes the date unreadable.
    QTest::newRow("bad day") << QByteArray("Wed, 31 Jun 2021 10:18:14 GMT") << qint64(-1);
    QTest::newRow("garbage") << QByteArray("soon") << qint64(-1);
}

void CookieJarTest::cookieDates()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, seconds);
    const auto parsed = notice::parseCookieDate(text);
    // value_or(-1) maps an unreadable date to -1 so it can be compared with the column.
    QCOMPARE(parsed.value_or(-1), seconds);
}

QTEST_GUILESS_MAIN(CookieJarTest)
#include "cookie_jar_test.moc"
