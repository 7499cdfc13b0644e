/*
 * Looks at each port without writing and gives one aligned text line and one JSON object per port.
 * runPorts() works in two passes: runOnPorts() gathers a Look for each port, and only then are the
 * reports built one after another, since the column widths depend on every row. The helpers derive
 * the columns and JSON values from a Look. prepare() must have loaded the --expect file before, as
 * the second pass compares each block that was read with m_expected.
 */
#include "status.h"

#include "jsonview.h"
#include "portargs.h"
#include "textview.h"

#include "policy/admission.h"
#include "policy/devicecontent.h"
#include "policy/printable.h"

#include <QJsonArray>

#include <algorithm>

namespace cli {

namespace {

const OptionSpec kExpectOption{QStringLiteral("--expect"), {}, true};

using Look = StatusCommand::Look;

// Why the look at a port is not whole: the first step that failed; empty when none did.
QString lookError(const Look& look)
{
    // This test has to come first: with presenceError set, no upload was made and the fields of
    // read still hold their defaults.
    if (!look.presenceError.isEmpty())
        return look.presenceError;
    const deviceops::UploadResult& r = look.read;
    if (!r.channelError.isEmpty())
        return r.channelError;
    if (!r.imageOk)
        return r.imageError;
    if (!r.attachedOk)
        return r.attachedError;
    return QString();
}

bool attachedKnown(const Look& look)
{
    // recordRead decides here, not attached.present: a record that was read and says nothing is
    // plugged in is known, and shows as "attached none" instead of "attached unknown".
    return look.presenceError.isEmpty() && look.read.recordRead;
}

// The verdict of what the device holds for the attached device, on every
// channel; empty when the device holds no policy, its channel count is not
// known or nothing (known) is attached.
QVector<policy::ChannelVerdict> verdicts(const Look& look)
{
    const deviceops::UploadResult& r = look.read;
    // A channel count below 1 covers an unknown (negative) one as well as 0, where there is no
    // channel to judge. The empty list becomes an empty column in the text and null in the JSON,
    // so both outputs agree without a flag of their own.
    if (!attachedKnown(look) || !r.attached.present || !r.content.isPolicy() || r.content.channelCount < 1)
        return {};
    return policy::explain(r.content.image, r.content.channelCount, r.attached);
}

// "1-4", "1, 3", "1-2, 4"
QString channelsText(const QList<int>& channels)
{
    QStringList parts;
    // Each turn takes one run of consecutive numbers: j moves on while the next number is one
    // higher. For 1, 2, 4 the first turn has i = 0 and j = 1 and gives "1-2", the second has i = j
    // = 2 and gives "4". Runs are found only in an ascending list; an empty list gives an empty
    // string.
    for (int i = 0; i < channels.size();) {
        int j = i;
        while (j + 1 < channels.size() && channels.at(j + 1) == channels.at(j) + 1)
            ++j;
        parts << (j == i ? QString::number(channels.at(i))
                         : QStringLiteral("%1-%2").arg(channels.at(i)).arg(channels.at(j)));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

// "admitted on 1-2; blocked on 3-4", verdicts in the order of the first channel they hold.
QString verdictsText(const QVector<policy::ChannelVerdict>& list)
{
    // A QHash keeps no order, so this list remembers the words as they first appear while the hash
    // collects their channels. Admitted on 1, blocked on 2 and admitted on 3 gives "admitted on 1,
    // 3; blocked on 2".
    QStringList order;
    QHash<QString, QList<int>> channels;
    for (const policy::ChannelVerdict& v : list) {
        const QString word = policy::verdictName(v.verdict).replace(QLatin1Char('-'), QLatin1Char(' '));
        // Has to be asked before channels[word] below, which inserts the word if it is not there;
        // asked afterwards, no word would ever reach order.
        if (!channels.contains(word))
            order << word;
        channels[word] << v.channel;
    }
    QStringList parts;
    for (const QString& word : qAsConst(order))
        parts << QStringLiteral("%1 on %2").arg(word, channelsText(channels.value(word)));
    return parts.join(QStringLiteral("; "));
}

// "policy 5f1c...", "erased", "not a policy (checksum wrong)", "unreadable"
QString holdsColumn(const Look& look)
{
    const policy::DeviceContent& c = look.read.content;
    // Settled before the switch, because the content of a port that was not there comes from no
    // read and its kind says nothing about the device.
    if (!look.presenceError.isEmpty())
        return QStringLiteral("unreadable");
    switch (c.kind) {
    case policy::DeviceContent::Kind::Policy:
        return QStringLiteral("policy %1").arg(QString::fromLatin1(c.imageSha256));
    case policy::DeviceContent::Kind::Erased:
        return QStringLiteral("erased");
    case policy::DeviceContent::Kind::NotAPolicy:
        return QStringLiteral("not a policy (%1)").arg(policy::printable(c.reason));
    // Leaves to the return below, which also serves any value outside the enumeration. With no
    // default in the switch, a compiler that checks for it can point out a kind added later.
    case policy::DeviceContent::Kind::Unreadable:
        break;
    }
    return QStringLiteral("unreadable");
}

// "attached 046d:c077 class 03:01:02", "attached none", "attached unknown"
QString attachedColumn(const Look& look)
{
    if (!attachedKnown(look))
        return QStringLiteral("attached unknown");
    const UsbPeripheral& a = look.read.attached;
    if (!a.present)
        return QStringLiteral("attached none");
    return QStringLiteral("attached %1:%2 class %3")
        .arg(textview::hex(a.vendorId, 4), textview::hex(a.productId, 4),
             textview::tripleText(a.ruleClass()));
}

// A null value and an object with present false say different things: not known, and known to be
// empty. The class, ID, serial and interface keys exist only when a device is attached, so a
// reader has to look at present first.
QJsonValue attachedObject(const Look& look)
{
    if (!attachedKnown(look))
        return QJsonValue();
    const UsbPeripheral& a = look.read.attached;
    QJsonObject object;
    object.insert(QStringLiteral("present"), a.present);
    if (a.present) {
        object.insert(QStringLiteral("class"), textview::hex(a.deviceClass.usbClass, 2));
        object.insert(QStringLiteral("subclass"), textview::hex(a.deviceClass.usbSubclass, 2));
        object.insert(QStringLiteral("protocol"), textview::hex(a.deviceClass.usbProtocol, 2));
        object.insert(QStringLiteral("vendorId"), textview::hex(a.vendorId, 4));
        object.insert(QStringLiteral("productId"), textview::hex(a.productId, 4));
        object.insert(QStringLiteral("deviceRelease"), textview::hex(a.deviceBcd, 4));
        object.insert(QStringLiteral("serial"), jsonview::orNull(a.serial));
        QJsonArray interfaces;
        for (const UsbClassTriple& t : a.interfaces) {
            QJsonObject triple;
            triple.insert(QStringLiteral("class"), textview::hex(t.usbClass, 2));
            triple.insert(QStringLiteral("subclass"), textview::hex(t.usbSubclass, 2));
            triple.insert(QStringLiteral("protocol"), textview::hex(t.usbProtocol, 2));
            interfaces.append(triple);
        }
        object.insert(QStringLiteral("interfaces"), interfaces);
    }
    return object;
}

// The lines of all ports, each column as wide as its widest entry.
QStringList alignedLines(const QVector<QStringList>& rows)
{
    QVector<int> widths;
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // widths grows when a row reaches a column for the first time, so the rows need not
            // all have the same length.
            if (widths.size() <= i)
                widths << 0;
            widths[i] = std::max(widths.at(i), int(row.at(i).size()));
        }
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        // Each cell but the last of its row is filled up to the column's width plus two spaces. If
        // the longest port name is COM12, the width is 5 and the cell takes 7 characters, so COM5
        // is followed by three spaces.
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        // Removes the padding that stays at the end when the last cells are empty, as without
        // verdicts and without --expect.
        lines << line.trimmed();
    }
    return lines;
}

} // namespace

const char* StatusCommand::help() const
{
    return R"(Usage: xrlctl status (--port P... | --all) [--expect FILE] [--jobs N] [--json]

One look at each device, reading only: its channel count, what it holds
(a policy with the SHA-256 of its block, as show prints a file's "Image
SHA-256", erased, not a policy, or unreadable), the USB device attached to
it with the verdict of the policy it holds on every channel, and with
--expect FILE whether it holds the policy of FILE (as diff judges it).
One aligned line per port:
  COM5  4 channels  policy <sha-256>  attached 046d:c077 class 03:01:02  admitted on 1-4

  --expect FILE  say of each device whether it holds FILE
  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at least 4, at most 256)
  --json         one JSON document on stdout: expect (the file, or null),
                 ports [port, number, ok, error, channelCount, deviceHolds,
                 imageSha256, reason, attached {present, class, subclass,
                 protocol, vendorId, productId, deviceRelease, serial,
                 interfaces}, verdicts [channel, verdict, rule {list,
                 index}], holdsExpected]
Exit 0 when every device was read (and holds FILE), 1 when a port failed,
3 when a device does not hold FILE; 1 wins over 3.
)";
}

