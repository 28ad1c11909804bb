#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace site::http {

// The proxies whose X-Forwarded-For the site believes: networks written ADDRESS[/PREFIX], IPv4 or
// IPv6. An IPv4 address is matched as its IPv4-mapped IPv6 address (::ffff:a.b.c.d), so a peer
// that a dual-stack socket reports as ::ffff:127.0.0.1 is matched by 127.0.0.1/32 and the other
// way round.
class TrustedProxies final {
public:
    // Adds the network `text`: "127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8". False, adding
    // nothing, when the address is malformed or the prefix is out of range (0-32 for IPv4, 0-128
    // for IPv6) or not a plain decimal number.
    bool add(std::string_view text);
    bool empty() const { return networks_.empty(); }
    // Whether `address` (IPv4 or IPv6 text) lies in one of the networks. A malformed address is
    // never trusted.
    bool trusts(std::string_view address) const;

    // The address of the client behind the connection from `peer`, given the elements of the
    // request's X-Forwarded-For headers in order (Request::listElements). An untrusted peer is the
    // client itself and its header is ignored. From a trusted peer the elements are read from the
    // right, each hop appending the address it was reached from: the first one not trusted is the
    // client.
    // An element that is not an address ends the walk at the last trusted hop to its right (or at
    // the peer), so a forged value never comes out. When every hop is trusted, the leftmost is the
    // client. Addresses come out in their canonical text ("::ffff:1.2.3.4" as "1.2.3.4"); a peer
    // that is not an address comes out as given.
    std::string clientAddress(std::string_view peer, const std::vector<std::string_view>& forwardedFor) const;

private:
    // An address as the 16 bytes of its IPv6 form, IPv4 mapped into ::ffff:0:0/96.
    using Bytes = std::array<std::uint8_t, 16>;
    struct Network {
        Bytes address{}; // with the bits past the prefix cleared
        int prefix = 0;  // bits of `address` that must match
    };

    static std::optional<Bytes> parse(std::string_view text);
    static std::string canonical(const Bytes& address);
    bool trusts(const Bytes& address) const;

    std::vector<Network> networks_;
};

} // namespace site::http
