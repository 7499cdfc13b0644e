/*
 * Works out, for each USB device asked about, the verdict of one policy on every channel.
 * ExplainCommand::run first checks which arguments go together, then collects devices as Subjects
 * from the command line, from the device on a port and from this computer. The policy comes from a
 * file or from a port, but both end as a PolicyImage and a channel count, so policy::explain
 * treats them alike. Text and JSON are built side by side in one loop, and one of them is printed
 * at the end, once every step that can fail has passed.
 */
#include "explain.h"

#include "jsonview.h"
#include "options.h"
#include "portargs.h"
#include "textview.h"

#include "device/deviceops.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "policy/printable.h"

#include "platform/computerusb.h"

#include <QJsonArray>

#include <algorithm>

namespace cli {

namespace {

// The last field is true for an option that takes a value and false for a plain switch.
const OptionSpec kDeviceOption{QStringLiteral("--device"), {}, true};
const OptionSpec kAttachedOption{QStringLiteral("--attached"), {}, false};
const OptionSpec kLocalOption{QStringLiteral("--local"), {}, false};
const OptionSpec kHubsOption{QStringLiteral("--hubs"), {}, false};

using textview::hex;

// Only ASCII digits count: QChar::isDigit would let digits of other scripts through. The test also
// stops forms that toUInt accepts in base 16, such as 0x1f in a field four digits wide.
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// "class 03:01:02, vendor 046d, product c077, release 7200, serial ABC"
QString deviceText(const ExplainCommand::Subject& s)
{
    const UsbPeripheral& d = s.device;
    QString text = QStringLiteral("class %1, vendor %2, product %3, release %4, serial %5")
                       .arg(textview::tripleText(d.ruleClass()), hex(d.vendorId, 4), hex(d.productId, 4),
                            hex(d.deviceBcd, 4),
                            d.serial.isEmpty() ? QStringLiteral("none") : policy::printable(d.serial));
    // Joining and then trimming covers a missing name on either side: with only a product there is
    // no leading space, and with neither the text is empty and the brackets are left out.
    const QString names = QStringList({d.manufacturer, d.product}).join(QLatin1Char(' ')).trimmed();
    if (!names.isEmpty())
        text += QStringLiteral(" (%1)").arg(policy::printable(names));
    // The source picks the opening words. A device given on the command line matches neither test
    // and takes the last return.
    if (s.source == QLatin1String("attached"))
        return QStringLiteral("Attached device: ") + text;
    if (s.source == QLatin1String("local"))
        return QStringLiteral("USB device %1: %2").arg(policy::printable(s.name), text);
    return QStringLiteral("Device: ") + text;
}

QJsonObject deviceObject(const ExplainCommand::Subject& s)
{
    const UsbPeripheral& d = s.device;
    // The class comes from ruleClass(), as in deviceText, so JSON and text name the same triple.
    const UsbClassTriple triple = d.ruleClass();
    QJsonObject object;
    object.insert(QStringLiteral("source"), s.source);
    object.insert(QStringLiteral("name"), jsonview::orNull(s.name));
    object.insert(QStringLiteral("class"), hex(triple.usbClass, 2));
    object.insert(QStringLiteral("subclass"), hex(triple.usbSubclass, 2));
    object.insert(QStringLiteral("protocol"), hex(triple.usbProtocol, 2));
    object.insert(QStringLiteral("vendorId"), hex(d.vendorId, 4));
    object.insert(QStringLiteral("productId"), hex(d.productId, 4));
    object.insert(QStringLiteral("deviceRelease"), hex(d.deviceBcd, 4));
    object.insert(QStringLiteral("serial"), jsonview::orNull(d.serial));
    object.insert(QStringLiteral("manufacturer"), jsonview::orNull(d.manufacturer));
    object.insert(QStringLiteral("product"), jsonview::orNull(d.product));
    return object;
}

} // namespace

QList<OptionSpec> ExplainCommand::options() const
{
    return {kDeviceOption, kPortOption, kAttachedOption, kLocalOption, kHubsOption};
}

const char* ExplainCommand::help() const
{
    return R"(Usage: xrlctl explain (FILE | --port P) DEVICES... [--json]

Who gets in: for each USB device, on every channel, whether the policy
admits it, blocks it or does not admit it, and the rule that decides it.
The policy is the file FILE, or what the device on port P holds. The policy
is read as the device reads it: on each channel the first black-list rule
that matches blocks the device; otherwise an empty white list admits it;
otherwise the first white-list rule that matches and maps the channel
admits it; otherwise it is not admitted.

DEVICES, any of (at least one):
  --device CLASS:SUBCLASS:PROTOCOL:VID:PID:BCD[:SERIAL]
                 a device by its fields, numbers in hexadecimal, the serial
                 number as text (may repeat)
  --attached     the USB device attached to the device on --port (with a
                 FILE too: that file's verdict for it)
  --local        every USB device of this computer (hubs with --hubs)

  --json         one JSON document on stdout: channelCount, source (file,
                 port; with --port deviceHolds and imageSha256 as read
                 gives them), devices [device, channels [channel, verdict,
                 rule {list, index}]], warnings (rules another rule covers)
Exit 0 when the explanation was given, whatever the verdicts; 1 when the
file or the device could not be read, the device holds no policy (erased,
or a block that is not one), nothing is attached, or (--local) this
computer's USB devices could not be listed; 2 usage error.
)";
}

// Splits at the colons, checks six hexadecimal fields and takes the rest as the serial number.
// 03:01:02:046d:c077:7200:AB:C splits into eight parts: the first six become numbers and the last
// two are joined again as the serial AB:C. On failure `device` is left untouched.
bool ExplainCommand::parseDevice(const QString& text, UsbPeripheral& device, QString& error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    const int widths[6] = {2, 2, 2, 4, 4, 4};
    // Set in advance because each early return below needs the same message; cleared again on
    // success.
    error = QStringLiteral("--device needs CLASS:SUBCLASS:PROTOCOL:VID:PID:BCD[:SERIAL], numbers in "
                           "hexadecimal; got %1")
                .arg(policy::printable(text));
    if (parts.size() < 6)
        return false;
    quint16 values[6] = {};
    for (int i = 0; i < 6; ++i) {
        const QString& part = parts.at(i);
        // A device has values: hexadecimal digits only (no "*"), no wider than the field.
        const bool digits = std::all_of(part.begin(), part.end(), [](QChar c) { return isHexDigit(c); });
        // The empty test is needed because all_of is true for an empty range, and an empty field
        // would then pass as 0. Fewer digits than the width are fine: 3 is read as 03.
        if (!digits || part.isEmpty() || part.size() > widths[i])
            return false;
        // The conversion needs no check of its own: at most four hexadecimal digits reach it, so
        // the value is at most ffff. The first three fields have at most two digits and fit a
        // quint8 below.
        values[i] = quint16(part.toUInt(nullptr, 16));
    }
    // Starts from a fresh object, so fields the text doesn't give hold their defaults and nothing
    // of the caller's old value remains.
    device = UsbPeripheral();
    device.present = true;
    device.deviceClass = {quint8(values[0]), quint8(values[1]), quint8(values[2])};
    device.vendorId = values[3];
    device.productId = values[4];
    device.deviceBcd = values[5];
    // A serial number may itself contain colons, so the parts after the sixth are put back
    // together. With exactly six parts this gives an empty serial, which is shown as "none".
    device.serial = parts.mid(6).join(QLatin1Char(':'));
    error.clear();
    return true;
}

int ExplainCommand::run(const Arguments& args, Output& out)
{
    // The checks down to the one for a missing device look at the arguments alone, so a wrong
    // combination is refused before a file or a device is opened.
    if (args.positional.size() > 1)
        return usageError(out, QStringLiteral("unexpected argument %1").arg(args.positional.at(1)));
    const bool haveFile = !args.positional.isEmpty();
    const QStringList portValues = args.all(kPortOption);
    if (!haveFile && portValues.isEmpty())
        return usageError(out, QStringLiteral("no policy file or --port given"));
    // A comma is refused as well as a repeated option, since one value may hold a list of ports,
    // such as 1,2.
    if (portValues.size() > 1 || (!portValues.isEmpty() && portValues.first().contains(QLatin1Char(','))))
        return usageError(out, QStringLiteral("explain takes one port"));
    // With both a file and a port it would be unclear whose policy is meant. --attached settles
    // it: the file gives the policy and the port gives the device.
    if (haveFile && !portValues.isEmpty() && !args.has(kAttachedOption))
        return usageError(out, QStringLiteral("a policy file and --port: --port is for --attached only"));
    if (args.has(kAttachedOption) && portValues.isEmpty())
        return usageError(out, QStringLiteral("--attached needs --port"));
    if (args.has(kHubsOption) && !args.has(kLocalOption))
        return usageError(out, QStringLiteral("--hubs goes with --local"));
    if (!args.has(kDeviceOption) && !args.has(kAttachedOption) && !args.has(kLocalOption))
        return usageError(out, QStringLiteral("no device given (--device, --attached or --local)"));

    // Subjects are explained in the order they are added here: given, attached, then local.
    QList<Subject> subjects;
    for (const QString& text : args.all(kDeviceOption)) {
        Subject s;
        s.source = QStringLiteral("given");
        QString error;
        if (!parseDevice(text, s.device, error))
            return usageError(out, error);
        subjects << s;
    }
    // 0 stands for no port, and the JSON source further down relies on that to write null.
    int port = 0;
    if (!portValues.isEmpty()) {
        QString error;
        const portargs::Resolution resolution = portargs::resolve(portValues.first(), port, error);
        if (resolution == portargs::Resolution::BadSyntax)
            return usageError(out, error);
        if (resolution == portargs::Resolution::NotFound)
            return failure(out, error);
    }

    // The policy: the file's, or what the device holds.
    PolicyImage image{};
    int channelCount = 0;
    QStringList warnings;
    QJsonObject source;
    if (haveFile) {
        const QString file = args.positional.first();
        policy::Policy loaded;
        QString reason;
        if (!policy::readFile(file, loaded, reason, &warnings))
            return failure(out, deviceops::fileFailedText(file, reason));
        // The file is judged as the image a device would hold, so a policy that can't be written
        // is refused before toImage turns it into one.
        const QString refusal = policy::writeRefusal(loaded);
        if (!refusal.isEmpty())
            return failure(out, QStringLiteral("%1: %2").arg(policy::displayPath(file), refusal));
        image = policy::toImage(loaded).image;
        channelCount = loaded.channelCount;
        source.insert(QStringLiteral("file"), file);
    } else {
        const deviceops::ReadResult read = deviceops::readPolicy(port);
        // A failed read and a block that is no policy both end here; read.ok only decides which
        // reason is given.
        if (!read.content.isPolicy()) {
            // Nothing to explain: said as read says it, with what the device holds.
            const QString text =
                textview::portText(port, read.ok ? policy::noPolicyText(read.content) : read.error);
            // The terminal gets the text made printable, while the JSON document below carries it
            // as it is.
            out.error(policy::printable(text));
            if (out.json) {
                QJsonObject document;
                document.insert(QStringLiteral("error"), text);
                // The source has a "file" key even when a port was read, with null as its value,
                // so readers of the document find the same key in both cases.
                source.insert(QStringLiteral("file"), QJsonValue());
                source.insert(QStringLiteral("port"), portargs::portName(port));
                jsonview::insertContent(source, read.content);
                document.insert(QStringLiteral("source"), source);
                out.document(document, name(), kExitFailed);
            }
            return kExitFailed;
        }
        image = read.image;
        channelCount = read.channelCount;
        source.insert(QStringLiteral("file"), QJsonValue());
        jsonview::insertContent(source, read.content);
    }
    // Filled in for a file too when --attached names a port; the source then shows both the file
    // and the port.
    source.insert(QStringLiteral("port"), port ? QJsonValue(portargs::portName(port)) : QJsonValue());
    // These are added after any warnings from reading the file, so both kinds come out together.
    // They are found in the image, and so for a device's policy as well.
    for (const policy::CoverFinding& f : policy::coverFindings(image, channelCount))
        warnings << f.text;

    // Asks the device a second time, after the policy is in hand, because the attached device
    // comes from readInfo and not from the policy block.
    if (args.has(kAttachedOption)) {
        const deviceops::InfoResult info = deviceops::readInfo(port);
        if (!info.ok)
            return failure(out, textview::portText(port, info.error));
        // The user asked for this device by name of the option, so an empty port is a failure and
        // not an empty explanation.
        if (!info.attached.present)
            return failure(out, textview::portText(port, QStringLiteral("no USB device is attached")));
        Subject s;
        s.source = QStringLiteral("attached");
        s.device = info.attached;
        subjects << s;
    }
    if (args.has(kLocalOption)) {
        const ComputerUsbDevices local = listComputerUsbDevices();
        // Nothing looked at is not "nothing attached": the explanation would be empty for no reason.
        if (!local.failure.isEmpty())
            return failure(out, QStringLiteral("this computer's USB devices could not be listed: %1").arg(local.failure));
        for (const ComputerUsbDevice& d : local.devices) {
            if (d.hub && !args.has(kHubsOption))
                continue;
            Subject s;
            s.source = QStringLiteral("local");
            s.name = d.name;
            s.device = d.peripheral;
            subjects << s;
        }
        // Two reasons for finding nothing are told apart: no devices at all, or only hubs that
        // were skipped. Both are notes on stderr and the exit code stays 0. The first appears even
        // if --device gave something to explain; the second only when no subject was found from
        // any source.
        if (local.devices.isEmpty())
            out.error(QStringLiteral("xrlctl explain: %1").arg(local.emptyReason));
        else if (subjects.isEmpty())
            out.error(QStringLiteral("xrlctl explain: only hubs are attached to this computer (see --hubs)"));
    }

    QJsonArray devices;
    QString text;
    if (haveFile)
        text += QStringLiteral("%1 (%2 channels)\n").arg(policy::displayPath(args.positional.first())).arg(channelCount);
    else
        text += QStringLiteral("%1 holds a policy for %2 channels\n").arg(portargs::portName(port)).arg(channelCount);
    for (const Subject& s : qAsConst(subjects)) {
        // One verdict comes back per channel, and each goes into both the JSON array and the text,
        // so the two forms can't disagree.
        const QVector<policy::ChannelVerdict> verdicts = policy::explain(image, channelCount, s.device);
        QJsonArray channels;
        text += deviceText(s) + QLatin1Char('\n');
        for (const policy::ChannelVerdict& v : verdicts) {
            channels.append(jsonview::verdictObject(v));
            text += QStringLiteral("  channel %1: %2\n").arg(v.channel).arg(policy::verdictText(v));
        }
        QJsonObject entry;
        entry.insert(QStringLiteral("device"), deviceObject(s));
        entry.insert(QStringLiteral("channels"), channels);
        devices.append(entry);
    }
    // Warnings go to stderr in JSON mode too, beside their unaltered copy in the document, so
    // stdout holds nothing but the document.
    for (const QString& warning : qAsConst(warnings))
        out.error(QStringLiteral("xrlctl explain: warning: %1").arg(policy::printable(warning)));
    if (out.json) {
        QJsonObject document;
        document.insert(QStringLiteral("source"), source);
        document.insert(QStringLiteral("channelCount"), channelCount);
        document.insert(QStringLiteral("devices"), devices);
        document.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
        out.document(document, name(), kExitOk);
    } else {
        out.raw(text.toUtf8());
    }
    return kExitOk;
}

} // namespace cli
