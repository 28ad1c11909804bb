#include "site/password_check_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>

namespace site {

struct PasswordCheckPool::Check {
    const QString& password;
    const PasswordHash& stored;
    bool done = false;
    bool matches = false;
    std::exception_ptr error;
};

PasswordCheckPool::PasswordCheckPool(int threads, std::size_t queueLength)
    : queueLength_(queueLength)
{
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i)
        threads_.emplace_back([this] { work(); });
}

PasswordCheckPool::~PasswordCheckPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    threads_.clear();
}

std::optional<bool> PasswordCheckPool::verify(const QString& password, const PasswordHash& stored,
                                              Priority priority)
{
    Check check{password, stored, false, false, {}};
    std::unique_lock lock(mutex_);
    const bool reserved = priority == Priority::Reserved;
    const std::size_t places = threads_.size() + queueLength_ + (reserved ? 1 : 0);
    if (underWay_ >= places || stopping_)
        return std::nullopt;
    (reserved ? reserved_ : normal_).push_back(&check);
    ++underWay_;
    queued_.notify_one();
    finished_.wait(lock, [&check] { return check.done; });
    if (check.error)
        std::rethrow_exception(check.error);
    return check.matches;
}

void PasswordCheckPool::work()
{
    // A flood of logins from many addresses keeps every check busy: on a small machine the checks
    // then yield the processors to the threads that answer polls. Lowering one's own priority
    // cannot fail for want of rights; should it fail anyway, the checks run as before.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCheckNiceness);
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [this] { return stopping_ || !reserved_.empty() || !normal_.empty(); });
        std::deque<Check*>& queue = reserved_.empty() ? normal_ : reserved_;
        if (queue.empty())
            return;
        Check* check = queue.front();
        queue.pop_front();
        lock.unlock();
        bool matches = false;
        std::exception_ptr error;
        try {
            matches = verifyPassword(check->password, check->stored);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        check->matches = matches;
        check->error = error;
        check->done = true;
        --underWay_;
        finished_.notify_all();
    }
}

} // namespace site
