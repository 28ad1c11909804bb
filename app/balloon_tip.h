#pragma once

#include <QFrame>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>

class QLabel;

// A balloon beside the tray icon, for trays that cannot show messages of their own (XEmbed). It is
// one window for the whole run: each message refills it in place, replacing the one shown, and
// restarts its time-out, so a message costs no window of its own. A click on it, or the time-out,
// hides it.
class BalloonTip final : public QFrame {
    Q_OBJECT

public:
    explicit BalloonTip(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(BalloonTip)
    ~BalloonTip() override;

    // Shows `title` and `text` for `timeout` next to `anchor` (the icon's place on the screen;
    // the corner of the work area when it is not known).
    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     std::chrono::milliseconds timeout, const QRect& anchor);

    QString title() const;
    QString text() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setIcon(QSystemTrayIcon::MessageIcon icon);
    void placeBeside(const QRect& anchor);

    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QTimer timeout_;
    QSystemTrayIcon::MessageIcon shownIcon_ = QSystemTrayIcon::NoIcon;
};
