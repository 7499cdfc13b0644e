#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The system's own log, beside the tool's own records: the journal on Linux
// (systemlog_unix.cpp: structured fields, sd_journal_sendv), the Event Log on
// Windows (systemlog_win.cpp: ReportEventW under the event source the
// installer registers). A site's log collection reads it; the tool never does.
namespace systemlog {

enum class Severity
{
    Information,
    Warning,
    Error
};

// One structured field: `name` in the journal's form (upper case letters,
// digits and '_', not starting with '_'), `value` any text.
struct Field
{
    QByteArray name;
    QString value;
};

struct Record
{
    Severity severity = Severity::Information;
    int eventId = 0; // the Event Log's event ID; the journal does not use it
    QString message; // one line a person reads (the journal's MESSAGE)
    QList<Field> fields;
};

// What records are tagged with: the journal's SYSLOG_IDENTIFIER (journalctl -t).
QString identifier();
// The Event Log's source name, as the installer registers it.
QString eventSource();

// Whether records go out at all: not when $XRL_SYSTEM_LOG is "0", "off", "no"
// or "false" (any letter case).
bool enabled();

// Sends one record; false with the reason. It never waits for a reader: a log
// that cannot take it loses it.
bool send(const Record& record, QString& reason);

} // namespace systemlog
