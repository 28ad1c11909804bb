#include "service/libraries.h"
#include "service/service_proxy.h"
#include "site/password_hash.h"
#include "site/postgres_storage.h"
#include "site/sqlite_storage.h"
#include "tests/site/site_process.h"
#include "tests/support/postgres_connection.h"
#include "tests/support/postgres_test_database.h"
#include "wire/service_contract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <functional>

using namespace Qt::StringLiterals;
using sitetest::Database;
using sitetest::run;
using sitetest::Run;
using sitetest::SiteProcess;
using testsupport::PostgresTestDatabase;

namespace {

const QString kSite = QStringLiteral(KESTRAVA_SITE);
const QString kCli = QStringLiteral(KESTRAVA_CLI);
// The day of the alerts in the first-layout database.
const QString kOldDay = u"2026-12-13"_s;

service::ServiceProxy proxyOf(const QString& descriptionUrl)
{
    return service::ServiceProxy(descriptionUrl, QString::fromLatin1(wire::kServiceName),
                                 QString::fromLatin1(wire::kPortName));
}

// The codes of the trades getmsg returns, oldest first.
QStringList historyCodes(const QString& descriptionUrl)
{
    QString zrkey;
    QStringList codes;
    for (const QString& line : proxyOf(descriptionUrl).getmsg(zrkey).split(u'\n', Qt::SkipEmptyParts))
        codes << line.section(u'|', 1, 1);
    return codes;
}

// The codes in today's alerts ("... 买入 CODE 示例股份 ..."), and the count getmsg2 returns with them.
QStringList todaysAlertCodes(const QString& descriptionUrl, std::int32_t* retcount)
{
    QString zrkey;
    QStringList codes;
    for (const QString& line :
         proxyOf(descriptionUrl).getmsg2(0, zrkey, *retcount).split(u'\n', Qt::SkipEmptyParts))
        codes << line.section(u'|', 1).section(u' ', 1, 1);
    return codes;
}

QStringList tradeOf(const QString& code)
{
    return {u"买入"_s, code, u"示例股份"_s, u"100"_s, u"100"_s, u"10.50"_s, u"1050.00"_s, u"上海A股"_s};
}

// The trade of tradeOf() as the storage keeps it.
site::TradeRecord recordOf(const QString& time, const QString& code)
{
    const QStringList fields = tradeOf(code); // operation, code, name, quantity, held, price, amount, market
    return {time, code, fields[2], fields[0], fields[3], fields[4], fields[5], fields[6], fields[7]};
}

QStringList publishArguments(const QString& descriptionUrl, const QString& user, const QString& code)
{
    return QStringList{u"publish"_s, u"--wsdl"_s, descriptionUrl, u"--user"_s, user} + tradeOf(code);
}

// Publishes a trade of `code` now, as the trader does with kestrava-cli; its exit code.
int publish(const QString& descriptionUrl, const QString& user, const QByteArray& password,
            const QString& code)
{
    const Run published = run(kCli, publishArguments(descriptionUrl, user, code), password + "\n");
    if (published.exitCode != 0)
        qWarning("publish %s: %s", qPrintable(code), published.out.constData());
    return published.exitCode;
}

int addPublisher(const QString& database, const QString& name, const QByteArray& password)
{
    return run(kSite, {u"--add-publisher"_s, name, u"--db"_s, database}, password + "\n").exitCode;
}

// A copy of the database of the previous release, which the folder owns.
QString copyOfFirstLayoutSite(const QTemporaryDir& folder)
{
    QString path = folder.filePath(u"old-site.db"_s);
    if (!QFile::copy(QStringLiteral(KESTRAVA_TEST_DATA "/site-v0.db"), path) ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        qFatal("cannot copy site-v0.db into %s", qPrintable(folder.path()));
    return path;
}

QStringList publicTables(const QString& uri)
{
    QStringList tables;
    for (const QStringList& row :
         testsupport::queryPostgres(testsupport::connectPostgres(uri).get(),
                                    u"SELECT tablename FROM pg_tables WHERE schemaname = 'public'"_s))
        tables << row.value(0);
    return tables;
}

QStringList tradesOf(site::Storage& storage)
{
    QStringList trades;
    storage.forEachTrade([&](const site::TradeRecord& trade, const QString& publisher) {
        trades << trade.recordLine() + u" by "_s + publisher;
    });
    return trades;
}

unsigned fileMode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777U : 0U;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The commands that move a site's database: --import-sqlite from SQLite into PostgreSQL, --backup of
// a SQLite database while the site runs and its restore, and pg_dump of a PostgreSQL site restored
// into a fresh database; each time the site on the result serves what was there and takes publishes.
class StorageCommandsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { service::initLibraries(); }

    // The previous release's SQLite database into an empty PostgreSQL database: the counts printed,
    // everything copied in order, the publishers log in with their passwords; a second import into
    // the database, no longer empty, is refused and changes nothing.
    void importSqlite()
    {
        QTemporaryDir folder;
        const QString copy = copyOfFirstLayoutSite(folder);
        const PostgresTestDatabase database;
        const Run imported = run(kSite, {u"--db"_s, database.uri(), u"--import-sqlite"_s, copy});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        const QString out = QString::fromUtf8(imported.out);
        QVERIFY2(out.startsWith(u"publishers: 2 in %1, 2 imported\n"
                                u"trades: 3 in %1, 3 imported\n"
                                u"alerts: 3 in %1, 3 imported\n"
                                u"days with alerts: 1 in %1, 1 imported\n"
                                u"imported %1 into PostgreSQL database "_s.arg(copy)),
                 qPrintable(out));

        {
            site::SqliteStorage source(copy);
            site::PostgresStorage target(database.uri().toStdString(), {});
            QCOMPARE(target.publisherNames(), (QStringList{u"alice"_s, u"bob"_s}));
            const auto alice = target.publisher(u"alice"_s);
            const auto bob = target.publisher(u"bob"_s);
            QVERIFY(alice && bob);
            QVERIFY(site::verifyPassword(u"secret-pass"_s, *alice));
            QVERIFY(site::verifyPassword(u"other-pass"_s, *bob));
            QCOMPARE(tradesOf(target), tradesOf(source));
            QCOMPARE(target.tradeLinesSince(QString()), source.tradeLinesSince(QString()));
            QCOMPARE(target.alertDays(), QStringList{kOldDay});
            QCOMPARE(target.alertsAfter(kOldDay, 0), source.alertsAfter(kOldDay, 0));
            QCOMPARE(target.alertsAfter(kOldDay, 0).size(), qsizetype(3));
        }

        const Run again = run(kSite, {u"--db"_s, database.uri(), u"--import-sqlite"_s, copy});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains("is not empty; a site is imported into an empty database"),
                 again.err.constData());
        {
            site::PostgresStorage target(database.uri().toStdString(), {});
            QCOMPARE(target.tradeCount(), qint64(3));
            QCOMPARE(target.alertCount(), qint64(3));
            // The day's numbering goes on after the imported alerts.
            QCOMPARE(target.addTrade(recordOf(u"2026-12-13 09:40:00"_s, u"600016"_s), u"alice"_s, kOldDay,
                                     u"fourth"_s),
                     4);
        }

        // A site on the imported database: alice publishes with the password she had.
        SiteProcess site(folder.path(), {u"--quiet"_s, u"--db"_s, database.uri()}, Database::Given);
        QVERIFY(site.started());
        QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "secret-pass", u"600036"_s), 0);
        QVERIFY(historyCodes(site.descriptionUrl()).contains(u"600036"_s));
        QCOMPARE(site.terminate(), 0);
        site::PostgresStorage target(database.uri().toStdString(), {});
        QCOMPARE(target.tradeCount(), qint64(5));
    }

    // An import that cannot be made says why, and leaves the PostgreSQL database untouched.
    void importRefused_data()
    {
        QTest::addColumn<QString>("source");           // in the test's folder
        QTest::addColumn<QByteArray>("sourceContent"); // null: no such file
        QTest::addColumn<bool>("toPostgres");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("complaint"); // %1: the source's path

        QTest::newRow("missing file")
            << u"none.db"_s << QByteArray() << true << 1 << u"%1: no such database"_s;
        QTest::newRow("not a database") << u"notes.txt"_s << QByteArray("trades, to be typed in later\n")
                                        << true << 1 << u"%1: file is not a database"_s;
        QTest::newRow("into a SQLite database")
            << u"old-site.db"_s << QByteArray() << false << 2
            << u"--import-sqlite needs --db with a PostgreSQL URI to copy into"_s;
    }
    void importRefused()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, sourceContent);
        QFETCH(bool, toPostgres);
        QFETCH(int, exitCode);
        QFETCH(QString, complaint);
        QTemporaryDir folder;
        const QString path = folder.filePath(source);
        if (!sourceContent.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(sourceContent);
        }
        const PostgresTestDatabase database;
        const QString target = toPostgres ? database.uri() : folder.filePath(u"site.db"_s);

        const Run refused = run(kSite, {u"--db"_s, target, u"--import-sqlite"_s, path});
        QCOMPARE(refused.exitCode, exitCode);
        QVERIFY2(refused.err.startsWith("kestrava-site: " + complaint.replace(u"%1"_s, path).toUtf8()),
                 refused.err.constData());
        QCOMPARE(publicTables(database.uri()), QStringList());
        QCOMPARE(contentOf(path), sourceContent);
        QVERIFY(!QFileInfo::exists(folder.filePath(u"site.db"_s)));
    }

    // --backup while the site serves the database and takes publishes, then the restore: the site
    // stopped, the copy put in place of the database (its stale -wal and -shm removed), the site
    // started again. It serves the trades published before the backup and takes new publishes.
    void backupWhileServingRestored()
    {
        QTemporaryDir folder;
        const QString database = folder.filePath(u"site.db"_s);
        const QString backup = folder.filePath(u"backup.db"_s);
        QCOMPARE(addPublisher(database, u"alice"_s, "pw"), 0);
        {
            SiteProcess site(folder.path(), {u"--quiet"_s});
            QVERIFY(site.started());
            QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600001"_s), 0);
            QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600002"_s), 0);
            // A publish under way while the backup runs: in the copy or not, never half of it.
            QProcess during;
            during.start(kCli, publishArguments(site.descriptionUrl(), u"alice"_s, u"600003"_s));
            during.write("pw\n");
            during.closeWriteChannel();
            const Run backedUp = run(kSite, {u"--db"_s, database, u"--backup"_s, backup});
            QVERIFY2(backedUp.exitCode == 0, backedUp.err.constData());
            QCOMPARE(backedUp.out, u"backed up %1 to %2\n"_s.arg(database, backup).toUtf8());
            QVERIFY(during.waitForFinished(30000));
            QCOMPARE(during.exitCode(), 0);
            QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600004"_s), 0);
            QCOMPARE(site.terminate(), 0);
        }
        // The copy holds the password hashes: the owner's only, as the database.
        QCOMPARE(fileMode(backup), 0600U);

        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(database + QLatin1StringView(suffix));
        QVERIFY(QFile::copy(backup, database));
        SiteProcess restored(folder.path(), {u"--quiet"_s});
        QVERIFY(restored.started());
        QStringList history = historyCodes(restored.descriptionUrl());
        history.removeAll(u"600003"_s);
        QCOMPARE(history, (QStringList{u"600001"_s, u"600002"_s}));
        // The publisher is there with her password, and today's alerts go on from the copy's.
        QCOMPARE(publish(restored.descriptionUrl(), u"alice"_s, "pw", u"600005"_s), 0);
        std::int32_t retcount = 0;
        QStringList alerts = todaysAlertCodes(restored.descriptionUrl(), &retcount);
        QCOMPARE(qsizetype(retcount), alerts.size());
        alerts.removeAll(u"600003"_s);
        QCOMPARE(alerts, (QStringList{u"600001"_s, u"600002"_s, u"600005"_s}));
        QCOMPARE(restored.terminate(), 0);
    }

    // A backup that cannot be made says why and writes nothing.
    void backupRefused_data()
    {
        QTest::addColumn<bool>("databaseExists");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QByteArray>("targetContent"); // null: no such file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("complaint"); // %1: the database, %2: the target

        QTest::newRow("onto an existing file") << true << false << QByteArray("an older backup\n") << 1
                                               << u"%2 exists; a backup is written to a new file"_s;
        QTest::newRow("of a missing database")
            << false << false << QByteArray() << 1 << u"%1: no such database"_s;
        QTest::newRow("of a PostgreSQL database")
            << false << true << QByteArray() << 2
            << u"--backup copies a SQLite database; back up PostgreSQL with pg_dump"_s;
    }
    void backupRefused()
    {
        QFETCH(bool, databaseExists);
        QFETCH(bool, postgres);
        QFETCH(QByteArray, targetContent);
        QFETCH(int, exitCode);
        QFETCH(QString, complaint);
        QTemporaryDir folder;
        const QString database =
            postgres ? u"postgresql://postgres@127.0.0.1:1/site"_s : folder.filePath(u"site.db"_s);
        const QString target = folder.filePath(u"backup.db"_s);
        if (databaseExists)
            QCOMPARE(addPublisher(database, u"alice"_s, "pw"), 0);
        if (!targetContent.isNull()) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(targetContent);
        }

        const Run refused = run(kSite, {u"--db"_s, database, u"--backup"_s, target});
        QCOMPARE(refused.exitCode, exitCode);
        complaint.replace(u"%1"_s, database).replace(u"%2"_s, target);
        QVERIFY2(refused.err.startsWith("kestrava-site: " + complaint.toUtf8()), refused.err.constData());
        QCOMPARE(contentOf(target), targetContent);
        QCOMPARE(QFileInfo::exists(target), !targetContent.isNull());
        QCOMPARE(QFileInfo::exists(database), databaseExists);
    }

    // A PostgreSQL site's database dumped with pg_dump while the site runs, and restored into a fresh
    // database: a site on it serves the trades dumped, and its publishers publish with their
    // passwords, the day's alerts numbered on from the dump's.
    void postgresDumpRestored_data()
    {
        // The commands as the operator types them: {source} and {target} are the databases' URIs,
        // {file} the dump.
        QTest::addColumn<QStringList>("dump"); // pg_dump's arguments
        QTest::addColumn<QString>("restoreProgram");
        QTest::addColumn<QStringList>("restore");

        QTest::newRow("custom format, pg_restore")
            << QStringList{u"--format=custom"_s, u"--file={file}"_s, u"{source}"_s}
            << QStringLiteral(PG_RESTORE_PROGRAM)
            << QStringList{u"--no-owner"_s, u"--exit-on-error"_s, u"--single-transaction"_s,
                           u"--dbname={target}"_s, u"{file}"_s};
        QTest::newRow("plain SQL, psql")
            << QStringList{u"--no-owner"_s, u"--file={file}"_s, u"{source}"_s} << QStringLiteral(PSQL_PROGRAM)
            << QStringList{u"--quiet"_s, u"--single-transaction"_s, u"--set=ON_ERROR_STOP=1"_s,
                           u"--dbname={target}"_s, u"--file={file}"_s};
    }
    void postgresDumpRestored()
    {
        QFETCH(QStringList, dump);
        QFETCH(QString, restoreProgram);
        QFETCH(QStringList, restore);
        QTemporaryDir folder;
        const PostgresTestDatabase source;
        const PostgresTestDatabase target;
        const auto filled = [&](QStringList arguments) {
            for (QString& argument : arguments)
                argument.replace(u"{source}"_s, source.uri())
                    .replace(u"{target}"_s, target.uri())
                    .replace(u"{file}"_s, folder.filePath(u"site.dump"_s));
            return arguments;
        };
        QVERIFY(QDir(folder.path()).mkpath(u"source"_s) && QDir(folder.path()).mkpath(u"target"_s));

        QCOMPARE(addPublisher(source.uri(), u"alice"_s, "pw"), 0);
        {
            SiteProcess site(folder.filePath(u"source"_s), {u"--quiet"_s, u"--db"_s, source.uri()},
                             Database::Given);
            QVERIFY(site.started());
            QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600001"_s), 0);
            QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600002"_s), 0);
            const Run dumped = run(QStringLiteral(PG_DUMP_PROGRAM), filled(dump));
            QVERIFY2(dumped.exitCode == 0, dumped.err.constData());
            QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600003"_s), 0);
            QCOMPARE(site.terminate(), 0);
        }

        const Run restored = run(restoreProgram, filled(restore));
        QVERIFY2(restored.exitCode == 0, restored.err.constData());
        QVERIFY2(restored.err.isEmpty(), restored.err.constData());

        SiteProcess site(folder.filePath(u"target"_s), {u"--quiet"_s, u"--db"_s, target.uri()},
                         Database::Given);
        QVERIFY(site.started());
        QCOMPARE(historyCodes(site.descriptionUrl()), (QStringList{u"600001"_s, u"600002"_s}));
        QCOMPARE(publish(site.descriptionUrl(), u"alice"_s, "pw", u"600004"_s), 0);
        QCOMPARE(historyCodes(site.descriptionUrl()), (QStringList{u"600001"_s, u"600002"_s, u"600004"_s}));
        std::int32_t retcount = 0;
        QCOMPARE(todaysAlertCodes(site.descriptionUrl(), &retcount),
                 (QStringList{u"600001"_s, u"600002"_s, u"600004"_s}));
        QCOMPARE(retcount, 3);
        QCOMPARE(site.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(StorageCommandsTest)
#include "storage_commands_test.moc"
