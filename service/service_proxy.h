#pragma once

#include "service/cancel_flag.h"
#include "service/description_source.h"
#include "service/http_transport.h"
#include "soap/contract.h"
#include "soap/service_description.h"
#include "soap/service_errors.h"

#include <QString>

#include <cstdint>

namespace service {

// The eleven texts of a consolemsg call, in contract order.
struct TradeReport {
    QString cuser, cpass, riqi, daima, mingcheng, caozuo, shuliang, chigu, junjia, money, shichang;
};

// The client's way to call the service: bound to a description location, a service name and a
// port name; each call fetches the description (once per proxy), encodes the request, takes the
// action and endpoint from the description, posts, and decodes the reply.
//
//     service::ServiceProxy proxy(descriptionUrl, QString::fromLatin1(wire::kServiceName),
//                                 QString::fromLatin1(wire::kPortName), cancel);
//     QString zrkey; std::int32_t retcount = previous;
//     QString text = proxy.getmsg2(oldCount, zrkey, retcount);
//
// Every failure is a ServiceError (see service_errors.h): RemoteFault, ReplyError,
// DescriptionLoadError, ServiceTransportError or ServiceAbort. Out-variables are written as the
// reply fills them, also when the call fails later; those the reply does not carry keep their
// value. A worker makes one call with a fresh proxy on its own thread; setting `cancel` from any
// thread ends the call promptly with ServiceAbort. https peers are verified against the system's
// trust store and `siteAuthority` (PEM text; none when empty), for the description and the calls
// alike. service::initLibraries() must have run.
class ServiceProxy final {
public:
    ServiceProxy(const QString& descriptionLocation, const QString& serviceName, const QString& portName,
                 const CancelFlag& cancel = {}, const QByteArray& siteAuthority = {});
    Q_DISABLE_COPY_MOVE(ServiceProxy)

    QString testLink();
    QString getmsg(QString& zrkey);
    QString getmsg2(std::int32_t oldCount, QString& zrkey, std::int32_t& retcount);
    QString consolemsg(const TradeReport& report);

    // Calls `operation` with the in-values of `values`; the result and the out-values the reply
    // carries are stored into `values`, also those stored before a failure.
    void call(const wire::Operation& operation, soap::CallValues& values);

private:
    CancelFlag cancel_;
    std::shared_ptr<CurlSession> session_; // libcurl handles shared by the GET and the POSTs
    DescriptionSource descriptionSource_;
    soap::ServiceDescription description_;
    HttpTransport transport_;
    QString serviceName_;
    QString portName_;
};

} // namespace service
