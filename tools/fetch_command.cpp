#include "tools/commands.h"

#include <cstdio>

int runFetchCommand(const QStringList& /*arguments*/)
{
    std::fputs("kestrava-cli fetch: not available in this build yet\n", stderr);
    return 2;
}
