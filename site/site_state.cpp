#include "site/site_state.h"

#include "site/text_files.h"
#include "site/trading_calendar.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace site {

SiteState::SiteState(Storage& storage, SiteClock clock, PasswordChecks checks)
    : storage_(storage)
    , clock_(std::move(clock))
    // A hash no password derives to in practice: a check against it always runs in full and fails.
    , unknownUser_{QByteArray(16, '\x5a'), QByteArray(32, '\0'), checks.unknownUserIterations}
    , guard_(checks.limits, checks.knownAddresses, storage.sharedLogins())
    , checks_(checks.threads, checks.queueLength)
{
    const QString day = today();
    {
        const std::lock_guard lock(boardChanges_);
        board_.reset(day, storage_.alertsAfter(day, 0));
    }
    loadTexts();
    storage_.watchChanges([this](StoredChange change) { refresh(change); });
}

SiteState::~SiteState() { storage_.stopWatching(); }

QDateTime SiteState::now() const { return clock_().addMSecs(storage_.clockOffset().count()); }

QString SiteState::today() const { return dayKey(now().date()); }

void SiteState::ensureDay(const QString& day)
{
    // When the board holds the day, nothing waits for a catch-up that holds boardChanges_ while
    // it reads the storage.
    if (board_.day() == day)
        return;
    const std::lock_guard lock(boardChanges_);
    if (board_.day() == day)
        return;
    QStringList lines;
    try {
        lines = storage_.alertsAfter(day, 0);
    } catch (const StorageUnavailable&) {
        // Nothing can be published meanwhile; what was published before is caught up when the
        // storage is back, or when a follower shows it saw more.
        if (!storage_.shared())
            throw;
    }
    board_.reset(day, lines);
}

void SiteState::catchUp(const QString& day)
{
    const std::lock_guard lock(boardChanges_);
    if (board_.day() != day)
        return;
    const QStringList missing = storage_.alertsAfter(day, board_.size());
    if (!missing.isEmpty())
        board_.append(missing);
}

void SiteState::refresh(StoredChange change)
{
    try {
        const QString day = today();
        ensureDay(day);
        if ((static_cast<int>(change) & static_cast<int>(StoredChange::Alerts)) != 0)
            catchUp(day);
        if ((static_cast<int>(change) & static_cast<int>(StoredChange::Texts)) != 0)
            loadTexts();
        if (change == StoredChange::Everything)
            guard_.forgetOld(LoginGuard::Instant(std::chrono::milliseconds(now().toMSecsSinceEpoch())));
    } catch (const std::exception&) {
        // The storage's own log tells that it is unreachable; the next notice or check tries again.
    }
}

AlertSlice SiteState::alertsAfter(int oldCount)
{
    const QString day = today();
    auto slice = board_.after(day, oldCount);
    if (!slice) {
        ensureDay(day);
        slice = board_.after(day, oldCount);
    }
    // Above what this instance holds: the follower may have seen more on another instance, which
    // is read before answering, so that it is never told a count below its own of today.
    if (slice && storage_.shared() && oldCount > slice->total) {
        catchUp(day);
        slice = board_.after(day, oldCount);
    }
    if (!slice) // the day changed meanwhile
        return alertsAfter(oldCount);
    return std::move(*slice);
}

QString SiteState::history()
{
    const QDate start = windowStart(now().date(), kHistoryTradingDays);
    return storage_.tradeLinesSince(dayKey(start)).join(u'\n');
}

std::optional<QByteArray> SiteState::servedText(const QString& name) const
{
    const std::shared_lock lock(textsMutex_);
    const auto found = texts_.find(name);
    if (found == texts_.end())
        return std::nullopt;
    return found->second;
}

void SiteState::setText(const QString& name, const QString& body)
{
    storage_.setText(name, normalisedText(name, body));
    loadTexts();
}

void SiteState::loadTexts()
{
    std::map<QString, QByteArray> texts;
    for (const QString& name : servedTextNames()) {
        if (const auto body = storage_.text(name))
            texts.emplace(name, toGbk(*body));
    }
    const std::unique_lock lock(textsMutex_);
    texts_ = std::move(texts);
}

LoginCheck SiteState::checkLogin(const QString& user, const QString& password, std::string_view clientAddress)
{
    const QByteArray userName = user.toUtf8();
    const std::string_view name(userName.constData(), static_cast<std::size_t>(userName.size()));
    const auto instant = [this] {
        return LoginGuard::Instant(std::chrono::milliseconds(now().toMSecsSinceEpoch()));
    };
    const auto asked = instant();
    const auto admission = guard_.admit(name, clientAddress, asked);
    if (!admission.admitted) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(admission.next - asked);
        return {LoginCheck::HeldBack, std::max(wait, std::chrono::seconds(1))};
    }
    // An unknown name costs as much as a wrong password, so the answer time does not tell names.
    const auto stored = storage_.publisher(user);
    const auto priority =
        admission.knownAddress ? PasswordCheckPool::Priority::Reserved : PasswordCheckPool::Priority::Normal;
    const auto passwordMatches = checks_.verify(password, stored ? *stored : unknownUser_, priority);
    if (!passwordMatches)
        return {LoginCheck::Busy, {}};
    if (!stored || !*passwordMatches) {
        guard_.failed(name, clientAddress, instant());
        return {LoginCheck::Refused, {}};
    }
    guard_.succeeded(name, clientAddress, instant());
    return {LoginCheck::Accepted, {}};
}

PublishOutcome SiteState::publish(const QString& user, const QString& password, const TradeRecord& trade,
                                  std::string_view clientAddress)
{
    const LoginCheck login = checkLogin(user, password, clientAddress);
    switch (login.verdict) {
    case LoginCheck::HeldBack:
        return {false,
                false,
                false,
                {},
                QStringLiteral("too many failed attempts, try again in %1 s").arg(login.wait.count())};
    case LoginCheck::Busy:
        return {false, false, true, {}, QStringLiteral("the site is busy checking passwords, try again")};
    case LoginCheck::Refused:
        return {false, false, false, {}, QStringLiteral("unknown publisher or wrong password")};
    case LoginCheck::Accepted:
        break;
    }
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
    const int number = storage_.addTrade(trade, publisher, day, line);
    {
        // The board takes the alert at its number: alerts of other instances committed before it
        // come first, and one its change notice brought already is not taken twice.
        const std::lock_guard lock(boardChanges_);
        if (board_.day() == day && board_.size() == number - 1)
            board_.append({line});
    }
    try {
        if (board_.size() < number)
            catchUp(day);
    } catch (const std::exception&) {
        // Stored and committed: the alert is published, and reaches the board with the next catch-up.
    }
    return {true, true, false, line, {}, number};
}

void SiteState::recordPastTrade(const QString& publisher, const TradeRecord& trade)
{
    const QString day = trade.time.left(10);
    storage_.addTrade(trade, publisher, day, trade.time + u'|' + alertMessage(trade));
}

} // namespace site
