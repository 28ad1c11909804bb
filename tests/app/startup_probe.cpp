// The client's start-up with seams that print instead of showing anything:
//   kestrava_startup_probe LOCK_FOLDER DOMAIN [tray|no-tray]
// Message boxes print "MESSAGE <caption>|<text>" and return at once; once the main window is up
// "WINDOW" is printed. The exit question is answered No, so a first copy runs until killed.
// With a third argument the window is then put away through the tray menu's "隐藏", with a tray
// there or not: "AWAY" is printed once it is hidden or minimised, and "BACK" once it is shown
// normally again.
#include "app/client_startup.h"
#include "app/main_window.h"
#include "tests/support/recording_seams.h"

#include <QAction>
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
    if (argc != 3 && argc != 4)
        return 2;
    const QString away = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (!away.isEmpty() && away != u"tray" && away != u"no-tray")
        return 2;
    PrintingMessageBoxes messageBoxes;
    testsupport::RecordingUrlOpener urlOpener;
    testsupport::CountingSound sound;
    // The notice dialog is closed as soon as it is up; "WINDOW" is printed once the main window shows.
    QTimer watcher;
    enum class Stage { Starting, Shown, Away, Back } stage = Stage::Starting;
    const auto say = [](const char* word) {
        std::printf("%s\n", word);
        std::fflush(stdout);
    };
    QObject::connect(&watcher, &QTimer::timeout, &app, [&] {
        if (auto* modal = QApplication::activeModalWidget())
            modal->close();
        TForm1* form = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TForm1*>(widget))
                form = found;
        if (form == nullptr)
            return;
        const bool shown = form->isVisible() && !form->isMinimized();
        if (stage == Stage::Starting && shown) {
            say("WINDOW");
            stage = Stage::Shown;
            if (away.isEmpty())
                watcher.stop();
            else
                form->findChild<QAction*>(QStringLiteral("N8"))->trigger();
        } else if (stage == Stage::Shown && !shown) {
            say("AWAY");
            stage = Stage::Away;
        } else if (stage == Stage::Away && shown) {
            say("BACK");
            stage = Stage::Back;
            watcher.stop();
        }
    });
    watcher.start(50ms);
    auto site = wire::SiteAddresses::forHost(QStringLiteral("127.0.0.1:9"));
    site.domain = QString::fromLocal8Bit(argv[2]);
    DesktopSeams seams{messageBoxes, urlOpener, sound};
    if (!away.isEmpty())
        seams.trayAvailable = [&away] { return away == u"tray"; };
    return runClient(app, site, seams, QString::fromLocal8Bit(argv[1]));
}
