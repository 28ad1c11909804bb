#include "site/attempt_limiter.h"
#include "site/soap_endpoint.h"
#include "soap/xml_dom.h"
#include "soap/xml_library.h"
#include "tests/site/running_site.h"
#include "wire/service_contract.h"

#include <QTest>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using site::AttemptLimiter;
using sitetest::RunningSite;

namespace {

const AttemptLimiter::Instant kStart{std::chrono::hours(24 * 20000)};

const std::string kAddress = "192.0.2.1";

// A consolemsg request from `user` with `password` and a valid trade.
std::string publishRequest(const QString& user, const QString& password)
{
    const QStringList values{user,          password,  u"2026-12-09 09:31:00"_s,
                             u"600000"_s,   u"示例"_s, u"买入"_s,
                             u"1000"_s,     u"1000"_s, u"10.50"_s,
                             u"10500.00"_s, u"SH"_s};
    const auto& operation = wire::consolemsgOperation();
    QString body =
        u"<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<e:Body><n:"_s +
        operation.name + u" xmlns:n=\"u\">"_s;
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const QString& name = operation.parameters[i].name;
        body += u'<' + name + u'>' + values.at(static_cast<qsizetype>(i)) + u"</"_s + name + u'>';
    }
    body += u"</n:"_s + operation.name + u"></e:Body></e:Envelope>"_s;
    return body.toStdString();
}

const std::string kPollRequest =
    "<?xml version=\"1.0\"?><e:Envelope "
    "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
    "<n:getmsg2 xmlns:n=\"u\"><oldCount>0</oldCount></n:getmsg2></e:Body></e:Envelope>";

// The fault code and string of a reply, or empty texts for a reply that is no fault.
std::pair<QString, QString> faultOf(const std::string& reply)
{
    namespace xml = soap::xml;
    const auto parsed = xml::parse(QByteArray::fromStdString(reply));
    if (!parsed.document)
        return {u"not XML"_s, parsed.error};
    const xmlNode* fault =
        xml::firstElementChild(xml::firstElementChild(xml::documentElement(parsed.document.get())));
    if (fault == nullptr || !xml::hasLocalName(fault, "Fault"))
        return {};
    const xmlNode* code = xml::firstElementChild(fault);
    return {xml::plainTextContent(code).value_or(QString()),
            xml::plainTextContent(xml::nextElementSibling(code)).value_or(QString())};
}

site::SoapAnswer publishAt(RunningSite& site, const QString& user, const QString& password,
                           const std::string& address = kAddress)
{
    site::CallEvent event;
    return site::answerSoapRequest(site.state(), QByteArray::fromStdString(publishRequest(user, password)),
                                   address, event);
}

} // namespace

