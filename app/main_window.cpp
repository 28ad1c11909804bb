/*
 * Builds and runs the main window: two report lists in tabs, a status bar of six panels, three
 * popup menus, a tray icon, two timers and three feed workers that post back through the window's
 * feed::FeedWindow side. FormCreate runs the notice dialog modally before the window is shown; the
 * first non-spontaneous show places the window, and FormShow starts the timers. Timer1 drives
 * alert polls, and Timer2 drives connection probes only while the connection panel does not read
 * connected. Closing asks a yes/no question; a yes stops the timers and workers and emits
 * closeConfirmed.
 */
#include "app/main_window.h"

#include "app/tray_icon.h"
#include "app/window_front.h"
#include "feed/alert_poller.h"
#include "feed/connection_monitor.h"
#include "feed/history_loader.h"
#include "feed/report_list.h"
#include "notice/notice_dialog.h"
#include "platform/message_boxes.h"
#include "platform/url_opener.h"
#include "wire/client_version.h"
#include "wire/service_contract.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// The icon lives in a static library's resources, which must be registered by hand.
static void initResources() { Q_INIT_RESOURCE(kestrava); }

using namespace std::chrono_literals;

namespace {

constexpr int kClientWidth = 788;
constexpr int kClientHeight = 516;
constexpr int kStatusBarHeight = 19;
constexpr int kPanelHeight = 15; // what the bar leaves below its top spacing
constexpr std::chrono::seconds kBalloonTimeout{10};

// StatusPanel values index statusPanels_ and the text and width tables of buildStatusBar, so their
// order has to match.
constexpr std::size_t indexOf(TForm1::StatusPanel panel) { return static_cast<std::size_t>(panel); }

QString caption() { return QStringLiteral("系统信息"); }

// A tab page holding one list that fills it.
QWidget* pageWith(QWidget* content, const QString& objectName)
{
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return page;
}

QAction* addItem(QMenu* menu, const QString& objectName, const QString& text)
{
    auto* action = menu->addAction(text);
    action->setObjectName(objectName);
    return action;
}

void addSeparator(QMenu* menu, const QString& objectName) { menu->addSeparator()->setObjectName(objectName); }

} // namespace

TForm1::TForm1(wire::SiteAddresses site, DesktopSeams seams, FeedTiming timing, QWidget* parent)
    : QMainWindow(parent)
    , site_(std::move(site))
    , seams_(std::move(seams))
    , timing_(timing)
{
    initResources();
    setObjectName(QStringLiteral("Form1"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setWindowIcon(QIcon(QStringLiteral(":/kestrava/kestrava.png")));
    setWindowTitle(QStringLiteral("Kestrava"));

    buildLists();
    buildStatusBar();
    buildMenus();
    resize(kClientWidth, kClientHeight);

    // The tray icon takes PopupMenu1 as its menu, so buildMenus has to run first; whether the tray
    // is a StatusNotifierItem is asked once, here.
    TrayIcon1 = new TrayIcon(*this, *PopupMenu1, windowIcon(), seams_.trayAvailable,
                             seams_.statusNotifierTray(), this);
    connect(TrayIcon1, &TrayIcon::OnMinimizeApp, this, &TForm1::TrayIcon1MinimizeApp);
    // N6, N7 and N8 are wired here rather than in buildMenus because the tray icon does not exist
    // there yet.
    connect(N6, &QAction::triggered, TrayIcon1, &TrayIcon::MinimizeApp);
    connect(N8, &QAction::triggered, TrayIcon1, &TrayIcon::MinimizeApp);
    connect(N7, &QAction::triggered, TrayIcon1, &TrayIcon::RestoreApp);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Timer1 starts with the short first period; Timer1Timer switches it to alertPoll after the
    // first tick.
    Timer1->setInterval(timing_.firstAlertTick);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(timing_.connectionProbe);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);

    // The three workers share one binding: the service description URL, the service and port names
    // and the site authority.
    const feed::ServiceBinding binding{site_.descriptionUrl(), QString::fromLatin1(wire::kServiceName),
                                       QString::fromLatin1(wire::kPortName), site_.siteAuthority};
    feed::FeedWindow& window = *this;
    alerts_ = std::make_unique<feed::AlertPoller>(window, binding, seams_.clock);
    history_ = std::make_unique<feed::HistoryLoader>(window, binding);
    connection_ = std::make_unique<feed::ConnectionMonitor>(window, binding);

    // Logging off asks the exit question too; No keeps the session from ending.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (!manager.allowsInteraction())
            return;
        // close() goes through closeEvent and its question; release hands the session back, and
        // cancel stops the logout when the answer was No.
        const bool closed = close();
        manager.release();
        if (!closed)
            manager.cancel();
    });
}

