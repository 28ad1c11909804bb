#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

namespace platform {

// The program's message boxes: modal, no icon, standard buttons in the user's language.
class MessageBoxes {
public:
    MessageBoxes() = default;
    virtual ~MessageBoxes() = default;
    Q_DISABLE_COPY_MOVE(MessageBoxes)

    // OK button only; returns when the user confirms.
    virtual void inform(QWidget* owner, const QString& caption, const QString& text) = 0;
    // Yes and No buttons; true for Yes.
    virtual bool askYesNo(QWidget* owner, const QString& caption, const QString& text) = 0;
};

class WidgetMessageBoxes final : public MessageBoxes {
public:
    void inform(QWidget* owner, const QString& caption, const QString& text) override;
    bool askYesNo(QWidget* owner, const QString& caption, const QString& text) override;
};

} // namespace platform
