/*
 * Helpers over a parsed request: ASCII case-insensitive comparison, reduction of a request target
 * to its decoded path, and header lookups by name in any case. listElements splits comma-separated
 * header lists and feeds keepAlive, which applies the HTTP version's default and the Connection
 * options.
 */
#include "site/http/request.h"

#include <algorithm>

namespace site::http {
namespace {

constexpr auto kNone = std::string_view::npos;

// ASCII only: bytes outside A-Z, including those past 127, are left as they are, so comparisons
// never depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> targetPath(std::string_view target, std::string_view method)
{
    if (target.empty())
        return std::nullopt;
    // The asterisk form is kept only for OPTIONS; with any other method it reaches the scheme
    // check below and is refused.
    if (target == "*" && method == "OPTIONS")
        return std::string(target);
    if (target.front() != '/') {
        std::string_view rest;
        for (const std::string_view scheme : {"http://", "https://"}) {
            if (target.size() >= scheme.size() && equalsIgnoringCase(target.substr(0, scheme.size()), scheme))
                rest = target.substr(scheme.size());
        }
        if (rest.empty())
            return std::nullopt;
        const auto slash = rest.find_first_of("/?");
        target = slash == kNone || rest[slash] == '?' ? std::string_view("/") : rest.substr(slash);
    }
    // The query is cut before decoding, so an escaped "%3F" stays part of the path, e.g.
    // "/a%20b?x" yields "/a b".
    target = target.substr(0, target.find('?'));
    std::string path;
    for (std::size_t at = 0; at < target.size(); ++at) {
        if (target[at] == '%' && at + 2 < target.size() && hexValue(target[at + 1]) >= 0 &&
            hexValue(target[at + 2]) >= 0) {
            path += static_cast<char>(hexValue(target[at + 1]) * 16 + hexValue(target[at + 2]));
            // Skipping both digits means decoded output is never decoded again: "%2541" gives
            // "%41".
            at += 2;
        } else {
            path += target[at];
        }
    }
    // An escaped NUL such as "%00" refuses the whole target.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::optional<std::string_view> Request::header(std::string_view name) const
{
    // A linear scan in header order, so among duplicate names the first one wins.
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Request::values(std::string_view name) const
{
    std::vector<std::string_view> found;
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name))
            found.emplace_back(value);
    }
    return found;
}

std::vector<std::string_view> Request::listElements(std::string_view name) const
{
    std::vector<std::string_view> elements;
    for (const auto& [field, value] : headers) {
        if (!equalsIgnoringCase(field, name))
            continue;
        std::string_view rest = value;
        // Example: a value "a, ,b," yields "a" and "b"; the elements are views into the stored
        // header values.
        while (true) {
            const auto comma = rest.find(',');
            const auto element = trimmed(rest.substr(0, comma));
            if (!element.empty())
                elements.push_back(element);
            if (comma == kNone)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return elements;
}

bool Request::keepAlive() const
{
    if (minorVersion == 0 && chunked)
        return false;
    // HTTP/1.1 stays open and HTTP/1.0 closes unless told otherwise; a "close" option anywhere
    // wins over "keep-alive", whatever their order.
    bool keep = minorVersion >= 1;
    for (const auto option : listElements("Connection")) {
        if (equalsIgnoringCase(option, "close"))
            return false;
        if (equalsIgnoringCase(option, "keep-alive"))
            keep = true;
    }
    return keep;
}

} // namespace site::http
