#pragma once

#include <QByteArray>
#include <QString>

// Text that came from outside (a USB device chooses its own serial string) made
// safe to show to a person: control characters and invalid UTF-8 escaped, so a
// serial holding a line break or an escape sequence can neither forge a line of
// output nor drive the terminal. JSON output needs none of this (it escapes).
namespace policy {

// Text that came from a device as bytes keeps a byte that is not part of valid
// UTF-8 as the lone low surrogate U+DC00 + byte (U+DC80..U+DCFF), so text made
// of a device's bytes turns back into the same bytes (fields.h: deviceText).
constexpr ushort kEscapedByteBase = 0xDC00;
constexpr ushort kEscapedByteFirst = 0xDC80;
constexpr ushort kEscapedByteLast = 0xDCFF;

// "\n", "\r", "\t", "\\" for a backslash, "\x1b" for other control characters
// (C0, DEL and C1), a byte a device gave that is not UTF-8 (kept in the text
// as U+DC80 + byte, see deviceText in fields.h) as "\xe9", every other
// character as it is.
QString printable(const QString& text);

// A file name or a port's device path as the tool shows it to a person: in
// the system's own separators (C:\office.xrl on Windows), control characters
// and bytes that are not UTF-8 escaped as printable() does, a lone surrogate
// (a Windows name that is no valid UTF-16) as "\udc80", a replacement
// character as "\ufffd" (on Linux, Qt hands a name's byte that is not UTF-8
// over as U+FFFD: the byte itself is gone before any code of ours sees it),
// and a backslash as it is, never doubled. JSON output keeps the raw path.
QString displayPath(const QString& path);

// A line made of parts already shown (a path through displayPath, a serial
// through printable) made safe once more without escaping those parts twice:
// control characters and bytes that are not UTF-8 escaped, a backslash kept.
QString printableLine(const QString& text);

// The same for bytes that should be UTF-8: a byte that is not part of a valid
// UTF-8 sequence becomes "\xNN".
QString printable(const QByteArray& utf8);

// Length of the valid UTF-8 sequence at `at` (no overlong forms, no
// surrogates, nothing past U+10FFFF), 0 when the bytes there are not one.
int utf8SequenceLength(const QByteArray& bytes, int at);

} // namespace policy
