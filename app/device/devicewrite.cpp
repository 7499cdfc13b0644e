// The write of a policy into a device: the request, the inspection (the
// checks, the backup, the lock-out guard), the commit of the two halves with
// the read-back, and the audit trail's entries around it.

#include "device/deviceops.h"

#include "device/auditlog.h"
#include "device/comhandler256.h"
#include "device/deviceprotocol.h"
#include "device/policytransfer.h"
#include "platform/comportnamespace.h"
#include "policy/admission.h"
#include "policy/printable.h"

#include <QDateTime>
#include <QFileInfo>

namespace deviceops {

namespace {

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

WriteRequest policyWriteRequest(const policy::Policy& policy, bool allowEmpty)
{
    WriteRequest request;
    request.verdict = policy::judgeWrite(policy, allowEmpty);
    request.refusal = request.verdict.refusals.join(QLatin1Char(' '));
    request.warnings = request.verdict.warnings;
    request.image = policy::toImage(policy).image;
    request.channelCount = policy.channelCount;
    request.policy = policy;
    request.hasPolicy = true;
    return request;
}

QString imageRefusal(const PolicyImage& image, int channelCount, bool allowEmpty)
{
    const policy::DeviceContent content = policy::classifyBlock(image, channelCount);
    switch (content.kind) {
    case policy::DeviceContent::Kind::Erased:
        return allowEmpty
                   ? QString()
                   : QStringLiteral("The backup holds an erased device (every byte 0xFF), no policy: "
                                    "restoring it wipes the device's policy; --allow-empty restores it.");
    case policy::DeviceContent::Kind::NotAPolicy:
        return channelCount > 0
                   ? QStringLiteral("The backup holds no policy for a device with %1 channels: its block "
                                    "is not a policy (%2). Nothing was written.")
                         .arg(channelCount)
                         .arg(content.reason)
                   : QStringLiteral("The backup holds no policy: its block is not a policy (%1). "
                                    "Nothing was written.")
                         .arg(content.reason);
    case policy::DeviceContent::Kind::Policy:
    case policy::DeviceContent::Kind::Unreadable:
        break;
    }
    if (!allowEmpty && content.policy.whiteList.isEmpty() && content.policy.blackList.isEmpty())
        return policy::emptyPolicyText();
    return QString();
}

WriteRequest imageWriteRequest(const PolicyImage& image, bool allowEmpty)
{
    WriteRequest request;
    request.image = image;
    request.channelCount = -1;
    request.refusal = imageRefusal(image, 0, allowEmpty);
    if (!request.refusal.isEmpty())
        request.verdict.refusals << request.refusal;
    return request;
}

int WriteResult::changed() const
{
    switch (status) {
    case WriteStatus::Written:
        return 1;
    case WriteStatus::Unchanged:
    case WriteStatus::WouldChange:
    case WriteStatus::Refused:
        return 0;
    default:
        break;
    }
    if (halvesWritten == 0 && status != WriteStatus::StateUnknown)
        return 0;
    if (!afterSha256.isEmpty() && !beforeSha256.isEmpty())
        return afterSha256 != beforeSha256 ? 1 : 0;
    if (held == Held::OldImage)
        return 0;
    if (held == Held::NewImage || held == Held::Other)
        return 1;
    return -1;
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
    case WriteStatus::StateUnknown:
        return QStringLiteral("unknown");
    case WriteStatus::Interrupted:
        return QStringLiteral("interrupted");
    case WriteStatus::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString lockOutRefusalText(const UsbPeripheral& attached, int channelCount, const QString& reason)
{
    return lockOutSentence(attached, channelCount, reason) +
           QStringLiteral(". Nothing was written; --force writes anyway.");
}

namespace {

void step(const WriteRequest& request, const QString& text)
{
    if (request.progress)
        request.progress(text);
}

void stop(WriteResult& result, WriteStatus status, WriteStep step, const QString& error,
          const QString& stepError = QString())
{
    result.status = status;
    result.step = step;
    result.error = error;
    result.stepError = stepError;
}

QString outcomeName(const WriteResult& result)
{
    switch (result.status) {
    case WriteStatus::Written:
        return QStringLiteral("verified");
    case WriteStatus::Refused:
        return QStringLiteral("refused");
    case WriteStatus::StateUnknown:
        return QStringLiteral("unknown");
    case WriteStatus::Interrupted:
        return QStringLiteral("interrupted");
    default:
        // A half the device declined is a refusal in the audit.
        return result.deviceRefused ? QStringLiteral("refused") : QStringLiteral("failed");
    }
}

bool appendEntry(const WriteRequest& request, const audit::Entry& entry, QString& reason)
{
    return audit::append(entry, reason, request.auditPath.isEmpty() ? audit::auditFilePath() : request.auditPath,
                         request.interrupted);
}

audit::Entry entryFor(const WriteRequest& request, const WriteResult& result)
{
    audit::Entry entry = audit::newEntry();
    entry.id = result.auditId;
    entry.tool = request.tool;
    entry.action = request.action;
    entry.port = request.port;
    entry.channelCount = result.channelCount;
    entry.imageSha256 = result.imageSha256;
    entry.beforeSha256 = result.beforeSha256;
    entry.afterSha256 = result.afterSha256;
    entry.backupPath = result.backup.imageFile;
    entry.file = request.file;
    return entry;
}

// Appends the audit entry of a write that was attempted or refused; never in
// check mode, never when nothing needed writing, never with --no-audit, and
// not again for a refusal because the trail could not take an entry.
void record(const WriteRequest& request, WriteResult& result)
{
    const bool attempted = result.status != WriteStatus::Unchanged && result.status != WriteStatus::WouldChange;
    if (request.mode == WriteMode::Check || !attempted || !request.audit || result.step == WriteStep::Audit)
        return;
    audit::Entry entry = entryFor(request, result);
    entry.outcome = outcomeName(result);
    entry.reason = result.error;
    QString reason;
    if (!appendEntry(request, entry, reason)) {
        result.auditError = reason;
        result.outcomeUnrecorded = true;
    }
}

// The refusal names where the trail is kept and what mends it: without a
// usable data folder no write is made at all.
QString auditRefusalText(const WriteRequest& request, const QString& reason)
{
    const QString path = request.auditPath.isEmpty() ? audit::auditFilePath() : request.auditPath;
    return QStringLiteral("The audit trail cannot take an entry: %1. Nothing was written. It is kept in %2: "
                          "free space on that disk, or make that folder yours and writable by you (its owner, "
                          "its rights), then write again.")
        .arg(reason, policy::displayPath(QFileInfo(path).absolutePath()));
}

bool interrupted(const WriteRequest& request)
{
    return request.interrupted && request.interrupted();
}

QString interruptedBeforeText()
{
    return QStringLiteral("Interrupted: nothing was written.");
}

// Nothing went out: a later open of the write reached another device than the
// one its checks ran on (`reason`, the handler's text, names both).
void refuseChangedDevice(WriteResult& result, WriteStep step, const QString& reason)
{
    stop(result, WriteStatus::Refused, step, reason + QStringLiteral(": nothing was written."), reason);
}

// The inspection; false when it stopped the write (result final, not yet recorded).
bool inspect(const WriteRequest& request, WriteResult& result, Inspection& inspection)
{
    if (!request.refusal.isEmpty()) {
        stop(result, WriteStatus::Refused, WriteStep::Request, request.refusal);
        return false;
    }
    // The trail must be able to take the write's entries before the device is
    // touched; check mode looks too, so that it predicts the write's refusal.
    if (request.audit) {
        QString reason;
        const bool writable = request.auditPath.isEmpty() ? audit::canAppend(reason)
                                                          : audit::canAppend(reason, request.auditPath);
        if (!writable) {
            stop(result, WriteStatus::Refused, WriteStep::Audit, auditRefusalText(request, reason), reason);
            result.auditError = reason;
            return false;
        }
    }
    if (request.backup) {
        QString reason;
        if (!backup::checkFolder(request.backupFolder, reason)) {
            stop(result, WriteStatus::Failed, WriteStep::Backup,
                 QStringLiteral("The backup could not be written: %1. Nothing was written.").arg(reason), reason);
            return false;
        }
    }
    const DevicePort port(request.port, request.emulated);
    if (request.requirePresent && !present(port, result.error)) {
        stop(result, WriteStatus::Failed, WriteStep::Presence, result.error);
        return false;
    }

    COMHandler256 handler(port.port, port.emulated);
    // Every check below must hold for the device that gets the halves: the
    // first open decides which one that is.
    handler.holdDevice();
    step(request, QStringLiteral("checking the device"));
    int deviceChannels = -1;
    QString error;
    // A policy's write keeps the window's check (an acknowledgement reads as 0
    // channels, a mismatch); a raw image has none, and its backup needs the real count.
    const bool counted = request.channelCount >= 0 ? readChannelCount(handler, deviceChannels, error)
                                                   : readDeviceChannelCount(handler, deviceChannels, error);
    if (!counted) {
        stop(result, WriteStatus::Failed, WriteStep::ChannelCount, error);
        return false;
    }
    result.channelCount = deviceChannels;
    inspection.device = handler.heldDevice();
    // A signal stops the inspection at the next exchange: nothing was written.
    if (interrupted(request)) {
        stop(result, WriteStatus::Interrupted, WriteStep::Interrupted, interruptedBeforeText());
        return false;
    }
    if (request.channelCount >= 0 && request.channelCount != deviceChannels) {
        stop(result, WriteStatus::Refused, WriteStep::Channels,
             channelMismatchText(request.channelCount, deviceChannels));
        return false;
    }
    // A raw image says no channel count: whether its channel bits can mean
    // this device's is known only now. Emptiness was judged with the request.
    if (request.channelCount < 0 && !request.hasPolicy) {
        const QString refusal = imageRefusal(request.image, deviceChannels, true);
        if (!refusal.isEmpty()) {
            stop(result, WriteStatus::Refused, WriteStep::Channels, refusal);
            return false;
        }
    }
    readSecondInfo(handler);
    // Its answer is not used, but its open must still reach the device counted.
    if (handler.deviceChanged()) {
        refuseChangedDevice(result, WriteStep::ChannelCount, handler.lastError());
        return false;
    }

    // What the device holds, for the backup and for the comparison.
    inspection.before.fill(kSlotEmpty);
    if (request.backup || request.mode != WriteMode::Write) {
        QString reason;
        const auto onBlock = [&request](int block) {
            step(request, QStringLiteral("reading what the device holds, %1 of %2").arg(block + 1).arg(kPolicyImageBlocks));
        };
        if (!readPolicyImage(handler, inspection.before, reason, onBlock, request.interrupted)) {
            if (interrupted(request)) {
                stop(result, WriteStatus::Interrupted, WriteStep::Interrupted, interruptedBeforeText());
                return false;
            }
            if (handler.deviceChanged()) {
                refuseChangedDevice(result, WriteStep::ReadBefore, reason);
                return false;
            }
            stop(result, WriteStatus::Failed, WriteStep::ReadBefore,
                 QStringLiteral("The policy the device holds could not be read: %1. Nothing was written.")
                     .arg(reason),
                 reason);
            return false;
        }
        inspection.beforeRead = true;
        result.beforeSha256 = policyImageSha256(inspection.before);
        result.beforeHolds =
            policy::deviceHoldsName(policy::classifyBlock(inspection.before, deviceChannels).kind);
        // The one answer to "does the device already hold it", that of diff too.
        const bool holds = request.hasPolicy
                               ? policy::compareWithDevice(request.policy, inspection.before, deviceChannels).holds()
                               : firstDifferingBlock(inspection.before, request.image) < 0;
        if (request.mode != WriteMode::Write && holds) {
            stop(result, WriteStatus::Unchanged, WriteStep::None, QString());
            return false;
        }
    }

    if (interrupted(request)) {
        stop(result, WriteStatus::Interrupted, WriteStep::Interrupted, interruptedBeforeText());
        return false;
    }
    if (request.guardLockOut && !request.force) {
        // One wrong digit in a rule locks the user's own keyboard out of the switch.
        QString reason;
        step(request, QStringLiteral("looking at the attached device"));
        const bool attachedRead = readAttachedPeripheral(handler, inspection.attached, reason);
        if (interrupted(request)) {
            stop(result, WriteStatus::Interrupted, WriteStep::Interrupted, interruptedBeforeText());
            return false;
        }
        if (!attachedRead && handler.deviceChanged()) {
            refuseChangedDevice(result, WriteStep::Attached, reason);
            return false;
        }
        if (!attachedRead) {
            stop(result, WriteStatus::Failed, WriteStep::Attached,
                 trWindow("The device attached to the switch could not be read: %1").arg(reason) +
                     QStringLiteral(". Nothing was written."),
                 reason);
            return false;
        }
        inspection.attachedRead = true;
        // Judged on the image as the device will hold it (a class typed as FF
        // is "any" there), for a restored raw image as for a policy file.
        // The policy's own texts name the rule when it is the image's source.
        const bool fromPolicy = request.hasPolicy && policy::toImage(request.policy).image == request.image;
        const policy::Policy judged =
            fromPolicy ? request.policy : policy::fromImage(request.image, deviceChannels);
        inspection.lockOut = lockOutReason(judged, inspection.attached);
        inspection.channelCount = deviceChannels;
        // Anything else plugged in is the policy's business: said, not refused.
        if (inspection.lockOut.isEmpty())
            result.attachedLine = attachedVerdictLine(judged, inspection.attached);
    }
    inspection.readyToWrite = true;
    return true;
}

// A half went out and then the line failed (a timeout, a port that went away),
// or half 1 is in the device and half 2 never left: the device may hold anything
// from what it held to all of the new image. Reads it back when it can and says
// what it holds. `sent` says whether any byte of the failing half reached the line.
void stateUnknown(const WriteRequest& request, const Inspection& inspection, int half, bool sent,
                  const QString& reason, WriteResult& result)
{
    const bool gone = !request.emulated && ComPortNamespace::devicePathForPort(request.port).isEmpty();
    QString text = trWindow("Configuration file failed to load. Error : %1").arg(reason) + QStringLiteral(". ");
    if (half == 1)
        text += QStringLiteral("Half 1 of 2 was sent and not acknowledged");
    else if (sent)
        text += QStringLiteral("Both halves were sent; half 2 was not acknowledged");
    else
        text += QStringLiteral("Half 1 of 2 was sent and acknowledged; half 2 was not sent");
    text += gone ? QStringLiteral(" (the port COM%1 went away); ").arg(request.port) : QStringLiteral("; ");
    PolicyImage held;
    held.fill(kSlotEmpty);
    QString readError = QStringLiteral("the port is gone");
    COMHandler256 handler(request.port, request.emulated);
    // Only the device the halves went to can say what they left there.
    handler.holdDevice(inspection.device);
    if (!gone && readPolicyImage(handler, held, readError)) {
        result.afterSha256 = policyImageSha256(held);
        if (firstDifferingBlock(held, request.image) < 0) {
            result.held = WriteResult::Held::NewImage;
            text += QStringLiteral("the device holds the new policy, though it did not confirm the write.");
        } else if (inspection.beforeRead && firstDifferingBlock(held, inspection.before) < 0) {
            result.held = WriteResult::Held::OldImage;
            text += QStringLiteral("the device still holds the policy it held before.");
        } else {
            result.held = WriteResult::Held::Other;
            text += QStringLiteral("the device holds neither the new policy nor the one before (block %1 differs "
                                   "from the new one): write it again.")
                        .arg(firstDifferingBlock(held, request.image));
        }
    } else {
        text += QStringLiteral("what the device holds could not be read (%1): read it back before relying on it.")
                    .arg(readError);
    }
    stop(result, WriteStatus::StateUnknown, half == 1 ? WriteStep::FirstHalf : WriteStep::SecondHalf, text, reason);
}

// A signal asked the write to stop: the half in flight was finished; says what the device took.
void stopInterrupted(WriteResult& result)
{
    const QString took = result.halvesWritten == 0   ? QStringLiteral("nothing was written")
                         : result.halvesWritten == 1 ? QStringLiteral("the device took the first half of the new "
                                                                      "policy only: write it again")
                                                     : QStringLiteral("the device took both halves; they were not "
                                                                      "read back");
    stop(result, WriteStatus::Interrupted, WriteStep::Interrupted, QStringLiteral("Interrupted: %1.").arg(took));
}

// Backup, the started entry, the two halves, the read-back.
void commit(const WriteRequest& request, const Inspection& inspection, WriteResult& result)
{
    if (request.backup) {
        step(request, QStringLiteral("keeping a backup"));
        QString reason;
        if (!backup::write(request.backupFolder, request.port, inspection.before, result.channelCount,
                           QDateTime::currentDateTimeUtc(), result.backup, reason)) {
            stop(result, WriteStatus::Failed, WriteStep::Backup,
                 QStringLiteral("The backup could not be written: %1. Nothing was written.").arg(reason), reason);
            return;
        }
        // Backups do not pile up: an old one that stays is no reason to stop a write.
        QStringList removed;
        QString keptByTrail;
        QString pruneError;
        backup::prune(request.backupFolder, request.port, request.backupKeep,
                      request.auditPath.isEmpty() ? audit::auditFilePath() : request.auditPath, removed,
                      keptByTrail, pruneError);
    }
    if (interrupted(request)) {
        stopInterrupted(result);
        return;
    }

    // The trail takes the write before the device does: killed at any moment
    // after this, the entry says that a write began and what it was.
    if (request.audit) {
        audit::Entry started = entryFor(request, result);
        started.outcome = QStringLiteral("started");
        QString reason;
        if (!appendEntry(request, started, reason)) {
            // A signal while another writer held the trail's lock: nothing was started.
            if (interrupted(request)) {
                stop(result, WriteStatus::Interrupted, WriteStep::Interrupted, interruptedBeforeText());
                result.auditError = reason;
                return;
            }
            stop(result, WriteStatus::Refused, WriteStep::Audit, auditRefusalText(request, reason), reason);
            result.auditError = reason;
            return;
        }
    }
    // Waiting for the trail may have taken a while: a signal since then stops it before the first half.
    if (interrupted(request)) {
        stopInterrupted(result);
        return;
    }

    // Two halves, each its own transaction; when the second fails the first is already in the device.
    // Both, and the read-back, go only to the device the inspection checked.
    COMHandler256 handler(request.port, request.emulated);
    handler.holdDevice(inspection.device);
    QString reason;
    const struct
    {
        int offset;
        quint32 address;
        quint8 flag;
        WriteStep step;
    } halves[] = {{0, kPolicyImageAddress, kChunkFlagFirst, WriteStep::FirstHalf},
                  {kPolicyImageChunkSize, kPolicyImageSecondHalfAddress, kChunkFlagSecond, WriteStep::SecondHalf}};
    for (const auto& half : halves) {
        const int number = result.halvesWritten + 1;
        step(request, QStringLiteral("half %1 of 2").arg(number));
        if (!writeHalf(handler, request.image, half.offset, half.address, half.flag, reason)) {
            if (handler.deviceChanged() && number == 1) {
                refuseChangedDevice(result, half.step, reason);
                return;
            }
            if (handler.deviceChanged()) {
                // Half 1 is in the device checked, which the port no longer reaches: it cannot be read back.
                stop(result, WriteStatus::StateUnknown, half.step,
                     reason + QStringLiteral(". Half 1 of 2 went to the device first checked; half 2 was not sent: "
                                             "what that device holds is not known. Write the policy again once "
                                             "the port leads to it."),
                     reason);
                return;
            }
            result.deviceRefused = handler.lastWrite().deviceRefused();
            // What was sent decides the outcome: nothing of half 1 on the line
            // (the port taken by another program, the device unplugged) is a plain
            // failure; from the first byte of half 1 on, the device may have acted.
            if (result.deviceRefused)
                stop(result, WriteStatus::Failed, half.step,
                     trWindow("Configuration file failed to load. Error : %1").arg(reason), reason);
            else if (number == 1 && !handler.requestSent())
                stop(result, WriteStatus::Failed, half.step,
                     trWindow("Configuration file failed to load. Error : %1").arg(reason) +
                         QStringLiteral(". Nothing was written."),
                     reason);
            else
                stateUnknown(request, inspection, number, handler.requestSent(), reason, result);
            return;
        }
        result.halvesWritten = number;
        if (interrupted(request)) {
            stopInterrupted(result);
            return;
        }
    }

    // Acknowledgements alone do not prove the device holds the image: read it back.
    PolicyImage held;
    held.fill(kSlotEmpty);
    const auto onBlock = [&request](int block) {
        step(request, QStringLiteral("reading back %1 of %2").arg(block + 1).arg(kPolicyImageBlocks));
    };
    const bool readBack = readPolicyImage(handler, held, reason, onBlock);
    if (!readBack && handler.deviceChanged()) {
        stop(result, WriteStatus::StateUnknown, WriteStep::ReadBack,
             reason + QStringLiteral(". Both halves went to the device first checked, which acknowledged them; "
                                     "it was not read back: read it back before relying on it."),
             reason);
        return;
    }
    if (!readBack) {
        // Both halves were acknowledged: the device most likely holds the new
        // policy, but nothing confirms it. Not a plain failure: unknown.
        stop(result, WriteStatus::StateUnknown, WriteStep::ReadBack,
             trWindow("The policy just written could not be read back: %1. Write it again.").arg(reason), reason);
        return;
    }
    result.afterSha256 = policyImageSha256(held);
    const int block = firstDifferingBlock(request.image, held);
    if (block >= 0) {
        stop(result, WriteStatus::Failed, WriteStep::Verify, verifyMismatchText(block));
        return;
    }
    stop(result, WriteStatus::Written, WriteStep::None, QString());
}

WriteResult newResult(const WriteRequest& request)
{
    WriteResult result;
    result.port = request.port;
    result.imageSha256 = policyImageSha256(request.image);
    result.auditId = audit::newId();
    return result;
}

} // namespace

WriteResult inspectWrite(const WriteRequest& request, Inspection& inspection)
{
    inspection = Inspection();
    WriteResult result = newResult(request);
    // An inspection a signal stopped began no write: nothing to record.
    if (!inspect(request, result, inspection) && result.status != WriteStatus::Interrupted)
        record(request, result);
    return result;
}

WriteResult commitWrite(const WriteRequest& request, const WriteResult& inspected, const Inspection& inspection)
{
    WriteResult result = inspected;
    if (!inspection.readyToWrite)
        return result;
    commit(request, inspection, result);
    record(request, result);
    return result;
}

WriteResult declineWrite(const WriteRequest& request, const WriteResult& inspected, const QString& reason)
{
    WriteResult result = inspected;
    stop(result, WriteStatus::Refused, WriteStep::LockOut, reason);
    record(request, result);
    return result;
}

WriteResult writePolicy(const DevicePort& port, const WriteRequest& request)
{
    WriteRequest req = request;
    req.port = port.port;
    req.emulated = port.emulated;
    Inspection inspection;
    const WriteResult inspected = inspectWrite(req, inspection);
    if (!inspection.readyToWrite)
        return inspected;
    if (!inspection.lockOut.isEmpty())
        return declineWrite(
            req, inspected,
            lockOutRefusalText(inspection.attached, inspection.channelCount, inspection.lockOut));
    // Check mode runs the same inspection as the write and stops only here:
    // what it predicts is what the write would do.
    if (req.mode == WriteMode::Check) {
        WriteResult result = inspected;
        stop(result, WriteStatus::WouldChange, WriteStep::None, QString());
        return result;
    }
    return commitWrite(req, inspected, inspection);
}

} // namespace deviceops
