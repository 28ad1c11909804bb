/*
 * Makes random secrets, hashes them and compares tokens, using OpenSSL for randomness, SHA-256 and
 * comparison, and Qt for base64url. derivedToken is built on secretHash: it hashes the label and
 * the secret joined by ":".
 */
#include "site/console/secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace site::console {
namespace {

std::string base64Url(const unsigned char* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Without padding, 32 bytes encode to 43 characters and a 32-byte digest does too.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

} // namespace

std::string newSecret()
{
    std::array<unsigned char, 32> bytes{};
    // A failed generator throws, so no secret is ever made from unfilled bytes.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the random number generator failed");
    return base64Url(bytes.data(), bytes.size());
}

QByteArray secretHash(std::string_view secret)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
    return {reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size())};
}

std::string derivedToken(std::string_view label, std::string_view secret)
{
    std::string input(label);
    // For example, label "csrf" and secret "abc" hash the text "csrf:abc".
    input += ':';
    input += secret;
    const QByteArray digest = secretHash(input);
    return base64Url(reinterpret_cast<const unsigned char*>(digest.constData()),
                     static_cast<std::size_t>(digest.size()));
}

bool sameToken(std::string_view a, std::string_view b)
{
    // Lengths are compared first. Unequal lengths return at once, so only equal-sized tokens reach
    // CRYPTO_memcmp.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace site::console