// Guessing passwords: failed publishes are spaced out per client address and per user name, and
// the key derivation runs on a pool of its own, so that polls are answered meanwhile.
class PasswordGuardTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { soap::xml::initLibrary(); }

    void limiter_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("waitedSeconds");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no failure yet") << 0 << 0 << true;
        QTest::newRow("four failures") << 4 << 0 << true;
        QTest::newRow("five failures") << 5 << 0 << false;
        QTest::newRow("five failures, 59 s later") << 5 << 59 << false;
        QTest::newRow("five failures, a minute later") << 5 << 60 << true;
        QTest::newRow("fifty failures, a minute later") << 50 << 60 << true;
        QTest::newRow("clock set back an hour") << 5 << -3600 << true;
    }

    void limiter()
    {
        QFETCH(int, failures);
        QFETCH(int, waitedSeconds);
        QFETCH(bool, admitted);
        AttemptLimiter limiter;
        const std::vector keys{AttemptLimiter::key("user", "p")};
        for (int i = 0; i < failures; ++i)
            limiter.failed(keys, kStart);
        QCOMPARE(limiter.admit(keys, kStart + std::chrono::seconds(waitedSeconds)), admitted);
    }

    // Past the free failures, the attempt let through each minute is the minute's only one, and a
    // success starts the count again.
    void spacingAndReset()
    {
        AttemptLimiter limiter;
        const std::vector keys{AttemptLimiter::key("user", "p")};
        for (int i = 0; i < 5; ++i)
            limiter.failed(keys, kStart);
        QVERIFY(limiter.admit(keys, kStart + 60s));
        QVERIFY(!limiter.admit(keys, kStart + 61s));
        QVERIFY(limiter.admit(keys, kStart + 120s));
        limiter.succeeded(keys);
        for (int i = 0; i < 4; ++i)
            limiter.failed(keys, kStart + 121s);
        QVERIFY(limiter.admit(keys, kStart + 121s));
    }

    // An attempt is refused when either its address or its name is due for none.
    void eitherKeyRefuses()
    {
        AttemptLimiter limiter;
        const auto address = AttemptLimiter::key("address", kAddress);
        for (int i = 0; i < 5; ++i)
            limiter.failed({address, AttemptLimiter::key("user", std::to_string(i))}, kStart);
        QVERIFY(!limiter.admit({address, AttemptLimiter::key("user", "fresh")}, kStart + 1s));
        QVERIFY(limiter.admit(
            {AttemptLimiter::key("address", "198.51.100.1"), AttemptLimiter::key("user", "0")}, kStart + 1s));
        // The same text under another kind is another key.
        QVERIFY(limiter.admit({AttemptLimiter::key("user", kAddress)}, kStart + 1s));
    }

    // The limiter remembers a bounded number of keys and forgets the least recently used first.
    void boundedMemory()
    {
        site::AttemptLimits limits;
        limits.trackedKeys = 8;
        AttemptLimiter limiter(limits);
        const std::vector first{AttemptLimiter::key("user", "first")};
        for (int i = 0; i < 5; ++i)
            limiter.failed(first, kStart);
        QVERIFY(!limiter.admit(first, kStart));
        for (int i = 0; i < 100; ++i)
            limiter.failed({AttemptLimiter::key("user", std::string(1000, 'a') + std::to_string(i))}, kStart);
        QCOMPARE(limiter.trackedKeys(), std::size_t{8});
        QVERIFY(limiter.admit(first, kStart));
    }

    // Through the endpoint: a refused attempt looks like a wrong password even when the password is
    // right, runs no key derivation, and a minute later the right password publishes.
    void refusedLikeAWrongPassword()
    {
        RunningSite site;
        site.addPublisher(u"p"_s, u"right"_s);
        const auto wrong = faultOf(publishAt(site, u"p"_s, u"wrong"_s).body);
        QCOMPARE(wrong.first, u"SOAP-ENV:Client"_s);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(faultOf(publishAt(site, u"p"_s, u"wrong"_s).body), wrong);
        QCOMPARE(faultOf(publishAt(site, u"p"_s, u"right"_s).body), wrong);
        // A publisher whose check would take minutes: refused at once from the same address.
        site.state().database().savePublisher(u"slow"_s,
                                              {QByteArray(16, 's'), QByteArray(32, '\0'), 1'000'000'000});
        auto refused = std::async(std::launch::async, [&] { return publishAt(site, u"slow"_s, u"x"_s); });
        QVERIFY(refused.wait_for(5s) == std::future_status::ready);
        const site::SoapAnswer refusedAnswer = refused.get();
        QCOMPARE(faultOf(refusedAnswer.body), wrong);
        site.clock().set(sitetest::defaultNow().addSecs(60));
        const auto published = publishAt(site, u"p"_s, u"right"_s);
        QCOMPARE(published.status, 200);
        // The success forgot the failures: the next wrong password is let through and checked.
        QCOMPARE(faultOf(publishAt(site, u"p"_s, u"wrong"_s).body), wrong);
        QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
    }

    // A burst of publishes whose checks take long holds no more connection threads than the
    // password pool admits: a poll is answered meanwhile, and the publishes beyond the pool are
    // told the site is busy.
    void pollDuringABurstOfPublishes()
    {
        site::PasswordChecks checks = sitetest::quickChecks();
        checks.unknownUserIterations = 2'000'000; // about a second or more per check
        checks.limits.freeFailures = 1000;        // the pool, not the limiter, meets the burst
        RunningSite site(sitetest::defaultNow(), checks);
        constexpr int kBurst = 8;
        std::vector<std::future<httplib::Result>> burst;
        burst.reserve(kBurst);
        for (int i = 0; i < kBurst; ++i) {
            burst.push_back(std::async(std::launch::async, [&site, i] {
                auto http = site.http();
                http.set_read_timeout(60s); // the checks queue one behind another on a loaded machine
                return http.Post(wire::path::kEndpoint, publishRequest(u"nobody%1"_s.arg(i), u"guess"_s),
                                 "text/xml");
            }));
        }
        std::this_thread::sleep_for(300ms); // the checks are under way
        const auto asked = std::chrono::steady_clock::now();
        const auto poll = site.http().Post(wire::path::kEndpoint, kPollRequest, "text/xml");
        const auto waited = std::chrono::steady_clock::now() - asked;
        QVERIFY(poll);
        QCOMPARE(poll->status, 200);
        QVERIFY2(waited < 1s, qPrintable(u"the poll waited %1 ms"_s.arg(
                                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));
        int busy = 0;
        for (auto& publish : burst) {
            const auto result = publish.get();
            QVERIFY(result);
            QCOMPARE(result->status, 500);
            const auto [code, message] = faultOf(result->body);
            if (code == u"SOAP-ENV:Server"_s)
                ++busy;
            else
                QCOMPARE(message, u"unknown publisher or wrong password"_s);
        }
        QVERIFY2(busy >= 8 - 3, qPrintable(QString::number(busy)));
    }
};

QTEST_GUILESS_MAIN(PasswordGuardTest)
#include "password_guard_test.moc"
