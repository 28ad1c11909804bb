#pragma once

#include <string>
#include <string_view>

namespace site {

inline constexpr std::string_view kDescriptionPath = "/zorovurIzuzavi.dll/wsdl/ZedovArodiva";
inline constexpr std::string_view kEndpointPath = "/zorovurIzuzavi.dll/soap/ZedovArodiva";

// The WSDL 1.1 description of ZedovArodiva: service "ZedovArodivaservice", port
// "ZedovArodivaPort" at `endpoint` (an absolute http URL), an RPC/encoded binding that gives each
// of the four operations its soapAction and input namespace.
std::string descriptionFor(std::string_view endpoint);

// The endpoint URL for a request that reached the site under `host` (the Host header): the
// public base URL when one is configured, else "http://" + host; a Host header that is empty or
// not a plain host[:port] gives `fallbackHost`.
std::string endpointFor(std::string_view publicUrl, std::string_view host, std::string_view fallbackHost);

} // namespace site
