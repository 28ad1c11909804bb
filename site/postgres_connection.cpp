/*
 * Wraps one libpq connection in non-blocking mode: each statement is sent, flushed and awaited
 * with poll against one deadline, and any failure becomes an exception. run prepares each
 * statement text once per connection, then executes it with parameters; execute sends plain text.
 * A lost connection, a missed deadline or a statement cancelled by the server marks the connection
 * broken and throws StorageUnavailable, while other statement failures throw std::runtime_error.
 */
#include "site/postgres_connection.h"

#include "site/storage.h"

#include <QRegularExpression>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <stdexcept>

namespace site {
namespace {

struct PgFreeDeleter final {
    // Memory from PQunescapeBytea is released with PQfreemem, not delete.
    void operator()(unsigned char* memory) const noexcept { PQfreemem(memory); }
};

// libpq's message for the last failure, its first line: the rest are hints for people at a terminal.
std::string errorOf(const PGconn* connection)
{
    std::string message = PQerrorMessage(connection);
    // find gives npos when there is no newline, and substr then keeps the whole message.
    message = message.substr(0, message.find('\n'));
    return message.empty() ? std::string("unknown failure") : message;
}

// The server's notices and warnings (such as its own shutdown) are not the site's to print; a
// failure that matters reaches the site as an error.
void ignoreNotice(void*, const char*) {}

// SQLSTATE 57014: a statement cancelled by statement_timeout.
bool timedOut(const PGresult* result)
{
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr && std::strcmp(state, "57014") == 0;
}

} // namespace

std::string maskedUri(const std::string& uri)
{
    static const QRegularExpression password(QStringLiteral("^(postgres(?:ql)?://[^:@/]*):[^@/]*@"));
    QString masked = QString::fromStdString(uri);
    masked.replace(password, QStringLiteral("\\1:***@"));
    static const QRegularExpression parameter(QStringLiteral("([?&]password=)[^&]*"));
    masked.replace(parameter, QStringLiteral("\\1***"));
    return masked.toStdString();
}

PostgresConnection::PostgresConnection(const std::string& uri, const PgTimeouts& timeouts)
{
    const std::string connect = std::to_string(timeouts.connect.count());
    const std::string silence = std::to_string(timeouts.silence.count());
    // Keepalives start after half the silence bound, in whole seconds and at least 1: a 10000 ms
    // silence gives 5, a 1500 ms one gives 1, while tcp_user_timeout takes the silence in
    // milliseconds.
    const std::string idle = std::to_string(std::max<long long>(1, timeouts.silence.count() / 2000));
    // With a 5000 ms statement bound the server cancels statements after 5000 ms and ends sessions
    // idle inside a transaction after 10000 ms.
    const std::string options =
        "-c statement_timeout=" + std::to_string(timeouts.statement.count()) +
        " -c idle_in_transaction_session_timeout=" + std::to_string(2 * timeouts.statement.count());
    // The URI first: the bounds after it take precedence over any it names.
    const char* keywords[] = {"dbname",
                              "connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "options",
                              "application_name",
                              "client_encoding",
                              nullptr};
    // The final 1 lets the dbname value be expanded as a connection URI, whose settings the later
    // pairs override.
    const char* values[] = {uri.c_str(),     connect.c_str(), "1",    idle.c_str(), "1", "3", silence.c_str(),
                            options.c_str(), "kestrava-site", "UTF8", nullptr};
    connection_.reset(PQconnectdbParams(keywords, values, 1));
    if (!connection_)
        throw StorageUnavailable("cannot connect to the database: out of memory");
    if (PQstatus(connection_.get()) != CONNECTION_OK)
        throw StorageUnavailable("cannot connect to the database: " + errorOf(connection_.get()));
    PQsetNoticeProcessor(connection_.get(), ignoreNotice, nullptr);
    // Statements are sent and awaited without blocking, so that a server that stopped answering
    // (frozen, its host still acknowledging packets) costs a worker no more than the answer bound.
    if (PQsetnonblocking(connection_.get(), 1) != 0)
        throw StorageUnavailable("database: " + errorOf(connection_.get()));
    // The client waits one second longer than the server's own statement bound, so a server-side
    // timeout normally arrives first as SQLSTATE 57014.
    answerBound_ = timeouts.statement + std::chrono::seconds(1);
}

bool PostgresConnection::waitFor(short events, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd socket{PQsocket(connection_.get()), events, 0};
    // Any result but 0 means the socket is ready or in error, and the caller's next libpq call
    // tells which.
    return ::poll(&socket, 1, static_cast<int>(left.count())) != 0;
}

PgResult PostgresConnection::awaitResult(bool sent, const char* what)
{
    if (!sent)
        return check(nullptr, what);
    const auto deadline = std::chrono::steady_clock::now() + answerBound_;
    // Every failure here marks the connection broken, because a statement may be half sent or its
    // answer half read.
    const auto lost = [&](const std::string& why) {
        broken_ = true;
        return StorageUnavailable(std::string(what) + ": " + why);
    };
    int flushed = 0;
    // PQflush returns 1 while output remains; reading input while waiting lets the server's
    // replies drain, so neither side stalls on a full buffer.
    while ((flushed = PQflush(connection_.get())) == 1) {
        if (!waitFor(POLLOUT | POLLIN, deadline))
            throw lost("the database took the statement too slowly");
        if (PQconsumeInput(connection_.get()) == 0)
            throw lost(errorOf(connection_.get()));
    }
    if (flushed < 0)
        throw lost(errorOf(connection_.get()));
    while (PQisBusy(connection_.get()) != 0) {
        if (!waitFor(POLLIN, deadline))
            throw lost("no answer from the database within " + std::to_string(answerBound_.count()) + " ms");
        if (PQconsumeInput(connection_.get()) == 0)
            throw lost(errorOf(connection_.get()));
    }
    // Several statements give several results: the first failure, else the last.
    PgResult kept;
    // For results OK, error, OK, kept becomes the error at the second and stays there; with OK, OK
    // the second replaces the first.
    while (PgResult next{PQgetResult(connection_.get())}) {
        const bool keptFailed = kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK &&
                                PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
        if (!keptFailed)
            kept = std::move(next);
        // Reading until not busy before the next PQgetResult keeps that call from blocking past
        // the deadline.
        while (PQisBusy(connection_.get()) != 0) {
            if (!waitFor(POLLIN, deadline) || PQconsumeInput(connection_.get()) == 0)
                throw lost("the answer of the database broke off");
        }
    }
    return check(kept.release(), what);
}

bool PostgresConnection::broken() const { return broken_ || PQstatus(connection_.get()) != CONNECTION_OK; }

bool PostgresConnection::quietWhileIdle()
{
    pollfd socket{PQsocket(connection_.get()), POLLIN, 0};
    // An idle connection should have nothing to read; readable data, an error or a hangup means
    // the session's state is unknown, so it is not reused.
    if (broken() || ::poll(&socket, 1, 0) != 0)
        broken_ = true;
    return !broken_;
}

std::string PostgresConnection::lastError() const { return errorOf(connection_.get()); }

PgResult PostgresConnection::check(PGresult* raw, const char* what)
{
    PgResult result(raw);
    // No result at all, as from a failed send, is treated as a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    const std::string message = std::string(what) + ": " + errorOf(connection_.get());
    // Only a lost connection or a cancelled statement marks the session broken; an ordinary SQL
    // error, such as a violated constraint, leaves it usable and throws std::runtime_error.
    if (PQstatus(connection_.get()) != CONNECTION_OK || (result && timedOut(result.get()))) {
        // After a lost connection or a statement that ran out of time the session's state is
        // unknown: the connection is dropped rather than reused.
        broken_ = true;
        throw StorageUnavailable(message);
    }
    throw std::runtime_error(message);
}

PgResult PostgresConnection::run(const char* sql, std::initializer_list<PgParam> params)
{
    // Each statement is prepared under a name made of its text's address.
    char name[32];
    // The name is k followed by the pointer in hex, which fits in 32 bytes. Each statement text
    // must therefore live as long as the connection at one address, as a string literal does.
    std::snprintf(name, sizeof name, "k%" PRIxPTR, reinterpret_cast<std::uintptr_t>(sql));
    // A statement is recorded as prepared only once the prepare succeeded, since awaitResult
    // throws otherwise.
    if (prepared_.count(sql) == 0) {
        awaitResult(PQsendPrepare(connection_.get(), name, sql, static_cast<int>(params.size()), nullptr) !=
                        0,
                    "database statement");
        prepared_.insert(sql);
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const PgParam& param : params) {
        values.push_back(param.value.constData());
        lengths.push_back(static_cast<int>(param.value.size()));
        // Format 1 sends the bytes as binary, 0 as text; the last argument asks for text results.
        formats.push_back(param.binary ? 1 : 0);
    }
    return awaitResult(PQsendQueryPrepared(connection_.get(), name, static_cast<int>(values.size()),
                                           values.data(), lengths.data(), formats.data(), 0) != 0,
                       "database");
}

void PostgresConnection::execute(const char* sql)
{
    awaitResult(PQsendQuery(connection_.get(), sql) != 0, "database");
}

QString PostgresConnection::text(const PGresult* result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

QByteArray PostgresConnection::bytes(const PGresult* result, int row, int column)
{
    std::size_t length = 0;
    const std::unique_ptr<unsigned char, PgFreeDeleter> raw(
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column)), &length));
    if (!raw)
        throw std::runtime_error("database: cannot read bytes");
    return QByteArray(reinterpret_cast<const char*>(raw.get()), static_cast<qsizetype>(length));
}

qint64 PostgresConnection::number(const PGresult* result, int row, int column)
{
    // A value that does not read as a number gives 0.
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

} // namespace site
