/*
 * Carries out the update check's exchanges with the user. The manual check fetches the published
 * version text through the shared download client, judges it against the client's number and
 * answers in a message box. offerDownload turns a Yes into opening the download link.
 */
#include "notice/update_prompts.h"

#include "fetch/download_client.h"
#include "notice/version_number.h"
#include "platform/message_boxes.h"
#include "platform/url_opener.h"
#include "wire/site_paths.h"

#include <QGuiApplication>

namespace notice {

UpdatePrompts::UpdatePrompts(wire::SiteAddresses site, fetch::DownloadClient& client,
                             platform::MessageBoxes& messageBoxes, platform::UrlOpener& urlOpener)
    : site_(std::move(site))
    , client_(client)
    , messageBoxes_(messageBoxes)
    , urlOpener_(urlOpener)
{}

void UpdatePrompts::offerDownload(QWidget* owner, const QString& publishedText)
{
    if (messageBoxes_.askYesNo(owner, caption(), QStringLiteral("发现新版本!是否现在下载?")))
        urlOpener_.open(owner, downloadLink(site_, publishedText));
}

void UpdatePrompts::manualCheck(QWidget* owner, float currentVersion)
{
    const auto fetched = client_.fetchText(site_.downloadUrl(QString::fromLatin1(wire::path::kVersion)));
    // A failed fetch and an unparsable reply take the same path, so both end in the busy-server
    // box rather than in a version comparison.
    const auto verdict =
        fetched.ok ? judgePublishedVersion(fetched.text, currentVersion) : VersionVerdict::Unreadable;
    switch (verdict) {
    case VersionVerdict::Newer:
        // The link is built from the raw fetched text, not from the parsed number.
        offerDownload(owner, fetched.text);
        break;
    case VersionVerdict::NotNewer:
        messageBoxes_.inform(owner, caption(), QStringLiteral("您使用的是最新版本,无需更新！"));
        break;
    case VersionVerdict::Unreadable:
        messageBoxes_.inform(owner, QGuiApplication::applicationDisplayName(),
                             QStringLiteral("服务器繁忙,请稍后重试！"));
        break;
    }
}

void UpdatePrompts::openHomePage(QWidget* owner) { urlOpener_.open(owner, site_.homePage()); }

} // namespace notice
