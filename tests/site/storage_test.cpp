#include "site/attempt_limiter.h"
#include "site/password_hash.h"
#include "site/postgres_storage.h"
#include "site/shared_login_book.h"
#include "site/sqlite_storage.h"
#include "site/storage_opening.h"
#include "tests/support/postgres_connection.h"
#include "tests/support/postgres_test_database.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::PostgresTestDatabase;

namespace {

enum class Backend { Sqlite, Postgres };

QString backendName(Backend backend) { return backend == Backend::Sqlite ? u"sqlite"_s : u"postgres"_s; }

// The database of one case: a SQLite file in a folder of its own, or a fresh PostgreSQL database.
// open() gives another storage object on it, as a restarted site or another instance opens it.
class TestDatabase final {
public:
    explicit TestDatabase(Backend backend)
        : backend_(backend)
    {
        if (backend == Backend::Sqlite) {
            location_ = folder_.filePath(u"site.db"_s);
        } else {
            postgres_.emplace();
            location_ = postgres_->uri();
        }
    }
    Q_DISABLE_COPY_MOVE(TestDatabase)

    std::unique_ptr<site::Storage> open() const
    {
        if (backend_ == Backend::Sqlite)
            return std::make_unique<site::SqliteStorage>(location_);
        return std::make_unique<site::PostgresStorage>(location_.toStdString(), site::StorageHealthLog{});
    }
    const QString& location() const { return location_; }

private:
    Backend backend_;
    QTemporaryDir folder_;
    std::optional<PostgresTestDatabase> postgres_;
    QString location_;
};

// The column "backend" and a row per back end, for a case that needs nothing else.
void backendRows()
{
    QTest::addColumn<Backend>("backend");
    for (const Backend backend : {Backend::Sqlite, Backend::Postgres})
        QTest::newRow(qPrintable(backendName(backend))) << backend;
}

// A row per back end named "<backend>: <name>"; `fill` streams the rest of the row.
template <typename Fill> void rowPerBackend(const QString& name, Fill fill)
{
    for (const Backend backend : {Backend::Sqlite, Backend::Postgres})
        fill(QTest::newRow(qPrintable(backendName(backend) + u": "_s + name)) << backend);
}

// Few rounds: the tests check where hashes go, not how strong they are.
site::PasswordHash hashOf(const QString& password) { return site::hashPassword(password, 1000); }

// A session id's or form token's hash as the console keeps it: 32 bytes, zero bytes among them.
QByteArray secretHash(const QByteArray& secret)
{
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
}

site::TradeRecord trade(const QString& time, const QString& code, const QString& name = u"示例股份"_s)
{
    return {time, code, name, u"买入"_s, u"1000"_s, u"1000"_s, u"10.50"_s, u"10500.00"_s, u"上海A股"_s};
}

// A fixed instant, so that the cases do not depend on the day they run.
const QDateTime kBase = QDateTime::fromMSecsSinceEpoch(1797238800000); // 2026-12-14 09:00:00 UTC
// No bound on a session's idle time or age.
const QDateTime kEpoch = QDateTime::fromMSecsSinceEpoch(0);

site::SharedLoginBook::Instant instant(std::chrono::milliseconds sinceBase)
{
    return site::SharedLoginBook::Instant(std::chrono::milliseconds(kBase.toMSecsSinceEpoch()) + sinceBase);
}

// The layout version written in a SQLite database's header, read and written with SQLite itself.
int sqliteUserVersion(const QString& path, std::optional<int> newVersion = std::nullopt)
{
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, site::SqliteDeleter> db(raw);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.toStdString());
    if (newVersion) {
        const std::string set = "PRAGMA user_version = " + std::to_string(*newVersion);
        if (sqlite3_exec(db.get(), set.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &statement, nullptr);
    const int version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return version;
}

// Runs `work(thread)` on `count` threads that start together. Returns what the first exception
// any of them threw said, or nothing when none threw.
QString onThreads(int count, const std::function<void(int)>& work)
{
    std::latch start(count);
    std::mutex failureMutex;
    QString failure;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        threads.emplace_back([&, index] {
            start.arrive_and_wait();
            try {
                work(index);
            } catch (const std::exception& error) {
                const std::lock_guard lock(failureMutex);
                if (failure.isEmpty())
                    failure = u"thread %1: %2"_s.arg(index).arg(QString::fromUtf8(error.what()));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return failure;
}

// A text as the storage returns it, "(none)" when it has none.
QString shown(const std::optional<QString>& text) { return text.value_or(u"(none)"_s); }

} // namespace

// Each behaviour of the storage on both back ends, a SQLite file and a PostgreSQL database; the
// sharing of one PostgreSQL database by several instances; the upgrade of an old SQLite site.
class StorageTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void publishers_data() { backendRows(); }
    void publishers()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        QVERIFY(!storage->publisher(u"alice"_s));
        for (const QString& name : {u"alice"_s, u"Zoe"_s, u"张三"_s, u"bob"_s})
            QVERIFY(storage->savePublisher(name, hashOf(u"first "_s + name)));
        QVERIFY(!storage->savePublisher(u"alice"_s, hashOf(u"second"_s)));

        const auto alice = storage->publisher(u"alice"_s);
        QVERIFY(alice);
        QVERIFY(site::verifyPassword(u"second"_s, *alice));
        QVERIFY(!site::verifyPassword(u"first alice"_s, *alice));
        QCOMPARE(alice->iterations, 1000);
        QVERIFY(!storage->publisher(u"Alice"_s));
        const auto zhang = database.open()->publisher(u"张三"_s);
        QVERIFY(zhang);
        QVERIFY(site::verifyPassword(u"first 张三"_s, *zhang));
        // In the order of the names' bytes on both back ends, whatever the database's collation.
        const QStringList names{u"Zoe"_s, u"alice"_s, u"bob"_s, u"张三"_s};
        QCOMPARE(storage->publisherNames(), names);
        QCOMPARE(database.open()->publisherNames(), names);
    }

    void removePublisherEndsTheirSessions_data() { backendRows(); }
    void removePublisherEndsTheirSessions()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        storage->savePublisher(u"alice"_s, hashOf(u"a"_s));
        storage->savePublisher(u"bob"_s, hashOf(u"b"_s));
        const QByteArray alice1 = secretHash("alice 1"), alice2 = secretHash("alice 2"),
                         bob = secretHash("bob");
        storage->saveSession(alice1, {u"alice"_s, kBase, kBase});
        storage->saveSession(alice2, {u"alice"_s, kBase, kBase});
        storage->saveSession(bob, {u"bob"_s, kBase, kBase});

        QVERIFY(storage->removePublisher(u"alice"_s));
        QVERIFY(!storage->removePublisher(u"alice"_s));
        QVERIFY(!storage->removePublisher(u"nobody"_s));
        QVERIFY(!storage->publisher(u"alice"_s));
        QCOMPARE(storage->publisherNames(), QStringList{u"bob"_s});
        QVERIFY(!storage->touchSession(alice1, kBase.addSecs(1), kEpoch, kEpoch));
        QVERIFY(!storage->touchSession(alice2, kBase.addSecs(1), kEpoch, kEpoch));
        QVERIFY(storage->touchSession(bob, kBase.addSecs(1), kEpoch, kEpoch));
        // A publisher of the same name added again gets none of the old sessions back.
        QVERIFY(storage->savePublisher(u"alice"_s, hashOf(u"a"_s)));
        QVERIFY(!storage->touchSession(alice1, kBase.addSecs(2), kEpoch, kEpoch));
    }

    // Each day's alerts are numbered from 1, a day apart from the others, and the numbering goes on
    // in another storage object on the same database.
    void tradesNumberedPerDay_data() { backendRows(); }
    void tradesNumberedPerDay()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        const QString monday = u"2026-12-14"_s, tuesday = u"2026-12-15"_s;
        struct Publish {
            QString day;
            QString code;
            int number;
        };
        const Publish publishes[] = {{monday, u"600001"_s, 1},
                                     {monday, u"600002"_s, 2},
                                     {tuesday, u"600003"_s, 1},
                                     {monday, u"600004"_s, 3},
                                     {tuesday, u"600005"_s, 2}};
        QStringList mondayLines, tuesdayLines;
        for (const Publish& publish : publishes) {
            const QString line = u"09:31 买入 "_s + publish.code;
            QCOMPARE(storage->addTrade(trade(publish.day + u" 09:31:00"_s, publish.code),
                                       publish.code == u"600003"_s ? u"bob"_s : u"alice"_s, publish.day,
                                       line),
                     publish.number);
            (publish.day == monday ? mondayLines : tuesdayLines) << line;
        }
        QCOMPARE(storage->alertsAfter(monday, 0), mondayLines);
        QCOMPARE(storage->alertsAfter(tuesday, 0), tuesdayLines);
        QCOMPARE(storage->alertsAfter(u"2026-12-16"_s, 0), QStringList());
        QCOMPARE(storage->tradeCount(), qint64(5));
        QCOMPARE(storage->alertCount(), qint64(5));
        QCOMPARE(storage->alertDays(), (QStringList{monday, tuesday}));

        QStringList visited;
        storage->forEachTrade([&](const site::TradeRecord& record, const QString& publisher) {
            visited << record.code + u' ' + publisher;
        });
        QCOMPARE(visited, (QStringList{u"600001 alice"_s, u"600002 alice"_s, u"600003 bob"_s,
                                       u"600004 alice"_s, u"600005 alice"_s}));

        const auto reopened = database.open();
        QCOMPARE(reopened->addTrade(trade(u"2026-12-14 10:00:00"_s, u"600006"_s), u"alice"_s, monday, u"6"_s),
                 4);
        QCOMPARE(reopened->addTrade(trade(u"2026-12-16 10:00:00"_s, u"600007"_s), u"alice"_s, u"2026-12-16"_s,
                                    u"7"_s),
                 1);
        QCOMPARE(storage->alertsAfter(monday, 3), QStringList{u"6"_s});
    }

