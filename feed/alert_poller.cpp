#include "feed/alert_poller.h"

#include "feed/balloon_text.h"
#include "service/service_proxy.h"

namespace feed {

AlertPoller::AlertPoller(FeedWindow& window, ServiceBinding binding, Clock clock)
    : window_(window)
    , binding_(std::move(binding))
    , clock_(std::move(clock))
{}

bool AlertPoller::poll()
{
    return alertThread_.start([this](const CancelFlag& cancelled) -> ServiceWorker::Apply {
        service::ServiceProxy proxy(binding_.descriptionUrl, binding_.serviceName, binding_.portName,
                                    cancelled, binding_.siteAuthority);
        QString zrkey;
        // retCount receives what the reply carries, also when the call fails afterwards.
        const auto reply = proxy.getmsg2(msgCount_, zrkey, retCount_);
        return [this, reply] {
            if (!reply.isEmpty()) {
                window_.appendAlerts(reply);
                if (window_.hiddenInTray())
                    window_.showBalloon(QStringLiteral("系统信息"),
                                        alertBalloonText(clock_(), QLocale::system()));
            }
            if (retCount_ > 0)
                msgCount_ = retCount_;
        };
    });
}

} // namespace feed
