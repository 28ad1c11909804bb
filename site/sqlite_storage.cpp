/*
 * Stores the site's publishers, trades, alerts, texts, console sessions and form tokens in one
 * SQLite connection. The constructor opens or creates the file and turns on WAL and foreign keys.
 * createOrUpgrade then brings the tables to kSqliteSchemaVersion, which is recorded in
 * user_version. Each method that reads or writes after construction takes mutex_ and runs its
 * statements through Query, which throws std::runtime_error on any SQLite failure. execute,
 * inTransaction and schemaVersion take no lock, so they run with mutex_ held or from the
 * constructor. backUpTo copies the open database to a new file in locked steps.
 */
#include "site/sqlite_storage.h"

#include "site/owner_only.h"

#include <QFile>

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace site {
namespace {

// How long a statement waits for another connection's lock on the database.
constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(5);

// Uses the connection's own message when there is a connection; a null handle from a failed open
// is reported as running out of memory.
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string(what) + ": " +
                             (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

struct StatementDeleter final {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

struct BackupDeleter final {
    void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

// One prepared statement: bind its parameters (from 1), then step through its rows.
class Query final {
public:
    // The statement is kept only once it has prepared; a failure throws with the connection's
    // message and leaves nothing to finalize.
    Query(sqlite3* db, const char* sql)
        : db_(db)
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
            fail(db, "database statement");
        statement_.reset(raw);
    }

    Query& bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which it must, because `utf8` is destroyed
        // when bind returns.
        check(sqlite3_bind_text(statement_.get(), index, utf8.constData(), static_cast<int>(utf8.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Query& bind(int index, const QByteArray& bytes)
    {
        check(sqlite3_bind_blob(statement_.get(), index, bytes.constData(), static_cast<int>(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Query& bind(int index, qint64 number)
    {
        check(sqlite3_bind_int64(statement_.get(), index, number));
        return *this;
    }

    // Steps to the next row: false when there is none.
    bool next()
    {
        // Any status other than a row or the end, such as SQLITE_BUSY once the busy timeout has
        // run out, throws.
        const int status = sqlite3_step(statement_.get());
        if (status == SQLITE_ROW)
            return true;
        if (status != SQLITE_DONE)
            fail(db_, "database");
        return false;
    }
    // Runs a statement that returns no rows; the rows it changed.
    int run()
    {
        // A row from a statement that returns rows is ignored; sqlite3_changes counts the rows
        // changed by the most recent INSERT, UPDATE or DELETE on the connection.
        next();
        return sqlite3_changes(db_);
    }

    // The first column of every row left, as text.
    QStringList firstColumn()
    {
        QStringList values;
        while (next())
            values.append(text(0));
        return values;
    }

    QString text(int column) const
    {
        // The text is fetched before its byte count, the order SQLite asks for, so the count
        // matches the converted text. A NULL column gives a null pointer and a length of 0, and so
        // an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
        return QString::fromUtf8(text, sqlite3_column_bytes(statement_.get(), column));
    }
    QByteArray blob(int column) const
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
        return QByteArray(bytes, sqlite3_column_bytes(statement_.get(), column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

private:
    void check(int status)
    {
        if (status != SQLITE_OK)
            fail(db_, "database bind");
    }

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement_;
};

// Milliseconds since the epoch, the form in which console_sessions and console_tokens store their
// times.
qint64 msecs(const QDateTime& time) { return time.toMSecsSinceEpoch(); }

// The tables of the site's first layout, as it made them.
const char* const kFirstLayout[] = {
    "CREATE TABLE IF NOT EXISTS publishers ("
    " name TEXT PRIMARY KEY NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS trades ("
    " id INTEGER PRIMARY KEY, traded_at TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL,"
    " operation TEXT NOT NULL, quantity TEXT NOT NULL, held TEXT NOT NULL, price TEXT NOT NULL,"
    " amount TEXT NOT NULL, market TEXT NOT NULL, publisher TEXT NOT NULL,"
    " published_at TEXT NOT NULL DEFAULT (datetime('now')))",
    "CREATE INDEX IF NOT EXISTS trades_by_time ON trades (traded_at, id)",
    // An alert's number in its day is its place in id order.
    "CREATE TABLE IF NOT EXISTS alerts (id INTEGER PRIMARY KEY, day TEXT NOT NULL, line TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS alerts_by_day ON alerts (day, id)",
};

// What the second layout adds: the texts, and the console's sessions and form tokens.
const char* const kSecondLayout[] = {
    "CREATE TABLE IF NOT EXISTS texts (name TEXT PRIMARY KEY NOT NULL, body TEXT NOT NULL)",
    ("CREATE TABLE IF NOT EXISTS console_sessions (id_hash BLOB PRIMARY KEY NOT NULL,"
     " publisher TEXT NOT NULL REFERENCES publishers (name) ON DELETE CASCADE,"
     " created_ms INTEGER NOT NULL, last_seen_ms INTEGER NOT NULL)"),
    ("CREATE TABLE IF NOT EXISTS console_tokens"
     " (token_hash BLOB PRIMARY KEY NOT NULL, created_ms INTEGER NOT NULL)"),
};

} // namespace

// Closes the connection; sqlite3_close accepts the null handle left by a failed open.
void SqliteDeleter::operator()(sqlite3* db) const noexcept { sqlite3_close(db); }

SqliteStorage::SqliteStorage(const QString& path)
    : path_(path.isEmpty() ? QStringLiteral(":memory:") : path)
{
    sqlite3* raw = nullptr;
    const int status =
        sqlite3_open_v2(QFile::encodeName(path_).constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The handle is owned before the status is checked, so a failed open is still closed when fail
    // throws.
    db_.reset(raw);
    const std::string named = path_.toStdString();
    if (status != SQLITE_OK)
        fail(raw, ("cannot open the database " + named).c_str());
    sqlite3_busy_timeout(db_.get(), static_cast<int>(kBusyTimeout.count()));
    // The first statement that reads the file: one that is no database fails here, named.
    if (sqlite3_exec(db_.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db_.get(), named.c_str());
    // Has to be set on every connection for the ON DELETE CASCADE from console_sessions to
    // publishers to take effect.
    execute("PRAGMA foreign_keys=ON");
    // Runs without mutex_, since no other thread can reach the object yet.
    createOrUpgrade();
}

void SqliteStorage::createOrUpgrade()
{
    // A new file reads 0 here. A file from a later layout is refused rather than written in a form
    // this code does not know.
    const int version = schemaVersion();
    if (version > kSqliteSchemaVersion)
        throw std::runtime_error(path_.toStdString() + " was made by a newer kestrava-site (layout " +
                                 std::to_string(version) + "); this one reads up to layout " +
                                 std::to_string(kSqliteSchemaVersion));
    if (version == kSqliteSchemaVersion)
        return;
    // Every CREATE is IF NOT EXISTS, so the same path makes a new file and brings a first-layout
    // file up to date, adding only the second layout's tables. A failure rolls back and leaves
    // user_version as it was, so the next open tries again.
    inTransaction([this] {
        for (const char* sql : kFirstLayout)
            execute(sql);
        for (const char* sql : kSecondLayout)
            execute(sql);
        // A pragma takes no bound parameter; the number is written into the statement.
        execute(("PRAGMA user_version = " + std::to_string(kSqliteSchemaVersion)).c_str());
    });
}

void SqliteStorage::inTransaction(const std::function<void()>& work)
{
    // IMMEDIATE takes the write lock at BEGIN, so the transaction waits for other writers there,
    // within the busy timeout, rather than at its first write.
    execute("BEGIN IMMEDIATE");
    try {
        work();
        execute("COMMIT");
    } catch (...) {
        // The rollback's own result is ignored, so the exception that propagates is the original
        // one.
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

qint64 SqliteStorage::count(const char* sql)
{
    const std::lock_guard lock(mutex_);
    Query query(db_.get(), sql);
    // An aggregate such as COUNT(*) always returns one row, so one step is enough.
    query.next();
    return query.integer(0);
}

void SqliteStorage::execute(const char* sql)
{
    char* message = nullptr;
    // sqlite3_exec allocates the message; it is freed before the exception is thrown.
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "unknown failure";
        sqlite3_free(message);
        throw std::runtime_error("database: " + text);
    }
}

QString SqliteStorage::description() const { return QStringLiteral("SQLite database ") + path_; }

int SqliteStorage::schemaVersion()
{
    // user_version is 0 in a file that has never set it.
    Query query(db_.get(), "PRAGMA user_version");
    query.next();
    return static_cast<int>(query.integer(0));
}

bool SqliteStorage::savePublisher(const QString& name, const PasswordHash& password)
{
    const std::lock_guard lock(mutex_);
    Query insert(db_.get(), "INSERT INTO publishers (name, salt, hash, iterations) VALUES (?1, ?2, ?3, ?4)"
                            " ON CONFLICT (name) DO NOTHING");
    // Returns true when the name was new and inserted. An existing name falls through to the
    // UPDATE, which replaces its password, and false is returned. Both statements run under one
    // lock but outside a transaction.
    if (insert.bind(1, name)
            .bind(2, password.salt)
            .bind(3, password.hash)
            .bind(4, password.iterations)
            .run() > 0)
        return true;
    Query update(db_.get(), "UPDATE publishers SET salt = ?2, hash = ?3, iterations = ?4 WHERE name = ?1");
    update.bind(1, name).bind(2, password.salt).bind(3, password.hash).bind(4, password.iterations).run();
    return false;
}

std::optional<PasswordHash> SqliteStorage::publisher(const QString& name)
{
    const std::lock_guard lock(mutex_);
    Query query(db_.get(), "SELECT salt, hash, iterations FROM publishers WHERE name = ?1");
    if (!query.bind(1, name).next())
        return std::nullopt;
    // The iteration count is read as a 64-bit value and narrowed to int.
    return PasswordHash{query.blob(0), query.blob(1), static_cast<int>(query.integer(2))};
}

QStringList SqliteStorage::publisherNames()
{
    const std::lock_guard lock(mutex_);
    return Query(db_.get(), "SELECT name FROM publishers ORDER BY name").firstColumn();
}

bool SqliteStorage::removePublisher(const QString& name)
{
    const std::lock_guard lock(mutex_);
    // Their sessions go with them (ON DELETE CASCADE).
    return Query(db_.get(), "DELETE FROM publishers WHERE name = ?1").bind(1, name).run() > 0;
}

bool SqliteStorage::isDemo()
{
    const std::lock_guard lock(mutex_);
    Query query(db_.get(), "PRAGMA application_id");
    query.next();
    // Any other application_id, including the 0 of a file that has never set one, means not a
    // demo.
    return query.integer(0) == kDemoApplicationId;
}

void SqliteStorage::markDemo()
{
    const std::lock_guard lock(mutex_);
    execute(("PRAGMA application_id = " + std::to_string(kDemoApplicationId)).c_str());
}

int SqliteStorage::addTrade(const TradeRecord& trade, const QString& publisher, const QString& day,
                            const QString& alertLine)
{
    const std::lock_guard lock(mutex_);
    int number = 0;
    // The trade, its alert and the count commit together, so the number belongs to the alert just
    // added. Example: with two alerts already on the day, the count gives 3, and this alert is
    // number 3.
    inTransaction([&] {
        Query insertTrade(
            db_.get(), "INSERT INTO trades (traded_at, code, name, operation, quantity, held, price, amount,"
                       " market, publisher) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        // Bound in column order as ?1 to ?10, with the publisher tenth.
        const QString fields[] = {trade.time, trade.code,  trade.name,   trade.operation, trade.quantity,
                                  trade.held, trade.price, trade.amount, trade.market,    publisher};
        int index = 1;
        for (const QString& field : fields)
            insertTrade.bind(index++, field);
        insertTrade.run();
        Query(db_.get(), "INSERT INTO alerts (day, line) VALUES (?1, ?2)")
            .bind(1, day)
            .bind(2, alertLine)
            .run();
        Query count(db_.get(), "SELECT COUNT(*) FROM alerts WHERE day = ?1");
        count.bind(1, day).next();
        number = static_cast<int>(count.integer(0));
    });
    return number;
}

QStringList SqliteStorage::alertsAfter(const QString& day, int count)
{
    const std::lock_guard lock(mutex_);
    Query query(db_.get(), "SELECT line FROM alerts WHERE day = ?1 ORDER BY id LIMIT -1 OFFSET ?2");
    // LIMIT -1 means no limit, and OFFSET skips the first `count` alerts of the day in id order.
    // So a count of 2 on a day with 5 alerts returns the third to the fifth, and a negative count
    // is treated as 0.
    return query.bind(1, day).bind(2, std::max(count, 0)).firstColumn();
}

QStringList SqliteStorage::tradeLinesSince(const QString& fromTime)
{
    const std::lock_guard lock(mutex_);
    Query query(db_.get(), "SELECT traded_at, code, name, operation, quantity, held, price, amount, market"
                           " FROM trades WHERE traded_at >= ?1 ORDER BY traded_at, id");
    query.bind(1, fromTime);
    QStringList lines;
    while (query.next()) {
        const TradeRecord trade{query.text(0), query.text(1), query.text(2), query.text(3), query.text(4),
                                query.text(5), query.text(6), query.text(7), query.text(8)};
        lines.append(trade.recordLine());
    }
    return lines;
}

qint64 SqliteStorage::tradeCount() { return count("SELECT COUNT(*) FROM trades"); }

qint64 SqliteStorage::alertCount() { return count("SELECT COUNT(*) FROM alerts"); }

QStringList SqliteStorage::alertDays()
{
    const std::lock_guard lock(mutex_);
    return Query(db_.get(), "SELECT DISTINCT day FROM alerts ORDER BY day").firstColumn();
}

void SqliteStorage::forEachTrade(const std::function<void(const TradeRecord&, const QString&)>& visit)
{
    const std::lock_guard lock(mutex_);
    // Goes in id order, the order of insertion, with each record's publisher passed beside it;
    // visit runs while mutex_ is held.
    Query query(db_.get(), "SELECT traded_at, code, name, operation, quantity, held, price, amount, market,"
                           " publisher FROM trades ORDER BY id");
    while (query.next()) {
        visit({query.text(0), query.text(1), query.text(2), query.text(3), query.text(4), query.text(5),
               query.text(6), query.text(7), query.text(8)},
              query.text(9));
    }
}

std::optional<QString> SqliteStorage::text(const QString& name)
{
    const std::lock_guard lock(mutex_);
    Query query(db_.get(), "SELECT body FROM texts WHERE name = ?1");
    if (!query.bind(1, name).next())
        return std::nullopt;
    return query.text(0);
}

void SqliteStorage::setText(const QString& name, const QString& body)
{
    const std::lock_guard lock(mutex_);
    // Inserts a new name, or replaces the body of an existing one, in one statement.
    Query(db_.get(),
          "INSERT INTO texts (name, body) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET body = ?2")
        .bind(1, name)
        .bind(2, body)
        .run();
}

void SqliteStorage::saveSession(const QByteArray& idHash, const ConsoleSession& session)
{
    const std::lock_guard lock(mutex_);
    Query(db_.get(), "INSERT INTO console_sessions (id_hash, publisher, created_ms, last_seen_ms)"
                     " VALUES (?1, ?2, ?3, ?4)")
        .bind(1, idHash)
        .bind(2, session.publisher)
        .bind(3, msecs(session.created))
        .bind(4, msecs(session.lastSeen))
        .run();
}

std::optional<ConsoleSession> SqliteStorage::touchSession(const QByteArray& idHash, const QDateTime& now,
                                                          const QDateTime& idleSince,
                                                          const QDateTime& madeSince)
{
    const std::lock_guard lock(mutex_);
    // Only a session that exists, was last seen at or after idleSince and was made at or after
    // madeSince is touched; otherwise the result is empty and nothing changes. The values returned
    // are those after the update, so last_seen is `now`.
    Query query(db_.get(), "UPDATE console_sessions SET last_seen_ms = ?2 WHERE id_hash = ?1"
                           " AND last_seen_ms >= ?3 AND created_ms >= ?4"
                           " RETURNING publisher, created_ms, last_seen_ms");
    if (!query.bind(1, idHash).bind(2, msecs(now)).bind(3, msecs(idleSince)).bind(4, msecs(madeSince)).next())
        return std::nullopt;
    ConsoleSession session{query.text(0), QDateTime::fromMSecsSinceEpoch(query.integer(1)),
                           QDateTime::fromMSecsSinceEpoch(query.integer(2))};
    // Steps the statement to its end before it is finalized; id_hash is the primary key, so no
    // second row comes.
    while (query.next()) {
    }
    return session;
}

void SqliteStorage::endSession(const QByteArray& idHash)
{
    const std::lock_guard lock(mutex_);
    Query(db_.get(), "DELETE FROM console_sessions WHERE id_hash = ?1").bind(1, idHash).run();
}

void SqliteStorage::endSessionsOf(const QString& publisher, const QByteArray& keepHash)
{
    const std::lock_guard lock(mutex_);
    // Ends the publisher's other sessions, while the session whose hash is keepHash stays.
    Query(db_.get(), "DELETE FROM console_sessions WHERE publisher = ?1 AND id_hash <> ?2")
        .bind(1, publisher)
        .bind(2, keepHash)
        .run();
}

void SqliteStorage::forgetStaleConsoleState(const QDateTime& idleSince, const QDateTime& madeSince)
{
    const std::lock_guard lock(mutex_);
    // A session goes when it has been idle too long or is too old; tokens go by age alone.
    Query(db_.get(), "DELETE FROM console_sessions WHERE last_seen_ms < ?1 OR created_ms < ?2")
        .bind(1, msecs(idleSince))
        .bind(2, msecs(madeSince))
        .run();
    Query(db_.get(), "DELETE FROM console_tokens WHERE created_ms < ?1").bind(1, msecs(madeSince)).run();
}

void SqliteStorage::addFormToken(const QByteArray& tokenHash, const QDateTime& created)
{
    const std::lock_guard lock(mutex_);
    Query(db_.get(), "INSERT INTO console_tokens (token_hash, created_ms) VALUES (?1, ?2)")
        .bind(1, tokenHash)
        .bind(2, msecs(created))
        .run();
}

bool SqliteStorage::useFormToken(const QByteArray& tokenHash)
{
    const std::lock_guard lock(mutex_);
    // A token counts once: the DELETE finds it on its first use and nothing after that.
    return Query(db_.get(), "DELETE FROM console_tokens WHERE token_hash = ?1").bind(1, tokenHash).run() > 0;
}

void SqliteStorage::backUpTo(const QString& target)
{
    // Refuses to overwrite a file, since a backup only goes to a new one.
    if (QFile::exists(target))
        throw std::runtime_error(target.toStdString() + " exists; a backup is written to a new file");
    // The copy holds the password hashes, as the database does: the owner's only.
    restrictFileToOwner(target, true);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(target).constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the status is checked, so the connection is closed when the open fails.
    const std::unique_ptr<sqlite3, SqliteDeleter> copy(raw);
    if (opened != SQLITE_OK)
        fail(raw, "cannot create the backup");
    // Copied in steps, so that the site's writers wait at most one step; a write between steps
    // makes the backup start over, and sqlite3_backup_step sees to that.
    const std::unique_ptr<sqlite3_backup, BackupDeleter> backup(
        sqlite3_backup_init(copy.get(), "main", db_.get(), "main"));
    // On failure, init returns null and leaves its error on the destination connection, which is
    // why `copy` is passed to fail.
    if (!backup)
        fail(copy.get(), "cannot start the backup");
    int status = SQLITE_OK;
    do {
        {
            const std::lock_guard lock(mutex_);
            // Copies 256 pages per step, holding mutex_ only for the step, so other methods can
            // run between steps.
            status = sqlite3_backup_step(backup.get(), 256);
        }
        // Waits 20 ms when the source or the destination is busy or locked, then tries the step
        // again; any other status ends the loop.
        if (status == SQLITE_BUSY || status == SQLITE_LOCKED)
            sqlite3_sleep(20);
    } while (status == SQLITE_OK || status == SQLITE_BUSY || status == SQLITE_LOCKED);
    // Only DONE means the whole database was copied; BackupDeleter finishes the backup in every
    // case.
    if (status != SQLITE_DONE)
        fail(copy.get(), "backup");
}

} // namespace site
