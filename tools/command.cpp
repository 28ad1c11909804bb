/*
 * Holds the parsing shared by every sub-command: run() parses the arguments against the command's
 * options, answers -h and --help itself, and otherwise hands over to the derived class's
 * execute(). wrongUsage() is the common exit for bad arguments.
 */
#include "tools/command.h"

#include <cstdio>

using namespace Qt::StringLiterals;

Command::Command(const char* name, const char* usage)
    : name_(name)
    , usage_(usage)
    , help_(QStringList{u"h"_s, u"help"_s}, u"print this help and exit"_s)
{
    parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser_.addOption(help_);
}

void Command::addOption(const QCommandLineOption& option) { parser_.addOption(option); }

int Command::run(const QStringList& arguments)
{
    arguments_ = arguments;
    // The command's name is put first because the parser treats the first element as the program
    // name.
    if (!parser_.parse(QStringList{QString::fromUtf8(name_)} + arguments))
        return wrongUsage(parser_.errorText());
    if (parser_.isSet(help_)) {
        // Qt's help starts with a usage line of its own, naming the program without the command;
        // the command's usage text stands in for it.
        const QString help = parser_.helpText();
        // Qt's help puts its usage line in a first paragraph; the text after the first blank line
        // is kept, or the whole text when there is no blank line.
        const auto options = help.indexOf(u"\n\n"_s);
        const QByteArray list = (options < 0 ? help : help.mid(options + 2)).toUtf8();
        std::fputs(usage_, stdout);
        std::fputs("\n", stdout);
        std::fwrite(list.constData(), 1, static_cast<std::size_t>(list.size()), stdout);
        return kExitSucceeded;
    }
    return execute();
}

int Command::wrongUsage(const QString& problem) const
{
    if (!problem.isEmpty())
        std::fprintf(stderr, "kestrava-cli %s: %s\n", name_, problem.toUtf8().constData());
    std::fputs(usage_, stderr);
    return kExitWrongUsage;
}
