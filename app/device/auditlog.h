#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The audit trail of writes into devices: one JSON line per write, restore or
// refused write, from the window or the command line, appended to
// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/audit.jsonl (owner-only,
// appended atomically, never rewritten).
namespace audit {

struct Entry
{
    QDateTime time;          // UTC
    QString user;
    QString host;
    QString tool;            // "window" or "xrlctl"
    QString action;          // "write" or "restore"
    int port = 0;            // COM<port>
    int channelCount = -1;   // the device's, -1 when unknown
    QByteArray imageSha256;  // hex, of the image written (or that would have been)
    QByteArray beforeSha256; // hex, of the image the device held before; empty when unknown
    QString backupPath;      // empty when none was made
    QString outcome;         // "verified", "refused" or "failed"
    QString reason;          // the refusal's or failure's text

    QByteArray toJsonLine() const;
    static bool fromJsonLine(const QByteArray& line, Entry& entry);
};

// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool
QString dataFolder();
QString auditFilePath();

// Fills time, user and host.
Entry newEntry();

// Appends one line (O_APPEND, mode 0600, one write); false with the reason on failure.
bool append(const Entry& entry, QString& reason, const QString& path = auditFilePath());

// Every entry of the file, oldest first; lines that cannot be read are skipped.
QList<Entry> readAll(const QString& path = auditFilePath());

} // namespace audit
