#pragma once

#include "app/desktop_seams.h"
#include "wire/site_addresses.h"

#include <QString>

class QApplication;

// Loads Qt's own translations for the system locale, so that standard buttons (Yes, No, OK) speak
// the user's language.
void installQtTranslations(QApplication& app);

// The client's start: one copy per user (a second start asks the running copy to bring its window
// back, says so in a message box and ends), then the main window until the user confirms the exit
// question. Returns the process exit code, 0 in both outcomes. `lockFolder` is the folder of the
// single-instance lock.
int runClient(QApplication& app, const wire::SiteAddresses& site, DesktopSeams seams,
              const QString& lockFolder);
