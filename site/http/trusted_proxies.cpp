/*
 * Parses IPv4 and IPv6 text into one 16-byte form, keeps the networks given to add() with their
 * prefixes, and tells whether an address falls in any of them. clientAddress() builds on parse()
 * and trusts(): it walks the X-Forwarded-For elements from the right for as long as each hop is
 * trusted. With no networks added, nothing is trusted, and every peer is its own client.
 */
#include "site/http/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace site::http {
namespace {

// Longer texts are no address; the longest IPv6 text, with an IPv4 tail, is 45 characters.
constexpr std::size_t kLongestAddress = 64;
constexpr int kMappedPrefix = 96; // bits of ::ffff:0:0/96 before an IPv4 address

// True when the first 12 bytes are ten zeros and then two 0xff bytes. This is the form parse()
// gives every IPv4 address, and canonical() prints such an address as dotted IPv4.
bool mapped(const std::array<std::uint8_t, 16>& address)
{
    static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(kMapped.begin(), kMapped.end(), address.begin());
}

// Whether the first `bits` bits of `a` and `b` are equal.
bool samePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, int bits)
{
    // Whole bytes are compared first, then the leftover high bits. For example, 12 bits compare
    // byte 0 and then byte 1 under mask 0xf0. At 128 bits, rest is 0, so a[16] is never read. At 0
    // bits, every address matches.
    const auto whole = static_cast<std::size_t>(bits / 8);
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin()))
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

} // namespace

std::optional<TrustedProxies::Bytes> TrustedProxies::parse(std::string_view text)
{
    // inet_pton reads a C string and would stop at an embedded NUL, so text with a NUL is turned
    // away before it is copied.
    if (text.empty() || text.size() > kLongestAddress || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string terminated(text);
    Bytes bytes{};
    in_addr v4{};
    // IPv4 is tried first and lands in bytes 12 to 15 after the two 0xff bytes, with bytes 0 to 9
    // left zero.
    if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, sizeof v4);
        return bytes;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, sizeof v6);
        return bytes;
    }
    return std::nullopt;
}

std::string TrustedProxies::canonical(const Bytes& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (mapped(address))
        inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

bool TrustedProxies::add(std::string_view text)
{
    const auto slash = text.find('/');
    const auto address = parse(text.substr(0, slash));
    if (!address)
        return false;
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    const int offset = v4 ? kMappedPrefix : 0;
    // With no slash, the network is one host: 32 bits for IPv4 (96 + 32 = 128) and 128 bits for
    // IPv6.
    int prefix = 128 - offset;
    if (slash != std::string_view::npos) {
        const auto digits = text.substr(slash + 1);
        const char* end = digits.data() + digits.size();
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::from_chars(digits.data(), end, prefix).ptr != end || prefix > 128 - offset)
            return false;
    }
    Network network{*address, prefix + offset};
    for (int bit = network.prefix; bit < 128; ++bit)
        network.address[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    networks_.push_back(network);
    return true;
}

bool TrustedProxies::trusts(const Bytes& address) const
{
    return std::any_of(networks_.begin(), networks_.end(), [&](const Network& network) {
        return samePrefix(network.address, address, network.prefix);
    });
}

bool TrustedProxies::trusts(std::string_view address) const
{
    const auto bytes = parse(address);
    return bytes && trusts(*bytes);
}

std::string TrustedProxies::clientAddress(std::string_view peer,
                                          const std::vector<std::string_view>& forwardedFor) const
{
    // A peer that is not an address is returned as given and is never trusted.
    const auto peerBytes = parse(peer);
    if (!peerBytes)
        return std::string(peer);
    if (!trusts(*peerBytes))
        return canonical(*peerBytes);
    Bytes nearest = *peerBytes; // the hop nearest to the client that is trusted so far
    for (auto element = forwardedFor.rbegin(); element != forwardedFor.rend(); ++element) {
        const auto hop = parse(*element);
        if (!hop)
            return canonical(nearest);
        if (!trusts(*hop))
            return canonical(*hop);
        nearest = *hop;
    }
    // Every element was trusted, or there were none: the leftmost one, or the peer itself.
    return canonical(nearest);
}

} // namespace site::http
