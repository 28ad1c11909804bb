#pragma once

#include <QString>

#include <istream>

namespace wire {

// The first line of `in` without its line break (LF or CR LF): how kestrava-site --add-publisher
// and kestrava-cli publish take a password, so that it never shows in a process list.
QString readPasswordLine(std::istream& in);

} // namespace wire
