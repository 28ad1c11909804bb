#pragma once

#include "soap/contract.h"

#include <QByteArray>

namespace soap {

// Decodes the reply body of one call into `values`: the result from the return element, and each
// out-parameter the reply carries. Fails with ReplyError for a reply that cannot be decoded and
// with RemoteFault for a SOAP Fault or a header entry that must be understood. Values stored
// before a failure stay stored; out-values the reply does not carry keep what they held.
void readReply(const QByteArray& replyBody, const wire::Operation& operation, CallValues& values);

} // namespace soap
