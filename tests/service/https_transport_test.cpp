/*
 * Tests certificate checking by HttpTransport and ServiceProxy against a local TLS server.
 * initTestCase creates two test authorities and three certificate and key pairs, once for all
 * rows. peerIsVerified picks one pair by enum, serves it, and does a GET with a given
 * site-authority PEM. It then expects either the body or a ServiceTransportError with an exact
 * message, and in that case no recorded request. proxyCallOverHttps gives the authority to a
 * ServiceProxy and checks that both its GET and its POST pass.
 */
#include "service/http_transport.h"
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "soap/service_errors.h"
#include "tests/support/soap_fixtures.h"
#include "tests/support/test_authority.h"
#include "tests/support/test_data.h"
#include "tests/support/tls_server.h"

#include <QTest>

#include <memory>

using namespace service;
using namespace soap;
using namespace Qt::StringLiterals;
using testsupport::TestAuthority;
using testsupport::TlsServer;

// https peers are verified: certificate chain and host name, against the system's trust store and
// the site's own authority when one is given. The certificates are made afresh for every run.
class HttpsTransportTest final : public QObject {
    Q_OBJECT

public:
    // These are the server certificates a data row can choose. Q_ENUM registers the enum with the
    // meta-object system, so QTest can carry it in a data column and print it by name.
    enum class Certificate {
        SiteAuthorityForLoopback,
        UnknownAuthorityForLoopback,
        SiteAuthorityForOtherHost
    };
    Q_ENUM(Certificate)

private:
    // site_ signs loopback_ and otherHost_. unknown_ signs strangerLoopback_ for the same names as
    // loopback_, so that pair differs only in its issuer.
    std::unique_ptr<TestAuthority> site_;
    std::unique_ptr<TestAuthority> unknown_;
    TestAuthority::Issued loopback_;
    TestAuthority::Issued strangerLoopback_;
    TestAuthority::Issued otherHost_;

