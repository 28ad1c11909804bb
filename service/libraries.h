#pragma once

namespace service {

// Initialises libcurl and libxml2 (see xml::initLibrary()) for the whole process. Call it once from
// main() (or a test's set-up) before any thread makes a service call; later calls do nothing.
void initLibraries();

} // namespace service
