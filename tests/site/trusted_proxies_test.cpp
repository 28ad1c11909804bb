/*
 * Checks TrustedProxies through its three calls: add parses one address or network per call and
 * reports whether it took it, trusts matches an address against every network added so far, and
 * clientAddress picks the client from the peer address plus the X-Forwarded-For entries. Every
 * test row builds a fresh set through proxiesOf, so no state carries from one row to the next. The
 * clientAddress rows take their entries from Request::listElements over all X-Forwarded-For
 * headers in header order, so they also fix how a header value is split, trimmed and skipped.
 */
#include "site/http/request.h"
#include "site/http/trusted_proxies.h"

#include <QStringList>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

namespace {

// Any text that add refuses ends the run with qFatal. A mistyped network in a row therefore cannot
// quietly shrink the set and turn an expected "not trusted" into a pass. An empty list gives an
// empty set, which the "no proxies" rows rely on.
site::http::TrustedProxies proxiesOf(const QStringList& networks)
{
    site::http::TrustedProxies proxies;
    for (const QString& network : networks) {
        if (!proxies.add(network.toStdString()))
            qFatal("not a network: %s", qPrintable(network));
    }
    return proxies;
}

} // namespace

// Which proxies the site believes, and the client address it takes from their X-Forwarded-For.
class TrustedProxiesTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A text is accepted only as a bare address, or as an address with a slash and a plain decimal
    // prefix within its family's width: 0 to 32 bits for IPv4 and 0 to 128 bits for IPv6. The
    // refused rows fix how strict parsing is. Host names, blanks, signs, empty or zero-padded
    // prefixes, the short "127.1" form, brackets, zones and ports all fail.
    void add_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("IPv4 address") << u"127.0.0.1"_s << true;
        QTest::newRow("IPv4 network") << u"10.0.0.0/8"_s << true;
        QTest::newRow("IPv4 everything") << u"0.0.0.0/0"_s << true;
        QTest::newRow("IPv4 longest prefix") << u"192.0.2.1/32"_s << true;
        QTest::newRow("IPv6 address") << u"::1"_s << true;
        QTest::newRow("IPv6 network") << u"fd00::/8"_s << true;
        QTest::newRow("IPv6 longest prefix") << u"2001:db8::1/128"_s << true;
        QTest::newRow("IPv4-mapped network") << u"::ffff:0:0/96"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("host name") << u"localhost"_s << false;
        QTest::newRow("IPv4 prefix past 32") << u"127.0.0.1/33"_s << false;
        QTest::newRow("IPv6 prefix past 128") << u"::1/129"_s << false;
        QTest::newRow("empty prefix") << u"127.0.0.1/"_s << false;
        QTest::newRow("negative prefix") << u"127.0.0.1/-1"_s << false;
        QTest::newRow("signed prefix") << u"127.0.0.1/+8"_s << false;
        QTest::newRow("prefix with a blank") << u"127.0.0.1/ 8"_s << false;
        QTest::newRow("prefix with a unit") << u"10.0.0.0/8x"_s << false;
        QTest::newRow("two prefixes") << u"10.0.0.0/8/8"_s << false;
        QTest::newRow("long prefix") << u"10.0.0.0/0008"_s << false;
        QTest::newRow("leading blank") << u" 127.0.0.1"_s << false;
        QTest::newRow("short IPv4 form") << u"127.1"_s << false;
        QTest::newRow("five IPv4 parts") << u"1.2.3.4.5"_s << false;
        QTest::newRow("IPv4 part past 255") << u"1.2.3.256"_s << false;
        QTest::newRow("bracketed IPv6") << u"[::1]"_s << false;
        QTest::newRow("IPv6 zone") << u"fe80::1%lo"_s << false;
        QTest::newRow("address with port") << u"127.0.0.1:8080"_s << false;
    }

    void add()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        site::http::TrustedProxies proxies;
        // add reports rejection through its return value, and a rejected text adds nothing; the
        // empty() check right after shows both.
        QCOMPARE(proxies.add(text.toStdString()), accepted);
        QCOMPARE(proxies.empty(), !accepted);
    }

    void trusts_data()
    {
        QTest::addColumn<QStringList>("networks");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("trusted");
        const QStringList loopback{u"127.0.0.1"_s};
        QTest::newRow("no proxies") << QStringList{} << u"127.0.0.1"_s << false;
        QTest::newRow("the address") << loopback << u"127.0.0.1"_s << true;
        QTest::newRow("its neighbour") << loopback << u"127.0.0.2"_s << false;
        // An IPv4-mapped peer (::ffff:a.b.c.d, in any letter case) matches as its IPv4 address.
        // ::1 and the compatible form ::a.b.c.d stay IPv6 and do not match.
        QTest::newRow("IPv4-mapped peer") << loopback << u"::ffff:127.0.0.1"_s << true;
        QTest::newRow("IPv4-mapped peer, capitals") << loopback << u"::FFFF:127.0.0.1"_s << true;
        QTest::newRow("IPv6 loopback is another address") << loopback << u"::1"_s << false;
        QTest::newRow("IPv4-compatible form is another address") << loopback << u"::127.0.0.1"_s << false;
        QTest::newRow("in /8") << QStringList{u"10.0.0.0/8"_s} << u"10.255.1.2"_s << true;
        QTest::newRow("past /8") << QStringList{u"10.0.0.0/8"_s} << u"11.0.0.1"_s << false;
        QTest::newRow("host bits of the network ignored")
            << QStringList{u"10.1.2.3/8"_s} << u"10.9.9.9"_s << true;
        QTest::newRow("last of /22") << QStringList{u"192.168.4.0/22"_s} << u"192.168.7.255"_s << true;
        QTest::newRow("past /22") << QStringList{u"192.168.4.0/22"_s} << u"192.168.8.0"_s << false;
        QTest::newRow("before /22") << QStringList{u"192.168.4.0/22"_s} << u"192.168.3.255"_s << false;
        QTest::newRow("second network") << QStringList{u"10.0.0.0/8"_s, u"::1"_s} << u"::1"_s << true;
        QTest::newRow("IPv6 long form") << QStringList{u"::1"_s} << u"0:0:0:0:0:0:0:1"_s << true;
        QTest::newRow("IPv6 neighbour") << QStringList{u"::1"_s} << u"::2"_s << false;
        QTest::newRow("IPv6 is not IPv4") << QStringList{u"::1"_s} << u"127.0.0.1"_s << false;
        QTest::newRow("in fd00::/8") << QStringList{u"fd00::/8"_s} << u"fdab::1"_s << true;
        QTest::newRow("past fd00::/8") << QStringList{u"fd00::/8"_s} << u"fe00::1"_s << false;
        QTest::newRow("in /33") << QStringList{u"2001:db8::/33"_s} << u"2001:db8:7fff::1"_s << true;
        QTest::newRow("past /33") << QStringList{u"2001:db8::/33"_s} << u"2001:db8:8000::1"_s << false;
        QTest::newRow("IPv4 /0 holds IPv4") << QStringList{u"0.0.0.0/0"_s} << u"198.51.100.7"_s << true;
        QTest::newRow("IPv4 /0 holds no IPv6") << QStringList{u"0.0.0.0/0"_s} << u"2001:db8::1"_s << false;
        QTest::newRow("mapped network holds IPv4")
            << QStringList{u"::ffff:0:0/96"_s} << u"198.51.100.7"_s << true;
        // Text that is not an address is never trusted, even when both families are fully covered
        // by /0 networks.
        QTest::newRow("not an address") << QStringList{u"0.0.0.0/0"_s, u"::/0"_s} << u"alice"_s << false;
        QTest::newRow("empty address") << QStringList{u"0.0.0.0/0"_s, u"::/0"_s} << QString() << false;
    }

    void trusts()
    {
        QFETCH(QStringList, networks);
        QFETCH(QString, address);
        QFETCH(bool, trusted);
        QCOMPARE(proxiesOf(networks).trusts(address.toStdString()), trusted);
    }

    // The proxies are 127.0.0.1 and 10.0.0.0/8 unless a row names others. A row's forwardedFor
    // holds the values of the request's X-Forwarded-For headers in order.
    void clientAddress_data()
    {
        QTest::addColumn<QStringList>("networks");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QStringList>("forwardedFor");
        QTest::addColumn<QString>("client");
        const QStringList local{u"127.0.0.1"_s, u"10.0.0.0/8"_s};

        // The expected clients follow one walk. If the peer is untrusted, or no proxies are set,
        // the peer is the client. Otherwise entries are read from the rightmost one, trusted
        // entries are skipped, and the first untrusted valid address is returned. If every entry
        // is trusted, the leftmost one is returned.
        QTest::newRow("untrusted peer's header ignored")
            << local << u"203.0.113.5"_s << QStringList{u"198.51.100.7"_s} << u"203.0.113.5"_s;
        QTest::newRow("no proxies configured")
            << QStringList{} << u"127.0.0.1"_s << QStringList{u"198.51.100.7"_s} << u"127.0.0.1"_s;
        QTest::newRow("trusted peer names the client")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7"_s} << u"198.51.100.7"_s;
        QTest::newRow("trusted peer without the header")
            << local << u"127.0.0.1"_s << QStringList{} << u"127.0.0.1"_s;
        QTest::newRow("chain of proxies")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7, 10.0.0.2, 10.1.1.1"_s}
            << u"198.51.100.7"_s;
        QTest::newRow("spoofed leftmost entry")
            << local << u"127.0.0.1"_s << QStringList{u"6.6.6.6, 198.51.100.7"_s} << u"198.51.100.7"_s;
        // The walk stops at the first untrusted entry from the right, so anything to its left is
        // never read, trusted or not.
        QTest::newRow("spoofed trusted leftmost entry")
            << local << u"127.0.0.1"_s << QStringList{u"10.0.0.9, 198.51.100.7"_s} << u"198.51.100.7"_s;
        QTest::newRow("spoofed header before the proxy's")
            << local << u"127.0.0.1"_s << QStringList{u"6.6.6.6"_s, u"198.51.100.7, 10.0.0.2"_s}
            << u"198.51.100.7"_s;
        QTest::newRow("chain over two headers")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7"_s, u"10.0.0.2"_s} << u"198.51.100.7"_s;
        QTest::newRow("every hop trusted: the leftmost")
            << local << u"127.0.0.1"_s << QStringList{u"10.0.0.3, 10.0.0.2"_s} << u"10.0.0.3"_s;
        QTest::newRow("garbage from the peer: the peer")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7, garbage"_s} << u"127.0.0.1"_s;
        QTest::newRow("garbage past a trusted hop: that hop")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7, <script>, 10.0.0.2"_s} << u"10.0.0.2"_s;
        QTest::newRow("garbage in the last header: the peer")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7"_s, u"unknown"_s} << u"127.0.0.1"_s;
        QTest::newRow("garbage left of the client ignored")
            << local << u"127.0.0.1"_s << QStringList{u"junk, 198.51.100.7"_s} << u"198.51.100.7"_s;
        QTest::newRow("address with a port is garbage")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7:4711"_s} << u"127.0.0.1"_s;
        // Blanks and tabs around an element are trimmed, and elements that are empty or only blank
        // are dropped before the walk.
        QTest::newRow("blanks around elements")
            << local << u"127.0.0.1"_s << QStringList{u" 198.51.100.7 ,\t10.0.0.2 "_s} << u"198.51.100.7"_s;
        QTest::newRow("empty elements skipped")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7,, ,"_s} << u"198.51.100.7"_s;
        QTest::newRow("empty header") << local << u"127.0.0.1"_s << QStringList{QString()} << u"127.0.0.1"_s;
        QTest::newRow("IPv6 proxy and client")
            << QStringList{u"::1"_s} << u"::1"_s << QStringList{u"2001:db8::7"_s} << u"2001:db8::7"_s;
        // The returned address is written in canonical form: lower-case, zeros compressed, and
        // IPv4-mapped addresses written as plain IPv4. This applies whether the result is an entry
        // or the peer.
        QTest::newRow("IPv6 client in canonical text")
            << QStringList{u"::1"_s} << u"::1"_s << QStringList{u"2001:0DB8:0:0::0007"_s} << u"2001:db8::7"_s;
        QTest::newRow("IPv6 proxies by prefix") << QStringList{u"fd00::/8"_s} << u"fd12::1"_s
                                                << QStringList{u"2001:db8::1, fdff::2"_s} << u"2001:db8::1"_s;
        QTest::newRow("IPv6 client through an IPv4 proxy")
            << local << u"127.0.0.1"_s << QStringList{u"2001:db8::1"_s} << u"2001:db8::1"_s;
        QTest::newRow("IPv4-mapped trusted peer")
            << local << u"::ffff:127.0.0.1"_s << QStringList{u"198.51.100.7"_s} << u"198.51.100.7"_s;
        QTest::newRow("IPv4-mapped client as IPv4")
            << local << u"127.0.0.1"_s << QStringList{u"::ffff:198.51.100.7"_s} << u"198.51.100.7"_s;
        QTest::newRow("IPv4-mapped untrusted peer as IPv4")
            << local << u"::ffff:203.0.113.5"_s << QStringList{u"198.51.100.7"_s} << u"203.0.113.5"_s;
        QTest::newRow("IPv4-mapped trusted hop skipped")
            << local << u"127.0.0.1"_s << QStringList{u"198.51.100.7, ::ffff:10.0.0.2"_s}
            << u"198.51.100.7"_s;
    }

    void clientAddress()
    {
        QFETCH(QStringList, networks);
        QFETCH(QString, peer);
        QFETCH(QStringList, forwardedFor);
        QFETCH(QString, client);
        site::http::Request request;
        for (const QString& value : forwardedFor)
            request.headers.emplace_back("X-Forwarded-For", value.toStdString());
        const std::string found =
            proxiesOf(networks).clientAddress(peer.toStdString(), request.listElements("x-forwarded-for"));
        // The comparison is on text, so an address equal in value but written differently would
        // fail.
        QCOMPARE(QString::fromStdString(found), client);
    }
};

QTEST_GUILESS_MAIN(TrustedProxiesTest)
#include "trusted_proxies_test.moc"
