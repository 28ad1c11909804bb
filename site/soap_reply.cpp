#include "site/soap_reply.h"

#include "wire/service_contract.h"
#include "wire/soap_namespaces.h"

namespace site {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string& envelopeStart()
{
    static const std::string start = std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
                                     wire::ns::kSoapEnvelope + "\" xmlns:xsd=\"" + wire::ns::kXsd +
                                     "\" xmlns:xsi=\"" + wire::ns::kXsi + "\" xmlns:SOAP-ENC=\"" +
                                     wire::ns::kSoapEncoding + "\">";
    return start;
}
const std::string& bodyStart()
{
    static const std::string start =
        std::string("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"") + wire::ns::kSoapEncoding + "\">";
    return start;
}
constexpr std::string_view kEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

} // namespace

void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

std::string soapResponse(std::string_view operation, const std::vector<ReplyValue>& values)
{
    std::string out;
    out.reserve(512);
    out += kDeclaration;
    out += envelopeStart();
    out += bodyStart();
    out += "<NS1:";
    out += operation;
    out += "Response xmlns:NS1=\"";
    out += wire::kNamespace;
    out += "\">";
    for (const auto& [name, value] : values) {
        out += '<';
        out += name;
        if (const auto* text = std::get_if<std::string_view>(&value)) {
            out += " xsi:type=\"xsd:string\">";
            appendEscaped(out, *text);
        } else {
            out += " xsi:type=\"xsd:int\">";
            out += std::to_string(std::get<std::int32_t>(value));
        }
        out += "</";
        out += name;
        out += '>';
    }
    out += "</NS1:";
    out += operation;
    out += "Response>";
    out += kEnd;
    return out;
}

std::string soapFault(std::string_view faultCode, std::string_view faultString)
{
    std::string out;
    out += kDeclaration;
    out += envelopeStart();
    out += "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>";
    appendEscaped(out, faultCode);
    out += "</faultcode><faultstring>";
    appendEscaped(out, faultString);
    out += "</faultstring></SOAP-ENV:Fault>";
    out += kEnd;
    return out;
}

} // namespace site
