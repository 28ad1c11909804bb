/*
 * Takes a non-blocking exclusive flock on a per-user lock file and picks the folder for it. The
 * constructor checks the folder and name, opens the file and tries the lock; the descriptor is
 * kept only while the lock is held, and closing it in the destructor releases the lock. Each
 * failure other than another holder leaves the outcome Unprotected after one warning.
 */
#include "app/instance_lock.h"

#include <QFile>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One line on stderr saying why this copy runs without single-instance protection.
void warnUnprotected(const QString& reason)
{
    qWarning("Kestrava runs without single-instance protection: %s", qUtf8Printable(reason));
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

InstanceLock::InstanceLock(const QString& folder, const QString& name)
    : path_(folder + QStringLiteral("/") + name + QStringLiteral(".lock"))
{
    if (folder.isEmpty()) {
        warnUnprotected(QStringLiteral("no folder to hold the lock"));
        return;
    }
    if (name.isEmpty() || name.contains(u'/')) {
        warnUnprotected(QStringLiteral("'%1' cannot name a lock file").arg(name));
        return;
    }
    const auto encoded = QFile::encodeName(path_);
    // O_NOFOLLOW refuses a lock path that is a symbolic link, and O_CLOEXEC keeps programs started
    // from here from inheriting the descriptor and with it the lock.
    fd_ = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int error = errno;
        warnUnprotected(QStringLiteral("cannot open %1: %2").arg(path_, errorText(error)));
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::Acquired;
        return;
    }
    const int error = errno;
    // EWOULDBLOCK means another copy holds the lock; the descriptor is closed in either case,
    // since it holds no lock here.
    if (error == EWOULDBLOCK)
        outcome_ = Outcome::AlreadyRunning;
    else
        warnUnprotected(QStringLiteral("cannot lock %1: %2").arg(path_, errorText(error)));
    ::close(fd_);
    fd_ = -1;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString InstanceLock::userRuntimeFolder()
{
    auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    const auto uid = ::getuid();
    auto folder = QStringLiteral("/tmp/kestrava-%1").arg(uid);
    const auto encoded = QFile::encodeName(folder);
    // Says why `folder` cannot hold the lock; the lock then says that it has no folder.
    const auto unusable = [&folder](const QString& reason) {
        qWarning("Kestrava cannot keep its single-instance lock in %s: %s", qUtf8Printable(folder),
                 qUtf8Printable(reason));
        return QString();
    };
    // An existing path is accepted here and checked below; lstat rather than stat, so a symbolic
    // link under that name fails the folder test.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return unusable(errorText(errno));
    // Only a folder of our own, closed to others, may hold the lock.
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        return unusable(errorText(errno));
    if (!S_ISDIR(info.st_mode))
        return unusable(QStringLiteral("not a folder"));
    if (info.st_uid != uid)
        return unusable(QStringLiteral("owned by another user"));
    if ((info.st_mode & 077) != 0)
        return unusable(QStringLiteral("open to other users"));
    return folder;
}
