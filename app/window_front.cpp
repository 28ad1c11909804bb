/*
 * Raises and activates a window only when it is already visible.
 */
#include "app/window_front.h"

#include <QWidget>

void bringWindowForward(QWidget& window)
{
    if (!window.isVisible())
        return;
    window.raise();
    window.activateWindow();
}
