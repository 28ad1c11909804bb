/*
 * Turns a service error into JSON members. Every error gets its kind and message, and the concrete
 * error type, found by dynamic_cast, adds its fault or HTTP details.
 */
#include "tools/service_failure.h"

#include "soap/service_errors.h"
#include "tools/json_line.h"

namespace {

const char* kindName(soap::ErrorKind kind)
{
    switch (kind) {
    case soap::ErrorKind::Fault:
        return "fault";
    case soap::ErrorKind::Reply:
        return "reply";
    case soap::ErrorKind::Description:
        return "description";
    case soap::ErrorKind::Transport:
        return "transport";
    case soap::ErrorKind::Abort:
        return "abort";
    }
    // Reached only for a value outside the listed kinds, which is then reported as abort.
    return "abort";
}

} // namespace

void addServiceFailure(JsonLine& json, const soap::ServiceError& error)
{
    json.add("kind", QString::fromLatin1(kindName(error.kind()))).add("message", error.message());
    if (const auto* fault = dynamic_cast<const soap::RemoteFault*>(&error))
        json.add("faultcode", fault->faultCode())
            .add("faultactor", fault->faultActor())
            .add("detail", fault->detail());
    if (const auto* transport = dynamic_cast<const soap::ServiceTransportError*>(&error))
        json.add("status", static_cast<std::int64_t>(transport->status()));
}
