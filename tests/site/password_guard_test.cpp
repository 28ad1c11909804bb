#include "site/attempt_limiter.h"
#include "site/known_addresses.h"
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
using sitetest::publishRequest;
using sitetest::RunningSite;

namespace {

const AttemptLimiter::Instant kStart{std::chrono::hours(24 * 20000)};

const std::string kAddress = "192.0.2.1";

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
                                   {}, address, event);
}

} // namespace

// Guessing passwords: failed publishes are spaced out per client address, per address and name,
// and per name from addresses the name has not logged in from lately; the key derivation runs on a
// pool of its own, so that polls are answered meanwhile, with a place kept for the trader.
class PasswordGuardTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { soap::xml::initLibrary(); }

    void limiter_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("waitedSeconds");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<int>("nextSeconds"); // when the key may try, after the failures
        QTest::newRow("no failure yet") << 0 << 0 << true << 0;
        QTest::newRow("four failures") << 4 << 0 << true << 0;
        QTest::newRow("five failures") << 5 << 0 << false << 60;
        QTest::newRow("five failures, 59 s later") << 5 << 59 << false << 60;
        QTest::newRow("five failures, a minute later") << 5 << 60 << true << 60;
        QTest::newRow("fifty failures, a minute later") << 50 << 60 << true << 60;
        QTest::newRow("clock set back an hour") << 5 << -3600 << true << -3600;
    }

    void limiter()
    {
        QFETCH(int, failures);
        QFETCH(int, waitedSeconds);
        QFETCH(bool, admitted);
        QFETCH(int, nextSeconds);
        AttemptLimiter limiter;
        const std::vector keys{AttemptLimiter::key("user", "p")};
        for (int i = 0; i < failures; ++i)
            limiter.failed(keys, kStart);
        const auto admission = limiter.admit(keys, kStart + std::chrono::seconds(waitedSeconds));
        QCOMPARE(admission.admitted, admitted);
        QCOMPARE(admission.next, kStart + std::chrono::seconds(nextSeconds));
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

    // An attempt is refused when any of its keys is due for none, until the last of them is.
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
        const auto late = AttemptLimiter::key("user", "late");
        for (int i = 0; i < 5; ++i)
            limiter.failed({late}, kStart + 30s);
        const auto both = limiter.admit({late, address}, kStart + 31s);
        QVERIFY(!both);
        QCOMPARE(both.next, kStart + 90s);
    }

    // A key locked by its failures stays locked through a flood of failures under fresh keys, and
    // the limiter's memory stays bounded.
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
        QVERIFY(!limiter.admit(first, kStart + 1s));
    }

    // Which key makes room for a new one in a full limiter of four keys, failed one after another.
    void makingRoom_data()
    {
        QTest::addColumn<int>("lockedKeys");   // of the four, counted from the least recently used
        QTest::addColumn<int>("laterSeconds"); // when the new key fails, after the four
        QTest::addColumn<bool>("newKeyTracked");
        QTest::addColumn<bool>("oldestKept");
        QTest::newRow("none locked: the least recently used goes") << 0 << 0 << true << false;
        QTest::newRow("the oldest locked: an unlocked key goes") << 1 << 0 << true << true;
        QTest::newRow("all locked: the new key is not tracked") << 4 << 0 << false << true;
        QTest::newRow("all locked, 59:59 quiet: still kept") << 4 << 3599 << false << true;
        QTest::newRow("all locked, an hour quiet: the oldest goes") << 4 << 3600 << true << false;
    }

    void makingRoom()
    {
        QFETCH(int, lockedKeys);
        QFETCH(int, laterSeconds);
        QFETCH(bool, newKeyTracked);
        QFETCH(bool, oldestKept);
        site::AttemptLimits limits;
        limits.trackedKeys = 4;
        AttemptLimiter limiter(limits);
        const auto old = [](int i) { return AttemptLimiter::key("address", "old" + std::to_string(i)); };
        for (int i = 0; i < 4; ++i) {
            for (int failure = 0; failure < (i < lockedKeys ? 5 : 4); ++failure)
                limiter.failed({old(i)}, kStart);
        }
        const auto later = kStart + std::chrono::seconds(laterSeconds);
        const std::vector fresh{AttemptLimiter::key("address", "new")};
        for (int i = 0; i < 5; ++i)
            limiter.failed(fresh, later);
        QCOMPARE(!limiter.admit(fresh, later), newKeyTracked);
        QCOMPARE(limiter.trackedKeys(), std::size_t{4});
        // One more failure locks the oldest key if it is remembered; a forgotten one starts again.
        limiter.failed({old(0)}, later);
        QCOMPARE(!limiter.admit({old(0)}, later), oldestKept);
    }

    // The memory of successful logins keeps the most recently successful pairs.
    void knownAddressesBounded()
    {
        site::KnownAddresses known({std::chrono::days(30), 2});
        known.remember("a", kStart);
        known.remember("b", kStart + 1s);
        known.remember("a", kStart + 2s);
        known.remember("c", kStart + 3s);
        QVERIFY(known.contains("a", kStart + 4s));
        QVERIFY(!known.contains("b", kStart + 4s));
        QVERIFY(known.contains("c", kStart + 4s));
    }

    // Through the endpoint: past its free failures a login is refused without a key derivation,
    // even with the right password, and told when it may try again; a minute later the right
    // password publishes.
    void refusedUntilTheNextAttempt()
    {
        RunningSite site;
        site.addPublisher(u"p"_s, u"right"_s);
        const std::pair wrong{u"SOAP-ENV:Client"_s, u"unknown publisher or wrong password"_s};
        const std::pair held{u"SOAP-ENV:Client"_s, u"too many failed attempts, try again in 60 s"_s};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(faultOf(publishAt(site, u"p"_s, u"wrong"_s).body), wrong);
        QCOMPARE(faultOf(publishAt(site, u"p"_s, u"right"_s).body), held);
        // A publisher whose check would take minutes: refused at once from the same address.
        site.state().storage().savePublisher(u"slow"_s,
                                             {QByteArray(16, 's'), QByteArray(32, '\0'), 1'000'000'000});
        auto refused = std::async(std::launch::async, [&] { return publishAt(site, u"slow"_s, u"x"_s); });
        QVERIFY(refused.wait_for(5s) == std::future_status::ready);
        const site::SoapAnswer refusedAnswer = refused.get();
        QCOMPARE(faultOf(refusedAnswer.body), held);
        site.clock().set(sitetest::defaultNow().addSecs(60));
        const auto published = publishAt(site, u"p"_s, u"right"_s);
        QCOMPARE(published.status, 200);
        // The success forgot the failures: the next wrong password is let through and checked.
        QCOMPARE(faultOf(publishAt(site, u"p"_s, u"wrong"_s).body), wrong);
        QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
    }

    // The wait a refusal tells, in whole seconds rounded up, and what the log is told of it.
    void retryAfter_data()
    {
        QTest::addColumn<int>("waitedMilliseconds");
        QTest::addColumn<int>("seconds");
        QTest::newRow("at once") << 0 << 60;
        QTest::newRow("a millisecond later") << 1 << 60;
        QTest::newRow("half a minute later") << 30'000 << 30;
        QTest::newRow("59.001 s later") << 59'001 << 1;
        QTest::newRow("59.999 s later") << 59'999 << 1;
    }

    void retryAfter()
    {
        QFETCH(int, waitedMilliseconds);
        QFETCH(int, seconds);
        RunningSite site;
        site.addPublisher(u"p"_s, u"right"_s);
        for (int i = 0; i < 5; ++i)
            publishAt(site, u"p"_s, u"wrong"_s);
        site.clock().set(sitetest::defaultNow().addMSecs(waitedMilliseconds));
        site::CallEvent event;
        const auto answer = site::answerSoapRequest(
            site.state(), QByteArray::fromStdString(publishRequest(u"p"_s, u"right"_s)), {}, kAddress, event);
        const QString expected = u"too many failed attempts, try again in %1 s"_s.arg(seconds);
        QCOMPARE(faultOf(answer.body), std::pair(u"SOAP-ENV:Client"_s, expected));
        QCOMPARE(event.kind, site::CallEvent::Kind::LoginRefused);
        QCOMPARE(event.reason, expected);
    }

    // The trader, with the right password from the address they published from before, publishes
    // while others guess, under the trader's name or others, from one address or spread over many.
    // From an address the trader never used, only a guess at their own name holds them back.
    void traderPublishesThroughAFlood_data()
    {
        QTest::addColumn<QStringList>("floodAddresses"); // the guesses go round these
        QTest::addColumn<bool>("tradersName");           // the guesses are at the trader's name
        QTest::addColumn<bool>("newAddressHeld");
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many.append(u"203.0.113.%1"_s.arg(i));
        const QStringList one{u"203.0.113.200"_s};
        QTest::newRow("one address, the trader's name") << one << true << true;
        QTest::newRow("one address, other names") << one << false << false;
        QTest::newRow("many addresses, the trader's name") << many << true << true;
        QTest::newRow("many addresses, other names") << many << false << false;
        QTest::newRow("the trader's own address, other names")
            << QStringList{QString::fromStdString(kAddress)} << false << false;
    }

    void traderPublishesThroughAFlood()
    {
        QFETCH(QStringList, floodAddresses);
        QFETCH(bool, tradersName);
        QFETCH(bool, newAddressHeld);
        RunningSite site;
        site.addPublisher(u"p"_s, u"right"_s);
        QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
        constexpr int kGuesses = 40;
        for (int i = 0; i < kGuesses; ++i) {
            const QString name = tradersName ? u"p"_s : u"guess%1"_s.arg(i);
            const auto address = floodAddresses.at(i % floodAddresses.size()).toStdString();
            QCOMPARE(faultOf(publishAt(site, name, u"wrong"_s, address).body).first, u"SOAP-ENV:Client"_s);
            if (i == kGuesses / 2)
                QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
        }
        QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
        const auto elsewhere = publishAt(site, u"p"_s, u"right"_s, "198.51.100.77");
        if (newAddressHeld)
            QVERIFY(faultOf(elsewhere.body).second.startsWith(u"too many failed attempts"_s));
        else
            QCOMPARE(elsewhere.status, 200);
    }

    // A successful login exempts its address from the name's count for 30 days.
    void knownAddressForgotten_data()
    {
        QTest::addColumn<int>("daysLater");
        QTest::addColumn<bool>("published");
        QTest::newRow("29 days after a success") << 29 << true;
        QTest::newRow("31 days after a success") << 31 << false;
    }

    void knownAddressForgotten()
    {
        QFETCH(int, daysLater);
        QFETCH(bool, published);
        RunningSite site;
        site.addPublisher(u"p"_s, u"right"_s);
        QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
        site.clock().set(sitetest::defaultNow().addDays(daysLater));
        for (int i = 0; i < 5; ++i)
            publishAt(site, u"p"_s, u"wrong"_s, "203.0.113." + std::to_string(i));
        const auto answer = publishAt(site, u"p"_s, u"right"_s);
        QCOMPARE(answer.status == 200, published);
    }

    // With every password-check place open to strangers taken by slow checks, the trader's check
    // from an address they published from before takes the reserved place instead of being told the
    // site is busy.
    void reservedCheckDuringSlowChecks()
    {
        site::PasswordChecks checks = sitetest::quickChecks();
        checks.unknownUserIterations = 2'000'000; // about a second or more per check
        RunningSite site(sitetest::defaultNow(), checks);
        site.addPublisher(u"p"_s, u"right"_s);
        QCOMPARE(publishAt(site, u"p"_s, u"right"_s).status, 200);
        const int strangers = checks.threads + static_cast<int>(checks.queueLength);
        std::vector<std::future<site::SoapAnswer>> slow;
        slow.reserve(static_cast<std::size_t>(strangers));
        for (int i = 0; i < strangers; ++i) {
            slow.push_back(std::async(std::launch::async, [&site, i] {
                return publishAt(site, u"nobody%1"_s.arg(i), u"guess"_s, "203.0.113." + std::to_string(i));
            }));
        }
        std::this_thread::sleep_for(300ms); // the checks are under way
        QCOMPARE(faultOf(publishAt(site, u"late"_s, u"guess"_s, "203.0.113.200").body).first,
                 u"SOAP-ENV:Server"_s);
        const auto trader = publishAt(site, u"p"_s, u"right"_s);
        QCOMPARE(trader.status, 200);
        for (auto& stranger : slow)
            QCOMPARE(faultOf(stranger.get().body).second, u"unknown publisher or wrong password"_s);
        QCOMPARE(site.state().passwordCheckSlots(), strangers + 1);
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
