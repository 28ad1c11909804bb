#pragma once

#include "site/postgres_pool.h"
#include "site/shared_login_book.h"
#include "site/storage.h"

#include <atomic>
#include <memory>

namespace site {

class PostgresListener;

// The version of the tables this build makes and reads, kept in the table site_meta.
inline constexpr int kPostgresSchemaVersion = 1;

// The channel on which a commit tells the other instances what changed ("alerts", "texts").
inline constexpr const char* kChangeChannel = "kestrava_site_changes";

// The site's storage in a PostgreSQL database that several instances of the site share, through
// libpq. A day's alerts are numbered under a lock on the day's row, held until commit, so that
// their numbers follow the order of the commits; each commit notifies the other instances.
class PostgresStorage final : public Storage, private SharedLoginBook {
public:
    // Connects to the database at `uri` and creates or checks its tables. Throws
    // StorageUnavailable when the database cannot be reached.
    PostgresStorage(const std::string& uri, StorageHealthLog log, PgTimeouts timeouts = {},
                    std::size_t connections = 8);
    ~PostgresStorage() override;
    Q_DISABLE_COPY_MOVE(PostgresStorage)

    QString description() const override;
    bool shared() const override { return true; }

    bool savePublisher(const QString& name, const PasswordHash& password) override;
    std::optional<PasswordHash> publisher(const QString& name) override;
    QStringList publisherNames() override;
    bool removePublisher(const QString& name) override;

    bool isDemo() override;
    void markDemo() override;

    int addTrade(const TradeRecord& trade, const QString& publisher, const QString& day,
                 const QString& alertLine) override;
    QStringList alertsAfter(const QString& day, int count) override;
    QStringList tradeLinesSince(const QString& fromTime) override;
    qint64 tradeCount() override;
    qint64 alertCount() override;
    QStringList alertDays() override;
    void forEachTrade(const std::function<void(const TradeRecord&, const QString&)>& visit) override;

    std::optional<QString> text(const QString& name) override;
    void setText(const QString& name, const QString& body) override;
    std::chrono::milliseconds clockOffset() override;

    void saveSession(const QByteArray& idHash, const ConsoleSession& session) override;
    std::optional<ConsoleSession> touchSession(const QByteArray& idHash, const QDateTime& now,
                                               const QDateTime& idleSince,
                                               const QDateTime& madeSince) override;
    void endSession(const QByteArray& idHash) override;
    void endSessionsOf(const QString& publisher, const QByteArray& keepHash) override;
    void forgetStaleConsoleState(const QDateTime& idleSince, const QDateTime& madeSince) override;
    void addFormToken(const QByteArray& tokenHash, const QDateTime& created) override;
    bool useFormToken(const QByteArray& tokenHash) override;

    SharedLoginBook* sharedLogins() override { return this; }

    void watchChanges(std::function<void(StoredChange)> changed) override;
    void stopWatching() override;

    // Whether the database holds nothing of a site yet: no publisher, trade, alert or text.
    bool empty();
    // Copies everything of `source` into this database, which must be empty(), in one transaction.
    void importFrom(Storage& source);
    // Reads the database's clock again, to follow a clock that was adjusted.
    void measureClock();

private:
    AttemptLimiter::Admission admit(const std::vector<std::string>& keys, Instant now,
                                    const AttemptLimits& limits) override;
    void failed(const std::vector<std::string>& keys, Instant now) override;
    void succeeded(const std::vector<std::string>& keys) override;
    bool known(const std::string& pair, Instant now, const KnownAddressLimits& limits) override;
    void remember(const std::string& pair, Instant now) override;
    void forgetOld(Instant now, const AttemptLimits& limits, const KnownAddressLimits& known) override;

    void createOrCheckSchema();
    qint64 count(const char* sql);

    PostgresPool pool_;
    std::atomic<qint64> clockOffsetMs_{0};
    std::unique_ptr<PostgresListener> listener_;
};

} // namespace site