QList<OptionSpec> StatusCommand::commandOptions() const
{
    return {kExpectOption};
}

QString StatusCommand::checkArguments(const Arguments& args) const
{
    if (args.all(kExpectOption).size() > 1)
        return QStringLiteral("--expect may be given once");
    return noPositional(args);
}

QString StatusCommand::prepare(const Arguments& args)
{
    const QStringList files = args.all(kExpectOption);
    if (files.isEmpty())
        return QString();
    // From here a non-empty m_expectFile means there is a file to compare with; runPorts() and
    // completeDocument() go by that alone.
    m_expectFile = files.first();
    QString reason;
    if (!policy::readFile(m_expectFile, m_expected, reason))
        return deviceops::fileFailedText(m_expectFile, reason);
    return QString();
}

QVector<PortReport> StatusCommand::runPorts(const QList<int>& ports)
{
    // The lambda captures nothing and fills a Look of its own, so ports worked on at the same time
    // share no state of the command. The comparison with m_expected waits for the loop below.
    const QVector<Look> looks = runOnPorts<Look>(
        ports,
        [](int port) {
            Look look;
            look.port = port;
            // The rest of the code knows an absent port by presenceError alone, so this counts on
            // present() to give a reason whenever it returns false.
            if (deviceops::present(port, look.presenceError))
                look.read = deviceops::upload(port);
            return look;
        },
        jobs());

    QVector<PortReport> reports;
    QVector<QStringList> rows;
    for (const Look& look : looks) {
        const deviceops::UploadResult& r = look.read;
        const QString error = lookError(look);
        const QVector<policy::ChannelVerdict> channelVerdicts = verdicts(look);
        // Whether it holds the file: judged when the block and the channel count were read.
        QJsonValue holdsExpected;
        // Starts as true so that a port that could not be judged, or a run without --expect, does
        // not count as differing. holdsExpected stays null in these cases and carries the
        // distinction to the text and the JSON.
        bool holds = true;
        if (!m_expectFile.isEmpty() && look.presenceError.isEmpty() && r.imageOk && r.channelCount >= 0) {
            holds = policy::compareWithDevice(m_expected, r.image, r.channelCount).holds();
            holdsExpected = holds;
        }

        PortReport report;
        report.port = look.port;
        report.data = true;
        // Failure is tested before the comparison, so it wins over a difference. A port whose
        // block differs from FILE and whose attached device could not be read is Failed, and its
        // line ends in "does not hold FILE, failed".
        if (!error.isEmpty()) {
            report.outcome = PortReport::Outcome::Failed;
            report.errors << textview::portText(look.port, error);
        } else if (!holds) {
            report.outcome = PortReport::Outcome::Differs;
        }

        QStringList row{portargs::portName(look.port),
                        r.channelCount >= 0 ? QStringLiteral("%1 channels").arg(r.channelCount)
                                            : QStringLiteral("channels unknown"),
                        holdsColumn(look), attachedColumn(look), verdictsText(channelVerdicts)};
        QString last;
        if (holdsExpected.isBool())
            last = (holds ? QStringLiteral("holds %1") : QStringLiteral("does not hold %1"))
                       .arg(policy::displayPath(m_expectFile));
        if (!error.isEmpty())
            last = last.isEmpty() ? QStringLiteral("failed") : last + QStringLiteral(", failed");
        row << last;
        rows << row;

        QJsonObject object = jsonview::portObject(look.port);
        object.insert(QStringLiteral("ok"), error.isEmpty());
        object.insert(QStringLiteral("error"), jsonview::orNull(error));
        object.insert(QStringLiteral("channelCount"), jsonview::countOrNull(r.channelCount));
        // For a port that was not there, a content made from the error takes the place of
        // r.content, which no read has filled.
        jsonview::insertContent(object,
                                look.presenceError.isEmpty() ? r.content : policy::unreadableContent(error));
        // Only a block that is not a policy has its reason here; why a block could not be read is
        // told under error.
        object.insert(QStringLiteral("reason"), r.content.kind == policy::DeviceContent::Kind::NotAPolicy
                                                    ? jsonview::orNull(r.content.reason)
                                                    : QJsonValue());
        object.insert(QStringLiteral("attached"), attachedObject(look));
        QJsonValue verdictList; // null: no policy, or nothing (known) attached
        if (!channelVerdicts.isEmpty()) {
            QJsonArray list;
            for (const policy::ChannelVerdict& v : channelVerdicts)
                list.append(jsonview::verdictObject(v));
            verdictList = list;
        }
        object.insert(QStringLiteral("verdicts"), verdictList);
        object.insert(QStringLiteral("holdsExpected"), holdsExpected);
        report.object = object;
        reports << report;
    }
    // The lines can be made only now that all rows are known. Each turn of the loop added one row
    // and one report, so index i means the same port in both.
    const QStringList lines = alignedLines(rows);
    for (int i = 0; i < reports.size(); ++i)
        reports[i].text = lines.at(i).toUtf8() + '\n';
    return reports;
}

void StatusCommand::completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const
{
    // The document gets the path as it was given on the command line, while the text lines show it
    // through displayPath().
    Q_UNUSED(reports)
    document.insert(QStringLiteral("expect"),
                    m_expectFile.isEmpty() ? QJsonValue() : QJsonValue(m_expectFile));
}

} // namespace cli
