/*
 * Reads a description's bytes over HTTP through its own transport, or from a local file, and
 * offers that reading to a ServiceDescription as its fetcher.
 */
#include "service/description_source.h"

#include "soap/service_errors.h"

#include <QFile>

namespace service {

DescriptionSource::DescriptionSource(CancelFlag cancel, std::shared_ptr<CurlSession> session,
                                     QByteArray siteAuthority)
    : transport_(std::move(cancel), std::move(session), std::move(siteAuthority))
{}

QByteArray DescriptionSource::fetch(const QString& location)
{
    if (soap::ServiceDescription::isRemoteLocation(location))
        return transport_.get(location);
    QFile file(location);
    if (!file.open(QIODevice::ReadOnly))
        throw soap::DescriptionLoadError(file.errorString());
    // The size is checked before readAll, so an oversized file is refused without being read;
    // exactly kLargestReply bytes still passes.
    if (file.size() > HttpTransport::kLargestReply)
        throw soap::DescriptionLoadError(
            QStringLiteral("The file is larger than %1 bytes").arg(HttpTransport::kLargestReply));
    return file.readAll();
}

soap::ServiceDescription::Fetcher DescriptionSource::fetcher()
{
    return [this](const QString& location) { return fetch(location); };
}

} // namespace service
