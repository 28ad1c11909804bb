#include "app/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The warning of a copy that runs without the lock for `reason`.
QString unprotected(const QString& reason)
{
    return u"Kestrava runs without single-instance protection: "_s + reason;
}

// Why a lock in `file`, which is no folder, cannot be had.
QString cannotOpen(const QString& file)
{
    return u"cannot open "_s + file + u"/example.com.lock: "_s +
           QString::fromLocal8Bit(std::strerror(ENOTDIR));
}

} // namespace

class TestSingleInstance final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lockOutcomes()
    {
        QTemporaryDir folder;
        {
            const InstanceLock first(folder.path(), u"example.com"_s);
            QCOMPARE(first.outcome(), InstanceLock::Outcome::Acquired);
            QCOMPARE(first.path(), folder.filePath(u"example.com.lock"_s));
            const InstanceLock second(folder.path(), u"example.com"_s);
            QCOMPARE(second.outcome(), InstanceLock::Outcome::AlreadyRunning);
            const InstanceLock otherSite(folder.path(), u"example.org"_s);
            QCOMPARE(otherSite.outcome(), InstanceLock::Outcome::Acquired);
        }
        // released with its holder
        const InstanceLock again(folder.path(), u"example.com"_s);
        QCOMPARE(again.outcome(), InstanceLock::Outcome::Acquired);
    }

    // Any failure to create the lock lets the program start without protection, and one warning
    // says why, with the system's error text where there is one.
    void failureToCreateStartsUnprotected()
    {
        QTemporaryDir folder;
        QFile notAFolder(folder.filePath(u"file"_s));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        const auto expectWarning = [](const QString& reason) {
            QTest::ignoreMessage(QtWarningMsg, unprotected(reason).toUtf8().constData());
        };
        expectWarning(cannotOpen(notAFolder.fileName()));
        const InstanceLock inFile(notAFolder.fileName(), u"example.com"_s);
        QCOMPARE(inFile.outcome(), InstanceLock::Outcome::Unprotected);
        expectWarning(u"no folder to hold the lock"_s);
        const InstanceLock noFolder(QString(), u"example.com"_s);
        QCOMPARE(noFolder.outcome(), InstanceLock::Outcome::Unprotected);
        expectWarning(u"'../x' cannot name a lock file"_s);
        const InstanceLock badName(folder.path(), u"../x"_s);
        QCOMPARE(badName.outcome(), InstanceLock::Outcome::Unprotected);
    }

    // A real start that cannot take the lock runs all the same and says why in one line on stderr.
    void unprotectedStartSaysWhy()
    {
        QTemporaryDir folder;
        QFile notAFolder(folder.filePath(u"file"_s));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        QProcess probe;
        probe.start(QStringLiteral(STARTUP_PROBE), {notAFolder.fileName(), u"example.com"_s});
        QVERIFY(probe.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += probe.readAllStandardOutput()).contains("WINDOW"), 10000);
        probe.kill();
        QVERIFY(probe.waitForFinished(5000));
        const auto errors = QString::fromUtf8(probe.readAllStandardError()).split(u'\n');
        QCOMPARE(errors.filter(unprotected({})), QStringList{unprotected(cannotOpen(notAFolder.fileName()))});
    }

    // Two real processes: the second start shows the message once, opens no window and exits 0;
    // the first runs on undisturbed, and a start after it has ended runs normally.
    void secondStartShowsMessageAndExits()
    {
        QTemporaryDir folder;
        const QStringList arguments{folder.path(), u"kestrava.example"_s};
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QStringLiteral(STARTUP_PROBE), arguments);
        QVERIFY(first.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += first.readAllStandardOutput()).contains("WINDOW"), 10000);

        QProcess second;
        second.start(QStringLiteral(STARTUP_PROBE), arguments);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const auto output = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(output,
                 u"MESSAGE 系统信息|无需重复启动程序！系统中已经运行了本程序，请查看系统托盘图标。\n"_s);
        QCOMPARE(first.state(), QProcess::Running);

        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QProcess third;
        third.start(QStringLiteral(STARTUP_PROBE), arguments);
        out.clear();
        QTRY_VERIFY_WITH_TIMEOUT((out += third.readAllStandardOutput()).contains("WINDOW"), 10000);
        third.kill();
        QVERIFY(third.waitForFinished(5000));
    }

    // A second start brings the first copy's window back, hidden in the tray or minimised, and its
    // message comes only after that: the running copy has answered by then.
    void secondStartBringsWindowBack_data()
    {
        QTest::addColumn<QString>("away");
        QTest::newRow("hidden in the tray") << u"tray"_s;
        QTest::newRow("minimised without a tray") << u"no-tray"_s;
    }
    void secondStartBringsWindowBack()
    {
        QFETCH(QString, away);
        QTemporaryDir folder;
        // Qt warns on stderr when it finds no runtime folder; the second copy's stderr must be empty.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, folder.path());
        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QStringLiteral(STARTUP_PROBE), {folder.path(), u"kestrava.example"_s, away});
        QVERIFY(first.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += first.readAllStandardOutput()).contains("AWAY\n"), 10000);
        QVERIFY(!out.contains("BACK"));

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(STARTUP_PROBE), {folder.path(), u"kestrava.example"_s});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardOutput().startsWith("MESSAGE "));
        QCOMPARE(second.readAllStandardError(), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT((out += first.readAllStandardOutput()).contains("BACK\n"), 5000);
        first.kill();
        QVERIFY(first.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "single_instance_test.moc"