TForm1::~TForm1()
{
    // Workers still under way are stopped and joined while the window they post to still exists.
    alerts_.reset();
    history_.reset();
    connection_.reset();
}

void TForm1::buildLists()
{
    sPageControl1 = new QTabWidget(this);
    sPageControl1->setObjectName(QStringLiteral("sPageControl1"));
    sPageControl1->setDocumentMode(true);

    // The alert list goes on the first tab and the history list on the second; clicks on the
    // history header go to its rows.
    sListView2 = new feed::ReportList(feed::RecordListModel::Kind::Alerts);
    sListView2->setObjectName(QStringLiteral("sListView2"));
    sListView1 = new feed::ReportList(feed::RecordListModel::Kind::History);
    sListView1->setObjectName(QStringLiteral("sListView1"));
    connect(sListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TForm1::sListView1ColumnClick);

    sTabSheet1 = pageWith(sListView2, QStringLiteral("sTabSheet1"));
    sTabSheet2 = pageWith(sListView1, QStringLiteral("sTabSheet2"));
    sPageControl1->addTab(sTabSheet1, QStringLiteral("盘中提示(即时接收)"));
    sPageControl1->addTab(sTabSheet2, QStringLiteral("历史战绩查询(表格中右键弹出菜单刷新)"));
    sPageControl1->setCurrentIndex(0);
    setCentralWidget(sPageControl1);
}

void TForm1::buildStatusBar()
{
    sStatusBar1 = new QStatusBar(this);
    sStatusBar1->setObjectName(QStringLiteral("sStatusBar1"));
    sStatusBar1->setFixedHeight(kStatusBarHeight);
    sStatusBar1->setSizeGripEnabled(true);
    sStatusBar1->setFocusPolicy(Qt::ClickFocus);
    // Indexed by StatusPanel.
    const std::array<QString, kStatusPanelCount> texts = {QStringLiteral("服务器状态"), QString(),
                                                          QStringLiteral("Version"),    QStringLiteral("0"),
                                                          QStringLiteral("官方网站"),   site_.homePage()};
    const std::array<int, kStatusPanelCount> widths = {70, 200, 60, 100, 60, 50};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        auto* panel = new QLabel(texts[i], sStatusBar1);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setMinimumWidth(widths[i]);
        panel->setFixedHeight(kPanelHeight);
        // The last panel, the home page, gets no fixed width and stretch 1, so it takes whatever
        // width the others leave.
        const bool last = i == statusPanels_.size() - 1;
        if (!last)
            panel->setFixedWidth(widths[i]);
        sStatusBar1->addWidget(panel, last ? 1 : 0);
        statusPanels_[i] = panel;
    }
    setStatusBar(sStatusBar1);
}

