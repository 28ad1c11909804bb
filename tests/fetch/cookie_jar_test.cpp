/*
 * Checks CookieJar, which stores cookies taken from reply heads and builds the Cookie header for
 * later requests, along with parseSetCookie2 and parseCookieDate. Replies enter through takeFrom
 * with the request target and a time in seconds. cookieHeaderFor returns the matching cookies for
 * a target at a given time, so expiry is tested by moving that time rather than by waiting. The
 * flood cases pin the bounds per domain, for the whole jar and per cookie size, and read the
 * removal order back through cookies(), which lists cookies in the order first received.
 */
#include "fetch/cookie_jar.h"
#include "fetch/cookie_parser.h"

#include <QDateTime>
#include <QTest>

using fetch::CookieJar;
using fetch::FetchTarget;
using fetch::maxCookieBytes;
using fetch::maxCookies;
using fetch::maxCookiesPerDomain;
using fetch::ReplyHead;

namespace {

// This fixed clock in seconds is passed to the jar by every case, so expiry depends only on the
// offsets the cases add to it.
constexpr qint64 now = 1'700'000'000;

FetchTarget at(const char* host, quint16 port, const char* pathAndQuery)
{
    return FetchTarget{host, port, pathAndQuery};
}

// Only the status and headers are filled in, and they describe a successful reply.
ReplyHead headWith(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    ReplyHead head;
    head.statusLine = "HTTP/1.1 200 OK";
    head.status = 200;
    head.headers = headers;
    return head;
}

// Takes one reply from `host` carrying `setCookies` as Set-Cookie headers.
void receive(CookieJar& jar, const QByteArray& host, const QByteArrayList& setCookies, qint64 at = now)
{
    // Each value becomes its own Set-Cookie header in the given order, so later values in one call
    // are received after earlier ones.
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const auto& value : setCookies)
        headers.append({"Set-Cookie", value});
    // Every reply comes from port 80 at path "/", and the numbered cookies also set Path=/, so all
    // of them match a request for "/" on their host.
    jar.takeFrom(headWith(headers), FetchTarget{host, 80, "/"}, at);
}

// "<prefix><first>=v; Path=/" up to "<prefix><first + count - 1>=v; Path=/".
QByteArrayList numbered(const QByteArray& prefix, int first, int count, const QByteArray& value = "v")
{
    QByteArrayList cookies;
    for (int i = first; i < first + count; ++i)
        cookies.append(prefix + QByteArray::number(i) + '=' + value + "; Path=/");
    return cookies;
}

// The names of the cookies kept, in the order first received.
QByteArrayList namesIn(const CookieJar& jar)
{
    QByteArrayList names;
    for (const auto& cookie : jar.cookies())
        names.append(cookie.name);
    return names;
}

