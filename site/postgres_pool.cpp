/*
 * Shares a bounded set of PostgreSQL connections among worker threads and tracks whether the
 * database answers. use and transaction lease a connection, run the work on it and give it back;
 * lease reuses an idle connection that stayed quiet, or makes one through connect, and waits while
 * every slot is leased. The mutex guards idle_ and leased_, while lost_ is atomic so that each
 * loss and each recovery is logged once.
 */
#include "site/postgres_pool.h"

namespace site {

PostgresPool::PostgresPool(std::string uri, PgTimeouts timeouts, std::size_t size, StorageHealthLog log)
    : uri_(std::move(uri))
    , timeouts_(timeouts)
    , size_(std::max<std::size_t>(1, size))
    , log_(std::move(log))
{}

void PostgresPool::reportLost(const std::string& reason)
{
    // exchange returns the previous value: only the first loss after a reachable spell logs, and
    // later reports in the same outage stay silent.
    if (!lost_.exchange(true) && log_)
        log_("database unreachable: " + reason);
}

void PostgresPool::reportReachable()
{
    if (lost_.exchange(false) && log_)
        log_("database reachable again");
}

std::unique_ptr<PostgresConnection> PostgresPool::connect()
{
    try {
        auto connection = std::make_unique<PostgresConnection>(uri_, timeouts_);
        reportReachable();
        return connection;
    } catch (const StorageUnavailable& error) {
        reportLost(error.what());
        throw;
    }
}

std::unique_ptr<PostgresConnection> PostgresPool::lease()
{
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, timeouts_.connect, [this] { return !idle_.empty() || leased_ < size_; }))
        throw StorageUnavailable("every database connection is busy");
    while (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        // A server that restarted or went away ended the idle connection: a fresh one takes its place.
        if (connection->quietWhileIdle()) {
            ++leased_;
            return connection;
        }
    }
    // The slot is counted before the unlock, so other threads cannot overfill the bound while this
    // one connects; a failed connect returns the slot and wakes one waiter.
    ++leased_;
    lock.unlock();
    try {
        return connect();
    } catch (...) {
        lock.lock();
        --leased_;
        freed_.notify_one();
        throw;
    }
}

void PostgresPool::giveBack(std::unique_ptr<PostgresConnection> connection)
{
    const std::lock_guard lock(mutex_);
    --leased_;
    // The slot is freed even for a null or broken connection, which is dropped so that a later
    // lease makes a fresh one.
    if (connection && !connection->broken())
        idle_.push_back(std::move(connection));
    freed_.notify_one();
}

void PostgresPool::use(const std::function<void(PostgresConnection&)>& work)
{
    auto connection = lease();
    try {
        work(*connection);
    } catch (const StorageUnavailable& error) {
        // Reported before the give-back; giveBack then drops the connection if run marked it
        // broken.
        reportLost(error.what());
        giveBack(std::move(connection));
        throw;
    } catch (...) {
        giveBack(std::move(connection));
        throw;
    }
    reportReachable();
    giveBack(std::move(connection));
}

void PostgresPool::transaction(const std::function<void(PostgresConnection&)>& work)
{
    use([&](PostgresConnection& connection) {
        connection.execute("BEGIN");
        try {
            work(connection);
            connection.execute("COMMIT");
        } catch (...) {
            if (!connection.broken()) {
                try {
                    connection.execute("ROLLBACK");
                } catch (const std::exception&) {
                    // The connection is marked broken and dropped; the server rolls back.
                }
            }
            throw;
        }
    });
}

void PostgresPool::dropIdle()
{
    const std::lock_guard lock(mutex_);
    idle_.clear();
}

} // namespace site
