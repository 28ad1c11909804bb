#pragma once

#include "wire/site_addresses.h"

#include <QString>
#include <QtGlobal>

class QWidget;

namespace platform {
class MessageBoxes;
class UrlOpener;
} // namespace platform

namespace fetch {
class DownloadClient;
} // namespace fetch

namespace notice {

// The update check's dialogue with the user through message boxes: the offer of a newer version,
// and the whole manual check of the notice dialog's button and of the tray menu.
class UpdatePrompts final {
public:
    UpdatePrompts(wire::SiteAddresses site, fetch::DownloadClient& client,
                  platform::MessageBoxes& messageBoxes, platform::UrlOpener& urlOpener);
    Q_DISABLE_COPY_MOVE(UpdatePrompts)

    // Asks "发现新版本!是否现在下载?"; on Yes opens the download link of `publishedText`.
    void offerDownload(QWidget* owner, const QString& publishedText);

    // Fetches the published version, compares it with `currentVersion` and reports in boxes owned by
    // `owner`: the offer, "您使用的是最新版本,无需更新！", or on any failure the plain box
    // "服务器繁忙,请稍后重试！" captioned with the application's display name.
    void manualCheck(QWidget* owner, float currentVersion);

    // Opens the site's home page on behalf of `owner`.
    void openHomePage(QWidget* owner);

    static QString caption() { return QStringLiteral("系统信息"); }

private:
    wire::SiteAddresses site_;
    fetch::DownloadClient& client_;
    platform::MessageBoxes& messageBoxes_;
    platform::UrlOpener& urlOpener_;
};

} // namespace notice