// Gives just the names that numbered would create, in the same order, for comparison with namesIn.
QByteArrayList names(const QByteArray& prefix, int first, int count)
{
    QByteArrayList list;
    for (int i = first; i < first + count; ++i)
        list.append(prefix + QByteArray::number(i));
    return list;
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
    void floodFromOneDomainKeepsItsNewest();
    void floodAcrossDomainsKeepsTheNewestInAll();
    void fullDomainInFullJarDropsOnlyItsOwnOldest();
    void plainAndDottedDomainShareOneBound();
    void replacingKeepsTheAgeAndCountsOnce();
    void expiredCookiesNeverDropOthers();
    void cookieSize_data();
    void cookieSize();
    void longFloodNeverGrowsTheJar();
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
    // Each row stores one header received from the site host on port 80 at fromPath, then asks
    // which Cookie header a request to toHost, toPort and toPath would carry; an empty expectation
    // means the cookie was refused or does not match.
    row("same host and path", "Set-Cookie: a=1", "/x.txt", "www.site.test", 80, "/y.txt", "a=1");
    // Without a Path the cookie is bound to the folder of the setting request's path, so "/y.txt"
    // lies outside "/dir" while "/dir/y.txt" lies inside it.
    row("default path excludes other folders", "Set-Cookie: a=1", "/dir/x.txt", "www.site.test", 80, "/y.txt",
        "");
    row("default path includes its folder", "Set-Cookie: a=1", "/dir/x.txt", "www.site.test", 80,
        "/dir/y.txt", "a=1");
    row("path prefix", "Set-Cookie: a=1; Path=/", "/dir/x.txt", "www.site.test", 80, "/other", "a=1");
    // A Path that the setting request's own path does not start with is refused outright, even
    // though the later request would match it.
    row("path not a prefix of the request is refused", "Set-Cookie: a=1; Path=/dir", "/x.txt",
        "www.site.test", 80, "/dir/x", "");
    row("no domain: this host only", "Set-Cookie: a=1; Path=/", "/", "dl.site.test", 80, "/", "");
    row("domain covers subdomains", "Set-Cookie: a=1; Path=/; Domain=site.test", "/", "dl.site.test", 80, "/",
        "a=1");
    row("foreign domain is refused", "Set-Cookie: a=1; Path=/; Domain=other.test", "/", "other.test", 80, "/",
        "");
    row("top-level domain is refused", "Set-Cookie: a=1; Path=/; Domain=.test", "/", "www.site.test", 80, "/",
        "");
    row("secure is never sent", "Set-Cookie: a=1; Path=/; Secure", "/", "www.site.test", 80, "/", "");
    row("empty value is not sent", "Set-Cookie: a=; Path=/", "/", "www.site.test", 80, "/", "");
    // In these Set-Cookie2 rows a quoted Port list limits sending to the listed ports, a bare Port
    // means the port of the setting request (80 here), and a list that leaves out the setting
    // request's port refuses the cookie.
    row("port list holds the port", "Set-Cookie2: a=1; Version=1; Path=/; Port=\"80,8080\"", "/",
        "www.site.test", 8080, "/", "a=1");
    row("port list lacks the port", "Set-Cookie2: a=1; Version=1; Path=/; Port=\"80,8080\"", "/",
        "www.site.test", 81, "/", "");
    row("bare Port means the request port", "Set-Cookie2: a=1; Version=1; Path=/; Port", "/", "www.site.test",
        80, "/", "a=1");
    row("bare Port excludes other ports", "Set-Cookie2: a=1; Version=1; Path=/; Port", "/", "www.site.test",
        8080, "/", "");
    row("port list without the request port is refused", "Set-Cookie2: a=1; Version=1; Path=/; Port=\"81\"",
        "/", "www.site.test", 81, "/", "");
    row("reserved name is refused", "Set-Cookie: $a=1; Path=/", "/", "www.site.test", 80, "/", "");
    // The query is cut off before paths are compared, so the setting path "/x?y" counts as "/x",
    // which Path=/x covers, and the request "/x?z" matches too.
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

    // The header name is everything before the colon, and the value starts two bytes later,
    // skipping the colon and the single space that every row puts after it.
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
    // Max-Age=10 lasts until just before now + 10: at that exact time the cookie is no longer
    // sent. The cookie with a past Expires is never sent, and the one with no expiry attribute
    // stays.
    QCOMPARE(jar.cookieHeaderFor(origin, now), QByteArray("short=1; dated=2; session=4"));
    QCOMPARE(jar.cookieHeaderFor(origin, now + 10), QByteArray("dated=2; session=4"));
    // Only two cookies remain stored after the second query, so expired cookies are removed from
    // the jar and not merely left out of the header.
    QCOMPARE(jar.cookies().size(), 2);
    // Max-Age=0 removes the stored cookie of that name even though the new value differs.
    jar.takeFrom(headWith({{"Set-Cookie", "dated=x; Max-Age=0"}}), origin, now + 20);
    QCOMPARE(jar.cookieHeaderFor(origin, now + 20), QByteArray("session=4"));
}