void TForm1::buildMenus()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N7 = addItem(PopupMenu1, QStringLiteral("N7"), QStringLiteral("恢复显示"));
    N8 = addItem(PopupMenu1, QStringLiteral("N8"), QStringLiteral("隐藏"));
    addSeparator(PopupMenu1, QStringLiteral("N10"));
    N11 = addItem(PopupMenu1, QStringLiteral("N11"), QStringLiteral("检查新版"));
    addSeparator(PopupMenu1, QStringLiteral("N9"));
    N1 = addItem(PopupMenu1, QStringLiteral("N1"), QStringLiteral("进入官方论坛"));
    addSeparator(PopupMenu1, QStringLiteral("N2"));
    N3 = addItem(PopupMenu1, QStringLiteral("N3"), QStringLiteral("退出程序"));

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    N4 = addItem(PopupMenu2, QStringLiteral("N4"), QStringLiteral("刷新最近30个交易日的记录"));
    N5 = addItem(PopupMenu2, QStringLiteral("N5"), QStringLiteral("清除记录"));

    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    N6 = addItem(PopupMenu3, QStringLiteral("N6"), QStringLiteral("最小化到系统托盘"));

    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N11, &QAction::triggered, this, &TForm1::N11Click);
    connect(N3, &QAction::triggered, this, &TForm1::N3Click);
    connect(N4, &QAction::triggered, this, &TForm1::N4Click);
    connect(N5, &QAction::triggered, this, &TForm1::N5Click);

    // The list reports the click in its viewport's coordinates, which the menu needs as global
    // ones.
    const auto popUpOn = [](feed::ReportList* list, QMenu* menu) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, menu,
                         [list, menu](const QPoint& at) { menu->popup(list->viewport()->mapToGlobal(at)); });
    };
    popUpOn(sListView1, PopupMenu2);
    popUpOn(sListView2, PopupMenu3);
}

void TForm1::FormCreate()
{
    Form2 = std::make_unique<TForm2>(site_, seams_.messageBoxes, seams_.urlOpener);
    // exec blocks until the dialog closes while events keep running, so closeConfirmed from the
    // tray menu may arrive meanwhile, which runClient checks for. The dialog is kept afterwards
    // for its version text and the update check.
    Form2->exec();
}

// The version text the notice dialog shows; the built-in one while there is no dialog.
QString TForm1::clientVersion() const { return Form2 ? Form2->versionText() : wire::clientVersionText(); }

QString TForm1::statusPanelText(StatusPanel panel) const { return statusPanels_[indexOf(panel)]->text(); }

void TForm1::setStatusPanelText(StatusPanel panel, const QString& text)
{
    statusPanels_[indexOf(panel)]->setText(text);
    // Every write to the connection panel decides again whether Timer2 runs.
    if (panel == StatusPanel::Connection)
        followConnection();
}

// A tick of Timer2 does nothing while the connection panel reads connected, so the timer only runs
// while the panel reads anything else: connected, the window has no timer waking it every second.
void TForm1::followConnection()
{
    // connectionTimerOn_ is set only from FormShow until FormClose, so a panel change after the
    // close never restarts the timer.
    if (connectionText() == feed::ConnectionMonitor::connectedText())
        Timer2->stop();
    else if (connectionTimerOn_ && !Timer2->isActive())
        Timer2->start();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Each show the program makes gives a non-spontaneous event and may also give a spontaneous
    // one from the window system; only the first kind counts, so FormShow runs once per show.
    if (event->spontaneous())
        return;
    if (!placed_) {
        placed_ = true;
        placeAtFirstShow();
    }
    FormShow();
}

// Centred on the primary screen's work area, measured with the frame; never left of or above the
// desktop's edge. A Wayland compositor places windows itself and ignores the position.
void TForm1::placeAtFirstShow()
{
    const auto* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const auto workArea = screen->availableGeometry();
    const auto desktop = screen->virtualGeometry();
    // frameGeometry includes the window manager's frame, so the frame's size enters the centring
    // arithmetic.
    const auto frame = frameGeometry().size();
    // Example: a 1920x1040 work area and an 800x550 frame give left 560 and top 245.
    const int left = std::max((workArea.width() - frame.width()) / 2, desktop.left());
    const int top = std::max((workArea.height() - frame.height()) / 2, desktop.top());
    move(left, top);
}

