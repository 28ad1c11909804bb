#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace soap {

// Reads an integer value of a reply. Characters up to and including U+0020 are trimmed from both
// ends; then an optional "+" or "-" and either decimal digits within the 32-bit signed range, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X" that fit in 32 bits, taken as a two's
// complement pattern ("$FFFFFFFF" is -1). Returns nothing for any other text, the empty text included.
std::optional<std::int32_t> parseIntegerText(const QString& trimmedText);

// `text` without leading and trailing characters up to and including U+0020.
QString trimControlAndSpace(const QString& text);

} // namespace soap
