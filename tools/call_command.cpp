#include "tools/commands.h"

#include <cstdio>

int runCallCommand(const QStringList& /*arguments*/)
{
    std::fputs("kestrava-cli call: not available in this build yet\n", stderr);
    return 2;
}
