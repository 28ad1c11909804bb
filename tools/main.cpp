/*
 * Picks the sub-command named by the first argument and returns its exit code; no argument or an
 * unknown name prints a summary usage on standard error and exits with kExitWrongUsage.
 */
#include "tools/commands.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: kestrava-cli call [options] OPERATION [ARG...]\n"
               "       kestrava-cli fetch URL [URL...]\n"
               "       kestrava-cli publish [options] --user NAME OPERATION CODE NAME QUANTITY HELD PRICE "
               "AMOUNT MARKET\n",
               stderr);
    return kExitWrongUsage;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program path, and takeFirst() then removes the command name, so run() sees
    // only what follows it.
    auto arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const auto command = arguments.takeFirst();
    if (command == QStringLiteral("call"))
        return CallCommand().run(arguments);
    if (command == QStringLiteral("fetch"))
        return FetchCommand().run(arguments);
    if (command == QStringLiteral("publish"))
        return PublishCommand().run(arguments);
    return usage();
}
