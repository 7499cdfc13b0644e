/*
 * Builds the JSON objects that describe ports, devices, policies, writes, differences, audit
 * entries and verdicts. The functions keep no state: each takes a finished result and returns a
 * value or fills the object it is handed. Results of work on a port start from portObject() and
 * add their own fields, and smaller builders for class triples, rules and device content are
 * shared between them. A value that is not known is written as null instead of being left out, so
 * a reader finds the same keys whether the work succeeded or failed.
 */
#include "jsonview.h"

#include "policy/fields.h"
#include "policy/policyimage.h"
#include "portargs.h"
#include "textview.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace jsonview {

namespace {

using textview::hex;


// USB class, subclass and protocol codes are one byte each, hence the 2 given to hex(); the
// two-byte ids in infoObject() go with 4.
QJsonObject tripleObject(const UsbClassTriple& t)
{
    QJsonObject object;
    object.insert(QStringLiteral("class"), hex(t.usbClass, 2));
    object.insert(QStringLiteral("subclass"), hex(t.usbSubclass, 2));
    object.insert(QStringLiteral("protocol"), hex(t.usbProtocol, 2));
    return object;
}

// `exists` decides, not the content of `rule`: the caller passes a rule even for the side that has
// none, and that side must become null, not an object with empty fields.
QJsonValue ruleObject(const policy::Rule& rule, bool exists)
{
    if (!exists)
        return QJsonValue();
    QJsonObject object;
    object.insert(QStringLiteral("fields"), QJsonArray::fromStringList(rule.fields));
    // One boolean per channel, in channel order, so [true, false] means on for the first and off
    // for the second. The "channels" of differenceObject() has another form: a list of channel
    // numbers.
    QJsonArray channels;
    for (bool on : rule.channels)
        channels.append(on);
    object.insert(QStringLiteral("channels"), channels);
    return object;
}

} // namespace

// A null and an empty string both become null, so the JSON does not tell them apart.
QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The overload for byte strings such as the SHA-256 values; Latin-1 maps each byte to one
// character, so the conversion cannot fail.
QJsonValue orNull(const QByteArray& latin1)
{
    return latin1.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(latin1));
}

// A negative count stands for "not known". Zero is a real count and stays 0.
QJsonValue countOrNull(int count)
{
    return count < 0 ? QJsonValue() : QJsonValue(count);
}

// The base of the per-port objects. The port appears both as a name for people and as a plain
// number, so that scripts need not parse the name.
QJsonObject portObject(int port)
{
    QJsonObject object;
    object.insert(QStringLiteral("port"), portargs::portName(port));
    object.insert(QStringLiteral("number"), port);
    return object;
}

// The casts settle which type is meant: QJsonValue has constructors for int, qint64 and double,
// and an unsigned value would be ambiguous between them.
QJsonObject portEntryObject(const ComPortName& name, const QString& description)
{
    QJsonObject object;
    object.insert(QStringLiteral("port"), portargs::portName(int(name.number)));
    object.insert(QStringLiteral("number"), qint64(name.number));
    object.insert(QStringLiteral("device"), name.devicePath);
    object.insert(QStringLiteral("entry"), name.entryPath);
    object.insert(QStringLiteral("description"), orNull(description));
    return object;
}

// Three cases can be told apart in "peripheral": null when the query failed, {"present": false}
// when nothing is attached, and the full description otherwise. "interfaces" is an array in each
// case, empty after a failure.
QJsonObject infoObject(const deviceops::InfoResult& r)
{
    QJsonObject object = portObject(r.port);
    object.insert(QStringLiteral("ok"), r.ok);
    object.insert(QStringLiteral("error"), orNull(r.error));
    object.insert(QStringLiteral("channelCount"), countOrNull(r.channelCount));
    QJsonObject peripheral;
    QJsonArray interfaces;
    if (r.ok) {
        const UsbPeripheral& a = r.attached;
        peripheral.insert(QStringLiteral("present"), a.present);
        if (a.present) {
            // This assignment replaces the whole object, including the "present" set above, which
            // is why "present" is inserted again right after it.
            peripheral = tripleObject(a.deviceClass);
            peripheral.insert(QStringLiteral("present"), true);
            peripheral.insert(QStringLiteral("vendorId"), hex(a.vendorId, 4));
            peripheral.insert(QStringLiteral("productId"), hex(a.productId, 4));
            peripheral.insert(QStringLiteral("deviceRelease"), hex(a.deviceBcd, 4));
            peripheral.insert(QStringLiteral("serial"), orNull(a.serial));
        }
        for (const UsbClassTriple& t : a.interfaces)
            interfaces.append(tripleObject(t));
    }
    object.insert(QStringLiteral("peripheral"), r.ok ? QJsonValue(peripheral) : QJsonValue());
    object.insert(QStringLiteral("interfaces"), interfaces);
    return object;
}

