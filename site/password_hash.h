#pragma once

#include <QByteArray>
#include <QString>

namespace site {

// A publisher's password as stored: PBKDF2-HMAC-SHA256 of the UTF-8 password under a random salt.
struct PasswordHash {
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
};

// Rounds for new hashes; stored with each hash, so raising it later keeps old hashes valid.
inline constexpr int kDefaultPasswordIterations = 200000;

// A new hash of `password` under a fresh 16-byte random salt. Throws std::runtime_error when the
// random source or the key derivation fails.
PasswordHash hashPassword(const QString& password, int iterations = kDefaultPasswordIterations);

// Whether `password` derives to `stored.hash`; the comparison takes the same time for every
// mismatch position.
bool verifyPassword(const QString& password, const PasswordHash& stored);

} // namespace site