    // Maps a row's enum value to its files. The return after the switch is reached only by a value
    // outside the three cases, and it yields an empty Issued.
    TestAuthority::Issued issued(Certificate certificate) const
    {
        switch (certificate) {
        case Certificate::SiteAuthorityForLoopback:
            return loopback_;
        case Certificate::UnknownAuthorityForLoopback:
            return strangerLoopback_;
        case Certificate::SiteAuthorityForOtherHost:
            return otherHost_;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        initLibraries();
        site_ = std::make_unique<TestAuthority>(u"Kestrava Test Site CA"_s);
        unknown_ = std::make_unique<TestAuthority>(u"Kestrava Test Stranger CA"_s);
        loopback_ = site_->issue(u"loopback"_s, u"IP:127.0.0.1,DNS:localhost"_s);
        otherHost_ = site_->issue(u"other-host"_s, u"DNS:other.kestrava.test"_s);
        strangerLoopback_ = unknown_->issue(u"loopback"_s, u"IP:127.0.0.1,DNS:localhost"_s);
        // The problems are checked only after all three certificates are issued. An empty problem
        // text is taken to mean that every step of that authority succeeded.
        QVERIFY2(site_->problem().isEmpty(), qPrintable(site_->problem()));
        QVERIFY2(unknown_->problem().isEmpty(), qPrintable(unknown_->problem()));
    }

    void peerIsVerified_data()
    {
        QTest::addColumn<Certificate>("certificate");
        QTest::addColumn<QByteArray>("siteAuthority");
        QTest::addColumn<QString>("failure"); // what libcurl says, empty when the GET succeeds

        QTest::newRow("signed by the site's authority")
            << Certificate::SiteAuthorityForLoopback << site_->certificatePem() << QString();
        QTest::newRow("signed by an unknown authority")
            << Certificate::UnknownAuthorityForLoopback << site_->certificatePem()
            << u"SSL certificate problem: unable to get local issuer certificate"_s;
        // Without the site's authority only the system's trust store is used, and the chain cannot
        // be completed.
        QTest::newRow("site's authority not given")
            << Certificate::SiteAuthorityForLoopback << QByteArray()
            << u"SSL certificate problem: unable to get local issuer certificate"_s;
        QTest::newRow("issued for another host name")
            << Certificate::SiteAuthorityForOtherHost << site_->certificatePem()
            << u"SSL: no alternative certificate subject name matches target host name '127.0.0.1'"_s;
        // The PEM header is present but the body is not base64. The transport reports this in its
        // own words rather than passing on a TLS message.
        QTest::newRow("site's authority is no certificate")
            << Certificate::SiteAuthorityForLoopback
            << QByteArray("-----BEGIN CERTIFICATE-----\nnot base64\n")
            << u"The site's certificate authority holds no PEM certificate"_s;
        // Two PEM certificates are concatenated and the site's authority is the second one. It is
        // still found, so all certificates in the text are considered.
        QTest::newRow("site's authority among other certificates")
            << Certificate::SiteAuthorityForLoopback << unknown_->certificatePem() + site_->certificatePem()
            << QString();
    }

    void peerIsVerified()
    {
        QFETCH(Certificate, certificate);
        QFETCH(QByteArray, siteAuthority);
        QFETCH(QString, failure);
        const auto files = issued(certificate);
        // Each request gets the same 200 reply, whatever its path or method.
        TlsServer server(
            files.certificateFile.toStdString(), files.keyFile.toStdString(),
            [](const TlsServer::Request&) { return TlsServer::reply(200, "OK", "text/xml", "<wsdl/>"); });
        const QString url = QString::fromStdString(server.url("/wsdl"));

        // Only the third argument, the site-authority PEM, varies between the rows.
        HttpTransport transport({}, {}, siteAuthority);
        try {
            const QByteArray body = transport.get(url);
            // A row that expects a failure fails here if the GET returns normally.
            QVERIFY2(failure.isEmpty(), "the GET succeeded");
            QCOMPARE(body, QByteArray("<wsdl/>"));
            QCOMPARE(server.requests().size(), 1u);
        } catch (const ServiceTransportError& error) {
            // The message is the failure text, then " - URL:" and the URL, then " - SOAPAction:"
            // with an empty quoted action, since a plain GET has none. Status 0 means that no HTTP
            // status was received.
            QCOMPARE(error.message(), failure + u" - URL:"_s + url + u" - SOAPAction:\"\""_s);
            QCOMPARE(error.status(), 0);
            QVERIFY(server.requests().empty()); // nothing was sent to the unverified peer
        }
    }

    // The site's authority reaches both of a proxy's transports: the description GET and the POST.
    void proxyCallOverHttps()
    {
        // This is captured by reference because the server URL is known only after the server
        // exists. The handler reads it on the GET, which comes after it is assigned.
        std::string endpoint;
        TlsServer server(
            loopback_.certificateFile.toStdString(), loopback_.keyFile.toStdString(),
            [&endpoint](const TlsServer::Request& request) {
                // The GET gets a description whose endpoint is this server's /soap. Every other
                // request gets a getmsg2 reply.
                if (request.head.starts_with("GET "))
                    return TlsServer::reply(
                        200, "OK", "text/xml",
                        testsupport::serviceDescription(QString::fromStdString(endpoint)).toStdString());
                return TlsServer::reply(
                    200, "OK", "text/xml; charset=utf-8",
                    fixtures::soapReply(
                        fixtures::getmsg2Response("<return xsi:type=\"xsd:string\">over https</return>"))
                        .toStdString());
            });
        endpoint = server.url("/soap");
        // The empty fourth argument is the cancel flag, and the last argument is the site
        // authority. A single value has to serve both the description fetch and the SOAP call.
        ServiceProxy proxy(QString::fromStdString(server.url("/zorovurIzuzavi.dll/wsdl/ZedovArodiva")),
                           u"ZedovArodivaservice"_s, u"ZedovArodivaPort"_s, {}, site_->certificatePem());
        QString zrkey;
        std::int32_t retcount = 0;
        QCOMPARE(proxy.getmsg2(0, zrkey, retcount), u"over https"_s);
        // Exactly one GET and one POST, both over connections verified with the same authority.
        QCOMPARE(server.requests().size(), 2u);
    }
};

QTEST_GUILESS_MAIN(HttpsTransportTest)
#include "https_transport_test.moc"
