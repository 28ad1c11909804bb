#pragma once

#include "site/http/request.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace site::console {

// The fields of an application/x-www-form-urlencoded body or query: "+" is a blank, %-escapes are
// decoded, and the bytes are read as UTF-8. Of a name given twice, the first value counts.
class FormFields final {
public:
    static FormFields parse(std::string_view encoded);
    // The fields of the request target's query.
    static FormFields query(const http::Request& request);

    // The field's value, or an empty text when it is missing.
    QString value(const QString& name) const;
    bool has(const QString& name) const { return fields_.contains(name); }

private:
    std::map<QString, QString> fields_;
};

// The value of the cookie `name` that the request carries, or nothing.
std::optional<std::string> cookie(const http::Request& request, std::string_view name);

} // namespace site::console
