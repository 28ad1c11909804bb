#pragma once

#include <QByteArray>
#include <QString>

namespace service {

// Makes a TLS context trust the certificate authorities of `pem` (PEM text, one certificate or
// more) by adding them to its certificate store. `sslContext` is the OpenSSL SSL_CTX that libcurl
// hands to its SSL context callback; libcurl loads the system's trust store into the same store,
// so the connection trusts both. Returns false, with the reason in `error`, when `pem` holds no
// certificate or one cannot be added.
bool trustSiteAuthority(void* sslContext, const QByteArray& pem, QString* error);

} // namespace service
