#pragma once

#include <QByteArray>
#include <QString>

// Reading and replacing policy files on disk; the JSON format itself is policy.h's.
namespace policy {

// Longest "values" array a rule row can hold.
constexpr int kFileValueCount = 7;

// Policy files are a few kilobytes; anything larger is refused unread.
constexpr qint64 kMaxPolicyFileSize = 1024 * 1024;

// Reads a policy file without ever blocking: anything but a regular file (a FIFO,
// a device, a directory) and files over kMaxPolicyFileSize are refused.
// On refusal, reason says why (plain text).
bool readPolicyFile(const QString& path, QByteArray& data, QString& reason);

// What reading a file that must be a regular one came to.
struct BoundedRead
{
    enum Outcome
    {
        Read,       // bytes holds the whole file
        Folder,     // a folder, not a file
        NotRegular, // a FIFO, a device, a socket (a console, a pipe on Windows)
        TooLarge,   // over the limit, announced or found while reading
        Failed      // error holds the system's text
    };
    Outcome outcome = Failed;
    QByteArray bytes;
    QString error;
};

// Reads the file at path when it is a regular file of at most `limit` bytes,
// without ever blocking on what it is (a FIFO without a writer) and without
// taking more than the limit from a file that grows meanwhile. The system's
// part (policyfile_unix.cpp, policyfile_win.cpp): it judges what was opened,
// not the name.
BoundedRead readRegularFile(const QString& path, qint64 limit);

// The durable write's system calls, per system: the file's data onto the disk
// (false with the reason), and the rename in the file's folder (Linux fsyncs the
// folder; NTFS journals a rename on its own, so Windows has nothing to do).
bool syncToDisk(int fd, QString& reason);
void syncFolderOf(const QString& path);

// Why writeFileDurably would not replace what is at path (anything but a
// regular file or nothing), or empty.
QString notReplaceableReason(const QString& path);

// Replaces the file at path with data so that the old content survives any failure:
// written to a temporary file, synced to disk, then renamed over the old one.
// Anything but a regular file in its place is refused (notReplaceableReason).
bool writeFileDurably(const QString& path, const QByteArray& data, QString& reason);

// A policy file the user named is written as every editor writes one: through a
// symbolic link (or a chain of them) to the file it leads to, which is replaced;
// the link stays. The tool's own files are never written this way.
// linkTarget gives the path written (path itself when it is no link), or empty
// with the reason.
QString linkTarget(const QString& path, QString& reason);
QString notReplaceableNamedReason(const QString& path);
bool writeNamedFileDurably(const QString& path, const QByteArray& data, QString& reason);

} // namespace policy
