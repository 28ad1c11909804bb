/*
 * Gives each object a uniquely named database on the tests' PostgreSQL server and drops it in the
 * destructor. The server's base URI is read from the file uri in the folder the environment
 * variable names. Creating and dropping both connect to the maintenance database, since PostgreSQL
 * refuses to drop the database a session is connected to.
 */
#include "tests/support/postgres_test_database.h"

#include "tests/support/postgres_connection.h"

#include <QDebug>
#include <QFile>
#include <QUuid>

#include <exception>
#include <stdexcept>

namespace testsupport {
namespace {

const char kFolderVariable[] = "KESTRAVA_TEST_POSTGRES";
// The database every cluster has, where the others are created and dropped from.
const char kMaintenanceDatabase[] = "postgres";

QString readServerUri()
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty())
        throw std::runtime_error(std::string(kFolderVariable) +
                                 " is not set: run the suite with ctest, whose fixture postgres starts "
                                 "the server, or set it to a folder of `tests/support/postgres_server.py "
                                 "start FOLDER`");
    QFile file(folder + QStringLiteral("/uri"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the server's URI from " + file.fileName().toStdString() + " (" +
                                 kFolderVariable + "): " + file.errorString().toStdString() +
                                 "; did the test postgres_start run?");
    // trimmed drops the file's trailing newline; the slash lets a database name be appended
    // directly.
    QString uri = QString::fromUtf8(file.readAll()).trimmed();
    if (!uri.endsWith(u'/'))
        uri += u'/';
    return uri;
}

QString quoted(const QString& identifier)
{
    // Doubles any double quote inside and wraps the whole in quotes, as SQL quoted identifiers
    // require.
    return u'"' + QString(identifier).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace

PostgresTestDatabase::PostgresTestDatabase()
    : serverUri_(readServerUri())
    , name_(QStringLiteral("kestrava_test_") + QUuid::createUuid().toString(QUuid::Id128))
    , uri_(serverUri_ + name_)
{
    const PostgresConnection connection = connectPostgres(serverUri_ + QLatin1String(kMaintenanceDatabase));
    // template0 gives an empty database, without anything added to template1 on the server.
    queryPostgres(connection.get(),
                  QStringLiteral("CREATE DATABASE %1 TEMPLATE template0").arg(quoted(name_)));
}

PostgresTestDatabase::~PostgresTestDatabase()
{
    // The destructor must not throw, so a failed drop only logs a warning and leaves the database
    // behind.
    try {
        const PostgresConnection connection =
            connectPostgres(serverUri_ + QLatin1String(kMaintenanceDatabase));
        // WITH (FORCE) ends connections still open to the database, so tests need not close theirs
        // first.
        queryPostgres(connection.get(), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(quoted(name_)));
    } catch (const std::exception& error) {
        qWarning().noquote() << "PostgresTestDatabase: cannot drop" << name_ << ":" << error.what();
    }
}

} // namespace testsupport
