#pragma once

#include <QByteArray>

#include <string>

// Shared fixtures of the SOAP and service tests: SOAP replies in the form the service writes them.
namespace fixtures {

inline const QByteArray kEnvelopeOpen =
    "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// A reply whose Body holds `response` (the response element and its content).
inline QByteArray soapReply(const QByteArray& response)
{
    return kEnvelopeOpen +
           "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" + response +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A getmsg2 response element with the given children.
inline QByteArray getmsg2Response(const QByteArray& children)
{
    return "<NS1:getmsg2Response xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\">" + children +
           "</NS1:getmsg2Response>";
}

inline std::string toStd(const QByteArray& bytes) { return bytes.toStdString(); }

} // namespace fixtures