void CookieJarTest::laterCookieReplacesEarlier()
{
    CookieJar jar;
    const auto origin = at("www.site.test", 80, "/dir/file");
    jar.takeFrom(headWith({{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; Path=/dir"}}), origin, now);
    // The same name and path replace the stored "a" instead of adding a second cookie.
    jar.takeFrom(headWith({{"Set-Cookie", "a=3; Path=/"}}), origin, now);
    // The longer path first.
    QCOMPARE(jar.cookieHeaderFor(origin, now), QByteArray("b=2; a=3"));
}

void CookieJarTest::setCookie2ListAndQuotes()
{
    // A comma inside quotes does not split cookies, while the comma after the first cookie's
    // attributes starts the second one.
    const auto cookies = fetch::parseSetCookie2(R"(a="x, y"; Version="1"; Path="/", b=2; Version=1)");
    QCOMPARE(cookies.size(), 2);
    QCOMPARE(cookies[0].name, QByteArray("a"));
    // The value keeps its quotes, while the quoted Path attribute is stored without them.
    QCOMPARE(cookies[0].value, QByteArray("\"x, y\""));
    QCOMPARE(cookies[0].path, std::optional<QByteArray>("/"));
    QCOMPARE(cookies[1].name, QByteArray("b"));
    QCOMPARE(cookies[1].version, 1);
}

void CookieJarTest::floodFromOneDomainKeepsItsNewest()
{
    CookieJar jar;
    receive(jar, "other.test", {"early=1; Path=/"});
    receive(jar, "www.site.test", numbered("c", 0, 30));
    receive(jar, "www.site.test", numbered("c", 30, 30));
    // The other domain's older cookie stays; the site keeps its newest cookies, in the order received.
    QCOMPARE(namesIn(jar), QByteArrayList{"early"} + names("c", 10, maxCookiesPerDomain));
    const auto header = jar.cookieHeaderFor(FetchTarget{"www.site.test", 80, "/"}, now);
    QVERIFY(header.startsWith("c10=v; c11=v; "));
    QVERIFY(header.endsWith("; c59=v"));
}

void CookieJarTest::floodAcrossDomainsKeepsTheNewestInAll()
{
    CookieJar jar;
    // Two cookies from each of 200 hosts: well under each domain's bound, past the jar's.
    for (int host = 0; host < 200; ++host)
        receive(jar, "h" + QByteArray::number(host) + ".site.test", numbered("c", 2 * host, 2));
    // 200 hosts times 2 cookies gives 400 against a jar bound of 300, so the 100 oldest, c0 to c99
    // from h0 to h49, are dropped across domains; h49 keeps nothing, and h50 keeps both of its
    // cookies.
    QCOMPARE(namesIn(jar), names("c", 400 - maxCookies, maxCookies));
    QCOMPARE(jar.cookieHeaderFor(FetchTarget{"h49.site.test", 80, "/"}, now), QByteArray());
    QCOMPARE(jar.cookieHeaderFor(FetchTarget{"h50.site.test", 80, "/"}, now), QByteArray("c100=v; c101=v"));
}

void CookieJarTest::fullDomainInFullJarDropsOnlyItsOwnOldest()
{
    CookieJar jar;
    for (int host = 0; host < 5; ++host)
        receive(jar, "h" + QByteArray::number(host) + ".site.test",
                numbered("h" + QByteArray::number(host) + "c", 0, 50));
    // Five hosts of 50 plus this host's 50 fill the jar to 300, with every domain at its own
    // bound.
    receive(jar, "full.site.test", numbered("f", 0, 50));
    QCOMPARE(jar.cookies().size(), maxCookies);
    receive(jar, "full.site.test", {"fnew=v; Path=/"});
    // Making room in the domain makes room in the jar: nothing else goes.
    const auto kept = namesIn(jar);
    QCOMPARE(kept.size(), maxCookies);
    // The new cookie pushes out f0, the full domain's own oldest, even though h0c0 is older in the
    // jar as a whole.
    QCOMPARE(kept.first(), QByteArray("h0c0"));
    QVERIFY(!kept.contains("f0"));
    QCOMPARE(kept.mid(250), names("f", 1, 49) + QByteArrayList{"fnew"});
}

void CookieJarTest::plainAndDottedDomainShareOneBound()
{
    CookieJar jar;
    receive(jar, "site.test", numbered("host", 0, 30));
    receive(jar, "site.test", numbered("dom", 0, 30, "v; Domain=.site.test"));
    // The 30 host-only cookies and the 30 Domain=.site.test cookies count toward one bound of 50,
    // so the ten oldest host cookies go.
    QCOMPARE(namesIn(jar), names("host", 10, 20) + names("dom", 0, 30));
    // A subdomain counts on its own.
    receive(jar, "www.site.test", numbered("sub", 0, 10));
    // The subdomain's ten cookies count under their own domain, so nothing is dropped: 50 plus 10
    // gives 60.
    QCOMPARE(jar.cookies().size(), 60);
}

void CookieJarTest::replacingKeepsTheAgeAndCountsOnce()
{
    CookieJar jar;
    receive(jar, "www.site.test", numbered("c", 0, maxCookiesPerDomain));
    for (int round = 0; round < 10; ++round)
        receive(jar, "www.site.test", {"c0=r" + QByteArray::number(round) + "; Path=/", "c49=x; Path=/"});
    QCOMPARE(namesIn(jar), names("c", 0, maxCookiesPerDomain));
    // The header still starts with c0, now with its last value, so replacing a cookie changes its
    // value but not its place.
    QVERIFY(jar.cookieHeaderFor(FetchTarget{"www.site.test", 80, "/"}, now).startsWith("c0=r9; c1=v; "));

    // c0 was first stored before the others, so it is still the oldest.
    receive(jar, "www.site.test", {"new=v; Path=/"});
    QCOMPARE(namesIn(jar), names("c", 1, 49) + QByteArrayList{"new"});
}

void CookieJarTest::expiredCookiesNeverDropOthers()
{
    CookieJar jar;
    receive(jar, "www.site.test", numbered("c", 0, maxCookiesPerDomain));
    receive(jar, "www.site.test",
            {"gone=v; Path=/; Max-Age=0", "past=v; Path=/; Expires=Thu, 01 Jan 1998 00:00:00 GMT"});
    // The full domain keeps all 50 cookies: neither expired cookie is stored, and none of the old
    // ones makes room for them.
    QCOMPARE(namesIn(jar), names("c", 0, maxCookiesPerDomain));

    // Removing a cookie frees its place.
    receive(jar, "www.site.test", {"c10=v; Path=/; Max-Age=0", "new=v; Path=/"});
    // The Max-Age=0 removal takes c10 out and leaves 49 cookies, so "new" fits without dropping
    // c0.
    QCOMPARE(namesIn(jar), names("c", 0, 10) + names("c", 11, 39) + QByteArrayList{"new"});
}

void CookieJarTest::cookieSize_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<bool>("kept");

    // With an even bound, longName plus a value of bound / 2 bytes adds up to exactly the bound.
    const auto longName = QByteArray(maxCookieBytes / 2, 'n');
    const int bound = maxCookieBytes;
    // The name "n" plus bound - 1 value bytes makes name and value together exactly maxCookieBytes
    // and is kept, while one byte more is refused, so the '=' is not counted.
    QTest::newRow("at the bound") << QByteArray("n") << bound - 1 << QByteArray() << true;
    QTest::newRow("past the bound") << QByteArray("n") << bound << QByteArray() << false;
    QTest::newRow("long name at the bound") << longName << bound / 2 << QByteArray() << true;
    QTest::newRow("long name past the bound") << longName << bound / 2 + 1 << QByteArray() << false;
    QTest::newRow("attributes do not count")
        << QByteArray("n") << bound - 1 << QByteArray("; Domain=www.site.test; Max-Age=100000") << true;
    // A cookie that is too large is refused before its Max-Age=0 can act, so the old cookie is
    // still sent.
    QTest::newRow("a removal past the bound is refused too")
        << QByteArray("n") << bound << QByteArray("; Max-Age=0") << false;
}

void CookieJarTest::cookieSize()
{
    QFETCH(QByteArray, name);
    QFETCH(int, valueSize);
    QFETCH(QByteArray, attributes);
    QFETCH(bool, kept);

    const auto nameValue = name + '=' + QByteArray(valueSize, 'x');
    CookieJar jar;
    // A small cookie of the same name is stored first, so a refused cookie can be told apart from
    // a removed one.
    receive(jar, "www.site.test", {name + "=old; Path=/"});
    receive(jar, "www.site.test", {nameValue + "; Path=/" + attributes});
    // Kept whole, or refused leaving the earlier cookie of that name as it was.
    QCOMPARE(jar.cookieHeaderFor(FetchTarget{"www.site.test", 80, "/"}, now),
             kept ? nameValue : name + "=old");
}

void CookieJarTest::longFloodNeverGrowsTheJar()
{
    // 100,000 distinct cookies in 1,000 replies of 100 from 1,000 hosts. Each store only touches
    // a jar that never holds more than its bound, so the flood costs time in proportion to its
    // length; a jar that kept everything would hold all 100,000 at the end.
    CookieJar jar;
    // Each reply gives one host 100 cookies, twice the per-domain bound, so each host keeps the
    // upper 50 of its range; the jar bound of 300 then holds only the last six hosts.
    for (int reply = 0; reply < 1000; ++reply) {
        receive(jar, "h" + QByteArray::number(reply) + ".site.test", numbered("c", reply * 100, 100));
        // The bound is checked after every reply, not only at the end.
        QVERIFY(jar.cookies().size() <= maxCookies);
    }
    QByteArrayList newest;
    // Replies 994 to 999 are those six hosts, each adding its last 50 names, starting at reply *
    // 100 + 50.
    for (int reply = 994; reply < 1000; ++reply)
        newest += names("c", reply * 100 + 50, maxCookiesPerDomain);
    QCOMPARE(namesIn(jar), newest);
}

void CookieJarTest::cookieDates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("seconds"); // -1: unreadable
    // The same moment written in three accepted formats must give the same seconds since the
    // epoch, in UTC.
    const qint64 june9 = QDateTime(QDate(2021, 6, 9), QTime(10, 18, 14), Qt::UTC).toSecsSinceEpoch();
    QTest::newRow("RFC 1123") << QByteArray("Wed, 09 Jun 2021 10:18:14 GMT") << june9;
    QTest::newRow("Netscape") << QByteArray("Wednesday, 09-Jun-21 10:18:14 GMT") << june9;
    QTest::newRow("asctime") << QByteArray("Wed Jun  9 10:18:14 2021") << june9;
    // A date without a time of day is unreadable rather than read as midnight.
    QTest::newRow("no time") << QByteArray("Wed, 09 Jun 2021") << qint64(-1);
    // A day past the end of its month is rejected rather than rolled over into the next month.
    QTest::newRow("bad day") << QByteArray("Wed, 31 Jun 2021 10:18:14 GMT") << qint64(-1);
    QTest::newRow("garbage") << QByteArray("soon") << qint64(-1);
}

void CookieJarTest::cookieDates()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, seconds);
    const auto parsed = fetch::parseCookieDate(text);
    // An unreadable text gives an empty optional, which value_or turns into the table's -1.
    QCOMPARE(parsed.value_or(-1), seconds);
}

QTEST_GUILESS_MAIN(CookieJarTest)
#include "cookie_jar_test.moc"
