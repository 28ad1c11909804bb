/*
 * Drives the connection panel. While the panel does not yet show the connected text, each tick
 * shows the probing text and runs a testLink probe on the worker. The probe hands back the
 * connected or the failed text for the UI thread to show.
 */
#include "feed/connection_monitor.h"

#include "service/service_proxy.h"

namespace feed {

ConnectionMonitor::ConnectionMonitor(FeedWindow& window, ServiceBinding binding)
    : window_(window)
    , binding_(std::move(binding))
{}

void ConnectionMonitor::tick()
{
    // The panel's own text is the state: once a probe has shown the connected text, every later
    // tick stops here.
    if (window_.connectionText() == connectedText())
        return;
    window_.setConnectionText(probingText());
    linkThread_.start([this, binding = binding_](const CancelFlag& cancelled) -> ServiceWorker::Apply {
        QString text = connectedText();
        try {
            service::ServiceProxy proxy(binding.descriptionUrl, binding.serviceName, binding.portName,
                                        cancelled, binding.siteAuthority);
            proxy.testLink();
        } catch (...) {
            text = failedText();
        }
        return [this, text] { window_.setConnectionText(text); };
    });
}

} // namespace feed
