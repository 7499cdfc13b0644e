/*
 * Carries out the read-only device operations: info, policy read, upload and diff, together with
 * the reads and texts they share. Each operation builds one handler for its port and runs its
 * reads through it in sequence, the channel count before the policy image, because the image is
 * judged for that count. Failures travel as a false return plus a text, which the operation stores
 * in its result. Except in upload, the first failure ends the operation and ok is set only after
 * the last step.
 */
#include "device/deviceops.h"

#include "device/comhandler256.h"
#include "device/deviceanswer.h"
#include "device/deviceprotocol.h"
#include "device/policytransfer.h"
#include "platform/comportnamespace.h"
#include "policy/hints.h"
#include "policy/printable.h"

#include <QCoreApplication>

#include <algorithm>

namespace deviceops {

namespace {

// The GET_INFO entries of the window's hardware check.
constexpr int kChannelInfoEntry = 0;
constexpr int kSecondInfoEntry = 17;

// Copies only after a successful read, so a failure leaves the destination as the caller prepared
// it. The destination needs room for kDataBlockSize bytes.
bool readBlock(COMHandler256& handler, quint32 address, quint8* into, QString& error)
{
    DataBlock block;
    block.subCommand = kSubCommandData;
    block.address = address;
    if (!handler.readData(block, error))
        return false;
    std::copy(block.memory(), block.memory() + kDataBlockSize, into);
    return true;
}

} // namespace

QString trWindow(const char* text)
{
    // The context has to match the one the window's texts are filed under; where no translation is
    // found, Qt returns the source text itself.
    return QCoreApplication::translate("MainWindowXRLConfigTool", text);
}

bool present(const DevicePort& port, QString& error)
{
    // Emulation is tested first, so an emulated port is never looked up in the system.
    if (!port.emulated && ComPortNamespace::devicePathForPort(port.port).isEmpty()) {
        error = notPresentText();
        return false;
    }
    return true;
}

bool readAttachedPeripheral(COMHandler256& handler, UsbPeripheral& peripheral, QString& error, bool* recordRead)
{
    if (recordRead)
        *recordRead = false;
    quint8 record[kDeviceRecordSize] = {};
    quint8 table[kInterfaceTableSize];
    // The first decode runs before the table has been read, so it must find defined bytes here.
    std::fill(std::begin(table), std::end(table), quint8(0xFF));
    for (int half = 0; half < kDeviceRecordSize / kDataBlockSize; ++half) {
        // The same offset is used on the device and in the buffer, so half 1 lands directly behind
        // half 0.
        if (!readBlock(handler, kDeviceRecordAddress + quint32(kDataBlockSize * half),
                       record + kDataBlockSize * half, error))
            return false;
    }
    // The record alone, for a front end that shows it before the interfaces arrive.
    peripheral = decodeAttachedPeripheral(record, table);
    if (recordRead)
        *recordRead = true;
    if (!readBlock(handler, kInterfaceTableAddress, table, error))
        return false;
    peripheral = decodeAttachedPeripheral(record, table);
    return true;
}

namespace {

// GET_INFO entry 0. The window's check takes an acknowledgement as 0 channels
// (and refuses the write as a mismatch): `acknowledgementIsZero`. What the
// tool reports or keeps of a device must not: a count of 0 would lose every
// channel map, so without it an acknowledgement is an error.
bool readChannelEntry(COMHandler256& handler, int& channelCount, QString& error, bool acknowledgementIsZero)
{
    QVector<DeviceInfo> infos;
    QString reason;
    // The emulated answer lists its entries from index 0 upwards, whatever range was asked for, so
    // the first element is entry 0 there too.
    if (!handler.readInfo(infos, reason, kChannelInfoEntry, kChannelInfoEntry + 1) || infos.isEmpty()) {
        error = trWindow("Failed to obtain hardware configuration. Error: ") + reason;
        return false;
    }
    // Checked before the count is stored: on failure channelCount keeps the caller's value, such
    // as the -1 of a fresh result.
    if (!acknowledgementIsZero && infos.first().acknowledged) {
        error = trWindow("Failed to obtain hardware configuration. Error: ") +
                QStringLiteral("Error in request. Ack value: %1").arg(infos.first().ack);
        return false;
    }
    channelCount = infos.first().channelCount();
    return true;
}

} // namespace

bool readChannelCount(COMHandler256& handler, int& channelCount, QString& error)
{
    return readChannelEntry(handler, channelCount, error, true);
}

bool readDeviceChannelCount(COMHandler256& handler, int& channelCount, QString& error)
{
    return readChannelEntry(handler, channelCount, error, false);
}

void readSecondInfo(COMHandler256& handler)
{
    QVector<DeviceInfo> infos;
    QString ignored;
    // Neither the return value nor the text is passed on, so a failure here does not stop the
    // caller.
    handler.readInfo(infos, ignored, kSecondInfoEntry, kSecondInfoEntry + 1);
}

QString channelMismatchText(int configured, int device)
{
    // With 4 configured and 8 on the device it reads "... Configured number of channels = 4.
    // Number of channels on device = 8. ", followed by the advice.
    return trWindow("Wrong channels configuration: Configured number of channels = ") +
           QString::number(configured) + trWindow(". Number of channels on device = ") +
           QString::number(device) + QStringLiteral(". ") + policy::channelMismatchAdvice(configured, device);
}

QString fileFailedText(const QString& path, const QString& reason)
{
    // The path is filled in before the reason is appended, so a percent sign in the reason is not
    // taken for a placeholder.
    return trWindow("File %1 failed to open").arg(policy::displayPath(path)) + QStringLiteral(": ") + reason;
}

QString notPresentText()
{
    // Say which ports there are, so that a mistyped number is mended at once.
    QList<ComPortName> ports;
    ComPortNamespace::list(ports);
    // Sorting by number puts COM2 before COM10, which sorting by text would reverse.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const ComPortName& a, const ComPortName& b) { return a.number < b.number; });
    QStringList names;
    for (const ComPortName& port : qAsConst(ports)) {
        if (!names.contains(port.name))
            names << port.name;
    }
    return presentPortsText(names);
}

QString presentPortsText(const QStringList& present)
{
    if (present.isEmpty())
        return QStringLiteral("The port is not present; no port is present");
    return QStringLiteral("The port is not present; present ports: %1")
        .arg(present.join(QStringLiteral(", ")));
}

InfoResult readInfo(const DevicePort& port)
{
    InfoResult result;
    result.port = port.port;
    if (!present(port, result.error))
        return result;
    COMHandler256 handler(port.port, port.emulated);
    if (!readDeviceChannelCount(handler, result.channelCount, result.error))
        return result;
    // When this fails, ok stays false but the channel count already read remains in the result.
    if (!readAttachedPeripheral(handler, result.attached, result.error))
        return result;
    result.ok = true;
    return result;
}

ReadResult readPolicy(const DevicePort& port)
{
    ReadResult result;
    result.port = port.port;
    result.image.fill(kSlotEmpty);
    if (!present(port, result.error))
        return result;
    COMHandler256 handler(port.port, port.emulated);
    // The image is read only if the channel count arrived; either failure leaves its reason in
    // both error and content.
    if (!readDeviceChannelCount(handler, result.channelCount, result.error) ||
        !readPolicyImage(handler, result.image, result.error)) {
        result.content = policy::unreadableContent(result.error);
        return result;
    }
    result.content = policy::classifyBlock(result.image, result.channelCount);
    result.policy = policy::fromImage(result.image, result.channelCount);
    result.ok = true;
    return result;
}

UploadResult upload(const DevicePort& port, const Progress& progress)
{
    UploadResult result;
    result.port = port.port;
    result.image.fill(kSlotEmpty);
    COMHandler256 handler(port.port, port.emulated);
    // What the device says of itself; the reads go on without it, as the
    // window shows the policy for its own channel selector.
    if (progress)
        progress(QStringLiteral("checking the device"));
    // Not fatal: the reason goes to channelError, apart from imageError, and the image is read all
    // the same.
    if (!readDeviceChannelCount(handler, result.channelCount, result.channelError))
        result.channelCount = -1;
    const auto onBlock = [&progress](int block) {
        // Blocks count from 0, the user's steps from 1: block 6 is shown as "reading 7".
        if (progress)
            progress(QStringLiteral("reading %1 of %2").arg(block + 1).arg(kPolicyImageBlocks));
    };
    if (!readPolicyImage(handler, result.image, result.imageError, onBlock)) {
        result.content = policy::unreadableContent(result.imageError);
        return result;
    }
    result.imageOk = true;
    // An unread count of -1 becomes 0, which stands for a count that is not known.
    result.content = policy::classifyBlock(result.image, qMax(result.channelCount, 0));
    if (progress)
        progress(QStringLiteral("looking at the attached device"));
    // A failure here does not undo imageOk: the image and its content stay usable.
    result.attachedOk = readAttachedPeripheral(handler, result.attached, result.attachedError, &result.recordRead);
    return result;
}

DiffResult diffPolicy(const DevicePort& port, const policy::Policy& file)
{
    DiffResult result;
    result.port = port.port;
    if (!present(port, result.error))
        return result;
    COMHandler256 handler(port.port, port.emulated);
    PolicyImage image;
    image.fill(kSlotEmpty);
    if (!readDeviceChannelCount(handler, result.channelCount, result.error) ||
        !readPolicyImage(handler, image, result.error)) {
        result.content = policy::unreadableContent(result.error);
        return result;
    }
    result.content = policy::classifyBlock(image, result.channelCount);
    // Compared for the device's own channel count, not one taken from the file. The ok below means
    // that the comparison took place, not that both sides match; holding tells that.
    result.holding = policy::compareWithDevice(file, image, result.channelCount);
    result.ok = true;
    return result;
}

} // namespace deviceops
