#pragma once

class QWidget;

// Raises a shown `window` above the program's other windows and asks for the keyboard focus for it.
// The windowing system has the last word: a Wayland compositor, for one, decides itself which
// window is in front and which has the focus, and Qt passes the request on without complaint.
void bringWindowForward(QWidget& window);
