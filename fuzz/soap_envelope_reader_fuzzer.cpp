// Feeds arbitrary bytes to the SOAP reply reader as the reply of each operation, directly or as
// the body of a multipart/related reply whose SOAP part is taken first.
#include "soap/contract.h"
#include "soap/multipart_reply.h"
#include "soap/service_errors.h"
#include "soap/soap_envelope_reader.h"
#include "soap/xml_library.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    soap::xml::initLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const wire::Operation* operations[] = {&wire::getmsg2Operation(), &wire::getmsgOperation(),
                                           &wire::testLinkOperation(), &wire::consolemsgOperation()};
    const auto& operation = *operations[data[0] % 4];
    QByteArray reply(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if ((data[0] & 4) != 0)
        reply = soap::soapPartOf(reply, QByteArrayLiteral("MIME_b"));
    auto values = soap::CallValues::defaultsFor(operation);
    try {
        soap::readReply(reply, operation, values);
    } catch (const soap::ServiceError&) {
    }
    return 0;
}
