#pragma once

#include <QStringList>

// What the program says on --help and --version before anything starts (no
// window, no single-instance lock), as Qt programs do.
namespace commandline {

// The usage: the tool's own switches, the Qt options, files.
QString usage();
// "xrl-config-tool 1.2.0.7".
QString version();

// Writes what --help or --version says on the standard output. On Windows,
// where the program has none of its own, on the output it was given (a
// redirect), else in the console it was started from, else in a message box.
void show(const QString& text);

// When the arguments (argv, program name first) ask for the usage (-h, --help,
// -?) or the version (-v, --version) before any "--": shows it (show()) and
// returns the exit code (0); otherwise -1 and prints nothing.
int answerHelpOrVersion(const QStringList& arguments);

// Whether the arguments (argv, program name first) ask for the user guide's
// window at start (--guide before any "--").
bool wantsGuide(const QStringList& arguments);

} // namespace commandline