// Shared by the read and diff objects so that both name the content alike. The hash is null unless
// the content was really read; the kind is given a name in either case.
void insertContent(QJsonObject& object, const policy::DeviceContent& content)
{
    object.insert(QStringLiteral("deviceHolds"), policy::deviceHoldsName(content.kind));
    object.insert(QStringLiteral("imageSha256"),
                  content.wasRead() ? QJsonValue(QString::fromLatin1(content.imageSha256)) : QJsonValue());
}

// `ok` and `error` come from the caller and not from `r`, so the object can report an outcome
// other than that of the device read alone.
QJsonObject readObject(const deviceops::ReadResult& r, bool ok, const QString& error, const QString& output,
                       bool raw)
{
    QJsonObject object = portObject(r.port);
    object.insert(QStringLiteral("ok"), ok);
    object.insert(QStringLiteral("error"), orNull(error));
    object.insert(QStringLiteral("channelCount"), countOrNull(r.channelCount));
    object.insert(QStringLiteral("output"), output.isEmpty() ? QJsonValue() : QJsonValue(output));
    object.insert(QStringLiteral("raw"), raw);
    insertContent(object, r.content);
    // toJson() yields JSON text, which is parsed again so that the policy is nested as an object
    // and not as one long quoted string. Content that is not a policy gives null.
    object.insert(QStringLiteral("policy"),
                  r.content.isPolicy()
                      ? QJsonValue(QJsonDocument::fromJson(policy::toJson(r.content.policy)).object())
                      : QJsonValue());
    return object;
}

// Three-valued: true, false, or null when it is not known. WouldChange is handled first and gives
// true although nothing was written. Otherwise changed() decides: negative gives null, 1 gives
// true, 0 gives false.
QJsonValue writeChanged(const deviceops::WriteResult& r)
{
    if (r.status == deviceops::WriteStatus::WouldChange)
        return true; // what a write would do
    const int changed = r.changed();
    return changed < 0 ? QJsonValue() : QJsonValue(changed == 1);
}

