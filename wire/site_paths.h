#pragma once

// The paths the site serves and the client asks for.
namespace wire::path {
// The service description, fetched before every call.
inline constexpr char kDescription[] = "/zorovurIzuzavi.dll/wsdl/ZedovArodiva";
// The SOAP endpoint the site's description names.
inline constexpr char kEndpoint[] = "/zorovurIzuzavi.dll/soap/ZedovArodiva";
// The start-up notice and the published version, GBK text on the download host.
inline constexpr char kNotice[] = "/maintext.txt";
inline constexpr char kVersion[] = "/version.txt";
// A client archive on the download host: prefix, published version, suffix.
inline constexpr char kClientArchivePrefix[] = "/koClient_";
inline constexpr char kClientArchiveSuffix[] = ".rar";
} // namespace wire::path
