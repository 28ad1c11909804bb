/*
 * A data-driven test of wire::splitUrl under the fetch policy and under the HTTP transport's
 * policy. splits_data() builds its rows through four helpers. taken and refused each add one row
 * for one caller. both and refusedByBoth each add a pair of rows, with ", fetch" and ", transport"
 * appended to the name. splits() picks the policy from the caller column, then checks either the
 * refusal text or each part together with the string that toString() rebuilds.
 */
#include "fetch/fetch_target.h"
#include "service/http_transport.h"
#include "wire/url_split.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The URL splitter under the two policies its callers pass: the download client's fetch policy
// (http only, refuses user information and port 0, printable ASCII hosts) and the HTTP transport's
// (http and https, drops user information, passes port 0 on, hosts as written). Each row is one
// URL under one policy; a row either names the refusal or the parts.
class UrlSplitTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splits_data();
    void splits();
};

namespace {

// Stored as an int in the data column and cast back in splits().
enum class Caller { Fetch, Transport };

const wire::UrlPolicy& policyOf(Caller caller)
{
    return caller == Caller::Fetch ? fetch::kFetchUrlPolicy : service::HttpTransport::kUrlPolicy;
}

// The expected parts of a taken URL. port is the port in effect, which is the scheme's default
// when the URL names none.
struct Parts {
    QString host;
    int port;
    QString target;
    QString fragment;
    QString rebuilt; // toString(): what the transport hands to libcurl
};

} // namespace

