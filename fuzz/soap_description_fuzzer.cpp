// Feeds arbitrary bytes to the service description lookup: the input holds the main description
// and, after each NUL byte, one more document that the next import fetch receives.
#include "soap/service_description.h"
#include "soap/service_errors.h"
#include "soap/xml_library.h"

#include <QList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    soap::xml::initLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> documents = input.split('\0');
    qsizetype next = 0;
    soap::ServiceDescription description([&documents, &next](const QString&) -> QByteArray {
        if (next >= documents.size())
            throw soap::ServiceTransportError(QStringLiteral("no such document"), 404);
        return documents[next++];
    });
    description.bindLocation(QStringLiteral("http://fuzz/main"));
    try {
        const auto service = description.serviceName();
        const auto port = description.portName();
        const auto binding = description.binding(service, port);
        (void)description.action(binding, QStringLiteral("getmsg2"));
        (void)description.requestNamespace(binding, QStringLiteral("getmsg2"));
        (void)description.endpoint(QStringLiteral("ZedovArodivaservice"), QStringLiteral("ZedovArodivaPort"));
    } catch (const soap::ServiceError&) {
    }
    return 0;
}
