/*
 * Checks which existing SQLite database site::openStorage accepts for each use: Live, Publishers
 * or Demo. prepare() builds the database's state before the open. rules() then opens the database
 * with the row's use, and either finds a successful open or catches a runtime_error. A successful
 * open must carry the demo mark only on a demo run. A refusal must name the expected reason and
 * leave the file's publishers and mark as they were.
 */
#include "site/demo_feed.h"
#include "site/password_hash.h"
#include "site/sqlite_storage.h"
#include "site/storage_opening.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// What is at the path before the site opens it.
enum class Before { Nothing, LiveWithAlice, LiveWithDemoOnly, LiveWithOwnDemo, MadeByDemo };

// The demo-named publishers are written through SqliteStorage directly, so no openStorage rule
// marks or checks the file. LiveWithAlice and MadeByDemo go through openStorage as a live or demo
// site would.
void prepare(const QString& path, Before before)
{
    switch (before) {
    case Before::Nothing:
        return;
    case Before::LiveWithAlice:
        site::openStorage(path, site::DatabaseUse::Live)
            ->savePublisher(u"alice"_s, site::hashPassword(u"pw"_s, 1000));
        return;
    case Before::LiveWithDemoOnly: // as a demo run left a database before demo databases were marked
        site::SqliteStorage(path).savePublisher(u"demo"_s, site::hashPassword(u"demo"_s, 1000));
        return;
    case Before::LiveWithOwnDemo: // a real publisher who happens to be called demo
        site::SqliteStorage(path).savePublisher(u"demo"_s, site::hashPassword(u"not public"_s, 1000));
        return;
    case Before::MadeByDemo:
        site::openStorage(path, site::DatabaseUse::Demo);
        return;
    }
}

} // namespace

// Which database a demo run and a live run accept: the demo's public password must never reach a
// live site.
class StorageOpeningTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<Before>("before");
        QTest::addColumn<site::DatabaseUse>("use");
        QTest::addColumn<QString>("refusal"); // a part of the reason; empty: opened

        const auto live = site::DatabaseUse::Live;
        const auto publishers = site::DatabaseUse::Publishers;
        const auto demo = site::DatabaseUse::Demo;
        const QString demoMade = u"is a demo database"_s;
        const QString publicPassword = u"with the demo's public password"_s;
        QTest::newRow("new, live") << Before::Nothing << live << QString();
        QTest::newRow("new, publishers") << Before::Nothing << publishers << QString();
        QTest::newRow("new, demo") << Before::Nothing << demo << QString();
        QTest::newRow("demo's, demo") << Before::MadeByDemo << demo << QString();
        QTest::newRow("demo's, live") << Before::MadeByDemo << live << demoMade;
        QTest::newRow("demo's, publishers") << Before::MadeByDemo << publishers << demoMade;
        QTest::newRow("live with alice, live") << Before::LiveWithAlice << live << QString();
        // A demo run refuses any database holding another publisher, and the message names that
        // publisher in parentheses.
        QTest::newRow("live with alice, demo")
            << Before::LiveWithAlice << demo << u"publishers of a real site (alice)"_s;
        QTest::newRow("unmarked with demo only, demo") << Before::LiveWithDemoOnly << demo << QString();
        // The same unmarked file is opened by a demo run and by a publishers run, but a live run
        // refuses it. There the demo publisher's hash verifies the public password.
        QTest::newRow("unmarked with demo only, live") << Before::LiveWithDemoOnly << live << publicPassword;
        QTest::newRow("unmarked with demo only, publishers")
            << Before::LiveWithDemoOnly << publishers << QString();
        // Only the password tells this file from the one above. A hash of another password lets a
        // live run open it, and a demo run refuses it as a real site's.
        QTest::newRow("own publisher demo, live") << Before::LiveWithOwnDemo << live << QString();
        QTest::newRow("own publisher demo, demo")
            << Before::LiveWithOwnDemo << demo << u"publishers of a real site (demo)"_s;
    }

    void rules()
    {
        QFETCH(Before, before);
        QFETCH(site::DatabaseUse, use);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"site.db"_s);
        prepare(path, before);
        // Read before the open, so both branches compare against the state prepare() left. It is
        // skipped for Before::Nothing, where no file exists yet.
        const QStringList publishersBefore =
            before == Before::Nothing ? QStringList{} : site::SqliteStorage(path).publisherNames();

        try {
            const auto database = site::openStorage(path, use);
            QVERIFY2(refusal.isEmpty(), "opened a database it must refuse");
            const bool demoRun = use == site::DatabaseUse::Demo;
            QCOMPARE(database->isDemo(), demoRun);
            // A demo run must always end with the demo publisher verifying the public password,
            // even on a fresh file.
            if (demoRun) {
                const auto demoPublisher =
                    database->publisher(QString::fromLatin1(site::DemoFeed::kPublisher));
                QVERIFY(demoPublisher);
                QVERIFY(site::verifyPassword(QString::fromLatin1(site::kDemoPassword), *demoPublisher));
            } else {
                QCOMPARE(database->publisherNames(), publishersBefore);
            }
        } catch (const std::runtime_error& refused) {
            QVERIFY2(!refusal.isEmpty(), refused.what());
            QVERIFY2(QString::fromUtf8(refused.what()).contains(refusal), refused.what());
            // A refused database is left as it was: no mark, no demo publisher.
            site::SqliteStorage after(path);
            QCOMPARE(after.publisherNames(), publishersBefore);
            // The mark must be present only when a demo run made the file; a refused open must not
            // add it.
            QCOMPARE(after.isDemo(), before == Before::MadeByDemo);
        }
    }
};

QTEST_GUILESS_MAIN(StorageOpeningTest)
#include "storage_opening_test.moc"
