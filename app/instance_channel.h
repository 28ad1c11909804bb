#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// What a later start of the program says to the copy that holds the single-instance lock: a local
// socket beside the lock file. The later copy sends one request line, "restore"; the running copy
// brings its window back and answers "restored" once it has done so.

// The socket beside the lock `<folder>/<name>.lock`: `<folder>/<name>.socket`.
QString socketBesideLock(const QString& lockPath);

// The running copy's side. Only the holder of the lock listens, so a socket file found on the path
// was left by a copy that has ended: it is removed and the path listened on afresh. When the path
// cannot be listened on, one warning line on stderr says why, and later starts only show their
// message.
class InstanceListener final : public QObject {
    Q_OBJECT

public:
    // Bytes read from a caller before it is dropped without an answer.
    static constexpr qsizetype kRequestLimit = 64;

    explicit InstanceListener(const QString& socketPath, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(InstanceListener)
    ~InstanceListener() override;

    bool listening() const;

Q_SIGNALS:
    // A later start asks for the window. Connected handlers have run when the caller is answered.
    void restoreRequested();

private:
    void accept();
    void read(QLocalSocket* caller);

    QLocalServer* server_ = nullptr;
};

// The later copy's side: asks the copy listening on `socketPath` to bring its window back and waits
// up to `timeout` for its answer. False, with one warning line on stderr saying why, when no answer
// came.
bool askRunningCopyToRestore(const QString& socketPath, std::chrono::milliseconds timeout);
