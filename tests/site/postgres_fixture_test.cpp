#include "tests/support/postgres_connection.h"
#include "tests/support/postgres_test_database.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using testsupport::connectPostgres;
using testsupport::PostgresTestDatabase;
using testsupport::queryPostgres;

namespace {

const char kFolderVariable[] = "KESTRAVA_TEST_POSTGRES";

// Sets KESTRAVA_TEST_POSTGRES to `folder`, or unsets it for a null one, for its lifetime.
class FolderVariable final {
public:
    explicit FolderVariable(const QString& folder)
        : saved_(qEnvironmentVariable(kFolderVariable))
    {
        if (folder.isNull())
            qunsetenv(kFolderVariable);
        else
            qputenv(kFolderVariable, folder.toUtf8());
    }
    ~FolderVariable() { qputenv(kFolderVariable, saved_.toUtf8()); }
    FolderVariable(const FolderVariable&) = delete;
    FolderVariable& operator=(const FolderVariable&) = delete;

private:
    QString saved_;
};

QStringList column(const QString& uri, const QString& sql)
{
    QStringList values;
    for (const QStringList& row : queryPostgres(connectPostgres(uri).get(), sql))
        values << row.value(0);
    return values;
}

const QString kPublicTables = u"SELECT tablename FROM pg_tables WHERE schemaname = 'public'"_s;

} // namespace

// The databases that PostgresTestDatabase gives the suites, on the server of the fixture postgres.
class PostgresFixtureTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The server is PostgreSQL 15, the version the site is built against.
    void serverIsPostgres15()
    {
        const PostgresTestDatabase database;
        const QStringList version = column(database.uri(), u"SHOW server_version_num"_s);
        QCOMPARE(version.size(), 1);
        QVERIFY2(version.first().startsWith(u"15"_s), qPrintable(version.first()));
    }

    // Two databases at once are two, each empty at first: what a suite writes in one is not in the other.
    void databasesAreSeparateAndEmpty()
    {
        const PostgresTestDatabase first;
        const PostgresTestDatabase second;
        QVERIFY(first.name() != second.name());
        QCOMPARE(column(first.uri(), kPublicTables), QStringList());
        QCOMPARE(column(second.uri(), kPublicTables), QStringList());

        queryPostgres(connectPostgres(first.uri()).get(),
                      u"CREATE TABLE alerts (code text); INSERT INTO alerts VALUES ('600519')"_s);
        QCOMPARE(column(first.uri(), u"SELECT code FROM alerts"_s), QStringList{u"600519"_s});
        QCOMPARE(column(second.uri(), kPublicTables), QStringList());
    }

    // The database is dropped when the object goes, even while a connection to it is still open, as
    // one of a site's pool may be when the test's objects are destroyed.
    void droppedAtTheEndDespiteOpenConnections()
    {
        auto database = std::make_unique<PostgresTestDatabase>();
        const QString name = database->name();
        const QString server = database->uri().chopped(name.size());
        const testsupport::PostgresConnection left = connectPostgres(database->uri());
        QCOMPARE(column(database->uri(), u"SELECT current_database()"_s), QStringList{name});

        database.reset();
        QCOMPARE(column(server + u"postgres"_s,
                        u"SELECT datname FROM pg_database WHERE datname = '%1'"_s.arg(name)),
                 QStringList());
    }

    // Without its server a suite fails, saying why, instead of passing quietly.
    void failsWithoutTheServer_data()
    {
        QTest::addColumn<bool>("setVariable"); // to a folder of its own
        QTest::addColumn<QString>("uriFile");  // what the folder's file uri holds; null: no such file
        QTest::addColumn<QString>("reason");

        QTest::newRow("variable unset") << false << QString() << u"is not set"_s;
        QTest::newRow("no uri file") << true << QString() << u"cannot read the server's URI"_s;
        // Port 1 of loopback: nothing listens there.
        QTest::newRow("nobody listens") << true << u"postgresql://postgres@127.0.0.1:1/\n"_s
                                        << u"cannot connect to postgresql://postgres@127.0.0.1:1/"_s;
    }
    void failsWithoutTheServer()
    {
        QFETCH(bool, setVariable);
        QFETCH(QString, uriFile);
        QFETCH(QString, reason);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (!uriFile.isNull()) {
            QFile uri(folder.filePath(u"uri"_s));
            QVERIFY(uri.open(QIODevice::WriteOnly));
            QVERIFY(uri.write(uriFile.toUtf8()) > 0);
        }
        const FolderVariable variable(setVariable ? folder.path() : QString());
        try {
            const PostgresTestDatabase database;
            QFAIL(qPrintable(u"made "_s + database.uri()));
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(PostgresFixtureTest)
#include "postgres_fixture_test.moc"
