/*
 * Makes an OpenSSL TLS context trust every PEM certificate in a byte array by adding each one to
 * the context's certificate store. Certificates are read one after another from an in-memory BIO
 * until none is left. OpenSSL's error queue is cleared on the paths that read past the last
 * certificate or fail an add, and the error text is taken from that queue before clearing. The
 * `error` pointer must be valid, because every failing path writes to it.
 */
#include "service/site_authority.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace service {
namespace {

// Deleters for unique_ptr, so the BIO and each certificate are freed on every return path, the
// early ones included.
struct BioDeleter final {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Deleter final {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

QString lastOpenSslError()
{
    // ERR_error_string_n cuts a long message to the buffer and ends it with NUL; peeking leaves
    // the error in the queue for the caller to clear.
    char text[256] = {};
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

bool trustSiteAuthority(void* sslContext, const QByteArray& pem, QString* error)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // BIO_new_mem_buf takes an int length, so a larger array is refused before the cast.
    if (store == nullptr || pem.size() > INT_MAX) {
        *error = QStringLiteral("The site's certificate authority cannot be trusted");
        return false;
    }
    const std::unique_ptr<BIO, BioDeleter> input(
        BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!input) {
        *error = lastOpenSslError();
        return false;
    }
    int added = 0;
    // The loop stops at the first null from PEM_read_bio_X509: at the end of the text or at a
    // block it cannot read; certificates added before that stay in the store.
    while (const std::unique_ptr<X509, X509Deleter> certificate{
        PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)}) {
        // The store keeps its own reference, so freeing `certificate` at the end of each pass does
        // not take it out of the store.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            *error = lastOpenSslError();
            ERR_clear_error();
            return false;
        }
        ++added;
    }
    // Reading past the last certificate leaves an error behind; the handshake must not see it.
    ERR_clear_error();
    // Empty text, or text without a single readable certificate, ends here.
    if (added == 0) {
        *error = QStringLiteral("The site's certificate authority holds no PEM certificate");
        return false;
    }
    return true;
}

} // namespace service
