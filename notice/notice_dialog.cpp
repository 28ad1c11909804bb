/*
 * Builds the notice dialog at fixed positions and, once it is shown, fetches the notice text and
 * the published version from the site. Showing the dialog starts Timer1. After a delay its handler
 * fetches both texts, fills the memo and passes the version to startupCheck, which offers a
 * download or reports in the status bar. The version in Label3 is parsed once at construction into
 * currentVersion_, which the startup and manual checks compare against. Button and link clicks go
 * to the prompts object.
 */
#include "notice/notice_dialog.h"

#include "notice/gbk_body_decoder.h"
#include "notice/link_label.h"
#include "notice/version_number.h"
#include "platform/message_boxes.h"
#include "wire/client_version.h"
#include "wire/site_paths.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <chrono>

namespace {

// How long after it is shown the dialog fetches the notice and the version.
constexpr std::chrono::milliseconds kFetchDelay = std::chrono::seconds(1);

// Sizes of the client area in pixels; the status bar takes the bottom 19.
constexpr int clientWidth = 494;
constexpr int clientHeight = 285;
constexpr int statusBarHeight = 19;

QLabel* statusPanel(const QString& text, const QString& name, QWidget* parent)
{
    auto* panel = new QLabel(text, parent);
    panel->setObjectName(name);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    return panel;
}

QToolButton* speedButton(const QString& text, const QString& name, const QRect& geometry, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(geometry);
    return button;
}

} // namespace

TForm2::TForm2(const wire::SiteAddresses& site, platform::MessageBoxes& messageBoxes,
               platform::UrlOpener& urlOpener, QWidget* parent, fetch::FetchLimits limits)
    : QDialog(parent)
    , site_(site)
    , messageBoxes_(messageBoxes)
    , client_(std::make_unique<notice::GbkBodyDecoder>(), limits)
    , prompts_(site, client_, messageBoxes, urlOpener)
{
    // buildControls must come first, because FormCreate reads the version from Label3.
    buildControls(site);
    FormCreate();
}

TForm2::~TForm2() = default;

