#pragma once

#include <QByteArray>
#include <QString>

// Text that came from outside (a USB device chooses its own serial string) made
// safe to show to a person: control characters and invalid UTF-8 escaped, so a
// serial holding a line break or an escape sequence can neither forge a line of
// output nor drive the terminal. JSON output needs none of this (it escapes).
namespace policy {

// "\n", "\r", "\t", "\\" for a backslash, "\x1b" for other control characters
// (C0, DEL and C1), every other character as it is.
QString printable(const QString& text);

// The same for bytes that should be UTF-8: a byte that is not part of a valid
// UTF-8 sequence becomes "\xNN".
QString printable(const QByteArray& utf8);

} // namespace policy
