#pragma once

class QWidget;

// Raises a shown `window` above the program's other windows and asks for the keyboard focus for it,
// where the windowing system lets a program do so. A Wayland compositor alone decides which window
// is in front and which has the focus, so there the request is left out instead of being refused
// with a warning.
void bringWindowForward(QWidget& window);

// True where the windowing system lets a program place its own windows and give them the focus.
bool windowsPlacedByProgram();
