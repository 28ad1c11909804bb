#include "site/owner_only.h"

#include "site/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace site {
namespace {

[[noreturn]] void fail(const char* what, const QString& path, int error)
{
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(error));
}

// Sets the mode through the open descriptor, so the object changed is the one opened.
void setMode(const UniqueFd& file, const QString& path, unsigned mode)
{
    if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0)
        fail("cannot restrict to its owner", path, errno);
}

} // namespace

void restrictFileToOwner(const QString& path, bool create)
{
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const UniqueFd file(::open(QFile::encodeName(path).constData(), flags, kOwnerOnlyFileMode));
    if (file.get() < 0) {
        if (!create && errno == ENOENT)
            return;
        fail("cannot open", path, errno);
    }
    setMode(file, path, kOwnerOnlyFileMode);
}

void restrictFolderToOwner(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        throw std::runtime_error("cannot create the folder " + parent.toStdString());
    const QByteArray name = QFile::encodeName(path);
    // Created with the final mode, so it is never open to others, even for a moment.
    if (::mkdir(name.constData(), kOwnerOnlyFolderMode) != 0 && errno != EEXIST)
        fail("cannot create the folder", path, errno);
    const UniqueFd folder(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        fail("cannot open the folder", path, errno);
    setMode(folder, path, kOwnerOnlyFolderMode);
}

} // namespace site
