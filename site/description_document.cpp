/*
 * Builds the WSDL description of the service contract and the endpoint URL that goes into it.
 * buildHalves assembles the whole document once from the contract's operations and namespaces:
 * messages, then portType, then binding, then service. It splits the document at the soap:address
 * location value. descriptionFor then splices an escaped endpoint between the two halves on each
 * call, and endpointFor derives that endpoint from a configured public URL or from the address the
 * client reached.
 */
#include "site/description_document.h"

#include "site/soap_reply.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"
#include "wire/soap_namespaces.h"

namespace site {
namespace {

// The message parts of one direction of `operation`: in-parameters for the request, and
// out-parameters then the return value for the response.
std::string partsOf(const wire::Operation& operation, wire::Direction direction)
{
    std::string out;
    // Parameters typed Integer become xs:int parts and all others xs:string; the return part is
    // always xs:string, named by the first return element name.
    const auto addPart = [&out](const QString& name, wire::ParameterType type) {
        out.append("<part name=\"")
            .append(name.toStdString())
            .append(type == wire::ParameterType::Integer ? "\" type=\"xs:int\"/>"
                                                         : "\" type=\"xs:string\"/>");
    };
    for (const auto& parameter : operation.parameters) {
        if (parameter.direction == direction)
            addPart(parameter.name, parameter.type);
    }
    if (direction == wire::Direction::Out)
        addPart(wire::returnElementNames().constFirst(), wire::ParameterType::Text);
    return out;
}

std::string attribute(std::string_view name, std::string_view value)
{
    // The leading space lets attributes follow an element name directly, e.g. attribute("name",
    // "x") gives ` name="x"`; the value is inserted without escaping.
    std::string out(" ");
    out.append(name).append("=\"").append(value).append("\"");
    return out;
}

// Appends every piece to `out`, in order.
template <typename... Pieces> void append(std::string& out, const Pieces&... pieces)
{
    (out.append(pieces), ...);
}

// Everything before the endpoint's location, and everything after it.
struct Halves {
    std::string before;
    std::string after;
};

Halves buildHalves()
{
    const std::string tns = "tns:";
    // This one soap:body element serves as both input and output of every operation in the
    // binding, all with the same encoding style and namespace.
    std::string body = "<soap:body use=\"encoded\"";
    append(body, attribute("encodingStyle", wire::ns::kSoapEncoding),
           attribute("namespace", wire::kNamespace), "/>");
    Halves halves;
    std::string& out = halves.before;
    append(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<definitions",
           attribute("xmlns", wire::ns::kWsdl), attribute("xmlns:xs", wire::ns::kXsd),
           attribute("name", wire::kServiceName), attribute("targetNamespace", wire::kTargetNamespace),
           attribute("xmlns:tns", wire::kTargetNamespace), attribute("xmlns:soap", wire::ns::kWsdlSoap),
           attribute("xmlns:soapenc", wire::ns::kSoapEncoding), ">\n");
    // The operations are walked three times in the same order, for messages, portType and binding,
    // so every message the later sections name is defined above them.
    for (const wire::Operation* operation : wire::operations()) {
        const std::string name = operation->name.toStdString();
        append(out, "<message name=\"", name, "Request\">", partsOf(*operation, wire::Direction::In),
               "</message>\n");
        append(out, "<message name=\"", name, "Response\">", partsOf(*operation, wire::Direction::Out),
               "</message>\n");
    }
    append(out, "<portType", attribute("name", wire::kPortTypeName), ">\n");
    for (const wire::Operation* operation : wire::operations()) {
        const std::string name = operation->name.toStdString();
        append(out, "<operation name=\"", name, "\"><input message=\"tns:", name,
               "Request\"/><output message=\"tns:", name, "Response\"/></operation>\n");
    }
    append(out, "</portType>\n<binding", attribute("name", wire::kBindingName),
           attribute("type", tns + wire::kPortTypeName), "><soap:binding style=\"rpc\"",
           attribute("transport", wire::ns::kSoapHttpTransport), "/>\n");
    for (const wire::Operation* operation : wire::operations()) {
        append(out, "<operation name=\"", operation->name.toStdString(), "\"><soap:operation",
               attribute("soapAction", wire::defaultAction(operation->name).toStdString()),
               " style=\"rpc\"/><input>", body, "</input><output>", body, "</output></operation>\n");
    }
    // The before half ends inside the open location attribute, so the endpoint becomes that
    // attribute's value and the after half closes it.
    append(out, "</binding>\n<service", attribute("name", wire::kServiceName), "><port",
           attribute("name", wire::kPortName), attribute("binding", tns + wire::kBindingName),
           "><soap:address location=\"");
    halves.after = "\"/></port></service>\n</definitions>\n";
    return halves;
}

} // namespace

std::string descriptionFor(std::string_view endpoint)
{
    // The halves are built on the first call only; every later call just splices its endpoint
    // between them.
    static const Halves halves = buildHalves();
    std::string out;
    out.reserve(halves.before.size() + endpoint.size() + halves.after.size() + 16);
    out += halves.before;
    // The endpoint lands inside a quoted attribute, so it goes through appendEscaped rather than
    // being copied raw.
    appendEscaped(out, endpoint);
    out += halves.after;
    return out;
}

std::string endpointFor(std::string_view publicUrl, std::string_view reached)
{
    std::string out;
    if (!publicUrl.empty()) {
        out = publicUrl;
        while (!out.empty() && out.back() == '/')
            out.pop_back();
    } else {
        out = "http://";
        out += reached;
    }
    out += wire::path::kEndpoint;
    return out;
}

} // namespace site
