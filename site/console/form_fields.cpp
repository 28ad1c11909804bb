/*
 * Splits URL-encoded text into a map of names to values, and reads cookies from a request's
 * headers. parse walks the text pair by pair at "&", decodes each side through decoded and keeps
 * the first value of each name. query hands parse whatever follows the first "?" of the request
 * target, and value looks a name up. cookie works on the Cookie headers alone, apart from the form
 * map.
 */
#include "site/console/form_fields.h"

#include <QByteArray>

namespace site::console {
namespace {

QString decoded(std::string_view encoded)
{
    QByteArray bytes(encoded.data(), static_cast<qsizetype>(encoded.size()));
    // "+" becomes a blank before percent decoding, so an encoded "%2B" still comes out as a
    // literal "+".
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

FormFields FormFields::parse(std::string_view encoded)
{
    FormFields form;
    while (!encoded.empty()) {
        const auto end = encoded.find('&');
        const std::string_view pair = encoded.substr(0, end);
        encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
        // Empty pairs, as in "a=1&&b=2", are skipped.
        if (pair.empty())
            continue;
        const auto equals = pair.find('=');
        const QString name = decoded(pair.substr(0, equals));
        // A pair without "=", such as "flag", keeps its name with an empty value, so has() still
        // finds it.
        const QString value = equals == std::string_view::npos ? QString() : decoded(pair.substr(equals + 1));
        // emplace leaves an existing name untouched, which is how the first of repeated names
        // wins.
        form.fields_.emplace(name, value);
    }
    return form;
}

FormFields FormFields::query(const http::Request& request)
{
    const auto question = request.target.find('?');
    if (question == std::string::npos)
        return {};
    return parse(std::string_view(request.target).substr(question + 1));
}

QString FormFields::value(const QString& name) const
{
    const auto found = fields_.find(name);
    return found == fields_.end() ? QString() : found->second;
}

std::optional<std::string> cookie(const http::Request& request, std::string_view name)
{
    for (std::string_view header : request.values("Cookie")) {
        while (!header.empty()) {
            const auto end = header.find(';');
            std::string_view pair = header.substr(0, end);
            header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
            // Blanks are trimmed because browsers separate cookies with "; ".
            while (!pair.empty() && pair.front() == ' ')
                pair.remove_prefix(1);
            const auto equals = pair.find('=');
            // A pair without "=" never matches, and the first match across all Cookie headers is
            // returned.
            if (equals != std::string_view::npos && pair.substr(0, equals) == name)
                return std::string(pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

} // namespace site::console
