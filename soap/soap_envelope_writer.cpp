/*
 * Builds the SOAP request for one call as a libxml2 document and serializes it. The Envelope
 * declares four prefixes, the Body carries the encodingStyle, and the operation element sits
 * inside the Body. Each parameter that is not Out gets an unqualified child element with an
 * xsi:type and its text, so a value's index in CallValues follows the parameter's index in the
 * Operation.
 */
#include "soap/soap_envelope_writer.h"

#include "soap/xml_dom.h"
#include "wire/soap_namespaces.h"

#include <libxml/tree.h>

namespace soap {
namespace {

// "NS" followed by the first number, counting from 1, whose prefix is not bound in scope.
QString generatedPrefix(xmlDoc* document, xmlNode* element)
{
    // Searches `element` and its ancestors. The Envelope binds only SOAP-ENV, xsd, xsi and
    // SOAP-ENC, so the first candidate, "NS1", is free.
    for (int number = 1;; ++number) {
        auto prefix = QStringLiteral("NS") + QString::number(number);
        const auto utf8 = prefix.toUtf8();
        if (xmlSearchNs(document, element, reinterpret_cast<const xmlChar*>(utf8.constData())) == nullptr)
            return prefix;
    }
}

QString valueText(const Value& value)
{
    // An int32 is written in decimal, for example -7 becomes "-7"; otherwise the QString is sent.
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return QString::number(*number);
    return std::get<QString>(value);
}

} // namespace

QByteArray writeRequest(const wire::Operation& operation, const CallValues& values,
                        const QString& operationNamespace)
{
    auto document = xml::newDocument();
    xmlNode* envelope = xml::appendElement(reinterpret_cast<xmlNode*>(document.get()), nullptr, "Envelope");
    xmlNs* soapEnv = xml::declareNamespace(envelope, QStringLiteral("SOAP-ENV"),
                                           QString::fromLatin1(wire::ns::kSoapEnvelope));
    xmlSetNs(envelope, soapEnv);
    xml::declareNamespace(envelope, QStringLiteral("xsd"), QString::fromLatin1(wire::ns::kXsd));
    xmlNs* xsi = xml::declareNamespace(envelope, QStringLiteral("xsi"), QString::fromLatin1(wire::ns::kXsi));
    xml::declareNamespace(envelope, QStringLiteral("SOAP-ENC"), QString::fromLatin1(wire::ns::kSoapEncoding));

    xmlNode* body = xml::appendElement(envelope, soapEnv, "Body");

    const auto wireName = operation.name.toUtf8();
    // Created unqualified; it gets a namespace only when one is given, and an empty
    // operationNamespace leaves it with none.
    xmlNode* call = xml::appendElement(body, nullptr, wireName.constData());
    if (!operationNamespace.isEmpty()) {
        const auto prefix = generatedPrefix(document.get(), body);
        xmlSetNs(call, xml::declareNamespace(call, prefix, operationNamespace));
    }
    xml::setAttribute(body, soapEnv, "encodingStyle", QString::fromLatin1(wire::ns::kSoapEncoding));

    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const auto& parameter = operation.parameters[i];
        if (parameter.direction == wire::Direction::Out)
            continue;
        const auto name = parameter.name.toUtf8();
        xmlNode* element = xml::appendElement(call, nullptr, name.constData());
        // Integer parameters get xsd:int, and every other type is sent as xsd:string.
        xml::setAttribute(element, xsi, "type",
                          parameter.type == wire::ParameterType::Integer ? QStringLiteral("xsd:int")
                                                                         : QStringLiteral("xsd:string"));
        // A parameter missing from values, because the list is shorter, is sent as an empty
        // element.
        xml::setText(element, i < values.parameters.size() ? valueText(values.parameters[i]) : QString());
    }
    return xml::serialize(document.get());
}

} // namespace soap
