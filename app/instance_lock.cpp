#include "app/instance_lock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString& folder, const QString& name)
    : path_(folder + QStringLiteral("/") + name + QStringLiteral(".lock"))
{
    if (folder.isEmpty() || name.isEmpty() || name.contains(u'/'))
        return;
    const auto encoded = QFile::encodeName(path_);
    fd_ = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::Acquired;
        return;
    }
    if (errno == EWOULDBLOCK)
        outcome_ = Outcome::AlreadyRunning;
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
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Only a folder of our own, closed to others, may hold the lock.
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 077) != 0)
        return {};
    return folder;
}
