/*
 * getline drops the LF and the loop strips any trailing CR; empty input gives an empty string.
 */
#include "wire/password_line.h"

#include <string>

namespace wire {

QString readPasswordLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace wire
