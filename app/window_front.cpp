#include "app/window_front.h"

#include <QGuiApplication>
#include <QWidget>

bool windowsPlacedByProgram() { return !QGuiApplication::platformName().startsWith(u"wayland"); }

void bringWindowForward(QWidget& window)
{
    if (!window.isVisible())
        return;
    window.raise();
    if (windowsPlacedByProgram())
        window.activateWindow();
}
