#pragma once

namespace service {

// Initialises libcurl and libxml2 for the whole process and makes libxml2 refuse to load any
// external entity or DTD and print nothing. Call it once from main() (or a test's set-up) before any thread
// makes a service call; later calls do nothing.
void initLibraries();

} // namespace service
