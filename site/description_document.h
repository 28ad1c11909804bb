#pragma once

#include <string>
#include <string_view>

namespace site {

// The WSDL 1.1 description of the service contract: its service and port at `endpoint` (an absolute
// http URL), an RPC/encoded binding that gives each operation its soapAction and input namespace.
std::string descriptionFor(std::string_view endpoint);

// The endpoint URL for a request that reached the site under `host` (the Host header): the
// public base URL when one is configured, else "http://" + host; a Host header that is empty or
// not a plain host[:port] gives `fallbackHost`. The endpoint path follows.
std::string endpointFor(std::string_view publicUrl, std::string_view host, std::string_view fallbackHost);

} // namespace site
