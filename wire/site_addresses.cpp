/*
 * Builds the client's site addresses from a host[:port] string and turns them into plain http
 * URLs. forHost uses one host for every role and takes the domain from its host part.
 * builtinSiteAddresses starts from the compiled-in site host, then replaces each role's host only
 * when its own compiled-in value is not empty.
 */
#include "wire/site_addresses.h"

#include "wire/builtin_site_authority.h"
#include "wire/builtin_site_config.h"
#include "wire/site_paths.h"

namespace wire {
namespace {

// Takes the text inside brackets, so "[::1]:8080" gives "::1", or else the text before the last
// colon, so "example.org:8080" gives "example.org". Input with no colon, or an unclosed bracket,
// comes back whole.
QString hostPart(const QString& hostAndPort)
{
    if (hostAndPort.startsWith(u'[')) { // [v6]:port
        const auto end = hostAndPort.indexOf(u']');
        return end < 0 ? hostAndPort : hostAndPort.mid(1, end - 1);
    }
    const auto colon = hostAndPort.lastIndexOf(u':');
    return colon < 0 ? hostAndPort : hostAndPort.left(colon);
}

// An empty compiled-in value counts as unset, so the fallback is kept.
QString orDefault(const char* value, const QString& fallback)
{
    const auto text = QString::fromUtf8(value);
    return text.isEmpty() ? fallback : text;
}

QString httpUrl(const QString& hostAndPort, const QString& path = {})
{
    return QStringLiteral("http://") + hostAndPort + path;
}

} // namespace

QString SiteAddresses::homePage() const { return httpUrl(wwwHost); }

QString SiteAddresses::descriptionUrl() const
{
    return httpUrl(serviceHost, QString::fromLatin1(path::kDescription));
}

QString SiteAddresses::downloadUrl(const QString& path) const { return httpUrl(downloadHost, path); }

SiteAddresses SiteAddresses::forHost(const QString& hostAndPort)
{
    return {hostPart(hostAndPort), hostAndPort, hostAndPort, hostAndPort, {}};
}

SiteAddresses builtinSiteAddresses()
{
    auto site = SiteAddresses::forHost(QString::fromUtf8(KESTRAVA_SITE_HOST));
    site.serviceHost = orDefault(KESTRAVA_SERVICE_HOST, site.serviceHost);
    site.downloadHost = orDefault(KESTRAVA_DOWNLOAD_HOST, site.downloadHost);
    site.wwwHost = orDefault(KESTRAVA_WWW_HOST, site.wwwHost);
    site.siteAuthority = QByteArray(kBuiltinSiteAuthority);
    return site;
}

} // namespace wire
