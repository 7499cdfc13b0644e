#pragma once

#include "device/auditlog.h"
#include "device/deviceops.h"
#include "platform/comportnamespace.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QString>

// The text lines of xrlctl's results, one per port, file or entry.
namespace textview {

// `value` in lower-case hexadecimal, zero-padded to `digits`.
QString hex(unsigned value, int digits);
// "03:01:02"
QString tripleText(const UsbClassTriple& triple);
// "4 channels, 1 white-list and 2 black-list rules"
QString rulesText(const policy::Policy& policy);

// ports: "COM5 /dev/pts/3 (description)"
QString portLine(const ComPortName& name, const QString& description);

// info of a port that answered: channels, the attached device, its interfaces.
QString infoLine(const deviceops::InfoResult& result);

// write and restore: "COM5: written and verified (backup ...)", "COM5: unchanged", ...
QString writeStatusLine(const deviceops::WriteResult& result, bool restore);

// One rule on one line, every text escaped: "class 03, subclass *, protocol *,
// vendor 046d, product *, release *, serial A\x1b1; channels 1, 3".
QString ruleLine(const policy::Rule& rule, bool whiteList);

// diff: one difference of a rule, as the file and the device hold it.
QString differenceText(const policy::RuleDifference& difference);
// diff: the differences of a port that answered, "; "-separated (channel count first).
QString differencesText(const deviceops::DiffResult& result, int fileChannelCount);

// audit: one entry.
QString auditLine(const audit::Entry& entry);

// "COM5: <text>", the form of every per-port line and reason.
QString portText(int port, const QString& text);

} // namespace textview
