#pragma once

#include "app/main_window.h"
#include "app/tray_icon.h"
#include "tests/support/recording_seams.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// A main window for GUI tests: recording desktop seams, a settable tray (XEmbed unless told) and
// clock, and a spy on the balloons its tray icon shows. Nothing is shown until show() is called.
struct MainWindowFixture {
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::RecordingUrlOpener urls;
    testsupport::CountingSound sound;
    bool trayAvailable;
    bool statusNotifierTray; // read once, when the tray icon is made
    QDateTime now{QDate(2026, 12, 12), QTime(9, 30, 15)};
    std::unique_ptr<TForm1> form;
    std::unique_ptr<QSignalSpy> balloons;

    explicit MainWindowFixture(const QString& siteHost, bool withTray = false, FeedTiming timing = {},
                               bool statusNotifierItem = false)
        : trayAvailable(withTray)
        , statusNotifierTray(statusNotifierItem)
        , form(std::make_unique<TForm1>(wire::SiteAddresses::forHost(siteHost),
                                        DesktopSeams{boxes, urls, sound, [this] { return trayAvailable; },
                                                     [this] { return now; },
                                                     [this] { return statusNotifierTray; }},
                                        timing))
        , balloons(std::make_unique<QSignalSpy>(&form->trayIcon(), &TrayIcon::balloonShown))
    {}

    // Shows the window and waits until it is on screen.
    void show() const
    {
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qFatal("the main window was not exposed");
    }
    template <typename T> T* child(const QString& name) const { return form->findChild<T*>(name); }
    void trigger(const QString& item) const { child<QAction>(item)->trigger(); }
};
