#pragma once

// The console's paths on the site. Only the browser uses them, through the links and forms of the
// console's own pages.
namespace site::console::path {

inline constexpr char kRoot[] = "/console";  // answered with a redirect to kHome
inline constexpr char kHome[] = "/console/"; // the login page, or the publish page
inline constexpr char kStyle[] = "/console/console.css";
inline constexpr char kScript[] = "/console/console.js";
inline constexpr char kLogin[] = "/console/login";
inline constexpr char kLogout[] = "/console/logout";
inline constexpr char kPreview[] = "/console/preview";
inline constexpr char kPublish[] = "/console/publish";
inline constexpr char kToday[] = "/console/today"; // today's alerts as JSON, for the script
inline constexpr char kRecord[] = "/console/record";
inline constexpr char kRecordCsv[] = "/console/record.csv";
inline constexpr char kTexts[] = "/console/texts";
inline constexpr char kPassword[] = "/console/password";

} // namespace site::console::path
