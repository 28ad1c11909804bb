/*
 * Draws a message balloon as a frameless tool-tip window holding an icon, a bold title and a
 * wrapped text in a fixed-size grid. showMessage fills the labels, lets the layout size the
 * window, places it beside the anchor rectangle, shows it and starts the single-shot timer whose
 * timeout hides it; a mouse press hides it sooner. setIcon keeps the last loaded pixmap and
 * reloads it only when the icon kind changes.
 */
#include "app/balloon_tip.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int kIconSize = 32;
constexpr int kTextWidth = 300; // longer texts wrap
constexpr int kGap = 4;         // between the icon's place and the balloon

QStyle::StandardPixmap pixmapOf(QSystemTrayIcon::MessageIcon icon)
{
    switch (icon) {
    case QSystemTrayIcon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case QSystemTrayIcon::Critical:
        return QStyle::SP_MessageBoxCritical;
    default:
        return QStyle::SP_MessageBoxInformation;
    }
}
} // namespace

BalloonTip::BalloonTip(QWidget* parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("BalloonTip"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    // Showing the balloon does not take focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);

    icon_ = new QLabel(this);
    title_ = new QLabel(this);
    text_ = new QLabel(this);
    // Plain text, so angle brackets in a title or message are shown as written rather than read as
    // markup.
    for (auto* label : {title_, text_}) {
        label->setTextFormat(Qt::PlainText);
        label->setForegroundRole(QPalette::ToolTipText);
    }
    auto bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    text_->setWordWrap(true);
    text_->setMaximumWidth(kTextWidth);
    icon_->setFixedSize(kIconSize, kIconSize);

    auto* layout = new QGridLayout(this);
    // The window's size follows its contents, so each new text grows or shrinks the balloon, with
    // the text wrapping at kTextWidth.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(icon_, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(title_, 0, 1);
    layout->addWidget(text_, 1, 1);

    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, &QWidget::hide);
}

BalloonTip::~BalloonTip() = default;

QString BalloonTip::title() const { return title_->text(); }

QString BalloonTip::text() const { return text_->text(); }

void BalloonTip::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             std::chrono::milliseconds timeout, const QRect& anchor)
{
    title_->setText(title);
    // An empty title hides its label so no blank row stays above the text.
    title_->setVisible(!title.isEmpty());
    text_->setText(text);
    setIcon(icon);
    // The fixed-size layout sizes the window to its contents now, before it is placed.
    layout()->activate();
    placeBeside(anchor);
    show();
    raise();
    timeout_.start(timeout);
}

void BalloonTip::setIcon(QSystemTrayIcon::MessageIcon icon)
{
    // NoIcon only hides the label; the old pixmap and shownIcon_ stay, so a later message with
    // that same icon shows it without reloading.
    icon_->setVisible(icon != QSystemTrayIcon::NoIcon);
    if (icon == shownIcon_ || icon == QSystemTrayIcon::NoIcon)
        return;
    shownIcon_ = icon;
    icon_->setPixmap(style()->standardIcon(pixmapOf(icon), nullptr, this).pixmap(kIconSize, kIconSize));
}

// Below an icon in the upper half of its screen, above one in the lower half; its right edge under
// the icon's, kept inside the work area.
void BalloonTip::placeBeside(const QRect& anchor)
{
    const auto* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const auto area = screen->availableGeometry();
    const auto size = this->size();
    // The last places the balloon's top-left corner may take inside the work area.
    const int lastLeft = std::max(area.left(), area.left() + area.width() - size.width());
    const int lastTop = std::max(area.top(), area.top() + area.height() - size.height());
    QPoint at(lastLeft, lastTop);
    if (anchor.isValid()) {
        // Example, same sizes: a 24x24 icon at (1880,1050) has its centre at y 1062, below the
        // area's centre 520, so the balloon goes above: x = 1880+24-320 = 1584, y = 1050-4-80 =
        // 966, which the clamp below pulls back to 960.
        const bool below = anchor.center().y() < area.center().y();
        at = {anchor.left() + anchor.width() - size.width(),
              below ? anchor.top() + anchor.height() + kGap : anchor.top() - kGap - size.height()};
    }
    at.setX(std::clamp(at.x(), area.left(), lastLeft));
    at.setY(std::clamp(at.y(), area.top(), lastTop));
    move(at);
}

void BalloonTip::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // Stopping the timer keeps it from firing later for a balloon already hidden.
    timeout_.stop();
    hide();
}