void UrlSplitTest::splits_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("caller");
    QTest::addColumn<QString>("refusal"); // empty when the URL is taken
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("rebuilt");

    // A taken row has an empty refusal, which is how splits() tells the two kinds of row apart.
    const auto taken = [](const char* name, const QString& url, Caller caller, const Parts& parts) {
        QTest::newRow(name) << url << int(caller) << QString() << parts.host << parts.port << parts.target
                            << parts.fragment << parts.rebuilt;
    };
    // Refused rows fill the part columns with empty values and port 0; splits() never reads them.
    const auto refused = [](const char* name, const QString& url, Caller caller, const QString& why) {
        QTest::newRow(name) << url << int(caller) << why << QString() << 0 << QString() << QString()
                            << QString();
    };
    const auto both = [&taken](const char* name, const QString& url, const Parts& parts) {
        taken((name + QByteArray(", fetch")).constData(), url, Caller::Fetch, parts);
        taken((name + QByteArray(", transport")).constData(), url, Caller::Transport, parts);
    };
    const auto refusedByBoth = [&refused](const char* name, const QString& url, const QString& why) {
        refused((name + QByteArray(", fetch")).constData(), url, Caller::Fetch, why);
        refused((name + QByteArray(", transport")).constData(), url, Caller::Transport, why);
    };

    // Taken alike under both policies.
    both("every part", u"http://Site.Test:8080/a/b?q=1#top"_s,
         {u"Site.Test"_s, 8080, u"/a/b?q=1"_s, u"#top"_s, u"http://Site.Test:8080/a/b?q=1#top"_s});
    // With no path the target becomes / and the default port 80 is filled in; the rebuilt URL
    // always spells the port out.
    both("no path", u"http://site.test"_s, {u"site.test"_s, 80, u"/"_s, {}, u"http://site.test:80/"_s});
    both("query without path", u"http://site.test?x=1"_s,
         {u"site.test"_s, 80, u"/?x=1"_s, {}, u"http://site.test:80/?x=1"_s});
    both("fragment without path", u"http://site.test#f"_s,
         {u"site.test"_s, 80, u"/"_s, u"#f"_s, u"http://site.test:80/#f"_s});
    both("empty fragment", u"http://site.test/p#"_s,
         {u"site.test"_s, 80, u"/p"_s, u"#"_s, u"http://site.test:80/p#"_s});
    // The scheme is lowercased in the rebuilt URL, while the host keeps its case, as Site.Test in
    // the first row shows.
    both("scheme in capitals", u"HTTP://site.test/"_s,
         {u"site.test"_s, 80, u"/"_s, {}, u"http://site.test:80/"_s});
    // An empty port after the colon counts as no port.
    both("colon without port", u"http://site.test:/x"_s,
         {u"site.test"_s, 80, u"/x"_s, {}, u"http://site.test:80/x"_s});
    both("highest port", u"http://site.test:65535/"_s,
         {u"site.test"_s, 65535, u"/"_s, {}, u"http://site.test:65535/"_s});
    // The brackets stay part of the host.
    both("IPv6 literal with port", u"http://[::1]:8086/x"_s,
         {u"[::1]"_s, 8086, u"/x"_s, {}, u"http://[::1]:8086/x"_s});
    // The host ends at the first slash, so an at sign or a colon after it belongs to the target
    // and is read as neither user information nor port.
    both("at sign and colon after the host", u"http://site.test/a@b:9"_s,
         {u"site.test"_s, 80, u"/a@b:9"_s, {}, u"http://site.test:80/a@b:9"_s});
    // Spaces and non-ASCII characters are kept as written, not percent-encoded.
    both("path and query left as written", u"http://site.test/a b/\u00e9?q=\u00e9"_s,
         {u"site.test"_s, 80, u"/a b/\u00e9?q=\u00e9"_s, {}, u"http://site.test:80/a b/\u00e9?q=\u00e9"_s});

    // Refused alike.
    refusedByBoth("relative", u"/soap"_s, u"not an absolute URL"_s);
    refusedByBoth("other scheme", u"ftp://site.test/"_s, u"unsupported scheme \"ftp\""_s);
    // A character that Unicode case folding turns into s does not make the scheme https, and the
    // refusal quotes the scheme as written.
    refusedByBoth("scheme with a letter that folds to s", u"http\u017f://site.test/"_s,
                  u"unsupported scheme \"http\u017f\""_s);
    refusedByBoth("no host", u"http:///version.txt"_s, u"missing host"_s);
    refusedByBoth("port past 65535", u"http://site.test:65536/"_s, u"invalid port"_s);
    // A port must be digits only; a sign is refused even though the value fits.
    refusedByBoth("signed port", u"http://site.test:+80/"_s, u"invalid port"_s);
    refusedByBoth("port not a number", u"http://site.test:8o/"_s, u"invalid port"_s);
    refusedByBoth("unterminated IPv6 literal", u"http://[::1/x"_s, u"unterminated IPv6 address"_s);
    refusedByBoth("text after an IPv6 literal", u"http://[::1]x/"_s, u"malformed host"_s);

    // Where the policies differ.
    refused("https, fetch", u"https://site.test/"_s, Caller::Fetch, u"unsupported scheme \"https\""_s);
    // Under the transport, https gets the default port 443, and the capitalised scheme is
    // lowercased.
    taken("https, transport", u"HTTPS://site.test/s"_s, Caller::Transport,
          {u"site.test"_s, 443, u"/s"_s, {}, u"https://site.test:443/s"_s});
    refused("user information, fetch", u"http://user:pw@site.test:81/p"_s, Caller::Fetch,
            u"user information in URLs is not supported"_s);
    // The transport drops the user information from both the host and the rebuilt URL, and keeps
    // the port.
    taken("user information, transport", u"http://user:pw@site.test:81/p"_s, Caller::Transport,
          {u"site.test"_s, 81, u"/p"_s, {}, u"http://site.test:81/p"_s});
    // Everything up to the last at sign is user information, so the host is site.test.
    taken("at sign in the user information, transport", u"http://a@b@site.test/"_s, Caller::Transport,
          {u"site.test"_s, 80, u"/"_s, {}, u"http://site.test:80/"_s});
    refused("port 0, fetch", u"http://site.test:0/"_s, Caller::Fetch, u"invalid port"_s);
    // Port 0 passes through unchanged and appears in the rebuilt URL.
    taken("port 0, transport", u"http://site.test:0/"_s, Caller::Transport,
          {u"site.test"_s, 0, u"/"_s, {}, u"http://site.test:0/"_s});
    refused("empty IPv6 brackets, fetch", u"http://[]/"_s, Caller::Fetch, u"missing host"_s);
    // Empty brackets are a host to the transport but a missing host to fetch.
    taken("empty IPv6 brackets, transport", u"http://[]/"_s, Caller::Transport,
          {u"[]"_s, 80, u"/"_s, {}, u"http://[]:80/"_s});
    refused("space in the host, fetch", u"http://site test/"_s, Caller::Fetch,
            u"invalid character in host"_s);
    taken("space in the host, transport", u"http://site test/"_s, Caller::Transport,
          {u"site test"_s, 80, u"/"_s, {}, u"http://site test:80/"_s});
    refused("letter outside ASCII in the host, fetch", u"http://s\u00efte.test/"_s, Caller::Fetch,
            u"invalid character in host"_s);
    taken("letter outside ASCII in the host, transport", u"http://s\u00efte.test/"_s, Caller::Transport,
          {u"s\u00efte.test"_s, 80, u"/"_s, {}, u"http://s\u00efte.test:80/"_s});
    refused("backslash in the host, fetch", u"http://a\\b/"_s, Caller::Fetch, u"invalid character in host"_s);
    taken("backslash in the host, transport", u"http://a\\b/"_s, Caller::Transport,
          {u"a\\b"_s, 80, u"/"_s, {}, u"http://a\\b:80/"_s});
}

void UrlSplitTest::splits()
{
    QFETCH(QString, url);
    QFETCH(int, caller);
    QFETCH(QString, refusal);
    QString why;
    // why receives the refusal text, and parts is empty on refusal.
    const auto parts = wire::splitUrl(url, policyOf(Caller(caller)), &why);
    if (!refusal.isEmpty()) {
        QVERIFY(!parts);
        QCOMPARE(why, refusal);
        return;
    }
    // On an unexpected refusal the reason is shown in the failure message.
    QVERIFY2(parts, qPrintable(why));
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, target);
    QFETCH(QString, fragment);
    QFETCH(QString, rebuilt);
    QCOMPARE(parts->host, host);
    // Cast to int so it compares with the int column, whatever the part's own type.
    QCOMPARE(int(parts->port), port);
    QCOMPARE(parts->target, target);
    QCOMPARE(parts->fragment, fragment);
    QCOMPARE(parts->toString(), rebuilt);
}

QTEST_GUILESS_MAIN(UrlSplitTest)
#include "url_split_test.moc"
