#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// kestrava-cli's exit codes.
inline constexpr int kExitSucceeded = 0;  // the command did what it was asked
inline constexpr int kExitFailed = 1;     // the call or fetch failed; its JSON line tells how
inline constexpr int kExitWrongUsage = 2; // the arguments were wrong; the usage went to standard error

// One sub-command of kestrava-cli. Its options are read by a QCommandLineParser: they come before
// the first argument, and everything from there on is an argument, also when it starts with "-"
// ("call getmsg2 -1"). -h and --help print the usage and a list of the options on standard output.
class Command {
public:
    virtual ~Command() = default;
    Q_DISABLE_COPY_MOVE(Command)

    // Runs the command on the arguments after its name; returns the process exit code.
    int run(const QStringList& arguments);

protected:
    // `name` as typed after kestrava-cli; `usage` is its usage text, ending in a line break.
    Command(const char* name, const char* usage);

    void addOption(const QCommandLineOption& option);
    // The parser after a successful parse of run()'s arguments.
    const QCommandLineParser& parser() const { return parser_; }
    // run()'s arguments as given.
    const QStringList& arguments() const { return arguments_; }
    // Prints "kestrava-cli NAME: PROBLEM" (unless `problem` is empty) and the usage on standard
    // error; returns kExitWrongUsage.
    int wrongUsage(const QString& problem) const;

private:
    // Does the command once the options have been parsed; returns the process exit code.
    virtual int execute() = 0;

    const char* name_;
    const char* usage_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QStringList arguments_;
};
