#include "soap/xml_library.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <mutex>

namespace soap::xml {
namespace {

// Remote content never makes the client read local files or other URLs: every external entity,
// DTD or XInclude that libxml2 would fetch is refused.
xmlParserInputPtr refuseExternalEntity(const char* /*url*/, const char* /*id*/, xmlParserCtxtPtr /*context*/)
{
    return nullptr;
}

// Parser messages reach the caller as failure texts; nothing is printed.
void discardMessage(void* /*context*/, const char* /*format*/, ...) {}

} // namespace

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
        xmlThrDefSetGenericErrorFunc(nullptr, discardMessage);
        xmlSetGenericErrorFunc(nullptr, discardMessage);
    });
}

} // namespace soap::xml