// Says which image the device was found to hold, and only for a write that ended in StateUnknown.
// Null thus means the question does not arise, while "unknown" means that it does and could not be
// answered.
QJsonValue heldName(const deviceops::WriteResult& r)
{
    if (r.status != deviceops::WriteStatus::StateUnknown)
        return QJsonValue();
    switch (r.held) {
    case deviceops::WriteResult::Held::NewImage:
        return QStringLiteral("new");
    case deviceops::WriteResult::Held::OldImage:
        return QStringLiteral("before");
    case deviceops::WriteResult::Held::Other:
        return QStringLiteral("other");
    // Leaves the switch for the shared return below. Without a default label, a compiler can warn
    // when a new enumerator is not handled.
    case deviceops::WriteResult::Held::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Serves checks and writes alike: "status" tells the outcome, and the hashes, the backup and the
// attached line are null where the result holds none.
QJsonObject writeObject(const deviceops::WriteResult& r)
{
    QJsonObject object = portObject(r.port);
    object.insert(QStringLiteral("status"), deviceops::statusName(r.status));
    object.insert(QStringLiteral("ok"), r.ok());
    object.insert(QStringLiteral("changed"), writeChanged(r));
    object.insert(QStringLiteral("error"), orNull(r.error));
    object.insert(QStringLiteral("channelCount"), countOrNull(r.channelCount));
    object.insert(QStringLiteral("imageSha256"), orNull(r.imageSha256));
    object.insert(QStringLiteral("beforeSha256"), orNull(r.beforeSha256));
    object.insert(QStringLiteral("afterSha256"), orNull(r.afterSha256));
    // What the device held before the write; null when it was not read.
    object.insert(QStringLiteral("deviceHolds"), orNull(r.beforeHolds));
    object.insert(QStringLiteral("held"), heldName(r));
    // Stays null when there is no backup, so a reader can test the one key. Within a backup the
    // policy file may be null on its own, while the image path is inserted as it stands.
    QJsonValue backupValue;
    if (!r.backup.isEmpty()) {
        QJsonObject b;
        b.insert(QStringLiteral("policy"), orNull(QDir::toNativeSeparators(r.backup.policyFile)));
        b.insert(QStringLiteral("image"), QDir::toNativeSeparators(r.backup.imageFile));
        backupValue = b;
    }
    object.insert(QStringLiteral("backup"), backupValue);
    object.insert(QStringLiteral("auditError"), orNull(r.auditError));
    // What the policy does to the attached USB device, when the guard looked and let the write go ahead.
    object.insert(QStringLiteral("attached"), orNull(r.attachedLine));
    return object;
}

// Write shares the final return with any value outside the enumeration, so the function has a
// result on every path.
QString writeModeName(deviceops::WriteMode mode)
{
    switch (mode) {
    case deviceops::WriteMode::Check:
        return QStringLiteral("check");
    case deviceops::WriteMode::IfChanged:
        return QStringLiteral("if-changed");
    case deviceops::WriteMode::Write:
        break;
    }
    return QStringLiteral("write");
}

// In a difference, `first` is the rule of the file and `second` that of the device. "missing"
// means that the file has the rule and the device lacks it; "extra" is the reverse.
QJsonObject differenceObject(const policy::RuleDifference& d)
{
    QJsonObject object;
    object.insert(QStringLiteral("list"), d.whiteList ? QStringLiteral("white") : QStringLiteral("black"));
    object.insert(QStringLiteral("index"), d.index);
    object.insert(QStringLiteral("kind"),
                  d.kind == policy::RuleDifference::Kind::Changed   ? QStringLiteral("changed")
                  : d.kind == policy::RuleDifference::Kind::Missing ? QStringLiteral("missing")
                                                                    : QStringLiteral("extra"));
    QJsonArray fields;
    // The range check keeps fieldKey() within the known columns. A column outside them is written
    // as its number in text, so -1 becomes "-1" and the difference is not lost.
    for (int column : d.fieldColumns)
        fields.append(column >= 0 && column < policy::kRuleFieldCount ? policy::fieldKey(column)
                                                                      : QString::number(column));
    object.insert(QStringLiteral("fields"), fields);
    QJsonArray channels;
    // Indexes count from 0 and the output from 1: the indexes 0 and 2 become [1, 3].
    for (int channel : d.channelIndexes)
        channels.append(channel + 1);
    object.insert(QStringLiteral("channels"), channels);
    // A changed rule is on both sides. For a missing one inFile is true and onDevice false, so
    // "file" and "fileText" are filled while "device" and "deviceText" are null.
    const bool inFile = d.kind != policy::RuleDifference::Kind::Extra;
    const bool onDevice = d.kind != policy::RuleDifference::Kind::Missing;
    object.insert(QStringLiteral("file"), ruleObject(d.first, inFile));
    object.insert(QStringLiteral("device"), ruleObject(d.second, onDevice));
    // The rule as a line for people (the Ansible module's diff), escaped once, here.
    object.insert(QStringLiteral("fileText"), inFile ? QJsonValue(textview::ruleLine(d.first, d.whiteList)) : QJsonValue());
    object.insert(QStringLiteral("deviceText"),
                  onDevice ? QJsonValue(textview::ruleLine(d.second, d.whiteList)) : QJsonValue());
    return object;
}

// The caller supplies `status`, and the differences are listed only when it is exactly "differs";
// with any other status the array is present but empty.
QJsonObject diffObject(const deviceops::DiffResult& r, const QString& status)
{
    QJsonObject object = portObject(r.port);
    QJsonArray differences;
    if (status == QLatin1String("differs")) {
        for (const policy::RuleDifference& d : r.holding.differences)
            differences.append(differenceObject(d));
    }
    object.insert(QStringLiteral("status"), status);
    object.insert(QStringLiteral("error"), orNull(r.error));
    object.insert(QStringLiteral("channelCount"), countOrNull(r.channelCount));
    // The comparison's results mean something only when the diff succeeded. After a failure this
    // and "sameBytes" are null, so a default false cannot be read as a finding.
    object.insert(QStringLiteral("policyBlock"), r.ok ? QJsonValue(r.holding.policyBlock) : QJsonValue());
    insertContent(object, r.content);
    object.insert(QStringLiteral("sameBytes"), r.ok ? QJsonValue(r.holding.sameBytes) : QJsonValue());
    object.insert(QStringLiteral("differences"), differences);
    return object;
}

// `opened` and `error` are independent: a file that opened but failed a later check has "ok" false
// and still shows its channel and rule counts. The counts are null only when it did not open,
// since `loaded` then says nothing about the file.
QJsonObject validateObject(const QString& file, bool opened, const policy::Policy& loaded, const QString& error)
{
    QJsonObject object;
    object.insert(QStringLiteral("file"), file);
    object.insert(QStringLiteral("ok"), error.isEmpty());
    object.insert(QStringLiteral("error"), orNull(error));
    object.insert(QStringLiteral("channelCount"), opened ? QJsonValue(loaded.channelCount) : QJsonValue());
    object.insert(QStringLiteral("whiteListRules"), opened ? QJsonValue(loaded.whiteList.size()) : QJsonValue());
    object.insert(QStringLiteral("blackListRules"), opened ? QJsonValue(loaded.blackList.size()) : QJsonValue());
    return object;
}

QJsonObject auditEntryObject(const audit::Entry& e)
{
    QJsonObject object;
    // Converted to UTC so that entries from machines in different time zones compare directly:
    // 12:00 at two hours ahead of UTC is written as 10:00:00Z. This format leaves out
    // milliseconds.
    object.insert(QStringLiteral("time"), e.time.toUTC().toString(Qt::ISODate));
    object.insert(QStringLiteral("user"), orNull(e.user));
    object.insert(QStringLiteral("host"), orNull(e.host));
    object.insert(QStringLiteral("tool"), orNull(e.tool));
    object.insert(QStringLiteral("action"), orNull(e.action));
    object.insert(QStringLiteral("port"), portargs::portName(e.port));
    object.insert(QStringLiteral("number"), e.port);
    object.insert(QStringLiteral("channelCount"), countOrNull(e.channelCount));
    object.insert(QStringLiteral("imageSha256"), orNull(e.imageSha256));
    object.insert(QStringLiteral("beforeSha256"), orNull(e.beforeSha256));
    // An empty path stays empty through the conversion, so an entry without a backup gives null.
    object.insert(QStringLiteral("backupPath"), orNull(QDir::toNativeSeparators(e.backupPath)));
    object.insert(QStringLiteral("outcome"), orNull(e.outcome));
    object.insert(QStringLiteral("reason"), orNull(e.reason));
    return object;
}

QJsonObject verdictObject(const policy::ChannelVerdict& v)
{
    QJsonObject object;
    object.insert(QStringLiteral("channel"), v.channel);
    object.insert(QStringLiteral("verdict"), policy::verdictName(v.verdict));
    // Rule number 0 means that no single rule decided the verdict. "rule" is then null, and the
    // list is left out with it because `whiteList` has no rule to refer to.
    if (v.rule == 0) {
        object.insert(QStringLiteral("rule"), QJsonValue());
    } else {
        QJsonObject rule;
        rule.insert(QStringLiteral("list"), v.whiteList ? QStringLiteral("white") : QStringLiteral("black"));
        rule.insert(QStringLiteral("index"), v.rule);
        object.insert(QStringLiteral("rule"), rule);
    }
    return object;
}

} // namespace jsonview
