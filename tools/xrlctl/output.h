#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTextStream>

// Where a command's results go: lines on stdout (text mode), reasons on
// stderr, or with --json one JSON document on stdout.
namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a port or a file failed
constexpr int kExitUsage = 2;
constexpr int kExitDiffers = 3; // diff found differences; write --check would change a device
constexpr int kExitStateUnknown = 4; // a half was sent, then the line failed: what the device holds is reported
constexpr int kExitUnrecorded = 5;   // the write's outcome could not be recorded in the audit trail

class Output
{
public:
    Output();

    bool json = false;
    // -q: the lines that say how each port or file went are left out (status());
    // errors and warnings still go to stderr, data (line(), raw()) to stdout.
    bool quiet = false;

    // Flushed at once, so a port's line comes before its reason on stderr.
    void line(const QString& text);
    // A line saying how a port or a file went: left out under -q.
    void status(const QString& text);
    void raw(const QByteArray& bytes);
    void error(const QString& text);
    // One whole line on stderr from any thread (the -v trace of port threads).
    static void errorFromAnyThread(const QString& text);
    // The document of --json: `object` with the command's name and exit code.
    void document(QJsonObject object, const QString& command, int exitCode);

private:
    QTextStream m_out;
    QTextStream m_err;
};

// "xrlctl: <text>" and where to find help; with --json also a document
// holding the error. Returns kExitUsage.
int usageError(Output& out, const QString& command, const QString& text);

// A failure that is not a usage error and comes before any port: a file, an
// unknown device path, no port present. Returns kExitFailed.
int failure(Output& out, const QString& command, const QString& text);

} // namespace cli
