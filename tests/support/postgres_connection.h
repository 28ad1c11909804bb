#pragma once

#include <libpq-fe.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// libpq's handles, each freed by its own function.
struct PostgresConnectionDeleter {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct PostgresResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresConnection = std::unique_ptr<PGconn, PostgresConnectionDeleter>;
using PostgresResult = std::unique_ptr<PGresult, PostgresResultDeleter>;

// Connects to the database of `uri` (postgresql://user@host:port/dbname), giving up after ten seconds.
// Throws std::runtime_error with libpq's reason when it cannot.
PostgresConnection connectPostgres(const QString& uri);

// Runs `sql` (one statement, or several separated by semicolons) and returns the rows of the last
// one as text, a NULL as a null QString. Throws std::runtime_error with the server's message when a
// statement fails.
QList<QStringList> queryPostgres(PGconn* connection, const QString& sql);

} // namespace testsupport
