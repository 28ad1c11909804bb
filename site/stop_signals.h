#pragma once

#include "site/unique_fd.h"

#include <QtGlobal>

#include <csignal>

namespace site {

class SiteServer;

// SIGINT and SIGTERM taken through a signalfd. Made first thing in main(), before any thread
// starts: it blocks both signals, every thread inherits that mask, and a signal that arrives at any
// later moment (while the site opens its database, binds, serves) stays pending until wait() takes
// it. The destructor restores the signal mask it found.
class StopSignals final {
public:
    // Throws std::runtime_error when the descriptors cannot be made.
    StopSignals();
    Q_DISABLE_COPY_MOVE(StopSignals)

    // Blocks until SIGINT or SIGTERM arrives (returns its number) or wake() is called (returns 0).
    int wait();
    // Makes a wait() return 0; callable from any thread.
    void wake();

private:
    // The mask the signals are blocked on; restored last.
    class BlockedSignals final {
    public:
        BlockedSignals();
        ~BlockedSignals();
        Q_DISABLE_COPY_MOVE(BlockedSignals)

    private:
        sigset_t previous_;
    };

    BlockedSignals blocked_;
    UniqueFd signalFd_;
    UniqueFd wakeFd_;
};

// Runs `server` (bound) until SIGINT or SIGTERM, then stops it: it accepts no more connections and
// returns once the requests under way are answered. Returns what run() returned.
bool serveUntilStopped(SiteServer& server, StopSignals& signals);

} // namespace site
