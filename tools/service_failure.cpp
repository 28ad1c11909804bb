#include "tools/service_failure.h"

#include "soap/service_errors.h"
#include "tools/json_line.h"

namespace {

const char* kindName(service::ErrorKind kind)
{
    switch (kind) {
    case service::ErrorKind::Fault:
        return "fault";
    case service::ErrorKind::Reply:
        return "reply";
    case service::ErrorKind::Description:
        return "description";
    case service::ErrorKind::Transport:
        return "transport";
    case service::ErrorKind::Abort:
        return "abort";
    }
    return "abort";
}

} // namespace

void addServiceFailure(JsonLine& json, const service::ServiceError& error)
{
    json.add("kind", QString::fromLatin1(kindName(error.kind()))).add("message", error.message());
    if (const auto* fault = dynamic_cast<const service::RemoteFault*>(&error))
        json.add("faultcode", fault->faultCode())
            .add("faultactor", fault->faultActor())
            .add("detail", fault->detail());
    if (const auto* transport = dynamic_cast<const service::ServiceTransportError*>(&error))
        json.add("status", static_cast<std::int64_t>(transport->status()));
}