    // The lines of a day after the first `count`: three alerts of the day, with one of another day
    // stored between them.
    void alertsAfter_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("lines");
        const QStringList all{u"first"_s, u"second"_s, u"third"_s};
        const auto row = [](const QString& name, int count, const QStringList& lines) {
            rowPerBackend(name, [&](QTestData& data) { data << count << lines; });
        };
        row(u"none seen"_s, 0, all);
        row(u"inside"_s, 1, all.mid(1));
        row(u"at the end"_s, 3, {});
        row(u"above"_s, 4, {});
        row(u"far above"_s, 1000000, {});
        row(u"negative"_s, -1, all);
    }
    void alertsAfter()
    {
        QFETCH(Backend, backend);
        QFETCH(int, count);
        QFETCH(QStringList, lines);
        const TestDatabase database(backend);
        const auto storage = database.open();
        const QString day = u"2026-12-14"_s;
        storage->addTrade(trade(u"2026-12-14 09:31:00"_s, u"1"_s), u"alice"_s, day, u"first"_s);
        storage->addTrade(trade(u"2026-12-13 09:31:00"_s, u"2"_s), u"alice"_s, u"2026-12-13"_s,
                          u"other day"_s);
        storage->addTrade(trade(u"2026-12-14 09:32:00"_s, u"3"_s), u"alice"_s, day, u"second"_s);
        storage->addTrade(trade(u"2026-12-14 09:33:00"_s, u"4"_s), u"alice"_s, day, u"third"_s);
        QCOMPARE(storage->alertsAfter(day, count), lines);
    }

    // The record lines from a time on, oldest first; trades of the same time in the order stored.
    void tradeLinesSince_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("fromTime");
        QTest::addColumn<QStringList>("codes");
        const auto row = [](const QString& name, const QString& fromTime, const QStringList& codes) {
            rowPerBackend(name, [&](QTestData& data) { data << fromTime << codes; });
        };
        row(u"everything"_s, QString(), {u"A"_s, u"C"_s, u"B"_s, u"D"_s});
        row(u"from a day"_s, u"2026-12-12"_s, {u"B"_s, u"D"_s});
        row(u"from a trade's own time"_s, u"2026-12-11 10:02:00"_s, {u"C"_s, u"B"_s, u"D"_s});
        row(u"a second after it"_s, u"2026-12-11 10:02:01"_s, {u"B"_s, u"D"_s});
        row(u"after the last"_s, u"2026-12-13"_s, {});
    }
    void tradeLinesSince()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, fromTime);
        QFETCH(QStringList, codes);
        const TestDatabase database(backend);
        const auto storage = database.open();
        const std::map<QString, site::TradeRecord> trades{
            {u"A"_s, trade(u"2026-12-11 09:31:00"_s, u"A"_s, u"平安银行"_s)},
            {u"B"_s, trade(u"2026-12-12 14:00:00"_s, u"B"_s, u"贵州茅台"_s)},
            {u"C"_s, trade(u"2026-12-11 10:02:00"_s, u"C"_s)},
            {u"D"_s, trade(u"2026-12-12 14:00:00"_s, u"D"_s)},
        };
        for (const QString& code : {u"A"_s, u"B"_s, u"C"_s, u"D"_s})
            storage->addTrade(trades.at(code), u"alice"_s, u"2026-12-13"_s, code);
        QStringList expected;
        for (const QString& code : codes)
            expected << trades.at(code).recordLine();
        QCOMPARE(storage->tradeLinesSince(fromTime), expected);
    }

    void texts_data() { backendRows(); }
    void texts()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        const QString notice = u"maintext.txt"_s, version = u"version.txt"_s;
        QCOMPARE(shown(storage->text(notice)), u"(none)"_s);
        storage->setText(notice, u"first"_s);
        QCOMPARE(shown(storage->text(notice)), u"first"_s);
        const QString chinese = u"今日暂停更新，明天九点半见！\r\n第二行：“引号”与 ™ 𠀋\n"_s;
        storage->setText(notice, chinese);
        QCOMPARE(shown(storage->text(notice)), chinese);
        QCOMPARE(shown(storage->text(version)), u"(none)"_s);
        // An empty text is a text, not a missing one.
        storage->setText(version, QString());
        QCOMPARE(shown(storage->text(version)), QString());
        QCOMPARE(shown(database.open()->text(notice)), chinese);
    }

    void consoleSessions_data() { backendRows(); }
    void consoleSessions()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        storage->savePublisher(u"alice"_s, hashOf(u"a"_s));
        storage->savePublisher(u"bob"_s, hashOf(u"b"_s));
        const QByteArray a1 = secretHash("a1"), a2 = secretHash("a2"), a3 = secretHash("a3"),
                         b1 = secretHash("b1");
        for (const QByteArray& id : {a1, a2, a3})
            storage->saveSession(id, {u"alice"_s, kBase, kBase});
        storage->saveSession(b1, {u"bob"_s, kBase, kBase});

        const auto touched = storage->touchSession(a1, kBase.addSecs(300), kEpoch, kEpoch);
        QVERIFY(touched);
        QCOMPARE(touched->publisher, u"alice"_s);
        QCOMPARE(touched->created, kBase);
        QCOMPARE(touched->lastSeen, kBase.addSecs(300));
        const auto again = database.open()->touchSession(a1, kBase.addSecs(360), kEpoch, kEpoch);
        QVERIFY(again);
        QCOMPARE(again->created, kBase);
        QCOMPARE(again->lastSeen, kBase.addSecs(360));

        // A session past its idle bound or its age bound is neither given nor renewed.
        QVERIFY(!storage->touchSession(a1, kBase.addSecs(370), kBase.addSecs(361), kEpoch));
        QVERIFY(!storage->touchSession(a1, kBase.addSecs(370), kEpoch, kBase.addSecs(1)));
        QVERIFY(storage->touchSession(a1, kBase.addSecs(370), kBase.addSecs(360), kBase));

        const QByteArray unknown = secretHash("unknown");
        QCOMPARE(storage->touchSession(unknown, kBase.addSecs(1), kEpoch, kEpoch).has_value(), false);
        QCOMPARE(storage->touchSession(unknown, kBase.addSecs(2), kEpoch, kEpoch).has_value(), false);

        storage->endSession(a3);
        storage->endSession(unknown);
        QVERIFY(!storage->touchSession(a3, kBase.addSecs(500), kEpoch, kEpoch));
        QVERIFY(storage->touchSession(a2, kBase.addSecs(500), kEpoch, kEpoch));

        storage->endSessionsOf(u"alice"_s, a2);
        QVERIFY(!storage->touchSession(a1, kBase.addSecs(600), kEpoch, kEpoch));
        QVERIFY(storage->touchSession(a2, kBase.addSecs(600), kEpoch, kEpoch));
        QVERIFY(storage->touchSession(b1, kBase.addSecs(600), kEpoch, kEpoch));
        storage->endSessionsOf(u"alice"_s, QByteArray());
        QVERIFY(!storage->touchSession(a2, kBase.addSecs(700), kEpoch, kEpoch));
        QVERIFY(storage->touchSession(b1, kBase.addSecs(700), kEpoch, kEpoch));

        // A touch stores the last use: b1, touched at +700 s, is not idle at +650 s; b2, never touched, is.
        const QByteArray b2 = secretHash("b2");
        storage->saveSession(b2, {u"bob"_s, kBase, kBase});
        storage->forgetStaleConsoleState(kBase.addSecs(650), kBase.addSecs(-1));
        QVERIFY(database.open()->touchSession(b1, kBase.addSecs(800), kEpoch, kEpoch));
        QVERIFY(!storage->touchSession(b2, kBase.addSecs(800), kEpoch, kEpoch));
    }

    // Sessions idle since before `idleSince` or made before `madeSince` go, and tokens made before
    // `madeSince`; those at the very instant stay.
    void staleConsoleState_data() { backendRows(); }
    void staleConsoleState()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        storage->savePublisher(u"alice"_s, hashOf(u"a"_s));
        const QDateTime idleSince = kBase.addSecs(-30 * 60), madeSince = kBase.addSecs(-12 * 3600);
        struct Case {
            const char* secret;
            QDateTime created;
            QDateTime lastSeen;
            bool kept;
        };
        const Case sessions[] = {
            {"in use", kBase.addSecs(-3600), kBase.addSecs(-60), true},
            {"idle", kBase.addSecs(-3600), idleSince.addMSecs(-1), false},
            {"idle since the instant", kBase.addSecs(-3600), idleSince, true},
            {"made too long ago", madeSince.addMSecs(-1), kBase.addSecs(-60), false},
            {"made at the instant", madeSince, kBase.addSecs(-60), true},
        };
        for (const Case& session : sessions)
            storage->saveSession(secretHash(session.secret), {u"alice"_s, session.created, session.lastSeen});
        const Case tokens[] = {
            {"new token", kBase.addSecs(-60), {}, true},
            {"old token", madeSince.addMSecs(-1), {}, false},
            {"token made at the instant", madeSince, {}, true},
        };
        for (const Case& token : tokens)
            storage->addFormToken(secretHash(token.secret), token.created);

        storage->forgetStaleConsoleState(idleSince, madeSince);
        for (const Case& session : sessions)
            QVERIFY2(storage->touchSession(secretHash(session.secret), kBase, kEpoch, kEpoch).has_value() ==
                         session.kept,
                     session.secret);
        for (const Case& token : tokens)
            QVERIFY2(storage->useFormToken(secretHash(token.secret)) == token.kept, token.secret);
    }

    void formTokenUsedOnce_data() { backendRows(); }
    void formTokenUsedOnce()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        const QByteArray token = secretHash("token"), other = secretHash("other");
        storage->addFormToken(token, kBase);
        storage->addFormToken(other, kBase);
        QVERIFY(!storage->useFormToken(secretHash("never made")));
        QVERIFY(storage->useFormToken(token));
        QVERIFY(!storage->useFormToken(token));
        QVERIFY(!database.open()->useFormToken(token));
        QVERIFY(database.open()->useFormToken(other));
        QVERIFY(!storage->useFormToken(other));
    }

    // Threads racing for the same tokens: each token is used exactly once. On PostgreSQL the threads
    // go through two storage objects, as two instances of the site do.
    void formTokensRacedFor_data() { backendRows(); }
    void formTokensRacedFor()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        std::vector<std::unique_ptr<site::Storage>> instances;
        instances.push_back(database.open());
        if (backend == Backend::Postgres)
            instances.push_back(database.open());
        constexpr int kTokens = 40;
        constexpr int kThreads = 8;
        for (int token = 0; token < kTokens; ++token)
            instances.front()->addFormToken(secretHash(QByteArray::number(token)), kBase);

        std::array<std::atomic<int>, kTokens> uses{};
        const QString failure = onThreads(kThreads, [&](int thread) {
            site::Storage& storage = *instances[static_cast<std::size_t>(thread) % instances.size()];
            // Each thread starts elsewhere in the list, half of them going backwards.
            for (int step = 0; step < kTokens; ++step) {
                const int offset = thread * kTokens / kThreads;
                const int token =
                    thread % 2 == 0 ? (offset + step) % kTokens : (offset + kTokens - step) % kTokens;
                if (storage.useFormToken(secretHash(QByteArray::number(token))))
                    ++uses[static_cast<std::size_t>(token)];
            }
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (int token = 0; token < kTokens; ++token)
            QVERIFY2(uses[static_cast<std::size_t>(token)] == 1,
                     qPrintable(
                         u"token %1 used %2 times"_s.arg(token).arg(uses[static_cast<std::size_t>(token)])));
    }

    void demoMarker_data() { backendRows(); }
    void demoMarker()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        const auto storage = database.open();
        QVERIFY(!storage->isDemo());
        storage->markDemo();
        QVERIFY(storage->isDemo());
        storage->markDemo();
        QVERIFY(database.open()->isDemo());
    }

    // A database a newer build made is refused, saying so, and left as it was.
    void newerLayoutRefused_data() { backendRows(); }
    void newerLayoutRefused()
    {
        QFETCH(Backend, backend);
        const TestDatabase database(backend);
        database.open()->savePublisher(u"alice"_s, hashOf(u"a"_s));
        const int newer =
            (backend == Backend::Sqlite ? site::kSqliteSchemaVersion : site::kPostgresSchemaVersion) + 1;
        const auto storedVersion = [&] {
            if (backend == Backend::Sqlite)
                return sqliteUserVersion(database.location());
            const auto rows =
                testsupport::queryPostgres(testsupport::connectPostgres(database.location()).get(),
                                           u"SELECT value FROM site_meta WHERE key = 'schema_version'"_s);
            return rows.size() == 1 ? rows.front().value(0).toInt() : -1;
        };
        if (backend == Backend::Sqlite)
            sqliteUserVersion(database.location(), newer);
        else
            testsupport::queryPostgres(
                testsupport::connectPostgres(database.location()).get(),
                u"UPDATE site_meta SET value = '%1' WHERE key = 'schema_version'"_s.arg(newer));
        QCOMPARE(storedVersion(), newer);

        try {
            site::openStorage(database.location(), site::DatabaseUse::Live);
            QFAIL("opened a database of a newer layout");
        } catch (const std::runtime_error& refused) {
            const QString message = QString::fromUtf8(refused.what());
            // The database named as the site names it: by its file, or by its URI.
            const QString named = backend == Backend::Sqlite
                                      ? database.location()
                                      : u"PostgreSQL database "_s + database.location();
            QVERIFY2(
                message.startsWith(named + u" was made by a newer kestrava-site (layout %1)"_s.arg(newer)),
                refused.what());
            QVERIFY2(message.contains(u"reads up to layout %1"_s.arg(newer - 1)), refused.what());
        }
        QCOMPARE(storedVersion(), newer);
    }

    // Two instances publishing on one day at once, through several threads each, while a third
    // follows the day as a poll does (the lines after those it has): the numbers are 1..N without
    // gap or repeat, the day lists the lines in the order of their numbers, and the follower, never
    // seeing a number before a smaller one, ends with the same list.
    void postgresNumbersAcrossInstances()
    {
        const TestDatabase database(Backend::Postgres);
        const auto first = database.open();
        const auto second = database.open();
        const auto follower = database.open();
        const QString day = u"2026-12-14"_s;
        constexpr int kThreads = 6;
        constexpr int kEach = 20;
        constexpr int kTotal = kThreads * kEach;

        std::mutex numbersMutex;
        std::map<int, QString> lineOf; // number -> line
        std::vector<int> repeated;
        std::atomic<bool> publishing{true};
        QStringList followed;
        QString followerFailure;
        std::thread following([&] {
            // Reads while the publishers run, then once more for what the last commits added.
            try {
                while (publishing)
                    followed += follower->alertsAfter(day, static_cast<int>(followed.size()));
                followed += follower->alertsAfter(day, static_cast<int>(followed.size()));
            } catch (const std::exception& error) {
                followerFailure = QString::fromUtf8(error.what());
            }
        });
        const QString failure = onThreads(kThreads, [&](int thread) {
            site::Storage& storage = thread % 2 == 0 ? *first : *second;
            for (int index = 0; index < kEach; ++index) {
                const QString code = u"%1-%2"_s.arg(thread).arg(index);
                const QString line = u"line "_s + code;
                const int number =
                    storage.addTrade(trade(u"2026-12-14 09:31:00"_s, code), u"alice"_s, day, line);
                const std::lock_guard lock(numbersMutex);
                if (!lineOf.emplace(number, line).second)
                    repeated.push_back(number);
            }
        });
        publishing = false;
        following.join();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(followerFailure.isEmpty(), qPrintable(followerFailure));

        QVERIFY2(repeated.empty(),
                 qPrintable(u"number %1 given twice"_s.arg(repeated.empty() ? 0 : repeated.front())));
        QCOMPARE(static_cast<int>(lineOf.size()), kTotal);
        QCOMPARE(lineOf.begin()->first, 1);
        QCOMPARE(lineOf.rbegin()->first, kTotal);
        QStringList inNumberOrder;
        for (const auto& [number, line] : lineOf)
            inNumberOrder << line;
        QCOMPARE(first->alertsAfter(day, 0), inNumberOrder);
        QCOMPARE(followed, inNumberOrder);
        QCOMPARE(second->alertCount(), qint64(kTotal));
        QCOMPARE(second->tradeCount(), qint64(kTotal));
    }

    // The failed logins counted through one instance hold back the same keys on another: after the
    // free failures, admit() refuses until the last attempt plus the spacing.
    void postgresSharedLoginBook()
    {
        const TestDatabase database(Backend::Postgres);
        const auto first = database.open();
        const auto second = database.open();
        site::SharedLoginBook* const one = first->sharedLogins();
        site::SharedLoginBook* const other = second->sharedLogins();
        QVERIFY(one && other);
        site::AttemptLimits limits;
        limits.freeFailures = 3;
        limits.spacing = 1min;
        const std::vector<std::string> keys{site::AttemptLimiter::key("address", "203.0.113.7"),
                                            site::AttemptLimiter::key("user", "alice")};

        for (int attempt = 0; attempt < limits.freeFailures; ++attempt) {
            QVERIFY(other->admit(keys, instant(attempt * 1s), limits));
            one->failed(keys, instant(attempt * 1s));
        }
        const auto lastFailure = instant(2s);
        for (site::SharedLoginBook* book : {other, one}) {
            const auto refused = book->admit(keys, instant(10s), limits);
            QVERIFY(!refused);
            QCOMPARE(refused.next, lastFailure + limits.spacing);
        }
        // The user's key holds back a login from anywhere; another user elsewhere is let in.
        QVERIFY(!other->admit({site::AttemptLimiter::key("address", "198.51.100.1"), keys[1]}, instant(10s),
                              limits));
        QVERIFY(other->admit(
            {site::AttemptLimiter::key("address", "198.51.100.1"), site::AttemptLimiter::key("user", "bob")},
            instant(10s), limits));

        // One attempt once the spacing is over, then the next spacing.
        QVERIFY(one->admit(keys, lastFailure + limits.spacing, limits));
        const auto again = other->admit(keys, lastFailure + limits.spacing + 1s, limits);
        QVERIFY(!again);
        QCOMPARE(again.next, lastFailure + 2 * limits.spacing);
        // A right password through one instance forgets the failures for both.
        other->succeeded(keys);
        QVERIFY(one->admit(keys, lastFailure + limits.spacing + 2s, limits));

        const site::KnownAddressLimits known;
        const std::string pair = site::AttemptLimiter::key("pair", "alice 203.0.113.7");
        QVERIFY(!other->known(pair, instant(0s), known));
        one->remember(pair, instant(0s));
        QVERIFY(other->known(pair, instant(24h), known));
        QVERIFY(!other->known(pair, instant(0s) + known.remembered + 1s, known));
    }

    // Instances started together on an empty database make its tables once; each then works.
    void postgresSchemaMadeOnce()
    {
        constexpr int kRounds = 3;
        constexpr int kInstances = 4;
        for (int round = 0; round < kRounds; ++round) {
            const TestDatabase database(Backend::Postgres);
            std::vector<std::unique_ptr<site::Storage>> instances(kInstances);
            const QString failure = onThreads(
                kInstances, [&](int index) { instances[static_cast<std::size_t>(index)] = database.open(); });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            const auto meta =
                testsupport::queryPostgres(testsupport::connectPostgres(database.location()).get(),
                                           u"SELECT key, value FROM site_meta"_s);
            QCOMPARE(meta, (QList<QStringList>{
                               {u"schema_version"_s, QString::number(site::kPostgresSchemaVersion)}}));
            for (int index = 0; index < kInstances; ++index)
                QVERIFY(instances[static_cast<std::size_t>(index)]->savePublisher(u"p%1"_s.arg(index),
                                                                                  hashOf(u"pw"_s)));
            QCOMPARE(instances.front()->publisherNames().size(), qsizetype(kInstances));
        }
    }

    // A database of the site's first layout, as the previous release left it, is upgraded in place
    // when opened: publishers, trades and alerts kept, and the new tables ready.
    void sqliteFirstLayoutUpgraded()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"site.db"_s);
        QVERIFY(QFile::copy(QStringLiteral(KESTRAVA_TEST_DATA "/site-v0.db"), path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(sqliteUserVersion(path), 0);
        const QString day = u"2026-12-13"_s;
        const QStringList alerts{u"2026-12-11 09:31:00|买入 600000 示例股份 1000股 均价10.50"_s,
                                 u"2026-12-11 10:02:00|卖出 000001 平安银行 500股 均价12.30"_s,
                                 u"2026-12-12 14:00:00|买入 600519 贵州茅台 100股 均价1500.00"_s};
        const QStringList trades{
            u"2026-12-11 09:31:00|600000|示例股份|买入|1000|1000|10.50|10500.00|上海A股"_s,
            u"2026-12-11 10:02:00|000001|平安银行|卖出|500|0|12.30|6150.00|深圳A股"_s,
            u"2026-12-12 14:00:00|600519|贵州茅台|买入|100|100|1500.00|150000.00|上海A股"_s};
        {
            // Opened as the live site opens it.
            const auto storage = site::openStorage(path, site::DatabaseUse::Live);
            QCOMPARE(storage->publisherNames(), (QStringList{u"alice"_s, u"bob"_s}));
            const auto alice = storage->publisher(u"alice"_s);
            const auto bob = storage->publisher(u"bob"_s);
            QVERIFY(alice && bob);
            QVERIFY(site::verifyPassword(u"secret-pass"_s, *alice));
            QVERIFY(site::verifyPassword(u"other-pass"_s, *bob));
            QVERIFY(!site::verifyPassword(u"secret-pass"_s, *bob));
            QCOMPARE(storage->tradeLinesSince(QString()), trades);
            QCOMPARE(storage->alertsAfter(day, 0), alerts);
            QCOMPARE(storage->alertDays(), QStringList{day});
            QVERIFY(!storage->isDemo());

            QCOMPARE(
                storage->addTrade(trade(u"2026-12-13 09:40:00"_s, u"600036"_s), u"alice"_s, day, u"fourth"_s),
                4);
            QCOMPARE(shown(storage->text(u"maintext.txt"_s)), u"(none)"_s);
            storage->setText(u"maintext.txt"_s, u"公告"_s);
            storage->saveSession(secretHash("session"), {u"alice"_s, kBase, kBase});
            storage->addFormToken(secretHash("token"), kBase);
        }
        QCOMPARE(sqliteUserVersion(path), site::kSqliteSchemaVersion);
        site::SqliteStorage reopened(path);
        QCOMPARE(reopened.schemaVersion(), site::kSqliteSchemaVersion);
        QCOMPARE(reopened.alertsAfter(day, 0), alerts + QStringList{u"fourth"_s});
        QCOMPARE(reopened.tradeCount(), qint64(4));
        QCOMPARE(shown(reopened.text(u"maintext.txt"_s)), u"公告"_s);
        const auto session = reopened.touchSession(secretHash("session"), kBase.addSecs(1), kEpoch, kEpoch);
        QVERIFY(session);
        QCOMPARE(session->publisher, u"alice"_s);
        QVERIFY(reopened.useFormToken(secretHash("token")));
        // The upgraded tables keep their rules: a publisher removed takes their sessions along.
        QVERIFY(reopened.removePublisher(u"alice"_s));
        QVERIFY(!reopened.touchSession(secretHash("session"), kBase.addSecs(2), kEpoch, kEpoch));
    }
};

QTEST_GUILESS_MAIN(StorageTest)
#include "storage_test.moc"
