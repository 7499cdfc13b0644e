#include "deviceops.h"

#include "usbperipheral.h"

#include "auditlog.h"
#include "comhandler256.h"
#include "deviceanswer.h"
#include "comportnamespace.h"
#include "deviceprotocol.h"
#include "policytransfer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QtEndian>

#include <algorithm>

namespace deviceops {

namespace {

// The GET_INFO entries of the window's hardware check.
constexpr int kChannelInfoEntry = 0;
constexpr int kSecondInfoEntry = 17;

QString trWindow(const char* text)
{
    return QCoreApplication::translate("MainWindowXRLConfigTool", text);
}

bool present(int port, QString& error)
{
    if (ComPortNamespace::devicePathForPort(port).isEmpty()) {
        error = notPresentText();
        return false;
    }
    return true;
}

bool writeHalf(COMHandler256& handler, const PolicyImage& image, int offset, quint32 address, quint8 flag,
               QString& error)
{
    DataWrite write;
    write.subCommand = kSubCommandData;
    write.address = address;
    write.data = QByteArray(reinterpret_cast<const char*>(image.data()) + offset, kPolicyImageChunkSize);
    write.chunkFlag = flag;
    return handler.writeData(write, error);
}

} // namespace

bool readChannelCount(COMHandler256& handler, int& channelCount, QString& error)
{
    QVector<DeviceInfo> infos;
    QString reason;
    if (!handler.readInfo(infos, reason, kChannelInfoEntry, kChannelInfoEntry + 1) || infos.isEmpty()) {
        error = trWindow("Failed to obtain hardware configuration. Error: ") + reason;
        return false;
    }
    channelCount = infos.first().channelCount();
    return true;
}

void readSecondInfo(COMHandler256& handler)
{
    QVector<DeviceInfo> infos;
    QString ignored;
    handler.readInfo(infos, ignored, kSecondInfoEntry, kSecondInfoEntry + 1);
}

QString channelMismatchText(int configured, int device)
{
    return trWindow("Wrong channels configuration: Configured number of channels = ") +
           QString::number(configured) + trWindow(". Number of channels on device = ") +
           QString::number(device) + QStringLiteral(".");
}

QString fileFailedText(const QString& path, const QString& reason)
{
    return trWindow("File %1 failed to open").arg(path) + QStringLiteral(": ") + reason;
}

QString notPresentText()
{
    return QStringLiteral("The port is not present");
}

InfoResult readInfo(int port)
{
    InfoResult result;
    result.port = port;
    if (!present(port, result.error))
        return result;
    COMHandler256 handler(port);
    if (!readChannelCount(handler, result.channelCount, result.error))
        return result;
    if (!readAttachedPeripheral(handler, result.attached, result.error))
        return result;
    result.ok = true;
    return result;
}

ReadResult readPolicy(int port)
{
    ReadResult result;
    result.port = port;
    result.image.fill(kSlotEmpty);
    if (!present(port, result.error))
        return result;
    COMHandler256 handler(port);
    if (!readChannelCount(handler, result.channelCount, result.error) ||
        !readPolicyImage(handler, result.image, result.error))
        return result;
    result.policy = policy::fromImage(result.image, result.channelCount);
    result.ok = true;
    return result;
}

QByteArray sha256Hex(const PolicyImage& image)
{
    return QCryptographicHash::hash(
               QByteArray::fromRawData(reinterpret_cast<const char*>(image.data()), int(image.size())),
               QCryptographicHash::Sha256)
        .toHex();
}

QString statusName(WriteStatus status)
{
    switch (status) {
    case WriteStatus::Written:
        return QStringLiteral("written");
    case WriteStatus::Unchanged:
        return QStringLiteral("unchanged");
    case WriteStatus::WouldChange:
        return QStringLiteral("would-change");
    case WriteStatus::Refused:
        return QStringLiteral("refused");
    case WriteStatus::Failed:
        break;
    }
    return QStringLiteral("failed");
}

namespace {

// Everything of one write but the audit entry.
void runWrite(int port, const WriteRequest& request, WriteResult& result)
{
    if (!request.refusal.isEmpty()) {
        result.status = WriteStatus::Refused;
        result.error = request.refusal;
        return;
    }
    if (!present(port, result.error))
        return;

    COMHandler256 handler(port);
    int deviceChannels = -1;
    if (!readChannelCount(handler, deviceChannels, result.error))
        return;
    result.channelCount = deviceChannels;
    if (request.channelCount >= 0 && request.channelCount != deviceChannels) {
        result.status = WriteStatus::Refused;
        result.error = channelMismatchText(request.channelCount, deviceChannels);
        return;
    }
    readSecondInfo(handler);

    // What the device holds, for the backup and for the comparison.
    PolicyImage before;
    before.fill(kSlotEmpty);
    if (request.backup || request.mode != WriteMode::Write) {
        QString reason;
        if (!readPolicyImage(handler, before, reason)) {
            result.error =
                QStringLiteral("The policy the device holds could not be read: %1. Nothing was written.")
                    .arg(reason);
            return;
        }
        result.beforeSha256 = sha256Hex(before);
        if (request.mode != WriteMode::Write && firstDifferingBlock(before, request.image) < 0) {
            result.status = WriteStatus::Unchanged;
            return;
        }
        if (request.mode == WriteMode::Check) {
            result.status = WriteStatus::WouldChange;
            return;
        }
    }

    if (request.guardLockOut && !request.force) {
        // One wrong digit in a rule locks the user's own keyboard out of the switch.
        UsbPeripheral attached;
        QString reason;
        if (!readAttachedPeripheral(handler, attached, reason)) {
            result.error = trWindow("The device attached to the switch could not be read: %1").arg(reason) +
                           QStringLiteral(". Nothing was written.");
            return;
        }
        const QString lockOut = lockOutReason(request.whiteRules, request.blackRules, attached);
        if (!lockOut.isEmpty()) {
            result.status = WriteStatus::Refused;
            result.error = QStringLiteral("The USB device attached to the switch (%1) would no longer be "
                                          "admitted: %2. Nothing was written; --force writes anyway.")
                               .arg(attached.identity(), lockOut);
            return;
        }
    }

    if (request.backup) {
        QString reason;
        if (!backup::write(request.backupFolder, port, before, deviceChannels, QDateTime::currentDateTime(),
                           result.backup, reason)) {
            result.error =
                QStringLiteral("The backup could not be written: %1. Nothing was written.").arg(reason);
            return;
        }
    }

    // Two halves, each its own transaction; when the second fails the first is already in the device.
    QString reason;
    if (!writeHalf(handler, request.image, 0, kPolicyImageAddress, kChunkFlagFirst, reason)) {
        result.error = trWindow("Configuration file failed to load. Error : %1").arg(reason);
        result.deviceRefused = deviceanswer::isProdSetDataRefusal(reason);
        return;
    }
    result.halvesWritten = 1;
    if (!writeHalf(handler, request.image, kPolicyImageChunkSize, kPolicyImageSecondHalfAddress,
                   kChunkFlagSecond, reason)) {
        result.error = trWindow("Configuration file failed to load. Error : %1").arg(reason);
        result.deviceRefused = deviceanswer::isProdSetDataRefusal(reason);
        return;
    }
    result.halvesWritten = 2;

    // Acknowledgements alone do not prove the device holds the image: read it back.
    PolicyImage held;
    held.fill(kSlotEmpty);
    if (!readPolicyImage(handler, held, reason)) {
        result.error =
            trWindow("The policy just written could not be read back: %1. Write it again.").arg(reason);
        return;
    }
    const int block = firstDifferingBlock(request.image, held);
    if (block >= 0) {
        result.error = verifyMismatchText(block);
        return;
    }
    result.status = WriteStatus::Written;
}

} // namespace

WriteResult writePolicy(int port, const WriteRequest& request)
{
    WriteResult result;
    result.port = port;
    result.imageSha256 = sha256Hex(request.image);
    runWrite(port, request, result);

    const bool attempted = result.status == WriteStatus::Written || result.status == WriteStatus::Refused ||
                           result.status == WriteStatus::Failed;
    if (request.mode == WriteMode::Check || !attempted)
        return result;
    audit::Entry entry = audit::newEntry();
    entry.tool = request.tool;
    entry.action = request.action;
    entry.port = port;
    entry.channelCount = result.channelCount;
    entry.imageSha256 = result.imageSha256;
    entry.beforeSha256 = result.beforeSha256;
    entry.backupPath = result.backup.imageFile;
    // A half the device declined is a refusal in the audit, as the window records it.
    entry.outcome = result.status == WriteStatus::Written                          ? QStringLiteral("verified")
                    : result.status == WriteStatus::Refused || result.deviceRefused ? QStringLiteral("refused")
                                                                                    : QStringLiteral("failed");
    entry.reason = result.error;
    QString reason;
    const bool appended = request.auditPath.isEmpty() ? audit::append(entry, reason)
                                                      : audit::append(entry, reason, request.auditPath);
    if (!appended)
        result.auditError = reason;
    return result;
}

DiffResult diffPolicy(int port, const policy::Policy& file)
{
    DiffResult result;
    result.port = port;
    if (!present(port, result.error))
        return result;
    COMHandler256 handler(port);
    PolicyImage image;
    image.fill(kSlotEmpty);
    if (!readChannelCount(handler, result.channelCount, result.error) ||
        !readPolicyImage(handler, image, result.error))
        return result;
    result.differences = policy::compare(file, policy::fromImage(image, result.channelCount));
    result.ok = true;
    return result;
}

} // namespace deviceops
