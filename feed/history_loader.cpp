/*
 * Reloads the history list: the UI thread empties the list, the worker runs getmsg, and the UI
 * thread then adds the reply's rows unless the reply is empty.
 */
#include "feed/history_loader.h"

#include "service/service_proxy.h"

namespace feed {

HistoryLoader::HistoryLoader(FeedWindow& window, ServiceBinding binding)
    : window_(window)
    , binding_(std::move(binding))
{}

bool HistoryLoader::reload()
{
    // Checked before clearing, so a refused reload leaves the list's rows as they are.
    if (historyThread_.running())
        return false;
    window_.clearHistory();
    return historyThread_.start(
        [this, binding = binding_](const CancelFlag& cancelled) -> ServiceWorker::Apply {
            service::ServiceProxy proxy(binding.descriptionUrl, binding.serviceName, binding.portName,
                                        cancelled, binding.siteAuthority);
            QString zrkey;
            const auto reply = proxy.getmsg(zrkey);
            return [this, reply] {
                if (!reply.isEmpty())
                    window_.appendHistory(reply);
            };
        });
}

} // namespace feed
