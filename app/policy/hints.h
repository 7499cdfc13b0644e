#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct QJsonParseError;

// Messages that say what to do next, one helper per message, so that the
// window and xrlctl say the same words.
namespace policy {

// The name among `names` that `typed` most likely meant: the nearest by edit
// distance (a swap of two neighbouring letters counts once, case is ignored,
// leading dashes are not compared), and only when it is close (one edit for a
// name of up to four letters, two for a longer one). Empty when none is.
QString nearestName(const QString& typed, const QStringList& names);

// `message` with ": did you mean 'write'?" when a name is near `typed`;
// `message` as it is otherwise.
QString withNearestName(const QString& message, const QString& typed, const QStringList& names);

// Where in `data` a JSON syntax error is, for people: "unterminated object at
// line 3, column 7". Lines and columns count from 1, a column in characters.
QString jsonSyntaxText(const QByteArray& data, const QJsonParseError& error);

// The channel counts a policy may have, as a sentence: "4 or 8".
QString channelCountChoices(const QList<int>& counts);

// A policy file's channel count that no device has: "unsupported channel count
// 6: a policy is for 4 or 8 channels". `shown` is the value as the file gives
// it (JSON text), empty when the file gives none.
QString unsupportedChannelCountText(const QString& shown, const QList<int>& counts);

// The next step when a policy of `configured` channels meets a device of
// `device`: "Open or make a policy for 4 channels, or choose a device with 8
// channels."
QString channelMismatchAdvice(int configured, int device);

} // namespace policy
