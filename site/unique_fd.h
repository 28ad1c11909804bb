#pragma once

#include <QtGlobal>

#include <unistd.h>

namespace site {

// A file descriptor, closed with its owner; -1 holds none.
class UniqueFd final {
public:
    explicit UniqueFd(int fd) noexcept
        : fd_(fd)
    {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Q_DISABLE_COPY_MOVE(UniqueFd)

    int get() const noexcept { return fd_; }
    // Gives up the descriptor without closing it.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace site