void TForm1::FormShow()
{
    // A show after a restore from the tray finds Timer1 running and leaves it, so its countdown
    // and period stay as they were.
    if (!Timer1->isActive())
        Timer1->start();
    connectionTimerOn_ = true;
    followConnection();
    setWindowTitle(QStringLiteral("Kestrava ") + wire::clientVersionText() +
                   QStringLiteral(" 目前软件处于免费测试阶段"));
    setStatusPanelText(StatusPanel::Version, wire::clientVersionText());
    sStatusBar1->setFocus();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A second close request while the question is up is refused; the first one decides.
    if (askingToClose_ || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    // FormClose runs before the window closes and before closeConfirmed ends the event loop.
    FormClose();
    event->accept();
    // runClient connects this signal to quitting the event loop.
    Q_EMIT closeConfirmed();
}

bool TForm1::FormCloseQuery()
{
    // The flag stays set for as long as the question is open, which is what closeEvent checks.
    askingToClose_ = true;
    const bool yes = seams_.messageBoxes.askYesNo(this, caption(), QStringLiteral("您要退出程序吗？"));
    askingToClose_ = false;
    return yes;
}

// The alert and history workers stop at once: their transfers abort and nothing of theirs reaches
// the window any more. A connection probe is left to end with the process.
void TForm1::FormClose()
{
    Timer1->stop();
    // Timer2's flag is cleared with it, so followConnection cannot start it again.
    connectionTimerOn_ = false;
    Timer2->stop();
    alerts_->cancel();
    history_->cancel();
}

// The title-bar minimise hides the window to the tray; a restore from outside (the taskbar, the
// window manager) goes through the tray icon's restore too.
void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
    // The tray's mark separates a minimise or restore the user made from one the tray icon made
    // itself, so the tray's own change is not sent back to it. The call is posted to run after
    // this event rather than inside it.
    if (isMinimized() && !wasMinimized && !TrayIcon1->minimizedMark())
        QTimer::singleShot(0ms, TrayIcon1, &TrayIcon::MinimizeApp);
    else if (!isMinimized() && wasMinimized && TrayIcon1->minimizedMark())
        QTimer::singleShot(0ms, TrayIcon1, &TrayIcon::RestoreApp);
}

void TForm1::bringToFront()
{
    if (!placed_) { // still in FormCreate: the notice dialog is the window to see
        if (Form2)
            bringWindowForward(*Form2);
        return;
    }
    // The restore goes through the tray icon, as the menu's restore does, before the window is
    // raised.
    TrayIcon1->RestoreApp();
    bringWindowForward(*this);
    // A question or message box that is up stays above the window it belongs to.
    if (auto* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this)
        bringWindowForward(*modal);
}

void TForm1::TrayIcon1MinimizeApp()
{
    // Only the first hide to the tray shows the hint balloon; later ones stay silent.
    if (!firstMinimize_)
        return;
    firstMinimize_ = false;
    TrayIcon1->ShowBalloonHint(QStringLiteral("Kestrava"), QStringLiteral("我在这里！"),
                               QSystemTrayIcon::Information, kBalloonTimeout);
}

void TForm1::N1Click() { seams_.urlOpener.open(this, site_.homePage()); }

void TForm1::N11Click()
{
    // Before FormCreate there is no dialog, and the menu item does nothing.
    if (Form2)
        Form2->checkForUpdate(this);
}

void TForm1::N3Click() { close(); }

// The history menu reloads or empties the list through the history worker.
void TForm1::N4Click() { history_->reload(); }

void TForm1::N5Click() { history_->clear(); }

void TForm1::Timer1Timer()
{
    if (firstTick_) {
        firstTick_ = false;
        // setInterval on a running timer restarts it: with the default timing, the first poll
        // comes 1 s after the show, then one every 5 s.
        Timer1->setInterval(timing_.alertPoll);
    }
    alerts_->poll();
}

void TForm1::Timer2Timer() { connection_->tick(); }

// Both lists append through the same function and the same alert sound.
void TForm1::appendAlerts(const QString& reply) { feed::AppendReply(*sListView2, reply, seams_.alertSound); }

void TForm1::appendHistory(const QString& reply) { feed::AppendReply(*sListView1, reply, seams_.alertSound); }

void TForm1::clearHistory() { sListView1->rows().clear(); }

bool TForm1::hiddenInTray() const { return TrayIcon1->hiddenInTray(); }

void TForm1::showBalloon(const QString& title, const QString& text)
{
    TrayIcon1->ShowBalloonHint(title, text, QSystemTrayIcon::Information, kBalloonTimeout);
}

QString TForm1::connectionText() const { return statusPanelText(StatusPanel::Connection); }

void TForm1::setConnectionText(const QString& text) { setStatusPanelText(StatusPanel::Connection, text); }

void TForm1::sListView1ColumnClick(int column) { sListView1->rows().columnClicked(column); }
