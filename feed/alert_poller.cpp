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
    return alertThread_.start([this, binding = binding_, oldCount = msgCount_,
                               retCount = retCount_](const CancelFlag& cancelled) -> ServiceWorker::Apply {
        auto outcome = fetch(binding, cancelled, oldCount, retCount);
        // The usual poll of a quiet site: no alert, the same count. Nothing to do on the UI thread.
        if (changesNothing(outcome, oldCount, retCount))
            return nullptr;
        return [this, outcome = std::move(outcome)] { apply(outcome); };
    });
}

bool AlertPoller::changesNothing(const Outcome& outcome, std::int32_t oldCount, std::int32_t retCount)
{
    if (outcome.retCount != retCount)
        return false;
    if (!outcome.alerts)
        return true; // a failure hands over the count only
    // An empty reply moves msgCount to a positive retCount it differs from.
    return outcome.alerts->isEmpty() && (retCount <= 0 || retCount == oldCount);
}

AlertPoller::Outcome AlertPoller::fetch(const ServiceBinding& binding, const CancelFlag& cancelled,
                                        std::int32_t oldCount, std::int32_t retCount)
{
    Outcome outcome{std::nullopt, retCount};
    try {
        service::ServiceProxy proxy(binding.descriptionUrl, binding.serviceName, binding.portName, cancelled,
                                    binding.siteAuthority);
        QString zrkey;
        // The count receives what the reply carries, also when the call fails afterwards.
        outcome.alerts = proxy.getmsg2(oldCount, zrkey, outcome.retCount);
    } catch (...) {
        // A failed poll adds nothing, but the count it received is handed over all the same.
    }
    return outcome;
}

void AlertPoller::apply(const Outcome& outcome)
{
    retCount_ = outcome.retCount;
    if (!outcome.alerts)
        return;
    if (!outcome.alerts->isEmpty()) {
        window_.appendAlerts(*outcome.alerts);
        if (window_.hiddenInTray())
            window_.showBalloon(QStringLiteral("系统信息"), alertBalloonText(clock_(), QLocale::system()));
    }
    if (retCount_ > 0)
        msgCount_ = retCount_;
}

} // namespace feed
