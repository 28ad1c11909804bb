#pragma once

#include <QByteArray>
#include <QString>

#include <libpq-fe.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace site {

struct PgConnDeleter final {
    void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
struct PgResultDeleter final {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// One parameter of a statement: text, or bytes sent as binary (bytea).
struct PgParam {
    QByteArray value;
    bool binary = false;

    static PgParam text(const QString& text) { return {text.toUtf8(), false}; }
    static PgParam bytes(const QByteArray& bytes) { return {bytes, true}; }
    static PgParam number(qint64 number) { return {QByteArray::number(number), false}; }
};

// How long a connection waits for the database before it gives up: no worker of the site waits
// longer than these for a database host that vanished.
struct PgTimeouts {
    std::chrono::seconds connect{3};
    std::chrono::milliseconds statement{5000};
    // Unacknowledged data, and the keep-alive probes of an idle connection, end the connection
    // after about this long.
    std::chrono::milliseconds silence{5000};
};

// One libpq connection with its prepared statements. Not thread-safe: one user at a time.
class PostgresConnection final {
public:
    // Connects to `uri` (a libpq connection URI) with the time bounds of `timeouts`. Throws
    // StorageUnavailable when the database cannot be reached.
    PostgresConnection(const std::string& uri, const PgTimeouts& timeouts);

    // Runs `sql`, prepared once per connection under its own text, with `params` ($1, $2, ...).
    // Throws StorageUnavailable when the connection is lost or a statement ran out of time (the
    // connection is then broken()), std::runtime_error for any other failure.
    PgResult run(const char* sql, std::initializer_list<PgParam> params = {});
    // Runs statements that take no parameters, unprepared (schema, BEGIN, COMMIT, LISTEN).
    void execute(const char* sql);

    // Whether the connection can no longer be used.
    bool broken() const;
    // For a connection that sat idle: whether the server left it alone. A server that ends a session
    // (shutting down, restarting, or the session terminated) sends why before it closes, and with
    // the reason read but not the close the connection still looks open. An idle session is sent
    // nothing else, so a connection with anything to read is taken as ended, and is broken().
    bool quietWhileIdle();
    // What the last failure on the connection was, in one line.
    std::string lastError() const;
    PGconn* raw() const { return connection_.get(); }

    static QString text(const PGresult* result, int row, int column);
    static QByteArray bytes(const PGresult* result, int row, int column);
    static qint64 number(const PGresult* result, int row, int column);

private:
    PgResult check(PGresult* result, const char* what);
    // Sends nothing more: waits, up to the answer bound, for what the statement just sent gives.
    PgResult awaitResult(bool sent, const char* what);
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<PGconn, PgConnDeleter> connection_;
    std::set<const char*> prepared_;
    bool broken_ = false;
    std::chrono::milliseconds answerBound_{};
};

// A libpq connection URI with its password masked, for messages.
std::string maskedUri(const std::string& uri);

} // namespace site