void TForm2::buildControls(const wire::SiteAddresses& site)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("用户必读 - 股市有风险 入市需谨慎"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    setFixedSize(clientWidth, clientHeight);
    // Tahoma comes first, with a font that has Chinese glyphs as the fallback.
    QFont dialogFont(QStringList{QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei")});
    dialogFont.setPointSize(8);
    setFont(dialogFont);

    sPanel1 = new QFrame(this);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setFrameShape(QFrame::Panel);
    sPanel1->setFrameShadow(QFrame::Raised);
    sPanel1->setGeometry(8, 8, 393, 233);

    sMemo1 = new QPlainTextEdit(sPanel1);
    sMemo1->setObjectName(QStringLiteral("sMemo1"));
    sMemo1->setGeometry(4, 4, 385, 225);
    sMemo1->setReadOnly(true);
    // The memo is disabled so it takes no input. Its colours are set for every colour group,
    // Disabled included, so the text stays black on white.
    sMemo1->setEnabled(false);
    sMemo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    sMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto memoColours = sMemo1->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        memoColours.setColor(group, QPalette::Base, Qt::white);
        memoColours.setColor(group, QPalette::Text, Qt::black);
    }
    sMemo1->setPalette(memoColours);

    sSpeedButton1 =
        speedButton(QStringLiteral("确定"), QStringLiteral("sSpeedButton1"), {407, 8, 77, 22}, this);
    sSpeedButton2 =
        speedButton(QStringLiteral("检查新版"), QStringLiteral("sSpeedButton2"), {407, 56, 77, 22}, this);

    Label1 = new notice::LinkLabel(
        QStringLiteral("官方网站：") + site.homePage().toUpper() + QStringLiteral("."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(8, 247);
    Label1->adjustSize();
    // The label grows to fit its text but never below 188 by 13 pixels.
    Label1->resize(std::max(Label1->width(), 188), std::max(Label1->height(), 13));

    Label3 = new QLabel(wire::clientVersionText(), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->adjustSize();
    Label3->setGeometry(468, 247, std::max(Label3->width(), 16), std::max(Label3->height(), 13));

    // "当前软件版本：" ends where the version begins, however wide the font draws it.
    Label2 = new QLabel(QStringLiteral("当前软件版本："), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2->adjustSize();
    // Label2's right edge sits at x 468, where Label3 begins. With its width at least 84, x is 468
    // minus the width, e.g. 368 for a width of 100.
    const int label2Width = std::max(Label2->width(), 84);
    Label2->setGeometry(std::min(386, 468 - label2Width), 247, label2Width, std::max(Label2->height(), 13));

    sStatusBar1 = new QStatusBar(this);
    sStatusBar1->setObjectName(QStringLiteral("sStatusBar1"));
    sStatusBar1->setSizeGripEnabled(false);
    sStatusBar1->setGeometry(0, clientHeight - statusBarHeight, clientWidth, statusBarHeight);
    systemPanel = statusPanel(QStringLiteral("系统信息"), QStringLiteral("panel0"), sStatusBar1);
    systemPanel->setFixedWidth(80);
    messagePanel = statusPanel(QString(), QStringLiteral("panel1"), sStatusBar1);
    sStatusBar1->addWidget(systemPanel);
    // The message panel takes the stretch; the system panel stays 80 wide.
    sStatusBar1->addWidget(messagePanel, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kFetchDelay);

    connect(Timer1, &QTimer::timeout, this, &TForm2::Timer1Timer);
    connect(sSpeedButton1, &QToolButton::clicked, this, &TForm2::sSpeedButton1Click);
    connect(sSpeedButton2, &QToolButton::clicked, this, &TForm2::sSpeedButton2Click);
    connect(Label1, &notice::LinkLabel::clicked, this, &TForm2::Label1Click);
}

QString TForm2::versionText() const { return Label3->text(); }

void TForm2::checkForUpdate(QWidget* owner) { prompts_.manualCheck(owner, currentVersion_); }

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window,
    // so the fetch runs only when the program shows the dialog.
    if (!event->spontaneous())
        FormShow();
}

void TForm2::setMessage(const QString& text) { messagePanel->setText(text); }

void TForm2::FormCreate()
{
    // When Label3's text does not parse, currentVersion_ keeps its initial value and the user is
    // told.
    if (const auto version = notice::parseVersionNumber(Label3->text())) {
        currentVersion_ = *version;
    } else {
        messageBoxes_.inform(this, QGuiApplication::applicationDisplayName(),
                             QStringLiteral("'%1' is not a valid floating point value.").arg(Label3->text()));
    }
}

void TForm2::FormShow() { Timer1->start(); }

void TForm2::Timer1Timer()
{
    // Stopped at once so the fetch runs a single time per show.
    Timer1->stop();
    setMessage(QStringLiteral("正在检测新版本......"));
    // Painted now, because the fetches below block this thread before the event loop could draw
    // it.
    sStatusBar1->repaint();

    QString publishedText;
    const auto notice = client_.fetchText(site_.downloadUrl(QString::fromLatin1(wire::path::kNotice)));
    if (notice.ok) {
        sMemo1->setPlainText(notice.text);
        // The version is fetched only after the notice arrives; if either fetch fails,
        // startupCheck gets an empty text.
        const auto version = client_.fetchText(site_.downloadUrl(QString::fromLatin1(wire::path::kVersion)));
        if (version.ok)
            publishedText = version.text;
    }
    startupCheck(publishedText);
}

void TForm2::startupCheck(const QString& publishedText)
{
    switch (notice::judgePublishedVersion(publishedText, currentVersion_)) {
    case notice::VersionVerdict::Newer:
        prompts_.offerDownload(this, publishedText);
        break;
    case notice::VersionVerdict::NotNewer:
        setMessage(QStringLiteral("您使用的是最新版本！"));
        break;
    case notice::VersionVerdict::Unreadable:
        setMessage(QStringLiteral("版本检测失败！"));
        break;
    }
}

// accept closes the dialog with an accepted result.
void TForm2::sSpeedButton1Click() { accept(); }

void TForm2::sSpeedButton2Click() { prompts_.manualCheck(this, currentVersion_); }

void TForm2::Label1Click() { prompts_.openHomePage(this); }
