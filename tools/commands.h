#pragma once

#include <QStringList>

// The sub-commands of kestrava-cli. Each takes the arguments after its name, prints its outcome
// on standard output and returns the process exit code.
int runCallCommand(const QStringList& arguments);
int runFetchCommand(const QStringList& arguments);
int runPublishCommand(const QStringList& arguments);
