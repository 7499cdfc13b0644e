#pragma once

#include "platform/systemlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// The audit trail of writes into devices: one JSON line per write, restore or
// refused write, from the window or the command line, appended to
// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/audit.jsonl (owner-only,
// appended atomically, never rewritten).
namespace audit {

struct Entry
{
    QString id;              // one write's "started" entry and its outcome share it
    QDateTime time;          // UTC
    QString user;
    QString host;
    QString tool;            // "window" or "xrlctl"
    QString action;          // "write" or "restore"
    int port = 0;            // COM<port>
    int channelCount = -1;   // the device's, -1 when unknown
    QByteArray imageSha256;  // hex, of the image written (or that would have been)
    QByteArray beforeSha256; // hex, of the image the device held before; empty when unknown
    QByteArray afterSha256;  // hex, of the image read back after the write; empty when not read
    QString backupPath;      // empty when none was made
    QString file;            // the policy file or backup written; empty when none (the window's edits)
    // "started" (written before the first half), then the outcome: "verified",
    // "refused", "failed", "unknown" (a half was sent, then the line failed) or
    // "interrupted" (a signal stopped the write between its steps).
    QString outcome;
    QString reason;          // the refusal's or failure's text

    QByteArray toJsonLine() const;
    static bool fromJsonLine(const QByteArray& line, Entry& entry);
};

// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool (files::dataFolder)
QString dataFolder();
QString auditFilePath();

// Fills time, user and host.
Entry newEntry();

// A new write's id.
QString newId();

// Whether an entry could be appended now (the folder made, the file opened for
// appending as append does, nothing written); false with the reason.
bool canAppend(QString& reason, const QString& path = auditFilePath());

// How long an append waits for another writer's lock on the trail before it
// gives up (a writer holds it for one line; longer means a stuck program).
constexpr int kLockWaitMs = 10000;

// How long a stopped append still waits for the lock: the time another writer
// (a write on the next port, say) holds it for its line. A signal during a
// write of many ports must not cost the others' outcomes their entries.
constexpr int kLockWaitWhenStoppedMs = 1000;

// An entry as the system's log takes it (systemlog): a line to read, the
// fields by name (XRL_PORT, XRL_OUTCOME, XRL_IMAGE_SHA256, XRL_FILE,
// XRL_USER...; empty values left out) and the Event Log's event ID (100
// started, 101 verified, 102 refused, 103 failed, 104 unknown, 105 interrupted).
systemlog::Record systemRecord(const Entry& entry);

// Appends one line (O_APPEND, mode 0600, one write, on a line of its own);
// false with the reason on failure. A folder or file with a looser mode is
// made owner-only; a link, another user's file or a FIFO is refused. The
// wait for the lock is bounded (kLockWaitMs) and ends early, with false, once
// `stop` says so (a signal asked the program to end) and the lock has been
// waited for kLockWaitWhenStoppedMs. An appended entry also goes to the
// system's log (systemRecord; unless systemlog::enabled() says no); a failure
// there is not the append's: the trail stays the one record audit reads.
bool append(const Entry& entry, QString& reason, const QString& path = auditFilePath(),
            const std::function<bool()>& stop = {});

// Reads the trail entry by entry through a small buffer, so memory stays flat
// whatever its length. Opens without blocking and only a regular file (no link
// is followed); a missing trail has no entries. Lines that are not an entry
// are counted in damagedLines(), not skipped in silence.
class Reader
{
public:
    explicit Reader(const QString& path = auditFilePath());
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open(QString& reason);
    // The next entry, oldest first; false at the end.
    bool next(Entry& entry);
    // Where the line of the entry next() gave last starts in the file.
    qint64 entryOffset() const { return m_lineOffset; }
    // The entry whose line starts at `offset` (an entryOffset()), read again
    // without moving next()'s place; false when it is not one any more.
    bool entryAt(qint64 offset, Entry& entry) const;
    // 1-based numbers of the lines read so far that are not an entry.
    const QList<int>& damagedLines() const { return m_damaged; }

    // Longer lines are damaged (an entry is a few hundred bytes).
    static constexpr int kMaxLineBytes = 64 * 1024;

private:
    bool readLine(QByteArray& line);

    QString m_path;
    int m_fd = -1;
    char m_buffer[16 * 1024];
    int m_pos = 0;
    int m_end = 0;
    qint64 m_bufferOffset = 0; // where m_buffer's bytes start in the file
    qint64 m_lineOffset = 0;
    int m_lineNumber = 0;
    QList<int> m_damaged;
};

// Gives every write that `reader` reads to `write`, once, in the order the
// writes ended: a "started" entry is held back until the outcome of its write
// comes, which is given in its place; writes that never recorded an end (cut
// off: read the device) come last, still "started", in the order they began.
// Of a write in flight only a digest of its id and where its line starts are
// held (16 bytes in one table), and an outcome finds its start in constant
// time: memory stays small and time linear however many writes were cut off.
void forEachWrite(Reader& reader, const std::function<void(const Entry&)>& write);

// Every write of the file, as forEachWrite gives them. Lines that cannot be
// read are skipped.
QList<Entry> readAll(const QString& path = auditFilePath());

} // namespace audit
