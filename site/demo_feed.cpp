/*
 * Makes up trades for the demo publisher, both as a past history and as a live stream. nextTrade
 * picks one of six securities and buys or sells against that security's holding in holdings_,
 * jittering the price. seedHistory fills past trading days once, when the storage is empty. start
 * runs run on a thread that publishes one trade per interval until stop sets stopping_ under
 * mutex_ and wakes it. The destructor calls stop, so the thread is joined before the members go.
 */
#include "site/demo_feed.h"

#include "site/trading_calendar.h"

#include <QTime>

#include <array>
#include <cstdio>

namespace site {
namespace {

struct Security {
    const char16_t* code;
    const char16_t* name;
    const char16_t* market;
    // The price in cents: 1050 is 10.50.
    int priceCents;
};

constexpr std::array<Security, 6> kSecurities{{
    {u"600000", u"浦发银行", u"上海A股", 1050},
    {u"600519", u"贵州茅台", u"上海A股", 168000},
    {u"601318", u"中国平安", u"上海A股", 4520},
    {u"000001", u"平安银行", u"深圳A股", 1230},
    {u"000858", u"五粮液", u"深圳A股", 14250},
    {u"300750", u"宁德时代", u"深圳A股", 18020},
}};

QString money(qint64 cents)
{
    // 1050 gives "10.50", and 1205 gives "12.05" thanks to the zero padding.
    return QString::number(cents / 100) + u'.' + QStringLiteral("%1").arg(cents % 100, 2, 10, QChar(u'0'));
}

} // namespace

DemoFeed::DemoFeed(SiteState& state, SiteClock clock, std::chrono::milliseconds interval)
    : state_(state)
    , clock_(std::move(clock))
    , interval_(interval)
    , random_(std::random_device{}())
    , holdings_(kSecurities.size(), 0)
{}

DemoFeed::~DemoFeed() { stop(); }

TradeRecord DemoFeed::nextTrade(const QDateTime& time)
{
    std::uniform_int_distribution<std::size_t> pick(0, kSecurities.size() - 1);
    const std::size_t index = pick(random_);
    const Security& security = kSecurities[index];
    int& held = holdings_[index];
    // A sale happens only when something is held, and then one time in three.
    const bool sell = held > 0 && std::uniform_int_distribution<int>(0, 2)(random_) == 0;
    int quantity = 0;
    if (sell) {
        quantity =
            std::uniform_int_distribution<int>(0, 1)(random_) == 0 ? held : std::max(100, held / 200 * 100);
        held -= quantity;
    } else {
        quantity =
            std::uniform_int_distribution<int>(1, security.priceCents > 100000 ? 2 : 20)(random_) * 100;
        held += quantity;
    }
    // The spread is 2% of the price, at least one cent. For 1050 it is 21, so the price lands
    // between 10.29 and 10.71.
    const int spread = std::max(1, security.priceCents / 50);
    const qint64 priceCents =
        security.priceCents + std::uniform_int_distribution<int>(-spread, spread)(random_);
    TradeRecord trade;
    trade.time = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    trade.code = QString::fromUtf16(security.code);
    trade.name = QString::fromUtf16(security.name);
    trade.operation = sell ? QStringLiteral("卖出") : QStringLiteral("买入");
    trade.quantity = QString::number(quantity);
    trade.held = QString::number(held);
    trade.price = money(priceCents);
    trade.amount = money(priceCents * quantity);
    trade.market = QString::fromUtf16(security.market);
    return trade;
}

void DemoFeed::seedHistory()
{
    // Seeding only an empty storage keeps a restarted demo from doubling its history.
    if (state_.storage().tradeCount() > 0)
        return;
    const QDate today = clock_().date();
    const QDate first = windowStart(today, 20);
    // Only days before today are seeded, from windowStart(today, 20) on, and days that are not
    // trading days are skipped.
    for (QDate day = first; day < today; day = day.addDays(1)) {
        if (!isTradingDay(day))
            continue;
        const int trades = std::uniform_int_distribution<int>(1, 3)(random_);
        for (int i = 0; i < trades; ++i) {
            // A day's i-th trade falls in the half hour after 9:30 plus 2i hours: 9:30–9:59, then
            // 11:30–11:59, then 13:30–13:59. Times therefore rise within a day.
            const QTime time(9 + i * 2, 30 + std::uniform_int_distribution<int>(0, 29)(random_),
                             std::uniform_int_distribution<int>(0, 59)(random_));
            state_.recordPastTrade(QString::fromLatin1(kPublisher), nextTrade(QDateTime(day, time)));
        }
    }
}

void DemoFeed::start()
{
    // Call start once. Assigning to a thread that is still joinable ends the program with
    // std::terminate.
    thread_ = std::thread([this] { run(); });
}

void DemoFeed::stop()
{
    {
        const std::lock_guard lock(mutex_);
        // Setting the flag under the mutex means the waiting thread cannot miss it between
        // checking the predicate and sleeping.
        stopping_ = true;
    }
    wake_.notify_all();
    // The joinable check lets stop run without a start, or a second time from the destructor.
    if (thread_.joinable())
        thread_.join();
}

void DemoFeed::run()
{
    std::unique_lock lock(mutex_);
    // wait_for returns true only once stopping_ is set. A timeout returns false and publishes one
    // trade, so the first trade comes one interval after start.
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        // The lock is released while publishing, so stop can set the flag without waiting on the
        // database.
        lock.unlock();
        try {
            state_.publishAs(QString::fromLatin1(kPublisher), nextTrade(clock_()));
        } catch (const std::exception& error) {
            // A busy or failing database skips this alert; the next one tries again.
            std::fprintf(stderr, "kestrava-site: a demo trade was not published: %s\n", error.what());
        }
        lock.lock();
    }
}

} // namespace site
