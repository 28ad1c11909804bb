/*
 * Turns SIGINT and SIGTERM into readable events: both signals are blocked for the process's
 * threads and read from a signalfd, while an eventfd lets another thread end a wait. wait() polls
 * the two descriptors and reports which one fired. serveUntilStopped runs the server on a thread
 * of its own. Either a signal makes it stop the server, or the server's own return wakes the wait;
 * the thread is then joined.
 */
#include "site/stop_signals.h"

#include "site/site_server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace site {
namespace {

sigset_t stopSignalSet()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int openSignalFd()
{
    const sigset_t signals = stopSignalSet();
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

// The message takes errno as it stands when this is called, so it must come straight after the
// failing call.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

StopSignals::BlockedSignals::BlockedSignals()
{
    const sigset_t signals = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
}

StopSignals::BlockedSignals::~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

// Members are made in declaration order, so blocked_ has blocked both signals before the signalfd
// opens; without that, a signal would take its default action instead of queueing on the
// descriptor.
StopSignals::StopSignals()
    : signalFd_(openSignalFd())
    , wakeFd_(eventfd(0, EFD_CLOEXEC))
{
    if (signalFd_.get() < 0 || wakeFd_.get() < 0)
        fail("cannot watch for stop signals");
}

int StopSignals::wait()
{
    pollfd watched[] = {{signalFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    while (true) {
        // A timeout of -1 waits with no limit; a poll cut short by a signal handler is simply
        // retried.
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("waiting for stop signals");
        }
        if ((watched[0].revents & POLLIN) != 0) {
            signalfd_siginfo received{};
            // A read that does not return a whole record goes back to polling instead of
            // returning.
            if (::read(signalFd_.get(), &received, sizeof received) == static_cast<ssize_t>(sizeof received))
                return static_cast<int>(received.ssi_signo);
        }
        if ((watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading the eventfd resets its counter, so several wake() calls before the read
            // yield a single return of 0.
            if (::read(wakeFd_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count))
                return 0;
        }
    }
}

void StopSignals::wake()
{
    const std::uint64_t one = 1;
    // Only fails when the counter is full, and then a wake is pending anyway.
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

bool serveUntilStopped(SiteServer& server, StopSignals& signals)
{
    std::atomic<bool> served = false;
    std::jthread serving([&] {
        served = server.run();
        signals.wake();
    });
    // A stop asked for before the server runs is kept: run() returns at once.
    if (signals.wait() != 0)
        server.stop();
    // Joined before reading `served`, so its value is the one run() returned.
    serving.join();
    return served;
}

} // namespace site
