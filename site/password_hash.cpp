/*
 * Turns a password into a PBKDF2-HMAC-SHA256 key with OpenSSL. Hashing draws a fresh random salt
 * and keeps it with the rounds; verifying re-derives under the stored salt and rounds and compares
 * in constant time.
 */
#include "site/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace site {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashBytes, '\0');
    // A round count below 1 throws without calling the derivation.
    if (iterations < 1 || PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                                            reinterpret_cast<const unsigned char*>(salt.constData()),
                                            static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                            kHashBytes, reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("password key derivation failed");
    return out;
}

} // namespace

PasswordHash hashPassword(const QString& password, int iterations)
{
    PasswordHash result;
    result.salt = QByteArray(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(result.salt.data()), kSaltBytes) != 1)
        throw std::runtime_error("no random salt available");
    result.iterations = iterations;
    result.hash = derive(password, result.salt, iterations);
    return result;
}

bool verifyPassword(const QString& password, const PasswordHash& stored)
{
    // A stored record of the wrong length or with no rounds is refused as a mismatch before any
    // derivation.
    if (stored.hash.size() != kHashBytes || stored.iterations < 1)
        return false;
    const QByteArray derived = derive(password, stored.salt, stored.iterations);
    // Comparing exactly 32 bytes stays in range because both lengths are known to be kHashBytes.
    return CRYPTO_memcmp(derived.constData(), stored.hash.constData(), kHashBytes) == 0;
}

} // namespace site
