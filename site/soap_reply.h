#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace site {

// One element of a response: its name and a text (UTF-8) or an integer value.
struct ReplyValue {
    std::string_view name;
    std::variant<std::string_view, std::int32_t> value;
};

// `text` escaped for XML character data and attribute values: "&", "<", ">", '"' as entities and CR
// as a character reference, so that it reaches the reader unchanged. What XML 1.0 cannot carry
// becomes U+FFFD, so the reply stays well-formed whatever the text holds: a byte that does not
// start or continue well-formed UTF-8 (surrogates and overlong forms included), a C0 control
// other than TAB, LF and CR, and U+FFFE and U+FFFF.
void appendEscaped(std::string& out, std::string_view text);

// The RPC response to `operation`: an Envelope whose Body holds "NS1:<operation>Response" in the
// contract's namespace, with one typed element per value in the given order.
std::string soapResponse(std::string_view operation, const std::vector<ReplyValue>& values);

// A SOAP 1.1 Fault with `faultCode` and `faultString` (both UTF-8).
std::string soapFault(std::string_view faultCode, std::string_view faultString);

} // namespace site
