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
// `threads` checks run and `queueLength` wait at any time. Thread-safe.
class PasswordCheckPool final {
public:
    PasswordCheckPool(int threads, std::size_t queueLength);
    // Finishes the checks already queued, then joins the threads.
    ~PasswordCheckPool();
    Q_DISABLE_COPY_MOVE(PasswordCheckPool)

    // verifyPassword(password, stored) run on the pool; nothing, at once, when the queue is full.
    // Rethrows what the derivation threw.
    std::optional<bool> verify(const QString& password, const PasswordHash& stored);

    // Checks that may be under way at once, running or waiting; a caller beyond them gets nothing.
    int capacity() const { return static_cast<int>(threads_.size() + queueLength_); }

private:
    struct Check;
    void work();

    const std::size_t queueLength_;
    std::mutex mutex_;
    std::condition_variable queued_;   // a check was queued, or the pool stops
    std::condition_variable finished_; // a check finished
    std::deque<Check*> queue_;         // each owned by the caller waiting in verify()
    bool stopping_ = false;
    std::vector<std::jthread> threads_; // last: started once the rest is ready, joined first
};

} // namespace site
