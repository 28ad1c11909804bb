#pragma once

#include <string>
#include <string_view>

namespace site {

// The WSDL 1.1 description of the service contract: its service and port at `endpoint` (an absolute
// http URL), an RPC/encoded binding that gives each operation its soapAction and input namespace.
std::string descriptionFor(std::string_view endpoint);

// The endpoint URL for a client whose connection reached the site at `reached` ("host:port"): the
// public base URL when one is configured, else "http://" + reached. The endpoint path follows.
std::string endpointFor(std::string_view publicUrl, std::string_view reached);

} // namespace site
