/*
 * Sets up the process: library setup, the application object with the name and desktop file name
 * the notification code reads, Qt's translations, then the real desktop services, handed to
 * runClient as seams with the built-in site addresses and the lock folder.
 */
#include "app/client_startup.h"
#include "app/instance_lock.h"
#include "platform/canberra_sound.h"
#include "platform/message_boxes.h"
#include "platform/url_opener.h"
#include "service/libraries.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    service::initLibraries(); // before any worker thread starts
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrava"));
    QApplication::setDesktopFileName(QStringLiteral("org.kestrava.Kestrava"));
    installQtTranslations(app);

    platform::WidgetMessageBoxes messageBoxes;
    platform::DesktopUrlOpener urlOpener;
    platform::CanberraSound alertSound;
    return runClient(app, wire::builtinSiteAddresses(), {messageBoxes, urlOpener, alertSound},
                     InstanceLock::userRuntimeFolder());
}
