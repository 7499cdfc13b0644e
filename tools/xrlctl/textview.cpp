/*
 * Builds the wording of xrlctl's text mode from the results of device operations, rules and audit
 * entries. The functions return strings and print nothing; adding a newline and choosing the
 * stream is left to the caller. Small helpers such as hex() and tripleText() feed the larger
 * lines, and differencesText() joins what differenceText() says of each rule. Indexes count from 0
 * in the data and from 1 in the text.
 */
#include "textview.h"

#include "policy/devicecontent.h"
#include "policy/fields.h"
#include "policy/printable.h"

#include "portargs.h"

#include <QStringList>

namespace textview {

namespace {


// Makes an empty field visible in a sentence such as "serial (empty) in the file, A1 on the
// device".
QString shown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(empty)") : text;
}

} // namespace

// `digits` is a minimum width filled with zeros, not a limit: hex(3, 2) gives "03", and a value
// that needs more digits is shown whole. Letters come out in lower case.
QString hex(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Class 2, subclass 2, protocol 1 reads "02:02:01".
QString tripleText(const UsbClassTriple& t)
{
    return QStringLiteral("%1:%2:%3").arg(hex(t.usbClass, 2), hex(t.usbSubclass, 2), hex(t.usbProtocol, 2));
}

QString rulesText(const policy::Policy& p)
{
    return QStringLiteral("%1 channels, %2 white-list and %3 black-list rules")
        .arg(p.channelCount)
        .arg(p.whiteList.size())
        .arg(p.blackList.size());
}

QString portText(int port, const QString& text)
{
    // Reasons may carry a device's own text (the serial string of the attached
    // device): never a raw line break or escape sequence on the terminal.
    return QStringLiteral("%1: %2").arg(portargs::portName(port), policy::printableLine(text));
}

// All three texts go in through one arg() call, which fills the places in a single pass. With
// chained calls a "%3" inside the path would be taken for a place to fill.
QString portLine(const ComPortName& name, const QString& description)
{
    // The device's path is the system's and the description the adapter's own
    // product string: neither may break the line.
    return QStringLiteral("%1 %2 (%3)")
        .arg(portargs::portName(int(name.number)), policy::displayPath(name.devicePath),
             policy::printable(description));
}

QString infoLine(const deviceops::InfoResult& r)
{
    // The fields of `attached` mean something only when `present` is set; otherwise the line says
    // "none" for the whole device. A present device without a serial number still gets its line,
    // with "serial none".
    const UsbPeripheral& a = r.attached;
    QString attached = QStringLiteral("none");
    if (a.present)
        attached = QStringLiteral("class %1 subclass %2 protocol %3, vendor ID %4, product ID %5, "
                                  "device release %6, serial %7")
                       .arg(hex(a.deviceClass.usbClass, 2), hex(a.deviceClass.usbSubclass, 2),
                            hex(a.deviceClass.usbProtocol, 2), hex(a.vendorId, 4), hex(a.productId, 4),
                            hex(a.deviceBcd, 4),
                            a.serial.isEmpty() ? QStringLiteral("none") : policy::printable(a.serial));
    QStringList triples;
    for (const UsbClassTriple& t : a.interfaces)
        triples << tripleText(t);
    // The attached text can hold a device's serial number, so it goes in together with the
    // interfaces in the last arg() call: a "%4" in the serial stays as it is.
    return QStringLiteral("%1: %2 channels; attached: %3; interfaces: %4")
        .arg(portargs::portName(r.port))
        .arg(r.channelCount)
        .arg(attached, triples.isEmpty() ? QStringLiteral("none") : triples.join(QStringLiteral(", ")));
}

namespace {

// Names the port and what became of its write. Only a plain failure goes on to the second switch,
// where the number of halves the device took tells how far the write got.
QString statusLine(const deviceops::WriteResult& r, bool restore)
{
    const QString name = portargs::portName(r.port);
    switch (r.status) {
    case deviceops::WriteStatus::Written: {
        QString text = QStringLiteral("%1: %2 and verified")
                           .arg(name, restore ? QStringLiteral("restored") : QStringLiteral("written"));
        // The backup is mentioned when there is one, so a missing note means that no backup was
        // recorded in the result.
        if (!r.backup.isEmpty())
            text += QStringLiteral(" (backup %1)").arg(policy::displayPath(r.backup.shownFile()));
        return text;
    }
    case deviceops::WriteStatus::Unchanged:
        return QStringLiteral("%1: unchanged").arg(name);
    case deviceops::WriteStatus::WouldChange:
        return QStringLiteral("%1: would change").arg(name);
    case deviceops::WriteStatus::Refused:
        return QStringLiteral("%1: refused").arg(name);
    case deviceops::WriteStatus::StateUnknown:
        return QStringLiteral("%1: state unknown").arg(name);
    case deviceops::WriteStatus::Interrupted:
        return QStringLiteral("%1: interrupted").arg(name);
    case deviceops::WriteStatus::Failed:
        // Failed has no single wording: it leaves this switch for the one on halvesWritten.
        break;
    }
    switch (r.halvesWritten) {
    case 0:
        return QStringLiteral("%1: failed").arg(name);
    case 1:
        return QStringLiteral("%1: failed after the device took the first half").arg(name);
    // Reached with both halves sent: the device took the write, but the check after it did not
    // succeed, so the line must not read like a failure that changed nothing.
    default:
        return QStringLiteral("%1: failed after the write; not verified").arg(name);
    }
}

} // namespace

QString writeStatusLine(const deviceops::WriteResult& r, bool restore)
{
    // The trail is where a write is looked up later: a write it does not show
    // says so on its own line, not only among the reasons on stderr.
    if (!r.outcomeUnrecorded)
        return statusLine(r, restore);
    // The status stays in front and the audit error follows it, made printable so that the result
    // is still one line.
    return statusLine(r, restore) + QStringLiteral("; its outcome is not in the audit trail: %1")
                                        .arg(policy::printableLine(r.auditError));
}

// Lists the fields in column order, so kNames must keep the order of Rule::fields. A rule with
// only class 03 set starts "class 03, subclass *, protocol *". Channels are added for a white-list
// rule alone.
QString ruleLine(const policy::Rule& rule, bool whiteList)
{
    static const char* const kNames[policy::kRuleFieldCount] = {"class",   "subclass", "protocol", "vendor",
                                                                "product", "release",  "serial"};
    QStringList parts;
    for (int c = 0; c < policy::kRuleFieldCount; ++c) {
        // value() gives an empty string for a column the rule does not have, so a short rule shows
        // "*" there instead of reading past its end.
        const QString value = rule.fields.value(c);
        parts << QStringLiteral("%1 %2").arg(QLatin1String(kNames[c]),
                                             value.isEmpty() ? QStringLiteral("*") : policy::printable(value));
    }
    QString text = parts.join(QStringLiteral(", "));
    if (whiteList) {
        QStringList on;
        // Channels switched on are listed from 1: on, off, on becomes "channels 1, 3", and a rule
        // with none on says "channels none".
        for (int i = 0; i < rule.channels.size(); ++i) {
            if (rule.channels.at(i))
                on << QString::number(i + 1);
        }
        text += QStringLiteral("; channels %1").arg(on.isEmpty() ? QStringLiteral("none") : on.join(QStringLiteral(", ")));
    }
    return text;
}

// `first` is the file's rule and `second` the device's. Missing and Extra concern a whole rule and
// return at once; a Changed rule goes on to name the fields and channels that differ.
QString differenceText(const policy::RuleDifference& d)
{
    const QString where = QStringLiteral("%1 list rule %2")
                              .arg(d.whiteList ? QStringLiteral("white") : QStringLiteral("black"))
                              .arg(d.index + 1);
    switch (d.kind) {
    case policy::RuleDifference::Kind::Missing:
        return QStringLiteral("%1 is not on the device").arg(where);
    case policy::RuleDifference::Kind::Extra:
        return QStringLiteral("%1 is only on the device").arg(where);
    case policy::RuleDifference::Kind::Changed:
        break;
    }
    QStringList parts;
    for (int column : d.fieldColumns) {
        // fieldName() is asked only for columns a rule has; another column is named by its place,
        // so column 7 would read "field 8".
        const QString name = column >= 0 && column < policy::kRuleFieldCount
                                 ? policy::fieldName(column)
                                 : QStringLiteral("field %1").arg(column + 1);
        parts << QStringLiteral("%1 %2 in the file, %3 on the device")
                     .arg(name, shown(d.first.fields.value(column)), shown(d.second.fields.value(column)));
    }
    // Channels grouped by how they differ: "channels 5, 6 on in the file, off on the device".
    QStringList onInFile;
    QStringList offInFile;
    // Only the file's side is looked at: the channel is listed as differing, so the device has the
    // opposite. Channel indexes 4 and 5 on in the file give "channels 5, 6 on in the file, off on
    // the device".
    for (int channel : d.channelIndexes)
        (d.first.channels.value(channel) ? onInFile : offInFile) << QString::number(channel + 1);
    const auto channelText = [](const QStringList& channels, const char* file, const char* device) {
        return QStringLiteral("%1 %2 %3 in the file, %4 on the device")
            .arg(channels.size() == 1 ? QStringLiteral("channel") : QStringLiteral("channels"),
                 channels.join(QStringLiteral(", ")), QLatin1String(file), QLatin1String(device));
    };
    if (!onInFile.isEmpty())
        parts << channelText(onInFile, "on", "off");
    if (!offInFile.isEmpty())
        parts << channelText(offInFile, "off", "on");
    return QStringLiteral("%1: %2").arg(where, parts.join(QStringLiteral(", ")));
}

// Puts the widest difference first: a device that holds no policy, then unequal channel counts,
// then the single rules. More than one can apply, and the result is empty when none does.
QString differencesText(const deviceops::DiffResult& r, int fileChannelCount)
{
    QStringList texts;
    if (!r.content.isPolicy())
        texts << QStringLiteral("the device holds %1").arg(policy::holdsText(r.content));
    // With a file for 8 channels and a device with 16 this reads "the file is for 8 channels, the
    // device has 16".
    if (r.channelCount != fileChannelCount)
        texts << QStringLiteral("the file is for %1 channels, the device has %2")
                     .arg(fileChannelCount)
                     .arg(r.channelCount);
    for (const policy::RuleDifference& d : r.holding.differences)
        texts << differenceText(d);
    return texts.join(QStringLiteral("; "));
}

// Lays out one entry of the trail as one line, with the time in UTC so that entries compare
// whatever the local time zone. Backup and reason are left out when empty.
QString auditLine(const audit::Entry& e)
{
    // A write whose outcome never came: the tool was killed, or the machine stopped.
    const QString outcome = e.outcome == QLatin1String("started") ? QStringLiteral("outcome unknown: read the device")
                                                                  : e.outcome;
    // Everything but the time and hashes came from somewhere else: shown escaped.
    QString text = QStringLiteral("%1 %2 %3 %4 %5 %6@%7")
                       .arg(e.time.toUTC().toString(Qt::ISODate), policy::printable(e.tool),
                            policy::printable(e.action), portargs::portName(e.port), policy::printable(outcome),
                            policy::printable(e.user), policy::printable(e.host));
    // The first 12 characters of the hash keep the line short; left() returns a shorter or empty
    // hash as it is.
    text += QStringLiteral(" image %1").arg(policy::printable(QString::fromLatin1(e.imageSha256.left(12))));
    // Escaped while its separators are still '/' (an escape never holds one),
    // then shown with the platform's own.
    if (!e.backupPath.isEmpty())
        text += QStringLiteral(" backup %1").arg(policy::displayPath(e.backupPath));
    if (!e.reason.isEmpty())
        text += QStringLiteral(": %1").arg(policy::printable(e.reason));
    return text;
}

} // namespace textview
