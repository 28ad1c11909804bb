// The client's start-up with seams that print instead of showing anything:
//   kestrava_startup_probe LOCK_FOLDER DOMAIN
// Message boxes print "MESSAGE <caption>|<text>" and return at once; once the main window is up
// "WINDOW" is printed. The exit question is answered No, so a first copy runs until killed.
#include "app/client_startup.h"
#include "app/main_window.h"
#include "tests/support/recording_seams.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace std::chrono_literals;

namespace {
class PrintingMessageBoxes final : public platform::MessageBoxes {
public:
    void inform(QWidget* /*owner*/, const QString& caption, const QString& text) override
    {
        std::printf("MESSAGE %s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stdout);
    }
    bool askYesNo(QWidget* owner, const QString& caption, const QString& text) override
    {
        inform(owner, caption, text);
        return false;
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    PrintingMessageBoxes messageBoxes;
    testsupport::RecordingUrlOpener urlOpener;
    testsupport::CountingSound sound;
    // The notice dialog is closed as soon as it is up; "WINDOW" is printed once the main window shows.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &app, [&watcher] {
        if (auto* modal = QApplication::activeModalWidget())
            modal->close();
        for (auto* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TForm1*>(widget) != nullptr && widget->isVisible()) {
                std::printf("WINDOW\n");
                std::fflush(stdout);
                watcher.stop();
            }
    });
    watcher.start(50ms);
    auto site = wire::SiteAddresses::forHost(QStringLiteral("127.0.0.1:9"));
    site.domain = QString::fromLocal8Bit(argv[2]);
    return runClient(app, site, {messageBoxes, urlOpener, sound}, QString::fromLocal8Bit(argv[1]));
}
