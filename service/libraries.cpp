/*
 * Initialises libcurl once per process via std::call_once; the XML library's initialisation runs
 * on every call.
 */
#include "service/libraries.h"

#include "soap/xml_library.h"

#include <curl/curl.h>

#include <mutex>

namespace service {

void initLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    soap::xml::initLibrary();
}

} // namespace service
