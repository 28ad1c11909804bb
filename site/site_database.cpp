/*
 * Keeps the site's publishers, trades and alerts in one SQLite file through a single connection
 * opened in serialised mode, and guards every method with the object's mutex as well. The
 * constructor opens the file and creates any missing table and index. The anonymous helpers then
 * prepare, bind, step and read statements, and each failure becomes a std::runtime_error carrying
 * SQLite's message. Statements are prepared on each call and finalised by their unique_ptr when
 * the call ends, even when it throws. addTrade is the only method that opens a transaction, so a
 * trade and its alert line are written together or not at all.
 */
#include "site/site_database.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace site {
namespace {

// How long a statement waits for another connection's lock on the database.
constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(5);

// Lets unique_ptr finalise a prepared statement on every path out of a method, including a throw
// from a bind or a step.
struct StatementDeleter final {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Builds the exception text from the connection's last error. A null handle, which sqlite3_open_v2
// leaves when it cannot allocate one, gets a fixed text instead.
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string(what) + ": " +
                             (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    // The length -1 makes SQLite read the SQL up to its terminating NUL.
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        fail(db, "database statement");
    return Statement(raw);
}

void bindText(sqlite3* db, sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which it must, because this QByteArray is
    // destroyed when the function returns while the statement lives on.
    if (sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db, "database bind");
}

void bindBlob(sqlite3* db, sqlite3_stmt* statement, int index, const QByteArray& bytes)
{
    if (sqlite3_bind_blob(statement, index, bytes.constData(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db, "database bind");
}

// Steps a statement that returns no rows.
void run(sqlite3* db, sqlite3_stmt* statement)
{
    // Any other result, including SQLITE_ROW from a statement that yields rows, is treated as a
    // failure.
    if (sqlite3_step(statement) != SQLITE_DONE)
        fail(db, "database write");
}

QString columnText(sqlite3_stmt* statement, int column)
{
    // sqlite3_column_text is called before sqlite3_column_bytes so that the byte count is that of
    // the UTF-8 text just produced.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

QByteArray columnBlob(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return QByteArray(bytes, sqlite3_column_bytes(statement, column));
}

} // namespace

QString TradeRecord::recordLine() const
{
    // Joins the fields in the same order as the trades columns, so tradeLinesSince rebuilds
    // exactly the line a record in memory gives.
    return QStringList{time, code, name, operation, quantity, held, price, amount, market}.join(u'|');
}

void DatabaseDeleter::operator()(sqlite3* db) const noexcept { sqlite3_close(db); }

SiteDatabase::SiteDatabase(const QString& path)
{
    sqlite3* raw = nullptr;
    const int status =
        sqlite3_open_v2(path.toUtf8().constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The handle is taken even when opening failed, since SQLite may still return one that must be
    // closed. db_ is already constructed, so the throw below closes it as it leaves the
    // constructor.
    db_.reset(raw);
    if (status != SQLITE_OK)
        fail(raw, "cannot open the database");
    // A statement that meets another connection's lock retries for up to kBusyTimeout, 5000 ms,
    // before failing as busy.
    sqlite3_busy_timeout(db_.get(), static_cast<int>(kBusyTimeout.count()));
    // Write-ahead logging lets readers keep reading while a writer holds the database.
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA foreign_keys=ON");
    execute("CREATE TABLE IF NOT EXISTS publishers ("
            " name TEXT PRIMARY KEY NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT "
            "NULL)");
    // published_at is filled by SQLite with datetime('now'), which is UTC, while traded_at holds
    // the trade's own time text.
    execute("CREATE TABLE IF NOT EXISTS trades ("
            " id INTEGER PRIMARY KEY, traded_at TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL,"
            " operation TEXT NOT NULL, quantity TEXT NOT NULL, held TEXT NOT NULL, price TEXT NOT NULL,"
            " amount TEXT NOT NULL, market TEXT NOT NULL, publisher TEXT NOT NULL,"
            " published_at TEXT NOT NULL DEFAULT (datetime('now')))");
    // Serves tradeLinesSince, which filters on traded_at and orders by traded_at, then id.
    execute("CREATE INDEX IF NOT EXISTS trades_by_time ON trades (traded_at, id)");
    execute("CREATE TABLE IF NOT EXISTS alerts ("
            " id INTEGER PRIMARY KEY, day TEXT NOT NULL, line TEXT NOT NULL)");
    // Serves alertLines, whose rows for one day can be read from this index already in id order.
    execute("CREATE INDEX IF NOT EXISTS alerts_by_day ON alerts (day, id)");
}

void SiteDatabase::execute(const char* sql)
{
    char* message = nullptr;
    // sqlite3_exec allocates the error text, so it is copied into a std::string and released
    // before the throw.
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "unknown failure";
        sqlite3_free(message);
        throw std::runtime_error("database: " + text);
    }
}

bool SiteDatabase::savePublisher(const QString& name, const PasswordHash& password)
{
    const std::lock_guard lock(mutex_);
    // The lookup comes first because INSERT OR REPLACE reports nothing about whether a row was
    // there. Both statements run under one hold of the mutex, so no other call on this object
    // comes between them.
    const bool existed = [&] {
        auto query = prepare(db_.get(), "SELECT 1 FROM publishers WHERE name = ?1");
        bindText(db_.get(), query.get(), 1, name);
        return sqlite3_step(query.get()) == SQLITE_ROW;
    }();
    // INSERT OR REPLACE removes any row with the same name and writes a new one, so salt, hash and
    // iterations always change together.
    auto statement = prepare(db_.get(), "INSERT OR REPLACE INTO publishers (name, salt, hash, iterations) "
                                        "VALUES (?1, ?2, ?3, ?4)");
    bindText(db_.get(), statement.get(), 1, name);
    bindBlob(db_.get(), statement.get(), 2, password.salt);
    bindBlob(db_.get(), statement.get(), 3, password.hash);
    sqlite3_bind_int(statement.get(), 4, password.iterations);
    run(db_.get(), statement.get());
    return !existed;
}

std::optional<PasswordHash> SiteDatabase::publisher(const QString& name)
{
    const std::lock_guard lock(mutex_);
    auto query = prepare(db_.get(), "SELECT salt, hash, iterations FROM publishers WHERE name = ?1");
    bindText(db_.get(), query.get(), 1, name);
    const int status = sqlite3_step(query.get());
    // No row means there is no such publisher. Any status other than a row is an error.
    if (status == SQLITE_DONE)
        return std::nullopt;
    if (status != SQLITE_ROW)
        fail(db_.get(), "database read");
    return PasswordHash{columnBlob(query.get(), 0), columnBlob(query.get(), 1),
                        sqlite3_column_int(query.get(), 2)};
}

QStringList SiteDatabase::publisherNames()
{
    const std::lock_guard lock(mutex_);
    auto query = prepare(db_.get(), "SELECT name FROM publishers ORDER BY name");
    QStringList names;
    int status = SQLITE_ROW;
    // Stepping stops at the first status that is not a row, and only SQLITE_DONE means every row
    // was read.
    while ((status = sqlite3_step(query.get())) == SQLITE_ROW)
        names.append(columnText(query.get(), 0));
    if (status != SQLITE_DONE)
        fail(db_.get(), "database read");
    return names;
}

qint32 SiteDatabase::applicationId()
{
    const std::lock_guard lock(mutex_);
    auto query = prepare(db_.get(), "PRAGMA application_id");
    if (sqlite3_step(query.get()) != SQLITE_ROW)
        fail(db_.get(), "database read");
    return sqlite3_column_int(query.get(), 0);
}

void SiteDatabase::setApplicationId(qint32 id)
{
    const std::lock_guard lock(mutex_);
    // A pragma takes no bound parameter; the number is written into the statement.
    execute(("PRAGMA application_id = " + std::to_string(id)).c_str());
}

void SiteDatabase::addTrade(const TradeRecord& trade, const QString& publisher, const QString& alertDay,
                            const QString& alertLine)
{
    const std::lock_guard lock(mutex_);
    // BEGIN IMMEDIATE takes the write lock at once, so any wait on another writer happens here,
    // under the busy timeout, and not halfway through the inserts.
    execute("BEGIN IMMEDIATE");
    try {
        auto insertTrade = prepare(
            db_.get(), "INSERT INTO trades (traded_at, code, name, operation, quantity, held, price, amount,"
                       " market, publisher) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        const QString fields[] = {trade.time, trade.code,  trade.name,   trade.operation, trade.quantity,
                                  trade.held, trade.price, trade.amount, trade.market,    publisher};
        int index = 1;
        for (const QString& field : fields)
            bindText(db_.get(), insertTrade.get(), index++, field);
        run(db_.get(), insertTrade.get());
        auto insertAlert = prepare(db_.get(), "INSERT INTO alerts (day, line) VALUES (?1, ?2)");
        bindText(db_.get(), insertAlert.get(), 1, alertDay);
        bindText(db_.get(), insertAlert.get(), 2, alertLine);
        run(db_.get(), insertAlert.get());
        execute("COMMIT");
    } catch (...) {
        // The rollback's own result is ignored, so the exception that propagates is the original
        // one, even when it came from COMMIT.
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

QStringList SiteDatabase::alertLines(const QString& day)
{
    const std::lock_guard lock(mutex_);
    auto query = prepare(db_.get(), "SELECT line FROM alerts WHERE day = ?1 ORDER BY id");
    bindText(db_.get(), query.get(), 1, day);
    QStringList lines;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(query.get())) == SQLITE_ROW)
        lines.append(columnText(query.get(), 0));
    if (status != SQLITE_DONE)
        fail(db_.get(), "database read");
    return lines;
}

QStringList SiteDatabase::tradeLinesSince(const QString& fromTime)
{
    const std::lock_guard lock(mutex_);
    auto query =
        prepare(db_.get(), "SELECT traded_at, code, name, operation, quantity, held, price, amount, market"
                           " FROM trades WHERE traded_at >= ?1 ORDER BY traded_at, id");
    bindText(db_.get(), query.get(), 1, fromTime);
    QStringList lines;
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(query.get())) == SQLITE_ROW) {
        TradeRecord trade{columnText(query.get(), 0), columnText(query.get(), 1), columnText(query.get(), 2),
                          columnText(query.get(), 3), columnText(query.get(), 4), columnText(query.get(), 5),
                          columnText(query.get(), 6), columnText(query.get(), 7), columnText(query.get(), 8)};
        lines.append(trade.recordLine());
    }
    if (status != SQLITE_DONE)
        fail(db_.get(), "database read");
    return lines;
}

qint64 SiteDatabase::tradeCount()
{
    const std::lock_guard lock(mutex_);
    auto query = prepare(db_.get(), "SELECT COUNT(*) FROM trades");
    // COUNT(*) yields exactly one row even on an empty table, where it gives 0, so anything else
    // is an error.
    if (sqlite3_step(query.get()) != SQLITE_ROW)
        fail(db_.get(), "database read");
    return sqlite3_column_int64(query.get(), 0);
}

} // namespace site
