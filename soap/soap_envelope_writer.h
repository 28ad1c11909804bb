#pragma once

#include "soap/contract.h"

#include <QByteArray>

namespace soap {

// The SOAP 1.1 request of one call (RPC style, section 5 encoding) as UTF-8 bytes: the Envelope
// declaring SOAP-ENV, xsd, xsi and SOAP-ENC, the Body with SOAP-ENV:encodingStyle, the operation
// element in `operationNamespace` under a generated prefix "NS1", and one typed, unqualified
// element per in-parameter. Out-parameters are never sent.
QByteArray writeRequest(const wire::Operation& operation, const CallValues& values,
                        const QString& operationNamespace);

} // namespace soap
