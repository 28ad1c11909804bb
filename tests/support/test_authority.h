#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A certificate authority made at run time with the openssl command, in a temporary folder of its
// own, and the server certificates it issues. Every failure of openssl is reported by problem().
class TestAuthority final {
public:
    // A server certificate and its key, PEM files.
    struct Issued {
        QString certificateFile;
        QString keyFile;
    };

    // Creates the authority, its subject's common name being `name`.
    explicit TestAuthority(const QString& name);

    // Empty while every openssl run succeeded, else what went wrong.
    const QString& problem() const { return problem_; }

    // The authority's own certificate, PEM text.
    QByteArray certificatePem() const;

    // Issues a certificate named `fileStem` for `subjectAltName` ("IP:127.0.0.1", "DNS:a.test", ...).
    Issued issue(const QString& fileStem, const QString& subjectAltName);

private:
    bool run(const QStringList& arguments);
    QString path(const QString& name) const { return folder_.filePath(name); }

    QTemporaryDir folder_;
    QString problem_;
    int serial_ = 1;
};

} // namespace testsupport
