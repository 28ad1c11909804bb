/*
 * Fixed namespace URIs that SOAP envelopes and service descriptions are written or matched
 * against, as inline constexpr char arrays with one definition in every file that includes them.
 */
#pragma once

// Namespace names of SOAP messages and service descriptions.
namespace wire::ns {
inline constexpr char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
// This is the SOAP 1.2 envelope namespace; the one above is SOAP 1.1.
inline constexpr char kSoap12Envelope[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char kXsd[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kSoapEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr char kSoapHttpTransport[] = "http://schemas.xmlsoap.org/soap/http";
inline constexpr char kWsdl[] = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr char kWsdlSoap[] = "http://schemas.xmlsoap.org/wsdl/soap/";
} // namespace wire::ns
