#pragma once

#include <QStringList>

// What the program says on --help and --version before anything starts (no
// window, no single-instance lock), as Qt programs do.
namespace commandline {

// The usage: the tool's own switches, the Qt options, files.
QString usage();
// "xrl-config-tool 1.2.0.7".
QString version();

// When the arguments (argv, program name first) ask for the usage (-h, --help,
// -?) or the version (-v, --version) before any "--": prints it on stdout and
// returns the exit code (0); otherwise -1 and prints nothing.
int answerHelpOrVersion(const QStringList& arguments);

} // namespace commandline
