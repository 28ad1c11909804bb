#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace site::console {

// `text` in UTF-8 with &, <, >, " and ' escaped, for HTML text and quoted attribute values alike.
std::string escape(const QString& text);
std::string escape(std::string_view utf8);

} // namespace site::console
