#pragma once

#include "tools/command.h"

// The sub-commands of kestrava-cli. Each prints its outcome on standard output as JSON lines
// (tools/json_line.h) and its usage on standard error when the arguments are wrong.

// kestrava-cli call [options] OPERATION [ARG...]: one service call as a feed worker makes it.
class CallCommand final : public Command {
public:
    CallCommand();

private:
    int execute() override;

    QCommandLineOption wsdl_;
    QCommandLineOption service_;
    QCommandLineOption port_;
    QCommandLineOption zrkey_;
    QCommandLineOption retcount_;
    QCommandLineOption repeat_;
};

// kestrava-cli fetch URL [URL...]: text fetches as the notice dialog makes them.
class FetchCommand final : public Command {
public:
    FetchCommand();

private:
    int execute() override;
};

// kestrava-cli publish [options] --user NAME FIELD...: one trade reported through consolemsg.
class PublishCommand final : public Command {
public:
    PublishCommand();

private:
    int execute() override;

    QCommandLineOption wsdl_;
    QCommandLineOption time_;
    QCommandLineOption user_;
};
