/*
 * Hands the address, parsed in Qt's tolerant mode, to the desktop's default handler.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

void DesktopUrlOpener::open(QWidget* /*owner*/, const QString& address)
{
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

} // namespace platform
