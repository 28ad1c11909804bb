#include "site/description_document.h"

#include "site/soap_reply.h"

#include <array>

namespace site {
namespace {

struct OperationParts {
    std::string_view name;
    std::string_view requestParts;
    std::string_view responseParts;
};

constexpr std::array<OperationParts, 4> kOperations{{
    {"testLink", "", "<part name=\"return\" type=\"xs:string\"/>"},
    {"getmsg", "", "<part name=\"zrkey\" type=\"xs:string\"/><part name=\"return\" type=\"xs:string\"/>"},
    {"getmsg2", "<part name=\"oldCount\" type=\"xs:int\"/>",
     "<part name=\"zrkey\" type=\"xs:string\"/><part name=\"retcount\" type=\"xs:int\"/>"
     "<part name=\"return\" type=\"xs:string\"/>"},
    {"consolemsg",
     "<part name=\"cuser\" type=\"xs:string\"/><part name=\"cpass\" type=\"xs:string\"/>"
     "<part name=\"riqi\" type=\"xs:string\"/><part name=\"daima\" type=\"xs:string\"/>"
     "<part name=\"mingcheng\" type=\"xs:string\"/><part name=\"caozuo\" type=\"xs:string\"/>"
     "<part name=\"shuliang\" type=\"xs:string\"/><part name=\"chigu\" type=\"xs:string\"/>"
     "<part name=\"junjia\" type=\"xs:string\"/><part name=\"money\" type=\"xs:string\"/>"
     "<part name=\"shichang\" type=\"xs:string\"/>",
     "<part name=\"return\" type=\"xs:string\"/>"},
}};

constexpr std::string_view kBody =
    "<soap:body use=\"encoded\" encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " namespace=\"urn:veskServiceIntf-ZedovArodiva\"/>";

// Everything before the endpoint's location, and everything after it.
struct Halves {
    std::string before;
    std::string after;
};

Halves buildHalves()
{
    Halves halves;
    std::string& out = halves.before;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
           " name=\"ZedovArodivaservice\" targetNamespace=\"http://tempuri.org/\" "
           "xmlns:tns=\"http://tempuri.org/\""
           " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
           " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n";
    for (const auto& operation : kOperations) {
        out.append("<message name=\"")
            .append(operation.name)
            .append("Request\">")
            .append(operation.requestParts)
            .append("</message>\n");
        out.append("<message name=\"")
            .append(operation.name)
            .append("Response\">")
            .append(operation.responseParts)
            .append("</message>\n");
    }
    out += "<portType name=\"ZedovArodiva\">\n";
    for (const auto& operation : kOperations) {
        out.append("<operation name=\"")
            .append(operation.name)
            .append("\"><input message=\"tns:")
            .append(operation.name)
            .append("Request\"/><output message=\"tns:")
            .append(operation.name)
            .append("Response\"/></operation>\n");
    }
    out += "</portType>\n<binding name=\"ZedovArodivabinding\" type=\"tns:ZedovArodiva\">"
           "<soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
    for (const auto& operation : kOperations) {
        out.append("<operation name=\"")
            .append(operation.name)
            .append("\"><soap:operation soapAction=\"urn:veskServiceIntf-ZedovArodiva#")
            .append(operation.name)
            .append("\" style=\"rpc\"/><input>")
            .append(kBody)
            .append("</input><output>")
            .append(kBody)
            .append("</output></operation>\n");
    }
    out += "</binding>\n<service name=\"ZedovArodivaservice\"><port name=\"ZedovArodivaPort\""
           " binding=\"tns:ZedovArodivabinding\"><soap:address location=\"";
    halves.after = "\"/></port></service>\n</definitions>\n";
    return halves;
}

bool isPlainHost(std::string_view host)
{
    if (host.empty() || host.size() > 255)
        return false;
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

std::string descriptionFor(std::string_view endpoint)
{
    static const Halves halves = buildHalves();
    std::string out;
    out.reserve(halves.before.size() + endpoint.size() + halves.after.size() + 16);
    out += halves.before;
    appendEscaped(out, endpoint);
    out += halves.after;
    return out;
}

std::string endpointFor(std::string_view publicUrl, std::string_view host, std::string_view fallbackHost)
{
    std::string out;
    if (!publicUrl.empty()) {
        out = publicUrl;
        while (!out.empty() && out.back() == '/')
            out.pop_back();
    } else {
        out = "http://";
        out += isPlainHost(host) ? host : fallbackHost;
    }
    out += kEndpointPath;
    return out;
}

} // namespace site
