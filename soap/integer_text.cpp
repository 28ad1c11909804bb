/*
 * Trims characters up to U+0020 from both ends of a text, and parses a text as a 32-bit integer:
 * decimal within the signed range, or hexadecimal read as an unsigned 32-bit pattern and
 * reinterpreted as signed. The parser does not trim, so a space anywhere in its input makes it
 * return nothing.
 */
#include "soap/integer_text.h"

namespace soap {
namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString trimControlAndSpace(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(start, end - start);
}

std::optional<std::int32_t> parseIntegerText(const QString& text)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        negative = text.at(at) == u'-';
        ++at;
    }
    bool hex = false;
    // A "$", "x" or "X" prefix takes one character, "0x" or "0X" two; a lone "0" stays decimal.
    if (at < text.size() && (text.at(at) == u'$' || text.at(at) == u'x' || text.at(at) == u'X')) {
        hex = true;
        at += 1;
    } else if (at + 1 < text.size() && text.at(at) == u'0' &&
               (text.at(at + 1) == u'x' || text.at(at + 1) == u'X')) {
        hex = true;
        at += 2;
    }
    // Empty text, or a sign or prefix with nothing after it, gives nothing: "-" and "0x" both fail
    // here.
    if (at >= text.size())
        return std::nullopt;

    if (hex) {
        std::uint64_t value = 0;
        for (; at < text.size(); ++at) {
            const int digit = hexDigit(text.at(at));
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            // Checked after each digit, so the 64-bit value never overflows and leading zeros are
            // allowed: "$100000000" fails at its ninth digit.
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
        }
        const auto pattern = static_cast<std::uint32_t>(value);
        const auto magnitude = static_cast<std::int32_t>(pattern);
        // Negation wraps like the two's complement pattern itself ("-$80000000" stays INT32_MIN).
        return negative ? static_cast<std::int32_t>(0u - pattern) : magnitude;
    }

    std::int64_t value = 0;
    // A negative may reach one more than a positive, so "-2147483648" parses but "2147483648" does
    // not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; at < text.size(); ++at) {
        const char16_t u = text.at(at).unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace soap
