/*
 * Turns a posted SOAP 1.1 request into a SoapCall. readSoapCall parses the body, checks the
 * Envelope element and its namespace, and finds the Body. It looks up the Body's first element as
 * an operation of the wire contract, checks the SOAPAction headers against it, and stores each
 * parameter's text by local name. Every rejection throws RequestFault through refuse. Arguments
 * are read only when SoapCall::text or integer asks for them, so a missing or non-numeric
 * parameter faults at that point rather than while the request is read.
 */
#include "site/soap_request.h"

#include "soap/xml_dom.h"
#include "wire/soap_namespaces.h"

#include <optional>

namespace site {
namespace {

const QString kClient = QStringLiteral("SOAP-ENV:Client");

// Marked noreturn so callers can use it where a value would otherwise have to be returned; every
// refusal carries the SOAP-ENV:Client fault code.
[[noreturn]] void refuse(const QString& message) { throw RequestFault(kClient, message); }

// The text content of a parameter element: its single text or CDATA child, or empty.
QString parameterText(const xmlNode* element)
{
    // When plainTextContent gives nothing, the request faults, naming the parameter by its local
    // name.
    auto text = soap::xml::plainTextContent(element);
    if (!text)
        refuse(QStringLiteral("parameter ") + soap::xml::localName(element) +
               QStringLiteral(" is not plain text"));
    return std::move(*text);
}

// The operation a SOAPAction value names: what follows its last "#" (all of it without one), inside
// the quotes around it; nothing for an empty action.
std::optional<std::string_view> namedOperation(std::string_view action)
{
    // Example: "\"urn:site#Poll\"" loses its quotes and gives "Poll". "Poll" without a "#" is
    // taken whole. "\"\"" becomes empty and gives nothing, which checkAction accepts.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
        action = action.substr(1, action.size() - 2);
    if (action.empty())
        return std::nullopt;
    const auto hash = action.rfind('#');
    return hash == std::string_view::npos ? action : action.substr(hash + 1);
}

void checkAction(const std::vector<std::string_view>& actions, const wire::Operation& operation)
{
    // Two headers are refused even when both name the right operation.
    if (actions.size() > 1)
        refuse(QStringLiteral("request has more than one SOAPAction header"));
    if (actions.empty())
        return;
    const auto named = namedOperation(actions.front());
    if (!named)
        return;
    // An exact, case-sensitive comparison with the contract's operation name.
    if (QString::fromUtf8(QByteArrayView(*named)) != operation.name)
        refuse(QStringLiteral("SOAPAction ") + QString::fromUtf8(QByteArrayView(actions.front())) +
               QStringLiteral(" does not name the Body's operation ") + operation.name);
}

} // namespace

QString SoapCall::text(std::size_t index) const
{
    // The argument is looked up by the contract's parameter name, so the order of the elements in
    // the request does not matter.
    const QString& name = operation->parameters.at(index).name;
    const auto found = arguments.constFind(name);
    if (found == arguments.constEnd())
        refuse(QStringLiteral("missing parameter ") + name);
    return *found;
}

std::int32_t SoapCall::integer(std::size_t index) const
{
    const QString& name = operation->parameters.at(index).name;
    bool ok = false;
    // Surrounding blanks are trimmed, and toInt fails on anything else and on values outside 32
    // bits: " 42 " gives 42, while "2147483648" faults.
    const auto value = text(index).trimmed().toInt(&ok, 10);
    if (!ok)
        refuse(QStringLiteral("parameter ") + name + QStringLiteral(" is not a 32-bit integer"));
    return value;
}

SoapCall readSoapCall(const QByteArray& body, const std::vector<std::string_view>& actions)
{
    namespace xml = soap::xml;
    const auto parsed = xml::parse(body);
    if (!parsed.document)
        refuse(QStringLiteral("request is not well-formed XML: ") + parsed.error);
    const xmlNode* envelope = xml::documentElement(parsed.document.get());
    // The Envelope is checked by local name and namespace, but the Body below it only by local
    // name, and the first such child is the one taken.
    if (envelope == nullptr || !xml::hasLocalName(envelope, "Envelope") ||
        xml::namespaceUri(envelope) != QLatin1StringView(wire::ns::kSoapEnvelope))
        refuse(QStringLiteral("request is not a SOAP 1.1 envelope"));
    const xmlNode* soapBody = nullptr;
    for (const xmlNode* child = xml::firstElementChild(envelope); child != nullptr;
         child = xml::nextElementSibling(child)) {
        if (xml::hasLocalName(child, "Body")) {
            soapBody = child;
            break;
        }
    }
    if (soapBody == nullptr)
        refuse(QStringLiteral("request has no Body"));
    // Only the first element of the Body is read as the call; any elements after it are ignored.
    const xmlNode* call = xml::firstElementChild(soapBody);
    if (call == nullptr)
        refuse(QStringLiteral("request Body is empty"));
    SoapCall result;
    result.operation = wire::findOperation(xml::localName(call));
    if (result.operation == nullptr)
        refuse(QStringLiteral("unknown operation ") + xml::localName(call));
    checkAction(actions, *result.operation);
    for (const xmlNode* parameter = xml::firstElementChild(call); parameter != nullptr;
         parameter = xml::nextElementSibling(parameter)) {
        const QString name = xml::localName(parameter);
        // A repeated name keeps its first value, and a later duplicate is never read, so its
        // content cannot make the request fault.
        if (!result.arguments.contains(name))
            result.arguments.insert(name, parameterText(parameter));
    }
    return result;
}

} // namespace site
