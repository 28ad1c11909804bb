#pragma once

#include <QByteArray>

#include <string>
#include <string_view>

namespace site::console {

// A new random secret of 256 bits from OpenSSL's generator, as 43 characters of unpadded base64url.
std::string newSecret();

// The SHA-256 hash of a secret: what the storage keeps instead of the secret itself.
QByteArray secretHash(std::string_view secret);

// A token derived from a secret for one purpose (`label`): the unpadded base64url SHA-256 of the
// label and the secret. Only who holds the secret can make it, and it does not give the secret away.
std::string derivedToken(std::string_view label, std::string_view secret);

// Whether two tokens are equal, in a time that does not depend on where they differ.
bool sameToken(std::string_view a, std::string_view b);

} // namespace site::console
