/*
 * Builds a throwaway certificate authority by running the openssl command line tool, and keeps
 * every key, request and certificate as a file in one temporary folder that the object owns. The
 * constructor makes the self-signed authority certificate and key. issue() writes an extensions
 * file, makes a fresh key and signing request, and has the authority sign it. Every openssl run
 * goes through run(), which records the first failure in problem_ and makes each later run fail
 * without starting openssl, so one check of problem() after setup covers the whole chain.
 */
#include "tests/support/test_authority.h"

#include <QFile>
#include <QProcess>

namespace testsupport {
namespace {

// A new P-256 key with every request: quick to make, and accepted by every TLS peer.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

TestAuthority::TestAuthority(const QString& name)
{
    // Without a folder no path is usable, so the failure is recorded before any openssl run is
    // tried.
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder");
        return;
    }
    // The authority certificate is valid for two days, and its subject is only a common name.
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey +
        QStringList{QStringLiteral("-keyout"), path(QStringLiteral("ca.key")), QStringLiteral("-out"),
                    path(QStringLiteral("ca.pem")), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
}

QByteArray TestAuthority::certificatePem() const
{
    QFile file(folder_.filePath(QStringLiteral("ca.pem")));
    // Empty when ca.pem is absent, as after a failed constructor.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestAuthority::Issued TestAuthority::issue(const QString& fileStem, const QString& subjectAltName)
{
    // The paths are filled in even when issuing fails, so callers must check problem() rather than
    // the returned paths.
    Issued issued{path(fileStem + QStringLiteral(".pem")), path(fileStem + QStringLiteral(".key"))};
    const QString request = path(fileStem + QStringLiteral(".csr"));
    const QString extensions = path(fileStem + QStringLiteral(".ext"));
    QFile extensionFile(extensions);
    // The extensions mark a non-authority server certificate for the given subject alternative
    // name, the name a TLS client checks the host against.
    if (!extensionFile.open(QIODevice::WriteOnly) ||
        extensionFile.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                           "extendedKeyUsage=serverAuth\n")
                                .arg(subjectAltName)
                                .toUtf8()) < 0) {
        problem_ = QStringLiteral("cannot write ") + extensions;
        return issued;
    }
    // Closed before openssl reads it, so the written text is on disk.
    extensionFile.close();
    // Signing runs only when the request step succeeded. The first certificate issued gets serial
    // 2, since serial_ starts at 1 and is incremented before use.
    if (run(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + kNewKey +
            QStringList{QStringLiteral("-keyout"), issued.keyFile, QStringLiteral("-out"), request,
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + fileStem}))
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
             QStringLiteral("-CA"), path(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"),
             path(QStringLiteral("ca.key")), QStringLiteral("-set_serial"), QString::number(++serial_),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions,
             QStringLiteral("-out"), issued.certificateFile});
    return issued;
}

bool TestAuthority::run(const QStringList& arguments)
{
    // A recorded problem makes every later run fail without starting openssl, so the first error
    // is the one kept.
    if (!problem_.isEmpty())
        return false;
    QProcess openssl;
    // Merged channels let the failure message carry both the standard output and the standard
    // error text.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A run that takes longer than 30 seconds, fails to start, crashes or exits with a nonzero
    // code counts as a failure.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        problem_ =
            QStringLiteral("openssl %1 failed: %2 %3")
                .arg(arguments.join(u' '), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

} // namespace testsupport
