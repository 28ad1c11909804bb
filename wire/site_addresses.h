#pragma once

#include <QByteArray>
#include <QString>

namespace wire {

// The addresses of the trader's site. The client builds every URL, the lock name and the home page
// from these; main() takes the built-in ones, tests and tools construct their own.
struct SiteAddresses final {
    QString domain;       // the site's domain, without port; names the single-instance lock
    QString serviceHost;  // host[:port] of the SOAP service and its description
    QString downloadHost; // host[:port] of the text files and the download link
    QString wwwHost;      // host[:port] of the home page
    // PEM text of the site's own certificate authority, trusted for https besides the system's
    // trust store; empty when the site has none.
    QByteArray siteAuthority;

    QString homePage() const;
    QString descriptionUrl() const;
    QString downloadUrl(const QString& path) const;

    // Addresses where every host is `hostAndPort` and the domain is its host part.
    static SiteAddresses forHost(const QString& hostAndPort);
};

// The site compiled into this build (CMake cache variables KESTRAVA_*_HOST and KESTRAVA_SITE_CA).
SiteAddresses builtinSiteAddresses();

} // namespace wire
