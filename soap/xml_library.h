#pragma once

namespace soap::xml {

// Initialises libxml2 for the whole process and makes it refuse to load any external entity or
// DTD and print nothing. Call it once from main() (or a test's set-up) before any thread parses;
// later calls do nothing.
void initLibrary();

} // namespace soap::xml
