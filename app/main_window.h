#pragma once

#include "app/desktop_seams.h"
#include "feed/feed_window.h"
#include "wire/site_addresses.h"

#include <QMainWindow>

#include <array>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTimer;
class TForm2;
class TrayIcon;

namespace feed {
class AlertPoller;
class ConnectionMonitor;
class HistoryLoader;
class ReportList;
} // namespace feed

// The main window: the alert list and the history list on two tabs, the status bar with the
// connection state and the version, the two timers that drive the feed, and the context menus.
// Controls carry their designer names as object names (sListView1, N4, Timer1, ...).
class TForm1 final : public QMainWindow, private feed::FeedWindow {
    Q_OBJECT

public:
    // The panels of the status bar, left to right.
    enum class StatusPanel {
        ServerCaption,   // "服务器状态"
        Connection,      // the connection state, kept by the connection monitor
        VersionCaption,  // "Version"
        Version,         // the client's version text
        HomePageCaption, // "官方网站"
        HomePage,        // the site's home page address
    };
    static constexpr int kStatusPanelCount = static_cast<int>(StatusPanel::HomePage) + 1;

    TForm1(wire::SiteAddresses site, DesktopSeams seams, FeedTiming timing = {}, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(TForm1)
    ~TForm1() override;

    // Runs the creation handler: creates the notice dialog and shows it modally; returns when the
    // user has closed it. The dialog lives as long as this window.
    void FormCreate();

    // Brings the window back from the tray or from being minimised and to the front, as a later
    // start of the program asks. Before the window's first showing, the notice dialog comes forward.
    void bringToFront();

    feed::ReportList& alertList() { return *sListView2; }
    feed::ReportList& historyList() { return *sListView1; }
    QString statusPanelText(StatusPanel panel) const;
    void setStatusPanelText(StatusPanel panel, const QString& text);
    QMenu& trayMenu() { return *PopupMenu1; }
    TrayIcon& trayIcon() { return *TrayIcon1; }
    const feed::AlertPoller& alertPoller() const { return *alerts_; }
    const feed::HistoryLoader& historyLoader() const { return *history_; }

Q_SIGNALS:
    // The exit question was answered Yes and the window has closed: the program ends.
    void closeConfirmed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildLists();
    void buildStatusBar();
    void buildMenus();
    void placeAtFirstShow();
    void followConnection(); // runs Timer2 while it is enabled and the panel is not connected

    void FormShow();       // every showing: starts the timers, sets caption and version
    bool FormCloseQuery(); // asks the exit question; true for Yes
    void FormClose();      // stops the timers and the alert and history workers
    void N1Click();        // opens the site's home page
    void N11Click();       // the manual update check through the notice dialog
    QString clientVersion() const;
    void N3Click();                         // asks to close the window
    void N4Click();                         // reloads the history list
    void N5Click();                         // empties the history list
    void Timer1Timer();                     // one alert poll
    void Timer2Timer();                     // one connection probe
    void sListView1ColumnClick(int column); // sorts the history list by the clicked column
    void TrayIcon1MinimizeApp();            // the "我在这里！" balloon, at the first hiding only

    // What the feed workers change, on the UI thread.
    void appendAlerts(const QString& reply) override;
    void appendHistory(const QString& reply) override;
    void clearHistory() override;
    bool hiddenInTray() const override;
    void showBalloon(const QString& title, const QString& text) override;
    QString connectionText() const override;
    void setConnectionText(const QString& text) override;

    wire::SiteAddresses site_;
    DesktopSeams seams_;
    FeedTiming timing_;
    bool placed_ = false;
    bool askingToClose_ = false;
    bool firstTick_ = true;
    bool firstMinimize_ = true;
    bool connectionTimerOn_ = false; // Timer2 as the window enables it: from showing to closing

    QTabWidget* sPageControl1 = nullptr;    // the two tabs: alerts and history
    QWidget* sTabSheet1 = nullptr;          // the first tab, holding the alert list
    QWidget* sTabSheet2 = nullptr;          // the second tab, holding the history list
    feed::ReportList* sListView2 = nullptr; // the alert list, in order of arrival
    feed::ReportList* sListView1 = nullptr; // the history list, kept sorted; header clicks re-sort it
    QStatusBar* sStatusBar1 = nullptr;      // holds the status panels
    std::array<QLabel*, kStatusPanelCount> statusPanels_{}; // indexed by StatusPanel
    QMenu* PopupMenu1 = nullptr;                            // the tray icon's menu
    QMenu* PopupMenu2 = nullptr;                            // the history list's context menu
    QMenu* PopupMenu3 = nullptr;                            // the alert list's context menu
    QAction* N1 = nullptr;         // tray menu "进入官方论坛": opens the home page
    QAction* N3 = nullptr;         // tray menu "退出程序": asks to close
    QAction* N4 = nullptr;         // history menu "刷新最近30个交易日的记录": reloads it
    QAction* N5 = nullptr;         // history menu "清除记录": empties it
    QAction* N6 = nullptr;         // alert menu "最小化到系统托盘": hides to the tray
    QAction* N7 = nullptr;         // tray menu "恢复显示": brings the window back
    QAction* N8 = nullptr;         // tray menu "隐藏": hides to the tray
    QAction* N11 = nullptr;        // tray menu "检查新版": the manual update check
    QTimer* Timer1 = nullptr;      // polls for new alerts
    QTimer* Timer2 = nullptr;      // probes the connection until it is up
    TrayIcon* TrayIcon1 = nullptr; // the icon in the notification area
    std::unique_ptr<TForm2> Form2; // the start-up notice dialog, kept for the update check

    // The three workers, declared last: they are stopped and joined before the window goes away.
    std::unique_ptr<feed::AlertPoller> alerts_;
    std::unique_ptr<feed::HistoryLoader> history_;
    std::unique_ptr<feed::ConnectionMonitor> connection_;
};
