/*
 * Builds the help and version texts and looks through the arguments for the switches that ask for
 * them or for the guide. answerHelpOrVersion() picks the text from usage() or version(), hands it
 * to show(), which has its own form on each platform, and tells the caller whether to exit.
 * wantsGuide() is a separate pass over the same list that prints nothing. Both passes skip the
 * program name and stop at "--", and no state is kept between calls.
 */
#include "ui/commandline.h"

#include "xrl_version.h"

#include "platform/manualpage.h"

namespace commandline {

QString usage()
{
    const QString page = manualPage(QStringLiteral("xrl-config-tool"));
    // With no manual page found, the closing line names the guide alone instead of leaving a gap
    // where the page would stand.
    const QString seeAlso = page.isEmpty() ? QStringLiteral("See the user guide (Help > User guide).\n")
                                           : QStringLiteral("See %1 and the user guide (Help > User guide).\n").arg(page);
    return QStringLiteral(
        "Usage: xrl-config-tool [options] [--] [FILE...]\n"
        "The window of the XRL Configuration Tool: edits the USB policy of the XRL\n"
        "peripheral-switching device, keeps it in policy files (*.xrl), writes it into a\n"
        "device over a serial port (Process) and reads it back (Upload).\n"
        "\n"
        "Options:\n"
        "  -h, --help         Displays this help and exits.\n"
        "  -v, --version      Displays version information and exits.\n"
        "  --guide            Opens the user guide (Help > User guide) beside the window.\n"
        "  -console           Shows the diagnostic log in the terminal the tool was started\n"
        "                     from (or in a new terminal window when there is none).\n"
        "  -logfile           Writes the diagnostic log into an HTML file in the temporary\n"
        "                     folder, readable by you only.\n"
        "  -nodevice          Works without a device: an emulated device answers, whose\n"
        "                     channel check reports 14 channels.\n"
        "  The tool's own switches do not depend on letter case; -nodb, -readonly, -dump\n"
        "  and -mpn=PART are accepted and have no effect.\n"
        "  The options of every Qt program apply too, among them -platform NAME,\n"
        "  -style NAME and -qwindowgeometry GEOMETRY.\n"
        "\n"
        "Arguments:\n"
        "  FILE               A policy file to open at start, as File > Open would; when\n"
        "                     the tool already runs, the file is handed to it. After --\n"
        "                     every argument is a file.\n"
        "\n") + seeAlso;
}

QString version()
{
    // XRL_VERSION has to be a string literal, because QStringLiteral builds its data at compile
    // time.
    return QStringLiteral("xrl-config-tool %1\n").arg(QStringLiteral(XRL_VERSION));
}

int answerHelpOrVersion(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // What follows "--" is a file name: "-- -h" prints nothing here and returns -1.
        if (argument == QLatin1String("--"))
            break;
        QString text;
        // Whole arguments are compared, with letter case, so "-V" is not taken for "-v".
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help") || argument == QLatin1String("-?") ||
            argument == QLatin1String("-help"))
            text = usage();
        else if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            text = version();
        else
            continue;
        // The first match wins: "-v --help" shows the version only.
        show(text);
        return 0;
    }
    return -1;
}

// It pays no heed to --help: "--guide --help" gives true here, so help takes precedence only if
// the caller asks answerHelpOrVersion() first.
bool wantsGuide(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--"))
            return false;
        if (arguments.at(i) == QLatin1String("--guide"))
            return true;
    }
    return false;
}

} // namespace commandline
