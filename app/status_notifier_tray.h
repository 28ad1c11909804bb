#pragma once

// True when Qt shows the tray icon as a StatusNotifierItem over D-Bus rather than as an XEmbed
// icon: on every platform but X11, and on X11 while a StatusNotifierWatcher is on the session bus.
// Qt chooses when the icon is created, so this is asked at the same time. A StatusNotifierItem host
// reports a click on the icon as its activation and never reports a double click.
bool trayIsStatusNotifierItem();
