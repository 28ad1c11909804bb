/*
 * Builds the XML text of the site's SOAP 1.1 replies, either a response envelope or a Fault, as
 * strings. Both share the declaration, the Envelope start with its namespace declarations and the
 * closing tags; only the response's Body also carries the SOAP encoding style. Every text value
 * goes through appendEscaped, which walks the bytes once. ASCII bytes are escaped or passed by a
 * switch. A byte of 0x80 or more is checked as a UTF-8 sequence by wellFormedSequenceLength, and
 * maximalInvalidPrefix decides how many bad bytes one U+FFFD replaces.
 */
#include "site/soap_reply.h"

#include "wire/service_contract.h"
#include "wire/soap_namespaces.h"

#include <cstddef>
#include <utility>

namespace site {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// Built on the first call and kept for the life of the program; later calls return the same
// string.
const std::string& envelopeStart()
{
    static const std::string start = std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
                                     wire::ns::kSoapEnvelope + "\" xmlns:xsd=\"" + wire::ns::kXsd +
                                     "\" xmlns:xsi=\"" + wire::ns::kXsi + "\" xmlns:SOAP-ENC=\"" +
                                     wire::ns::kSoapEncoding + "\">";
    return start;
}
// Only responses use it; soapFault writes a Body without the encoding style.
const std::string& bodyStart()
{
    static const std::string start =
        std::string("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"") + wire::ns::kSoapEncoding + "\">";
    return start;
}
constexpr std::string_view kEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A continuation byte has the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, so it qualifies, while 0xC3 &
// 0xC0 is 0xC0, so it does not.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte of a sequence led by `lead` must fall in (RFC 3629), which rules out
// overlong forms, surrogates and values above U+10FFFF; {0, 0} for a byte that leads nothing.
std::pair<unsigned char, unsigned char> secondByteRange(unsigned char lead)
{
    // 0xC0 and 0xC1 fall through to {0, 0}, as do the continuation bytes 0x80 to 0xBF and every
    // byte from 0xF5 up, since none of them can lead a well-formed sequence.
    if (lead >= 0xC2 && lead <= 0xDF)
        return {0x80, 0xBF};
    if (lead == 0xE0)
        return {0xA0, 0xBF};
    if (lead == 0xED)
        return {0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {0x80, 0xBF};
    if (lead == 0xF0)
        return {0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {0x80, 0xBF};
    if (lead == 0xF4)
        return {0x80, 0x8F};
    return {0, 0};
}

// Meant only for leads that secondByteRange accepts: 0xC2 to 0xDF give 2, 0xE0 to 0xEF give 3, and
// 0xF0 to 0xF4 give 4.
std::size_t sequenceLengthFor(unsigned char lead) { return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// How many bytes of `text` from `at` up to the first that cannot continue a well-formed sequence:
// at least one, so that every ill-formed stretch becomes one U+FFFD per maximal subpart.
std::size_t maximalInvalidPrefix(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto [low, high] = secondByteRange(lead);
    // Reached only after the sequence failed as a whole, so the run counted below stops short of a
    // full sequence. Example: bytes E2 82 41 give 2, because 41 is no continuation, so E2 82
    // become one U+FFFD and "A" follows. Bytes E0 80 give 1, because 0x80 is below E0's range, and
    // the 80 later becomes a U+FFFD of its own.
    if (low == 0 || at + 1 >= text.size())
        return 1;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return 1;
    std::size_t length = 2;
    while (length < sequenceLengthFor(lead) && at + length < text.size() &&
           isContinuation(static_cast<unsigned char>(text[at + length])))
        ++length;
    return length;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `at`, or 0.
std::size_t wellFormedSequenceLength(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto [low, high] = secondByteRange(lead);
    const std::size_t length = sequenceLengthFor(lead);
    // A sequence cut off by the end of the text is not well-formed: F0 9F 98 as the last three
    // bytes need a fourth, so the result is 0.
    if (low == 0 || at + length > text.size())
        return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[at + i])))
            return 0;
    }
    return length;
}

// U+FFFE and U+FFFF: well-formed UTF-8, but outside XML 1.0's characters.
bool isOutsideXmlCharacters(std::string_view sequence)
{
    return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

} // namespace

void appendEscaped(std::string& out, std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Checked before the switch, so that no byte of a multi-byte sequence reaches the ASCII
        // cases.
        if (c >= 0x80) {
            const std::size_t length = wellFormedSequenceLength(text, at);
            if (length == 0) {
                // A lone 0xFF leads nothing, so wellFormedSequenceLength gives 0 and
                // maximalInvalidPrefix advances by one byte.
                out += kReplacement;
                at += maximalInvalidPrefix(text, at);
            } else {
                const std::string_view sequence = text.substr(at, length);
                out += isOutsideXmlCharacters(sequence) ? kReplacement : sequence;
                at += length;
            }
            continue;
        }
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
        // A literal CR would reach the reader as LF after XML's line-end handling; the character
        // reference keeps it.
        case '\r':
            out += "&#13;";
            break;
        case '\t':
        case '\n':
            out += static_cast<char>(c);
            break;
        default:
            // The remaining C0 controls, such as 0x01 or 0x1B, are not XML 1.0 characters.
            if (c < 0x20)
                out += kReplacement;
            else
                out += static_cast<char>(c);
        }
        ++at;
    }
}

// The operation and each value's name are written into tags as they are; only string values are
// escaped. Example: operation "Poll" with the value {"count", 3} gives <NS1:PollResponse
// ...><count xsi:type="xsd:int">3</count></NS1:PollResponse>.
std::string soapResponse(std::string_view operation, const std::vector<ReplyValue>& values)
{
    std::string out;
    // Only a starting capacity; a longer reply grows the string.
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

// The code and the string are both escaped, and the Body carries no encoding style.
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
