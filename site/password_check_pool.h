#pragma once

#include "site/password_hash.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace site {

// Runs the password key derivation on a few threads of its own, so that the threads that answer
// requests never spend their time on it: a caller waits for its own check only, and at most
// `threads` checks run and `queueLength` wait at any time, plus one reserved check. The check threads
// run at a lower priority (kCheckNiceness) than the rest of the site. Thread-safe.
class PasswordCheckPool final {
public:
    // The nice value of the check threads: when the processors are all busy, a check gets about a
    // tenth of the time of a thread that answers a poll.
    static constexpr int kCheckNiceness = 10;

    // A reserved check may take one place more than the others, and runs before every check that
    // waits without priority: a flood of checks from strangers cannot turn it away as busy.
    enum class Priority { Normal, Reserved };

    PasswordCheckPool(int threads, std::size_t queueLength);
    // Finishes the checks already queued, then joins the threads.
    ~PasswordCheckPool();
    Q_DISABLE_COPY_MOVE(PasswordCheckPool)

    // verifyPassword(password, stored) run on the pool; nothing, at once, when every place open to
    // `priority` is taken. Rethrows what the derivation threw.
    std::optional<bool> verify(const QString& password, const PasswordHash& stored,
                               Priority priority = Priority::Normal);

    // Checks that may be under way at once, running or waiting, the reserved place included; a
    // caller beyond them gets nothing.
    int capacity() const { return static_cast<int>(threads_.size() + queueLength_) + 1; }

private:
    struct Check;
    void work();

    const std::size_t queueLength_;
    std::mutex mutex_;
    std::condition_variable queued_;   // a check was queued, or the pool stops
    std::condition_variable finished_; // a check finished
    // Each check owned by the caller waiting in verify(); the reserved ones are taken first.
    std::deque<Check*> reserved_;
    std::deque<Check*> normal_;
    std::size_t underWay_ = 0; // checks queued or running
    bool stopping_ = false;
    std::vector<std::jthread> threads_; // last: started once the rest is ready, joined first
};

} // namespace site
