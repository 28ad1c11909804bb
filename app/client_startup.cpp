#include "app/client_startup.h"

#include "app/instance_channel.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "platform/message_boxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

using namespace std::chrono_literals;

namespace {
// How long a later start waits for the running copy to answer before it shows its message anyway.
constexpr std::chrono::milliseconds kRestoreAnswerWait = 2s;
} // namespace

void installQtTranslations(QApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}

int runClient(QApplication& app, const wire::SiteAddresses& site, DesktopSeams seams,
              const QString& lockFolder)
{
    const InstanceLock lock(lockFolder, site.domain);
    if (lock.outcome() == InstanceLock::Outcome::AlreadyRunning) {
        // The running copy brings its window back first, so the message, shown after its answer,
        // comes up above that window instead of being covered by it.
        askRunningCopyToRestore(socketBesideLock(lock.path()), kRestoreAnswerWait);
        seams.messageBoxes.inform(
            nullptr, QStringLiteral("系统信息"),
            QStringLiteral("无需重复启动程序！系统中已经运行了本程序，请查看系统托盘图标。"));
        return 0;
    }

    // The window may be hidden in the tray when the user quits, so the program ends on the
    // confirmed close rather than on the last visible window closing.
    app.setQuitOnLastWindowClosed(false);
    TForm1 form(site, seams);
    // Later starts are heard from here on, through the notice dialog too.
    std::unique_ptr<InstanceListener> listener;
    if (lock.outcome() == InstanceLock::Outcome::Acquired) {
        listener = std::make_unique<InstanceListener>(socketBesideLock(lock.path()));
        QObject::connect(listener.get(), &InstanceListener::restoreRequested, &form, &TForm1::bringToFront);
    }
    bool ended = false;
    QObject::connect(&form, &TForm1::closeConfirmed, &app, [&ended] {
        ended = true;
        QCoreApplication::quit();
    });
    form.FormCreate();
    if (ended) // "退出程序" in the tray menu while the notice dialog was up
        return 0;
    form.show();
    QApplication::exec();
    return 0;
}
