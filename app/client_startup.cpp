#include "app/client_startup.h"

#include "app/instance_lock.h"
#include "app/main_window.h"
#include "platform/message_boxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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
        seams.messageBoxes.inform(
            nullptr, QStringLiteral("系统信息"),
            QStringLiteral("无需重复启动程序！系统中已经运行了本程序，请查看系统托盘图标。"));
        return 0;
    }

    // The window may be hidden in the tray when the user quits, so the program ends on the
    // confirmed close rather than on the last visible window closing.
    app.setQuitOnLastWindowClosed(false);
    TForm1 form(site, seams);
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
