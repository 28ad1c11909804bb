// Feeds arbitrary bytes to the site's SOAP endpoint as a posted request body and checks that
// every answer, success or fault, is a well-formed XML document. The site runs over an in-memory
// database with one publisher, so publishes with the right password succeed and others fail, and
// with a stored trade whose texts hold what XML cannot carry, as a database may. The site's clock
// moves a little over a minute per input, so that the limit on failed publishes both refuses and
// lets attempts through.
#include "site/site_state.h"
#include "site/soap_endpoint.h"
#include "site/sqlite_storage.h"
#include "soap/xml_dom.h"
#include "soap/xml_library.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Few rounds: the fuzzer explores the endpoint, not the key derivation.
constexpr int kRounds = 1;
// The site starts again after this many trades, so that replies do not grow without end, and after
// this many inputs, so that its clock stays within the days of the stored trade.
constexpr qint64 kMostTrades = 32;
constexpr int kMostInputs = 1000;
constexpr std::chrono::seconds kStep{61};

QDateTime fixedNow() { return QDateTime(QDate(2026, 12, 9), QTime(10, 0)); }

// The site under test: publisher "p" with password "pw".
class FuzzedSite final {
public:
    FuzzedSite()
        : database_(QStringLiteral(":memory:"))
        , state_(
              database_, [this] { return fixedNow().addSecs(inputs_ * kStep.count()); }, checks())
    {
        database_.savePublisher(QStringLiteral("p"), site::hashPassword(QStringLiteral("pw"), kRounds));
        const QString odd = QString::fromUtf8("a\x01z\x1f") + QChar(0xFFFE) + QChar(0xD800);
        const site::TradeRecord trade{
            QStringLiteral("2026-12-09 09:31:00"), odd, odd, odd, odd, odd, odd, odd, odd};
        database_.addTrade(trade, QStringLiteral("p"), QStringLiteral("2026-12-09"), odd + u'|' + odd);
    }
    site::SoapAnswer answer(const QByteArray& body)
    {
        ++inputs_;
        site::CallEvent event;
        return site::answerSoapRequest(state_, body, {}, "198.51.100.7", event);
    }
    bool full() { return inputs_ >= kMostInputs || database_.tradeCount() > kMostTrades; }

private:
    static site::PasswordChecks checks()
    {
        site::PasswordChecks checks;
        checks.unknownUserIterations = kRounds;
        return checks;
    }

    std::atomic<int> inputs_ = 0;
    site::SqliteStorage database_;
    site::SiteState state_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    soap::xml::initLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::unique_ptr<FuzzedSite> fuzzedSite;
    if (!fuzzedSite || fuzzedSite->full()) {
        fuzzedSite.reset();
        fuzzedSite = std::make_unique<FuzzedSite>();
    }
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const site::SoapAnswer answer = fuzzedSite->answer(body);
    if (answer.status != 200 && answer.status != 500)
        std::abort();
    const auto parsed = soap::xml::parse(QByteArray::fromStdString(answer.body));
    if (!parsed.document) {
        std::fprintf(stderr, "reply is not well-formed: %s\n%s\n", qPrintable(parsed.error),
                     answer.body.c_str());
        std::abort();
    }
    return 0;
}
