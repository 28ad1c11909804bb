/*
 * Shows each box modally with standard buttons and no icon. In askYesNo, Enter chooses Yes, and
 * Escape or closing the box counts as No.
 */
#include "platform/message_boxes.h"

#include <QMessageBox>

namespace platform {

void WidgetMessageBoxes::inform(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

bool WidgetMessageBoxes::askYesNo(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace platform
