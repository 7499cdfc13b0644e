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

// Why writeFileDurably would not replace what is at path (anything but a
// regular file or nothing), or empty.
QString notReplaceableReason(const QString& path);

// Replaces the file at path with data so that the old content survives any failure:
// written to a temporary file, synced to disk, then renamed over the old one.
// Anything but a regular file in its place is refused (notReplaceableReason).
bool writeFileDurably(const QString& path, const QByteArray& data, QString& reason);

} // namespace policy
