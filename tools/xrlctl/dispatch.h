#pragma once

#include "output.h"

#include <QStringList>

// The commands of xrlctl: find the command of a command line, run it, print the result.
namespace cli {

// `arguments` without the program name. Prints to stdout and stderr; returns
// the exit code (kExitOk, kExitFailed, kExitUsage, kExitDiffers of output.h).
int run(const QStringList& arguments);

} // namespace cli
