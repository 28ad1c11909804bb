#pragma once

#include "service/cancel_flag.h"
#include "service/http_transport.h"
#include "soap/service_description.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace service {

// Where a proxy reads its service description from: http and https locations with a GET of a
// transport of its own, other locations as local files of at most HttpTransport::kLargestReply
// bytes. Used by one thread at a time.
class DescriptionSource final {
public:
    // `session` and `siteAuthority` are the transport's (see HttpTransport).
    explicit DescriptionSource(CancelFlag cancel = {}, std::shared_ptr<CurlSession> session = {},
                               QByteArray siteAuthority = {});
    Q_DISABLE_COPY_MOVE(DescriptionSource)

    // The bytes at `location` (already trimmed); throws a ServiceError on failure.
    QByteArray fetch(const QString& location);

    // fetch() as a description's fetcher; the source must outlive the description.
    soap::ServiceDescription::Fetcher fetcher();

private:
    HttpTransport transport_;
};

} // namespace service
