#pragma once

#include "site/postgres_connection.h"
#include "site/storage.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace site {

// The connections the site's workers share, up to a bound, each used by one worker at a time.
// Connections are made when needed and dropped when they break. Also tells the log, once per
// change, when the database became unreachable and when it answers again.
class PostgresPool final {
public:
    PostgresPool(std::string uri, PgTimeouts timeouts, std::size_t size, StorageHealthLog log);
    Q_DISABLE_COPY_MOVE(PostgresPool)

    // Runs `work` on a connection of the pool. Throws StorageUnavailable when no connection can be
    // made, or none frees up within the connect time-out.
    void use(const std::function<void(PostgresConnection&)>& work);
    // Runs `work` inside a transaction, committed when it returns and rolled back when it throws.
    void transaction(const std::function<void(PostgresConnection&)>& work);

    // A new connection of the pool's settings, not counted against its bound (the listener's).
    std::unique_ptr<PostgresConnection> connect();
    // Drops the idle connections: after the database was away, they are likely all dead.
    void dropIdle();

    void reportLost(const std::string& reason);
    void reportReachable();
    bool reachable() const { return !lost_; }

    const std::string& uri() const { return uri_; }
    const PgTimeouts& timeouts() const { return timeouts_; }

private:
    std::unique_ptr<PostgresConnection> lease();
    void giveBack(std::unique_ptr<PostgresConnection> connection);

    const std::string uri_;
    const PgTimeouts timeouts_;
    const std::size_t size_;
    const StorageHealthLog log_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    std::size_t leased_ = 0;
    std::atomic<bool> lost_{false};
};

} // namespace site
