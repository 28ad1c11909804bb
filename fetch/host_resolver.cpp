/*
 * Resolves a host to IPv4 TCP addresses. A numeric address is parsed directly; a name is looked up
 * on a detached thread while the caller waits on a condition variable for up to the timeout. A
 * Lookup shared between the caller and that thread carries the result.
 */
#include "fetch/host_resolver.h"

#include "fetch/fetch_failure.h"

#include <QString>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <system_error>
#include <thread>
#include <utility>

namespace fetch {
namespace {

// One lookup, shared by the thread that runs it and the caller that waits for it; whichever lets
// go last frees it, with the addresses when nobody took them.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0;
    AddressList addresses;
};

addrinfo ipv4Hints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

[[noreturn]] void failToResolve(const QByteArray& host, const QString& why)
{
    throw FetchFailure(QStringLiteral("cannot resolve %1: %2").arg(QString::fromLatin1(host), why));
}

} // namespace

void AddressListFree::operator()(addrinfo* list) const { freeaddrinfo(list); }

AddressList resolveIPv4(const QByteArray& host, quint16 port, std::chrono::milliseconds timeout)
{
    const auto service = QByteArray::number(port);
    const auto numeric = ipv4Hints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    // AI_NUMERICHOST makes this call fail at once for a name, with no name-server query.
    if (::getaddrinfo(host.constData(), service.constData(), &numeric, &found) == 0)
        return AddressList(found);

    // Shared ownership lets the lookup outlive a caller that gave up; host and service are
    // captured by value for the same reason.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, service] {
            const auto hints = ipv4Hints(0);
            addrinfo* list = nullptr;
            const int error = ::getaddrinfo(host.constData(), service.constData(), &hints, &list);
            // The result is published under the mutex before the notify, so the waiter sees done
            // together with error and addresses.
            const std::lock_guard lock(lookup->mutex);
            lookup->error = error;
            lookup->addresses.reset(list);
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        // Raised when the thread cannot be started.
        failToResolve(host, QString::fromLocal8Bit(error.what()));
    }

    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wakeups and a thread that finished before the wait began.
    if (!lookup->finished.wait_for(lock, timeout, [&] { return lookup->done; }))
        failToResolve(host, QStringLiteral("the name server did not answer in time"));
    if (lookup->error != 0)
        failToResolve(host, QString::fromLocal8Bit(gai_strerror(lookup->error)));
    // After a timeout the addresses are never taken here; the last owner of the Lookup frees them.
    return std::move(lookup->addresses);
}

} // namespace fetch
