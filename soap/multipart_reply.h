#pragma once

#include <QByteArray>

namespace soap {

// The SOAP part of a multipart/related reply body: the content of its first part, between that
// part's header block and the next boundary line. Returns the body unchanged when no part can be
// found, so that the decoder reports it.
QByteArray soapPartOf(const QByteArray& body, const QByteArray& boundary);

} // namespace soap
