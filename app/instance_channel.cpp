/*
 * Carries the restore request between two starts of the program over a local socket whose path
 * sits beside the lock file. The listener accepts every pending connection, reads one line from
 * each, emits restoreRequested for an exact "restore" line and only then writes the answer and
 * hangs up; any other line is aborted. The caller side connects, writes the request and reads up
 * to the answer's length, all within one deadline.
 */
#include "app/instance_channel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

constexpr QByteArrayView kRestoreRequest = "restore\n";
constexpr QByteArrayView kRestoredAnswer = "restored\n";
constexpr QStringView kLockSuffix = u".lock";

} // namespace

QString socketBesideLock(const QString& lockPath)
{
    auto base = lockPath;
    // Example: /run/user/1000/site.lock gives /run/user/1000/site.socket; a path without the
    // suffix just gets .socket appended.
    if (base.endsWith(kLockSuffix))
        base.chop(kLockSuffix.size());
    return base + QStringLiteral(".socket");
}

InstanceListener::InstanceListener(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this))
{
    // Only the same user may connect to the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceListener::accept);
    // The lock is ours, so whatever socket file is on the path belongs to a copy that has ended.
    QLocalServer::removeServer(socketPath);
    if (!server_->listen(socketPath))
        qWarning("Kestrava cannot listen for later starts on %s: %s", qUtf8Printable(socketPath),
                 qUtf8Printable(server_->errorString()));
}

InstanceListener::~InstanceListener() { server_->close(); }

bool InstanceListener::listening() const { return server_->isListening(); }

void InstanceListener::accept()
{
    while (auto* caller = server_->nextPendingConnection()) {
        // The socket deletes itself once the caller's connection ends.
        connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        connect(caller, &QLocalSocket::readyRead, this, [this, caller] { read(caller); });
        read(caller); // bytes may have come with the connection
    }
}

// Waits for one whole line; anything but the restore request, or a line too long, ends the call
// without an answer.
void InstanceListener::read(QLocalSocket* caller)
{
    // A partial line waits for more bytes, unless kRequestLimit or more have already piled up
    // without a newline.
    if (!caller->canReadLine()) {
        if (caller->bytesAvailable() >= kRequestLimit)
            caller->abort();
        return;
    }
    const auto line = caller->readLine(kRequestLimit);
    if (line != kRestoreRequest) {
        caller->abort();
        return;
    }
    // Emitted before the answer: with a direct connection the window is back by the time the
    // caller reads "restored".
    Q_EMIT restoreRequested();
    caller->write(kRestoredAnswer.data(), kRestoredAnswer.size());
    caller->disconnectFromServer();
}

bool askRunningCopyToRestore(const QString& socketPath, std::chrono::milliseconds timeout)
{
    // One deadline for all three waits: each gets only what the earlier steps left of the timeout.
    const QDeadlineTimer deadline(timeout);
    const auto failed = [&socketPath](const QString& reason) {
        qWarning("Kestrava could not ask the running copy to show its window (%s): %s",
                 qUtf8Printable(socketPath), qUtf8Printable(reason));
        return false;
    };
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return failed(socket.errorString());
    socket.write(kRestoreRequest.data(), kRestoreRequest.size());
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return failed(socket.errorString());
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < kRestoredAnswer.size()) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return failed(socket.state() == QLocalSocket::UnconnectedState
                              ? QStringLiteral("it hung up without an answer")
                              : socket.errorString());
        // Reads no more than the answer still lacks; for example, once "rest" has come in, the
        // next read asks for at most 5 of the 9 bytes.
        answer += socket.read(kRestoredAnswer.size() - answer.size());
    }
    if (answer != kRestoredAnswer)
        return failed(QStringLiteral("unexpected answer"));
    return true;
}
