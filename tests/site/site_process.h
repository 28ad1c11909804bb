#pragma once

// kestrava-site and kestrava-cli as processes, for the suites that run the real binaries. The
// including suite defines KESTRAVA_SITE, the path of kestrava-site.

#include "wire/site_paths.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace sitetest {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` and `input` on its standard input, to its end (at most a minute).
inline Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// Where the site keeps its data: a database in its folder, its default one, or one that the extra
// arguments name with --db.
enum class Database { InFolder, Default, Given };
enum class Log { Forwarded, Kept };

// kestrava-site as a process on a free loopback port, in `folder`, with its data folder and
// (unless told otherwise) its database there. Its standard error goes to the test's, or is kept
// for log() when asked.
class SiteProcess final {
public:
    explicit SiteProcess(const QString& folder, const QStringList& extra = {},
                         Database database = Database::InFolder, Log log = Log::Forwarded)
    {
        process_.setProcessChannelMode(log == Log::Kept ? QProcess::SeparateChannels
                                                        : QProcess::ForwardedErrorChannel);
        process_.setWorkingDirectory(folder);
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--data"), folder + QStringLiteral("/data")};
        if (database == Database::InFolder)
            arguments += QStringList{QStringLiteral("--db"), folder + QStringLiteral("/site.db")};
        process_.start(QStringLiteral(KESTRAVA_SITE), arguments + extra);
        static const QRegularExpression listening(
            QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)/"));
        while (process_.waitForReadyRead(10000)) {
            line_ += process_.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(line_));
            if (match.hasMatch()) {
                base_ = match.captured(1);
                return;
            }
        }
    }
    ~SiteProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Q_DISABLE_COPY_MOVE(SiteProcess)

    bool started() const { return !base_.isEmpty(); }
    // The standard error kept so far (all of it once the site has ended).
    QByteArray log() { return process_.readAllStandardError(); }
    QString descriptionUrl() const { return base_ + QString::fromLatin1(wire::path::kDescription); }
    // Ends the site with SIGTERM; its exit code.
    int terminate()
    {
        process_.terminate();
        process_.waitForFinished(10000);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QByteArray line_;
    QString base_;
};

} // namespace sitetest
