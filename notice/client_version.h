#pragma once

#include <QString>

// The client's own version text: shown by the notice dialog's version label, in the main window's
// caption and status bar, and compared with the published version by the update check.
inline QString clientVersionText() { return QStringLiteral("1.6"); }
