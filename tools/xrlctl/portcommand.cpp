/*
 * Runs a device command from its arguments to its exit code. run() checks the arguments, resolves
 * the ports and lets the subclass prepare; any of these can end the command before a device is
 * touched. runPorts() then returns one report per port, and run() prints them, folds their
 * outcomes into flags and picks the exit code from those. Subclasses supply the checks, the
 * operation and extra document fields through the virtual methods.
 */
#include "portcommand.h"

#include "interrupt.h"
#include "options.h"
#include "portargs.h"

#include "platform/processlimits.h"

#include <QJsonArray>

#include <algorithm>

namespace cli {

namespace {

// --jobs N: a whole number from 1; the default when not given.
QString parseJobs(const Arguments& args, int& jobs)
{
    // Set before anything is parsed, so `jobs` holds a usable count when the option is absent.
    jobs = defaultPortJobs();
    const QStringList values = args.all(kJobsOption);
    if (values.isEmpty())
        return QString();
    if (values.size() > 1)
        return QStringLiteral("--jobs may be given once");
    bool ok = false;
    // toInt() clears `ok` for text that is no whole number or does not fit an int; 0 and negative
    // numbers parse but are refused by the second test.
    const int value = values.first().trimmed().toInt(&ok);
    if (!ok || value < 1)
        return QStringLiteral("--jobs %1 is not a number of ports: give a whole number from 1").arg(values.first());
    jobs = value;
    return QString();
}

} // namespace

QList<OptionSpec> PortCommand::options() const
{
    // A command that works on one port is offered neither --all nor --jobs.
    QList<OptionSpec> specs{kPortOption};
    if (m_takesAll)
        specs << kAllOption << kJobsOption;
    return specs + commandOptions();
}

bool PortCommand::selectPorts(const Arguments& args, Output& out, QList<int>& ports, int& exitCode) const
{
    // --all and --port are checked against each other before the namespace is listed. Finding no
    // port is a failure and not a usage error, since the command line itself was right.
    if (args.has(kAllOption)) {
        if (args.has(kPortOption)) {
            exitCode = usageError(out, QStringLiteral("--all and --port exclude each other"));
            return false;
        }
        ports = portargs::presentPorts();
        if (ports.isEmpty()) {
            exitCode = failure(out, QStringLiteral("No COM port is present"));
            return false;
        }
        return true;
    }
    if (!args.has(kPortOption)) {
        exitCode = usageError(out, QStringLiteral("no port given: use --port P or --all"));
        return false;
    }
    QString error;
    switch (portargs::resolveAll(args.all(kPortOption), ports, error)) {
    case portargs::Resolution::Ok:
        return true;
    case portargs::Resolution::BadSyntax:
        exitCode = usageError(out, error);
        return false;
    case portargs::Resolution::NotFound:
        // The syntax was good but the path led to no port, so this leaves the switch for failure()
        // and exit code 1 rather than 2.
        break;
    }
    exitCode = failure(out, error);
    return false;
}

int PortCommand::run(const Arguments& args, Output& out)
{
    QString error = checkArguments(args);
    // --jobs is looked at only when the command's own checks passed, so one error is reported at a
    // time.
    if (error.isEmpty())
        error = parseJobs(args, m_jobs);
    if (!error.isEmpty())
        return usageError(out, error);
    QList<int> ports;
    int exitCode = kExitOk;
    if (!selectPorts(args, out, ports, exitCode))
        return exitCode;
    // Needs the resolved numbers, so it comes after selectPorts(): "5,COM5" has become one port by
    // now.
    error = checkPorts(ports);
    if (!error.isEmpty())
        return usageError(out, error);
    error = prepare(args);
    if (!error.isEmpty())
        return failure(out, error);

    // What the pool of ports is, under -v of a command that works on several.
    if (m_takesAll && args.has(kVerboseOption)) {
        // A negative limit means there is none. The line goes to stderr, which keeps stdout clean
        // for data and the JSON document.
        const qint64 limit = openFileLimit();
        out.error(QStringLiteral("ports: %1, worked on at once: %2 (open-file limit: %3)")
                      .arg(ports.size())
                      .arg(std::min<qint64>(m_jobs, ports.size()))
                      .arg(limit < 0 ? QStringLiteral("none") : QString::number(limit)));
    }
    // The reports come back together, so no port's text is printed before the last port is done.
    const QVector<PortReport> reports = runPorts(ports);
    bool failed = false;
    bool differs = false;
    bool unknown = false;
    bool interrupted = false;
    bool unrecorded = false;
    QJsonArray list;
    for (const PortReport& report : reports) {
        failed = failed || report.outcome == PortReport::Outcome::Failed;
        differs = differs || report.outcome == PortReport::Outcome::Differs;
        unknown = unknown || report.outcome == PortReport::Outcome::Unknown;
        interrupted = interrupted || report.outcome == PortReport::Outcome::Interrupted;
        unrecorded = unrecorded || report.unrecorded;
        // The text already holds whole lines, so it is written as bytes with no newline added.
        // Under -q a status is dropped but asked-for data still goes out.
        if (!out.json && !report.text.isEmpty() && (report.data || !out.quiet))
            out.raw(report.text);
        if (!reasonsLast()) {
            for (const QString& reason : report.errors)
                out.error(reason);
        }
        list.append(report.object);
    }
    // A signal caught while nothing was being written (a check, an inspection
    // that stopped early) ends the command all the same; one that only ended
    // the wait to record a finished write's outcome stopped nothing: that
    // write is done, and its outcome is missing from the trail.
    interrupted = interrupted || (interrupt::requested() && !unrecorded);
    // The first condition that holds wins. A failed port beside one that differs gives 1, not 3,
    // and SIGINT, number 2, gives 130 whatever the other ports did.
    exitCode = interrupted  ? 128 + interrupt::signalNumber()
               : failed     ? kExitFailed
               : unknown    ? kExitStateUnknown
               : unrecorded ? kExitUnrecorded
               : differs    ? kExitDiffers
                            : kExitOk;
    if (out.json) {
        QJsonObject document;
        // The subclass fills the document first; "ports" and then the command and exit code are
        // inserted after it and would replace fields of the same names.
        completeDocument(document, reports);
        document.insert(QStringLiteral("ports"), list);
        out.document(document, name(), exitCode);
    }
    if (reasonsLast()) {
        for (const PortReport& report : reports) {
            for (const QString& reason : report.errors)
                out.error(reason);
        }
    }
    return exitCode;
}

} // namespace cli
