/*
 * Keeps a site's publishers, trades, alerts, texts, console sessions and login limits in
 * PostgreSQL, so that several instances can share one database. Each method runs its statements
 * through the pool, and uses a transaction where several writes must land together. Writes that
 * other instances must see end with pg_notify on the change channel, and watchChanges starts a
 * listener that relays those notices. The constructor makes or checks the tables under an advisory
 * lock and measures the server clock's offset from the local one. That offset is measured again on
 * each change of everything.
 */
#include "site/postgres_storage.h"

#include "site/postgres_listener.h"
#include "site/text_files.h"

#include <QDateTime>

#include <stdexcept>

namespace site {
namespace {

using Param = PgParam;
using Conn = PostgresConnection;

// Taken while the tables are made or checked, so that instances starting together make them once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(4919221700126831)";

// Created in this order in one transaction when site_meta has no schema_version row.
// console_sessions references publishers, so publishers must come first.
const char* const kTables[] = {
    "CREATE TABLE publishers (name text PRIMARY KEY, salt bytea NOT NULL, hash bytea NOT NULL,"
    " iterations integer NOT NULL)",
    "CREATE TABLE trades (id bigserial PRIMARY KEY, traded_at text NOT NULL, code text NOT NULL,"
    " name text NOT NULL, operation text NOT NULL, quantity text NOT NULL, held text NOT NULL,"
    " price text NOT NULL, amount text NOT NULL, market text NOT NULL, publisher text NOT NULL,"
    " published_at timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX trades_by_time ON trades (traded_at, id)",
    // The number of alerts of each day. Its row is locked from the moment a publish takes the next
    // number until the publish commits: a day's alerts commit in the order of their numbers.
    "CREATE TABLE alert_days (day text PRIMARY KEY, count integer NOT NULL)",
    "CREATE TABLE alerts (day text NOT NULL, number integer NOT NULL, line text NOT NULL,"
    " PRIMARY KEY (day, number))",
    "CREATE TABLE texts (name text PRIMARY KEY, body text NOT NULL)",
    "CREATE TABLE console_sessions (id_hash bytea PRIMARY KEY,"
    " publisher text NOT NULL REFERENCES publishers (name) ON DELETE CASCADE,"
    " created_ms bigint NOT NULL, last_seen_ms bigint NOT NULL)",
    "CREATE TABLE console_tokens (token_hash bytea PRIMARY KEY, created_ms bigint NOT NULL)",
    "CREATE TABLE login_attempts (key bytea PRIMARY KEY, failures integer NOT NULL,"
    " last_attempt_ms bigint NOT NULL)",
    "CREATE TABLE known_logins (pair bytea PRIMARY KEY, at_ms bigint NOT NULL)",
};

qint64 msecs(const QDateTime& time) { return time.toMSecsSinceEpoch(); }
qint64 msecs(SharedLoginBook::Instant instant) { return instant.time_since_epoch().count(); }
// Login-limit keys and address pairs go in as bytea, so their bytes are stored unchanged whatever
// their encoding.
Param key(const std::string& text) { return Param::bytes(QByteArray::fromStdString(text)); }

// Reads one column of every row as text; a result with no rows gives an empty list.
QStringList column(const PGresult* result, int index = 0)
{
    QStringList values;
    for (int row = 0; row < PQntuples(result); ++row)
        values.append(Conn::text(result, row, index));
    return values;
}

// Columns 0 to 8 must run from traded_at to market, in the order that both trade queries select
// them.
TradeRecord tradeAt(const PGresult* result, int row)
{
    return {Conn::text(result, row, 0), Conn::text(result, row, 1), Conn::text(result, row, 2),
            Conn::text(result, row, 3), Conn::text(result, row, 4), Conn::text(result, row, 5),
            Conn::text(result, row, 6), Conn::text(result, row, 7), Conn::text(result, row, 8)};
}

// NOTIFY in PostgreSQL is delivered at commit, so other instances hear of a change only once the
// caller's transaction has committed.
void notify(Conn& connection, const char* what)
{
    connection.run("SELECT pg_notify($1, $2)", {Param::text(QString::fromLatin1(kChangeChannel)),
                                                Param::text(QString::fromLatin1(what))});
}

void insertTrade(Conn& connection, const TradeRecord& trade, const QString& publisher)
{
    connection.run(
        "INSERT INTO trades (traded_at, code, name, operation, quantity, held, price, amount, market,"
        " publisher) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
        {Param::text(trade.time), Param::text(trade.code), Param::text(trade.name),
         Param::text(trade.operation), Param::text(trade.quantity), Param::text(trade.held),
         Param::text(trade.price), Param::text(trade.amount), Param::text(trade.market),
         Param::text(publisher)});
}

// Whether the database holds nothing of a site: no publisher, trade, alert or text.
bool holdsNothing(Conn& connection)
{
    // LIMIT 1 covers the whole UNION ALL, so at most one row comes back, and zero rows means all
    // four tables are empty.
    return PQntuples(connection
                         .run("SELECT 1 FROM publishers UNION ALL SELECT 1 FROM trades UNION ALL"
                              " SELECT 1 FROM alert_days UNION ALL SELECT 1 FROM texts LIMIT 1")
                         .get()) == 0;
}

} // namespace

PostgresStorage::PostgresStorage(const std::string& uri, StorageHealthLog log, PgTimeouts timeouts,
                                 std::size_t connections)
    : pool_(uri, timeouts, connections, std::move(log))
{
    // If either step throws, the constructor throws, so no storage object exists with an unchecked
    // schema.
    createOrCheckSchema();
    measureClock();
}

// The listener's callback calls measureClock on this object, so the listener thread is stopped
// here, before any member goes away.
PostgresStorage::~PostgresStorage() { stopWatching(); }

void PostgresStorage::createOrCheckSchema()
{
    pool_.transaction([this](Conn& c) {
        // The advisory lock is held until COMMIT or ROLLBACK. A second instance starting at the
        // same moment waits here, then finds schema_version already set and skips the creation.
        c.execute(kSchemaLock);
        c.execute("CREATE TABLE IF NOT EXISTS site_meta (key text PRIMARY KEY, value text NOT NULL)");
        const PgResult found = c.run("SELECT value FROM site_meta WHERE key = 'schema_version'");
        // No version row means a new database: every table is created and the version is recorded.
        // A stored version at or below this code's version is accepted as it stands.
        if (PQntuples(found.get()) == 0) {
            for (const char* sql : kTables)
                c.execute(sql);
            c.run("INSERT INTO site_meta (key, value) VALUES ('schema_version', $1)",
                  {Param::number(kPostgresSchemaVersion)});
            return;
        }
        const qint64 version = Conn::number(found.get(), 0, 0);
        // Only a layout newer than the one this code knows is refused; the transaction rolls back
        // and the constructor throws.
        if (version > kPostgresSchemaVersion)
            throw std::runtime_error(description().toStdString() +
                                     " was made by a newer kestrava-site (layout " + std::to_string(version) +
                                     "); this one reads up to layout " +
                                     std::to_string(kPostgresSchemaVersion));
    });
}

QString PostgresStorage::description() const
{
    // The password is masked because the description goes into messages and errors.
    return QStringLiteral("PostgreSQL database ") + QString::fromStdString(maskedUri(pool_.uri()));
}

void PostgresStorage::measureClock()
{
    pool_.use([this](Conn& c) {
        // The server's time is taken to fall midway between the two local reads. Example: before
        // 1000, after 1040 and server 1520 give an offset of 1520 - 1020 = 500, meaning the server
        // is 500 ms ahead.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const PgResult now = c.run("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint");
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        clockOffsetMs_ = Conn::number(now.get(), 0, 0) - (before + after) / 2;
    });
}

std::chrono::milliseconds PostgresStorage::clockOffset()
{
    // measureClock also runs on the listener's thread, which is why the offset is atomic.
    return std::chrono::milliseconds(clockOffsetMs_.load());
}

bool PostgresStorage::savePublisher(const QString& name, const PasswordHash& password)
{
    bool added = false;
    pool_.use([&](Conn& c) {
        // xmax is 0 in a row the statement inserted, and set in one it updated.
        const PgResult result = c.run(
            "INSERT INTO publishers (name, salt, hash, iterations) VALUES ($1, $2, $3, $4)"
            " ON CONFLICT (name) DO UPDATE SET salt = $2, hash = $3, iterations = $4 RETURNING xmax = 0",
            {Param::text(name), Param::bytes(password.salt), Param::bytes(password.hash),
             Param::number(password.iterations)});
        // A boolean comes back in text form, where true is "t". So true means a new publisher was
        // inserted, and false means an existing publisher's password was replaced.
        added = Conn::text(result.get(), 0, 0) == QLatin1StringView("t");
    });
    return added;
}

std::optional<PasswordHash> PostgresStorage::publisher(const QString& name)
{
    std::optional<PasswordHash> found;
    pool_.use([&](Conn& c) {
        const PgResult result =
            c.run("SELECT salt, hash, iterations FROM publishers WHERE name = $1", {Param::text(name)});
        // An unknown name leaves found empty.
        if (PQntuples(result.get()) > 0)
            found = PasswordHash{Conn::bytes(result.get(), 0, 0), Conn::bytes(result.get(), 0, 1),
                                 static_cast<int>(Conn::number(result.get(), 0, 2))};
    });
    return found;
}

QStringList PostgresStorage::publisherNames()
{
    QStringList names;
    pool_.use([&](Conn& c) {
        // COLLATE "C" orders by byte value, so the order does not depend on the database's locale.
        names = column(c.run("SELECT name FROM publishers ORDER BY name COLLATE \"C\"").get());
    });
    return names;
}

bool PostgresStorage::removePublisher(const QString& name)
{
    bool removed = false;
    pool_.use([&](Conn& c) {
        // PQcmdTuples gives the count of deleted rows as a string, and anything but "0" means the
        // publisher existed. The publisher's console sessions go with it through ON DELETE
        // CASCADE.
        removed = PQcmdTuples(c.run("DELETE FROM publishers WHERE name = $1", {Param::text(name)}).get()) !=
                  std::string_view("0");
    });
    return removed;
}

bool PostgresStorage::isDemo()
{
    bool demo = false;
    pool_.use(
        [&](Conn& c) { demo = PQntuples(c.run("SELECT 1 FROM site_meta WHERE key = 'demo'").get()) > 0; });
    return demo;
}

void PostgresStorage::markDemo()
{
    pool_.use([](Conn& c) {
        // ON CONFLICT DO NOTHING lets a second call leave the single row as it is.
        c.run("INSERT INTO site_meta (key, value) VALUES ('demo', 'yes') ON CONFLICT (key) DO NOTHING");
    });
}

int PostgresStorage::addTrade(const TradeRecord& trade, const QString& publisher, const QString& day,
                              const QString& alertLine)
{
    int number = 0;
    pool_.transaction([&](Conn& c) {
        // The upsert creates a day's counter at 1, or adds one to an existing counter, and keeps
        // that row locked until commit. Example: for a day at count 4, this publish gets 5, and a
        // concurrent publish for the same day waits on the row and then gets 6.
        const PgResult counted = c.run("INSERT INTO alert_days (day, count) VALUES ($1, 1) ON CONFLICT (day)"
                                       " DO UPDATE SET count = alert_days.count + 1 RETURNING count",
                                       {Param::text(day)});
        number = static_cast<int>(Conn::number(counted.get(), 0, 0));
        insertTrade(c, trade, publisher);
        c.run("INSERT INTO alerts (day, number, line) VALUES ($1, $2, $3)",
              {Param::text(day), Param::number(number), Param::text(alertLine)});
        // If any step throws, the transaction rolls back, so the counter, the trade, the alert and
        // the notice are stored together or not at all.
        notify(c, "alerts");
    });
    return number;
}

QStringList PostgresStorage::alertsAfter(const QString& day, int count)
{
    QStringList lines;
    pool_.use([&](Conn& c) {
        // count is the number of alerts already seen. A negative count is read as 0, which gives
        // every alert of the day.
        lines = column(c.run("SELECT line FROM alerts WHERE day = $1 AND number > $2 ORDER BY number",
                             {Param::text(day), Param::number(std::max(count, 0))})
                           .get());
    });
    return lines;
}

QStringList PostgresStorage::tradeLinesSince(const QString& fromTime)
{
    QStringList lines;
    pool_.use([&](Conn& c) {
        // traded_at is text, so >= compares strings; rows with the same time keep their insertion
        // order through id.
        const PgResult result =
            c.run("SELECT traded_at, code, name, operation, quantity, held, price, amount,"
                  " market FROM trades WHERE traded_at >= $1 ORDER BY traded_at, id",
                  {Param::text(fromTime)});
        for (int row = 0; row < PQntuples(result.get()); ++row)
            lines.append(tradeAt(result.get(), row).recordLine());
    });
    return lines;
}

// sql must return at least one row whose first column is a number, as count(*) does.
qint64 PostgresStorage::count(const char* sql)
{
    qint64 n = 0;
    pool_.use([&](Conn& c) { n = Conn::number(c.run(sql).get(), 0, 0); });
    return n;
}

qint64 PostgresStorage::tradeCount() { return count("SELECT count(*) FROM trades"); }

qint64 PostgresStorage::alertCount() { return count("SELECT count(*) FROM alerts"); }

QStringList PostgresStorage::alertDays()
{
    QStringList days;
    pool_.use([&](Conn& c) { days = column(c.run("SELECT day FROM alert_days ORDER BY day").get()); });
    return days;
}

void PostgresStorage::forEachTrade(const std::function<void(const TradeRecord&, const QString&)>& visit)
{
    pool_.use([&](Conn& c) {
        // Ordered by id, which is the order of insertion, so a copy made through importFrom keeps
        // the trades in that order.
        const PgResult result =
            c.run("SELECT traded_at, code, name, operation, quantity, held, price, amount,"
                  " market, publisher FROM trades ORDER BY id");
        for (int row = 0; row < PQntuples(result.get()); ++row)
            visit(tradeAt(result.get(), row), Conn::text(result.get(), row, 9));
    });
}

std::optional<QString> PostgresStorage::text(const QString& name)
{
    std::optional<QString> body;
    pool_.use([&](Conn& c) {
        const PgResult result = c.run("SELECT body FROM texts WHERE name = $1", {Param::text(name)});
        if (PQntuples(result.get()) > 0)
            body = Conn::text(result.get(), 0, 0);
    });
    return body;
}

void PostgresStorage::setText(const QString& name, const QString& body)
{
    // The upsert and the notice share one transaction, so the notice goes out only if the text was
    // stored.
    pool_.transaction([&](Conn& c) {
        c.run("INSERT INTO texts (name, body) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET body = $2",
              {Param::text(name), Param::text(body)});
        notify(c, "texts");
    });
}

void PostgresStorage::saveSession(const QByteArray& idHash, const ConsoleSession& session)
{
    pool_.use([&](Conn& c) {
        // A plain INSERT: a repeated id hash breaks the primary key and a publisher missing from
        // publishers breaks the foreign key, and either one makes run throw.
        c.run("INSERT INTO console_sessions (id_hash, publisher, created_ms, last_seen_ms) VALUES ($1, $2, "
              "$3, $4)",
              {Param::bytes(idHash), Param::text(session.publisher), Param::number(msecs(session.created)),
               Param::number(msecs(session.lastSeen))});
    });
}

std::optional<ConsoleSession> PostgresStorage::touchSession(const QByteArray& idHash, const QDateTime& now,
                                                            const QDateTime& idleSince,
                                                            const QDateTime& madeSince)
{
    std::optional<ConsoleSession> session;
    pool_.use([&](Conn& c) {
        // One statement both checks and refreshes. A session idle since before idleSince, or made
        // before madeSince, matches no row and counts as absent. A live session gets last_seen_ms
        // = now and comes back with that new value.
        const PgResult result = c.run("UPDATE console_sessions SET last_seen_ms = $2 WHERE id_hash = $1"
                                      " AND last_seen_ms >= $3 AND created_ms >= $4"
                                      " RETURNING publisher, created_ms, last_seen_ms",
                                      {Param::bytes(idHash), Param::number(msecs(now)),
                                       Param::number(msecs(idleSince)), Param::number(msecs(madeSince))});
        if (PQntuples(result.get()) > 0)
            session = ConsoleSession{Conn::text(result.get(), 0, 0),
                                     QDateTime::fromMSecsSinceEpoch(Conn::number(result.get(), 0, 1)),
                                     QDateTime::fromMSecsSinceEpoch(Conn::number(result.get(), 0, 2))};
    });
    return session;
}

void PostgresStorage::endSession(const QByteArray& idHash)
{
    pool_.use(
        [&](Conn& c) { c.run("DELETE FROM console_sessions WHERE id_hash = $1", {Param::bytes(idHash)}); });
}

void PostgresStorage::endSessionsOf(const QString& publisher, const QByteArray& keepHash)
{
    pool_.use([&](Conn& c) {
        // The session whose hash is keepHash is spared; every other session of the publisher is
        // deleted.
        c.run("DELETE FROM console_sessions WHERE publisher = $1 AND id_hash <> $2",
              {Param::text(publisher), Param::bytes(keepHash)});
    });
}

void PostgresStorage::forgetStaleConsoleState(const QDateTime& idleSince, const QDateTime& madeSince)
{
    pool_.use([&](Conn& c) {
        // Uses the same bounds as touchSession, so the rows removed are exactly the ones
        // touchSession would refuse.
        c.run("DELETE FROM console_sessions WHERE last_seen_ms < $1 OR created_ms < $2",
              {Param::number(msecs(idleSince)), Param::number(msecs(madeSince))});
        c.run("DELETE FROM console_tokens WHERE created_ms < $1", {Param::number(msecs(madeSince))});
    });
}

void PostgresStorage::addFormToken(const QByteArray& tokenHash, const QDateTime& created)
{
    pool_.use([&](Conn& c) {
        c.run("INSERT INTO console_tokens (token_hash, created_ms) VALUES ($1, $2)",
              {Param::bytes(tokenHash), Param::number(msecs(created))});
    });
}

bool PostgresStorage::useFormToken(const QByteArray& tokenHash)
{
    bool used = false;
    pool_.use([&](Conn& c) {
        // Of two instances deleting the same row at once, one deletes it and the other finds it gone.
        used = PQntuples(c.run("DELETE FROM console_tokens WHERE token_hash = $1 RETURNING 1",
                               {Param::bytes(tokenHash)})
                             .get()) > 0;
    });
    return used;
}

AttemptLimiter::Admission PostgresStorage::admit(const std::vector<std::string>& keys, Instant now,
                                                 const AttemptLimits& limits)
{
    // Starts as admitted with next = now. Each key that may not try clears admitted and moves next
    // to its last attempt plus spacing, so the latest of those times wins.
    AttemptLimiter::Admission admission{true, now};
    pool_.transaction([&](Conn& c) {
        std::vector<const std::string*> tracked;
        for (const std::string& k : keys) {
            // FOR UPDATE locks each existing key row until the transaction ends, so concurrent
            // admits for the same key run one after another, and each sees the last_attempt_ms the
            // other one wrote.
            const PgResult row = c.run("SELECT failures, last_attempt_ms FROM login_attempts WHERE key = $1"
                                       " FOR UPDATE",
                                       {key(k)});
            // A key without a row has no failures and does not limit the attempt. It is not
            // tracked, so no row is made for it here.
            if (PQntuples(row.get()) == 0)
                continue;
            tracked.push_back(&k);
            const Instant last{std::chrono::milliseconds(Conn::number(row.get(), 0, 1))};
            if (!AttemptLimiter::mayTry(static_cast<int>(Conn::number(row.get(), 0, 0)), last, now, limits)) {
                admission.admitted = false;
                admission.next = std::max(admission.next, last + limits.spacing);
            }
        }
        // A refused attempt leaves every row unchanged; only an admitted attempt stamps now on its
        // tracked keys.
        if (!admission)
            return;
        for (const std::string* k : tracked)
            c.run("UPDATE login_attempts SET last_attempt_ms = $2 WHERE key = $1",
                  {key(*k), Param::number(msecs(now))});
    });
    return admission;
}

void PostgresStorage::failed(const std::vector<std::string>& keys, Instant now)
{
    pool_.transaction([&](Conn& c) {
        // Each key gets one more failure and now as its last attempt; a key without a row starts
        // at 1 failure.
        for (const std::string& k : keys)
            c.run("INSERT INTO login_attempts (key, failures, last_attempt_ms) VALUES ($1, 1, $2)"
                  " ON CONFLICT (key) DO UPDATE SET failures = login_attempts.failures + 1, last_attempt_ms "
                  "= $2",
                  {key(k), Param::number(msecs(now))});
    });
}

void PostgresStorage::succeeded(const std::vector<std::string>& keys)
{
    pool_.transaction([&](Conn& c) {
        // A success clears the records of all its keys in one transaction.
        for (const std::string& k : keys)
            c.run("DELETE FROM login_attempts WHERE key = $1", {key(k)});
    });
}

bool PostgresStorage::known(const std::string& pair, Instant now, const KnownAddressLimits& limits)
{
    bool found = false;
    pool_.use([&](Conn& c) {
        // A pair counts as known only if it was seen strictly later than now minus
        // limits.remembered; a row exactly at that bound is not known, though forgetOld keeps it.
        found = PQntuples(c.run("SELECT 1 FROM known_logins WHERE pair = $1 AND at_ms > $2",
                                {key(pair), Param::number(msecs(now) - limits.remembered.count())})
                              .get()) > 0;
    });
    return found;
}

void PostgresStorage::remember(const std::string& pair, Instant now)
{
    pool_.use([&](Conn& c) {
        // The upsert refreshes the time of a pair seen again.
        c.run("INSERT INTO known_logins (pair, at_ms) VALUES ($1, $2) ON CONFLICT (pair) DO UPDATE SET at_ms "
              "= $2",
              {key(pair), Param::number(msecs(now))});
    });
}

void PostgresStorage::forgetOld(Instant now, const AttemptLimits& limits, const KnownAddressLimits& known)
{
    pool_.use([&](Conn& c) {
        // Rows with no attempt within limits.quiet are deleted, and their failure counts go with
        // them.
        c.run("DELETE FROM login_attempts WHERE last_attempt_ms < $1",
              {Param::number(msecs(now) - limits.quiet.count())});
        c.run("DELETE FROM known_logins WHERE at_ms < $1",
              {Param::number(msecs(now) - known.remembered.count())});
    });
}

bool PostgresStorage::empty()
{
    bool nothing = true;
    pool_.use([&](Conn& c) { nothing = holdsNothing(c); });
    return nothing;
}

void PostgresStorage::importFrom(Storage& source)
{
    pool_.transaction([&](Conn& c) {
        // EXCLUSIVE mode lets others only read these tables until commit, so nothing is written
        // between the emptiness check and the import.
        c.execute("LOCK TABLE publishers, trades, alert_days, alerts, texts IN EXCLUSIVE MODE");
        if (!holdsNothing(c))
            throw std::runtime_error(
                "the PostgreSQL database is not empty; a site is imported into an empty one");
        for (const QString& name : source.publisherNames()) {
            const auto hash = source.publisher(name);
            c.run("INSERT INTO publishers (name, salt, hash, iterations) VALUES ($1, $2, $3, $4)",
                  {Param::text(name), Param::bytes(hash->salt), Param::bytes(hash->hash),
                   Param::number(hash->iterations)});
        }
        source.forEachTrade(
            [&](const TradeRecord& trade, const QString& publisher) { insertTrade(c, trade, publisher); });
        // Each day's alerts are numbered again from 1, in the order alertsAfter(day, 0) returns
        // them, and the day's count is set to the last number so that addTrade continues from it.
        // Example: three lines give numbers 1, 2 and 3 with count 3, so the next publish that day
        // gets 4.
        for (const QString& day : source.alertDays()) {
            const QStringList lines = source.alertsAfter(day, 0);
            int number = 0;
            for (const QString& line : lines)
                c.run("INSERT INTO alerts (day, number, line) VALUES ($1, $2, $3)",
                      {Param::text(day), Param::number(++number), Param::text(line)});
            c.run("INSERT INTO alert_days (day, count) VALUES ($1, $2)",
                  {Param::text(day), Param::number(number)});
        }
        // Only the texts named by servedTextNames are copied, and a name the source lacks is
        // skipped.
        for (const QString& name : servedTextNames()) {
            if (const auto body = source.text(name))
                c.run("INSERT INTO texts (name, body) VALUES ($1, $2)",
                      {Param::text(name), Param::text(*body)});
        }
        if (source.isDemo())
            c.run("INSERT INTO site_meta (key, value) VALUES ('demo', 'yes')");
        // Sent inside the transaction, so listeners hear of the import only after all of it has
        // committed.
        notify(c, "alerts");
    });
}

void PostgresStorage::watchChanges(std::function<void(StoredChange)> changed)
{
    // Any earlier listener is stopped first, so each storage runs at most one listener thread.
    stopWatching();
    listener_ =
        std::make_unique<PostgresListener>(pool_, [this, changed = std::move(changed)](StoredChange change) {
            // On the periodic check and after a reconnection: the database's clock is read again too,
            // to follow a clock that was adjusted.
            if (change == StoredChange::Everything) {
                try {
                    measureClock();
                } catch (const std::exception&) {
                    // Unreachable: the pool has logged it, and the last offset stays.
                }
            }
            // The change is passed on whether or not the clock could be read.
            changed(change);
        });
}

void PostgresStorage::stopWatching() { listener_.reset(); }

} // namespace site
