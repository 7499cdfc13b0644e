#pragma once

#include <QStringList>

// The commands of xrlctl: parse one command line, run it, print the result.
namespace commands {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a port or a file failed
constexpr int kExitUsage = 2;
constexpr int kExitDiffers = 3; // diff found differences; write --check would change a device

// `arguments` without the program name. Prints to stdout and stderr; returns the exit code.
int run(const QStringList& arguments);

} // namespace commands
