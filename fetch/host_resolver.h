#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <memory>

struct addrinfo;

namespace fetch {

struct AddressListFree {
    void operator()(addrinfo* list) const;
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The IPv4 stream addresses of `host` for `port`. A numeric address is read at once; a name is
// looked up on a thread of its own, so that a name server that never answers holds the caller for
// at most `timeout` (the lookup then finishes, or not, in the background). Throws FetchFailure
// when the name cannot be resolved in time.
AddressList resolveIPv4(const QByteArray& host, quint16 port, std::chrono::milliseconds timeout);

} // namespace fetch
