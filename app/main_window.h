#pragma once

#include "app/desktop_seams.h"
#include "app/site_settings.h"
#include "feed/feed_window.h"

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

    TForm1(SiteSettings site, DesktopSeams seams, FeedTiming timing = {}, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(TForm1)
    ~TForm1() override;

    // Runs the creation handler: creates the notice dialog and shows it modally; returns when the
    // user has closed it. The dialog lives as long as this window.
    void FormCreate();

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

    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void N1Click();
    void N11Click();
    QString clientVersion() const;
    void N3Click();
    void N4Click();
    void N5Click();
    void Timer1Timer();
    void Timer2Timer();
    void sListView1ColumnClick(int column);
    void TrayIcon1MinimizeApp();

    // What the feed workers change, on the UI thread.
    void appendAlerts(const QString& reply) override;
    void appendHistory(const QString& reply) override;
    void clearHistory() override;
    bool hiddenInTray() const override;
    void showBalloon(const QString& title, const QString& text) override;
    QString connectionText() const override;
    void setConnectionText(const QString& text) override;

    SiteSettings site_;
    DesktopSeams seams_;
    FeedTiming timing_;
    bool placed_ = false;
    bool askingToClose_ = false;
    bool firstTick_ = true;
    bool firstMinimize_ = true;

    QTabWidget* sPageControl1 = nullptr;
    QWidget* sTabSheet1 = nullptr;
    QWidget* sTabSheet2 = nullptr;
    feed::ReportList* sListView2 = nullptr;
    feed::ReportList* sListView1 = nullptr;
    QStatusBar* sStatusBar1 = nullptr;
    std::array<QLabel*, kStatusPanelCount> statusPanels_{}; // indexed by StatusPanel
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QAction* N1 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QAction* N8 = nullptr;
    QAction* N11 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    TrayIcon* TrayIcon1 = nullptr;
    std::unique_ptr<TForm2> Form2;

    // The three workers, declared last: they are stopped and joined before the window goes away.
    std::unique_ptr<feed::AlertPoller> alerts_;
    std::unique_ptr<feed::HistoryLoader> history_;
    std::unique_ptr<feed::ConnectionMonitor> connection_;
};
