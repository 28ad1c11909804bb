#pragma once

#include "site/site_log.h"
#include "site/site_state.h"

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

namespace site {

// An HTTP answer of the SOAP endpoint.
struct SoapAnswer {
    int status = 200;
    std::string body;
};

// Answers one posted SOAP request against the site's state: 200 with the operation's response,
// or 500 with a SOAP fault for a request that is malformed, names an unknown operation, names
// another operation in its SOAPAction header (`actions`: the values of those headers, see
// readSoapCall()), lacks a parameter or is refused. `clientAddress` is where the request came from:
// failed publishes are counted per address. Never throws. `event` gets what the log tells of the
// call: a publish, a refused login or a failure (Kind::None for anything else).
SoapAnswer answerSoapRequest(SiteState& state, const QByteArray& body,
                             const std::vector<std::string_view>& actions, std::string_view clientAddress,
                             CallEvent& event);

// The fault answer for a request body larger than the site accepts.
SoapAnswer oversizedRequestAnswer();

} // namespace site
