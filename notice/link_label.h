#pragma once

#include <QLabel>

namespace notice {

// A label that reads as a web link (blue, underlined, hand cursor) and reports clicks.
class LinkLabel final : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(LinkLabel)

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace notice
