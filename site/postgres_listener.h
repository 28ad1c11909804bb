#pragma once

#include "site/postgres_pool.h"
#include "site/storage.h"
#include "site/unique_fd.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace site {

// A thread with a connection of its own that LISTENs for the other instances' change notices and
// passes each on. After its connection was lost it connects again, and passes on a change of
// everything, since notices sent meanwhile are gone. Every `check` it passes one on in any case,
// and checks that the database still answers.
class PostgresListener final {
public:
    PostgresListener(PostgresPool& pool, std::function<void(StoredChange)> changed,
                     std::chrono::milliseconds check = std::chrono::seconds(10));
    ~PostgresListener();
    Q_DISABLE_COPY_MOVE(PostgresListener)

private:
    void run();
    // Listens on one connection until it is lost or the listener stops.
    void listen(PostgresConnection& connection);
    // Waits for the connection's socket (or nothing: -1) until `timeout`; false when stopping.
    bool wait(int socket, std::chrono::milliseconds timeout);

    PostgresPool& pool_;
    const std::function<void(StoredChange)> changed_;
    const std::chrono::milliseconds check_;
    UniqueFd wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace site
