/*
 * Wraps libpq for the test suites. connectPostgres opens a connection held by PostgresConnection,
 * which frees it; queryPostgres runs SQL on it and copies every row into Qt strings before the
 * result is cleared. Both report failure as std::runtime_error with libpq's message.
 */
#include "tests/support/postgres_connection.h"

#include <stdexcept>

namespace testsupport {

PostgresConnection connectPostgres(const QString& uri)
{
    // The URI is expanded as the dbname; the time-out comes on top of what it says.
    const QByteArray uriBytes = uri.toUtf8();
    // Keywords and values are parallel arrays ending in nullptr; connect_timeout is in seconds.
    const char* const keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* const values[] = {uriBytes.constData(), "10", nullptr};
    // Passing 1 for expand_dbname makes libpq parse the dbname value as a full connection URI.
    PostgresConnection connection(PQconnectdbParams(keywords, values, 1));
    // A null handle means libpq could not even allocate the connection.
    if (!connection)
        throw std::runtime_error("libpq has no memory to connect to " + uri.toStdString());
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to " + uri.toStdString() + ": " +
                                 PQerrorMessage(connection.get()));
    return connection;
}

QList<QStringList> queryPostgres(PGconn* connection, const QString& sql)
{
    const PostgresResult result(PQexec(connection, sql.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(result.get());
    // Commands without rows report COMMAND_OK and queries report TUPLES_OK; anything else is a
    // failure.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("PostgreSQL refused \"" + sql.toStdString() +
                                 "\": " + PQerrorMessage(connection));
    QList<QStringList> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        QStringList fields;
        for (int column = 0; column < PQnfields(result.get()); ++column)
            fields << (PQgetisnull(result.get(), row, column)
                           ? QString()
                           : QString::fromUtf8(PQgetvalue(result.get(), row, column)));
        rows << fields;
    }
    return rows;
}

} // namespace testsupport
