#include "site/site_state.h"

#include "site/trading_calendar.h"
#include "wire/service_contract.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace site {
namespace {

constexpr qsizetype kLongestField = 64;

bool hasForbiddenCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'|' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool matches(const QString& text, const QRegularExpression& pattern)
{
    return pattern.match(text).hasMatch();
}

QString tooManyFailures(std::chrono::milliseconds wait)
{
    const auto seconds = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
    return QStringLiteral("too many failed attempts, try again in %1 s").arg(seconds);
}

} // namespace

QString tradeProblem(const TradeRecord& trade)
{
    const std::pair<const char*, const QString*> fields[] = {
        {wire::part::kRiqi, &trade.time},         {wire::part::kDaima, &trade.code},
        {wire::part::kMingcheng, &trade.name},    {wire::part::kCaozuo, &trade.operation},
        {wire::part::kShuliang, &trade.quantity}, {wire::part::kChigu, &trade.held},
        {wire::part::kJunjia, &trade.price},      {wire::part::kMoney, &trade.amount},
        {wire::part::kShichang, &trade.market}};
    for (const auto& [name, value] : fields) {
        if (value->isEmpty())
            return QString::fromLatin1(name) + QStringLiteral(" is empty");
        if (value->size() > kLongestField)
            return QString::fromLatin1(name) + QStringLiteral(" is too long");
        if (hasForbiddenCharacter(*value))
            return QString::fromLatin1(name) + QStringLiteral(" holds a separator or control character");
    }
    static const QRegularExpression whole(QStringLiteral("^[0-9]{1,12}$"));
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,15}(\\.[0-9]{1,6})?$"));
    const auto time = QDateTime::fromString(trade.time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid() || trade.time.size() != 19)
        return QStringLiteral("riqi is not a time yyyy-MM-dd HH:mm:ss");
    if (!matches(trade.quantity, whole) || !matches(trade.held, whole))
        return QStringLiteral("shuliang and chigu must be whole numbers");
    if (!matches(trade.price, decimal) || !matches(trade.amount, decimal))
        return QStringLiteral("junjia and money must be decimal numbers");
    return {};
}

QString alertMessage(const TradeRecord& trade)
{
    return trade.operation + u' ' + trade.code + u' ' + trade.name + u' ' + trade.quantity +
           QStringLiteral("股 均价") + trade.price;
}

SiteState::SiteState(SiteDatabase& database, SiteClock clock, PasswordChecks checks)
    : database_(database)
    , clock_(std::move(clock))
    // A hash no password derives to in practice: a check against it always runs in full and fails.
    , unknownUser_{QByteArray(16, '\x5a'), QByteArray(32, '\0'), checks.unknownUserIterations}
    , guard_(checks.limits, checks.knownAddresses)
    , checks_(checks.threads, checks.queueLength)
{
    ensureDay(today());
}

QString SiteState::today() const { return dayKey(clock_().date()); }

void SiteState::ensureDay(const QString& day)
{
    const std::lock_guard lock(publishing_);
    if (board_.day() != day)
        board_.reset(day, database_.alertLines(day));
}

AlertSlice SiteState::alertsAfter(int oldCount)
{
    const QString day = today();
    while (true) {
        if (auto slice = board_.after(day, oldCount))
            return std::move(*slice);
        ensureDay(day);
    }
}

QString SiteState::history()
{
    const QDate start = windowStart(clock_().date(), kHistoryTradingDays);
    return database_.tradeLinesSince(dayKey(start)).join(u'\n');
}

PublishOutcome SiteState::publish(const QString& user, const QString& password, const TradeRecord& trade,
                                  std::string_view clientAddress)
{
    const QByteArray userName = user.toUtf8();
    const std::string_view name(userName.constData(), static_cast<std::size_t>(userName.size()));
    const auto now = [this] {
        return LoginGuard::Instant(std::chrono::milliseconds(clock_().toMSecsSinceEpoch()));
    };
    const auto asked = now();
    const auto admission = guard_.admit(name, clientAddress, asked);
    if (!admission.admitted)
        return {false, false, false, {}, tooManyFailures(admission.next - asked)};
    // An unknown name costs as much as a wrong password, so the answer time does not tell names.
    const auto stored = database_.publisher(user);
    const auto priority =
        admission.knownAddress ? PasswordCheckPool::Priority::Reserved : PasswordCheckPool::Priority::Normal;
    const auto passwordMatches = checks_.verify(password, stored ? *stored : unknownUser_, priority);
    if (!passwordMatches)
        return {false, false, true, {}, QStringLiteral("the site is busy checking passwords, try again")};
    if (!stored || !*passwordMatches) {
        guard_.failed(name, clientAddress, now());
        return {false, false, false, {}, QStringLiteral("unknown publisher or wrong password")};
    }
    guard_.succeeded(name, clientAddress, now());
    auto outcome = publishAs(user, trade);
    outcome.authenticated = true;
    return outcome;
}

PublishOutcome SiteState::publishAs(const QString& publisher, const TradeRecord& trade)
{
    if (auto problem = tradeProblem(trade); !problem.isEmpty())
        return {false, true, false, {}, problem};
    const QString line = trade.time + u'|' + alertMessage(trade);
    const QString day = today();
    ensureDay(day);
    const std::lock_guard lock(publishing_);
    database_.addTrade(trade, publisher, day, line);
    if (board_.day() == day)
        board_.append(line);
    return {true, true, false, line, {}};
}

void SiteState::recordPastTrade(const QString& publisher, const TradeRecord& trade)
{
    const QString day = trade.time.left(10);
    database_.addTrade(trade, publisher, day, trade.time + u'|' + alertMessage(trade));
}

} // namespace site
