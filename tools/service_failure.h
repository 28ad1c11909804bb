#pragma once

class JsonLine;

namespace soap {
class ServiceError;
}

// Adds what `call` and `publish` tell of a failed service call: "kind" (fault, reply,
// description, transport or abort) and "message"; for a SOAP fault "faultcode", "faultactor" and
// "detail"; for a failed HTTP exchange "status" (0 when no HTTP status failed it).
void addServiceFailure(JsonLine& json, const soap::ServiceError& error);
