#pragma once

#include <QString>

// Keeps the client to one running copy per user: an advisory lock on a file named after the site's
// domain in the user's runtime folder. The kernel releases the lock when the holder ends, however
// it ends, so a crashed copy never blocks the next start. When the lock cannot be had, one warning
// line on stderr says why (with the system's error text where there is one).
class InstanceLock final {
public:
    enum class Outcome {
        Acquired,       // this is the first copy; the lock is held until this object goes away
        AlreadyRunning, // another copy holds the lock
        Unprotected,    // the lock could not be created; run without single-instance protection
    };

    // Tries to take the lock `<folder>/<name>.lock` without waiting.
    InstanceLock(const QString& folder, const QString& name);
    ~InstanceLock();
    Q_DISABLE_COPY_MOVE(InstanceLock)

    Outcome outcome() const { return outcome_; }
    const QString& path() const { return path_; }

    // The per-user folder for the lock: $XDG_RUNTIME_DIR, else a private folder under /tmp named
    // after the user id (created with mode 0700). Empty when neither can be used; a warning on
    // stderr then says what is wrong with the folder under /tmp.
    static QString userRuntimeFolder();

private:
    QString path_;
    int fd_ = -1;
    Outcome outcome_ = Outcome::Unprotected;
};
