#include "site/postgres_listener.h"

#include "site/postgres_storage.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace site {
namespace {

struct NotifyDeleter final {
    void operator()(PGnotify* notice) const noexcept { PQfreemem(notice); }
};

// How long a listener waits before it tries a lost database again.
constexpr std::chrono::milliseconds kRetry{500};

StoredChange changeNamed(const char* payload)
{
    if (std::strcmp(payload, "alerts") == 0)
        return StoredChange::Alerts;
    if (std::strcmp(payload, "texts") == 0)
        return StoredChange::Texts;
    return StoredChange::Everything;
}

} // namespace

PostgresListener::PostgresListener(PostgresPool& pool, std::function<void(StoredChange)> changed,
                                   std::chrono::milliseconds check)
    : pool_(pool)
    , changed_(std::move(changed))
    , check_(check)
    , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wake_.get() < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

PostgresListener::~PostgresListener()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

bool PostgresListener::wait(int socket, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {socket, POLLIN, 0}};
    ::poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    return !stopping_;
}

void PostgresListener::run()
{
    while (!stopping_) {
        std::unique_ptr<PostgresConnection> connection;
        try {
            connection = pool_.connect();
            connection->execute((std::string("LISTEN ") + kChangeChannel).c_str());
        } catch (const std::exception& error) {
            pool_.reportLost(error.what());
            wait(-1, kRetry);
            continue;
        }
        listen(*connection);
    }
}

void PostgresListener::listen(PostgresConnection& connection)
{
    // The pool's idle connections may be left from before the database went away; and notices
    // sent while this connection was not listening are lost, so everything is read again.
    pool_.dropIdle();
    changed_(StoredChange::Everything);
    auto due = std::chrono::steady_clock::now() + check_;
    while (!stopping_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            if (!wait(PQsocket(connection.raw()), left))
                return;
            if (PQconsumeInput(connection.raw()) == 0 || connection.broken()) {
                pool_.reportLost(connection.lastError());
                return;
            }
            int kinds = 0;
            while (std::unique_ptr<PGnotify, NotifyDeleter> notice{PQnotifies(connection.raw())})
                kinds |= static_cast<int>(changeNamed(notice->extra));
            if (kinds != 0)
                changed_(static_cast<StoredChange>(kinds));
            continue;
        }
        // The periodic check: the connection must still answer (a host that vanished sends no
        // close), and whatever a lost notice did not tell is read again.
        try {
            connection.execute("SELECT 1");
        } catch (const std::exception& error) {
            pool_.reportLost(error.what());
            return;
        }
        // Notices that arrived with the answer are covered by reading everything.
        while (std::unique_ptr<PGnotify, NotifyDeleter> notice{PQnotifies(connection.raw())}) {
        }
        changed_(StoredChange::Everything);
        due = std::chrono::steady_clock::now() + check_;
    }
}

} // namespace site
