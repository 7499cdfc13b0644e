#pragma once

#include "device/backup.h"
#include "platform/serialline.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "policy/policyimage.h"
#include "policy/usbperipheral.h"

#include <QMetaType>

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class COMHandler256;

// Every operation on a device, once, for every front end: the window runs them
// on its worker thread (DeviceController), xrlctl on threads of its own, one
// per port. Every operation makes its own handler for its port, so any number
// of them may run at once. Error texts are the window's; results are values.
namespace deviceops {

// Hears which step a long operation is at, on the operation's own thread:
// "checking the device", "reading back 7 of 16" and the like.
using Progress = std::function<void(const QString& step)>;

// The device an operation talks to: COM<port>, under emulation with the
// handler's own answer to the channel query (see COMHandler256).
struct DevicePort
{
    DevicePort(int number = 0, bool emulate = false) : port(number), emulated(emulate) {}
    int port = 0;
    bool emulated = false;
};

// ----- Texts and steps shared with the window's Process

// GET_INFO entry 0: the device's channel count. On failure `error` is the
// window's "Failed to obtain hardware configuration. Error: ..." line.
bool readChannelCount(COMHandler256& handler, int& channelCount, QString& error);
// GET_INFO entry 17, read as the device expects after entry 0; its content is not used.
void readSecondInfo(COMHandler256& handler);
// The same for what the tool reports or keeps beyond the window's check (info,
// read, diff, Upload, a raw image's backup): an acknowledgement instead of the
// entry is an error ("Error in request. Ack value: N"), not 0 channels.
bool readDeviceChannelCount(COMHandler256& handler, int& channelCount, QString& error);
QString channelMismatchText(int configured, int device);
QString notPresentText();
// "The port is not present; present ports: COM5, COM6" ("...; no port is
// present"): notPresentText for the ports present now.
QString presentPortsText(const QStringList& present);
// The window's "File <path> failed to open: <reason>", the path as displayPath shows it.
QString fileFailedText(const QString& path, const QString& reason);

// The window's text `text`, translated as the window translates it.
QString trWindow(const char* text);
// False with notPresentText() when nothing is behind COM<port> (never under emulation).
bool present(const DevicePort& port, QString& error);

// ----- the device plugged into the switch

// Reads the attached-device record (two GET_DATA) and its interface table (one).
// recordRead says whether the record arrived; then `peripheral` holds it even
// when the interface table failed.
bool readAttachedPeripheral(COMHandler256& handler, UsbPeripheral& peripheral, QString& error,
                            bool* recordRead = nullptr);

// ----- info

struct InfoResult
{
    int port = 0;
    bool ok = false;
    QString error;
    int channelCount = -1;
    UsbPeripheral attached; // the USB device plugged into the switch, with its interfaces
};

InfoResult readInfo(const DevicePort& port);

// ----- read

struct ReadResult
{
    int port = 0;
    bool ok = false;
    QString error;
    int channelCount = -1;
    PolicyImage image{};
    policy::Policy policy; // the image read for the device's channel count
    // What the device holds (unreadable when the read failed): read saves a
    // policy only; an erased block or one that is no policy is said, not saved.
    policy::DeviceContent content = policy::unreadableContent(QString());
};

ReadResult readPolicy(const DevicePort& port);

// ----- upload: the device's channel count, the image as it is, then the attached device

struct UploadResult
{
    int port = 0;
    int channelCount = -1;  // the device's own; -1 when it could not be read (see channelError)
    QString channelError;
    bool imageOk = false;
    QString imageError;
    PolicyImage image{};
    // What the device holds, judged for its own channel count (channel bits
    // unjudged when that could not be read); unreadable when the image failed.
    policy::DeviceContent content = policy::unreadableContent(QString());
    bool recordRead = false; // the attached-device record arrived (attached holds it)
    bool attachedOk = false; // ... and its interface table too
    QString attachedError;
    UsbPeripheral attached;
};

UploadResult upload(const DevicePort& port, const Progress& progress = {});

// ----- write and restore

enum class WriteMode
{
    Write,     // always write
    IfChanged, // read first; write only when the device holds another image
    Check      // read only; say whether a write would change the device
};

struct WriteRequest
{
    int port = 0; // set by writePolicy from its DevicePort
    QString action = QStringLiteral("write"); // the audit's "write" or "restore"
    PolicyImage image{};
    int channelCount = -1; // the policy's; -1 (a raw image) skips the channel check
    QString refusal;       // not empty: refused before any port is touched (verdict's refusals, joined)
    QStringList warnings;  // said of the policy, not refusing it (policy::judgeWrite)
    // The one decision whether it may be written, line by line: what a face
    // says of the request is read from here, never judged again.
    policy::WriteVerdict verdict;
    WriteMode mode = WriteMode::Write;
    bool backup = true;
    QString backupFolder = backup::defaultFolder();
    // After its backup the oldest of the port's backups beyond this many go
    // (backup::prune; 0 keeps them all), never the one the trail names.
    int backupKeep = backup::keepCount();
    QString auditPath; // empty: audit::auditFilePath()
    QString file;      // the policy file or backup written, for the audit entry; empty when none
    QString tool = QStringLiteral("xrlctl");
    // With guardLockOut the attached device is read and judged against the
    // image, read as the device will hold it: writePolicy refuses a write that
    // would no longer admit it unless `force` is set; the window asks instead.
    bool guardLockOut = false;
    bool force = false;
    policy::Policy policy; // the policy the image was built from, when hasPolicy
    bool hasPolicy = false;
    // A port whose entry is missing is refused before it is opened ("The port
    // is not present"); the window leaves that to the port's own error.
    bool requirePresent = true;
    bool emulated = false;
    Progress progress; // optional
    // Asked between the steps of a write (never within a half): true stops the
    // write there, as SIGINT/SIGTERM do in xrlctl. Optional.
    std::function<bool()> interrupted;
    // The audit trail must take the write's entries first ("started" before the
    // first half, the outcome after); false (xrlctl --no-audit) writes none.
    bool audit = true;
};

// The request for writing `policy`: its image, channel count and the one
// decision whether it may be written (policy::judgeWrite: refusals and
// warnings). Every face fills its request so; only the port and the face's
// own options are left to it.
WriteRequest policyWriteRequest(const policy::Policy& policy, bool allowEmpty = false);

// The same for a raw 512-byte image (a backup's .bin): no channel count of its
// own. Only a policy block is written (policy::classifyBlock): one that is no
// policy is refused here, and again after GET_INFO when its channel bits
// cannot mean the device's channel count (Refused at WriteStep::Channels,
// nothing written). An erased block, or a policy with no rule in either list,
// is refused unless allowEmpty.
WriteRequest imageWriteRequest(const PolicyImage& image, bool allowEmpty = false);
// The refusal of a raw image for a device of `channelCount` channels (0: not
// known, channel bits unjudged); empty when it may be written.
QString imageRefusal(const PolicyImage& image, int channelCount, bool allowEmpty);

enum class WriteStatus
{
    Written,     // written and read back equal
    Unchanged,   // the device already held the image; nothing written
    WouldChange, // check mode: a write would change the device
    Refused,      // the policy does not fit the device, the trail cannot take an entry, or the port
                  // came to lead to another device than the one checked; nothing written
    Failed,       // the port or the device failed; see error
    StateUnknown, // a half was sent, then the line failed (or the port came to lead to another
                  // device), or both were acknowledged and the read-back failed: see held
    Interrupted   // a signal stopped the write between its steps; see halvesWritten
};

// Where a write stopped.
enum class WriteStep
{
    None,         // it did not stop: written, unchanged, or the check's answer
    Request,      // refused before any port was touched
    Presence,     // the port is not present
    ChannelCount, // GET_INFO entry 0 failed
    Channels,     // the device has another channel count
    ReadBefore,   // what the device held could not be read
    Attached,     // the attached device could not be read
    LockOut,      // the write would lock the attached device out
    Audit,        // the audit trail cannot take an entry
    Backup,       // the backup could not be written
    FirstHalf,
    SecondHalf,
    ReadBack,     // the image could not be read back
    Verify,       // the image read back is not the one written
    Interrupted   // a signal stopped the write
};

struct WriteResult
{
    int port = 0;
    WriteStep step = WriteStep::None;
    QString stepError; // the plain reason of the step that failed (a handler's text)
    WriteStatus status = WriteStatus::Failed;
    QString error;
    int channelCount = -1; // the device's, -1 when not known
    backup::Paths backup;
    QByteArray imageSha256;  // hex
    QByteArray beforeSha256; // hex; empty when the device was not read first
    // What the device held before (policy::deviceHoldsName); empty when it was not read first.
    QString beforeHolds;
    int halvesWritten = 0;   // halves the device acknowledged (0-2)
    bool deviceRefused = false; // the device declined a half with its acknowledgement
    QByteArray afterSha256;     // hex of what the device holds after the write, when it was read
    // For StateUnknown: what the read-back after the failure found.
    enum class Held
    {
        Unknown,  // it could not be read
        NewImage, // the image written
        OldImage, // what the device held before
        Other     // something else: part of the new image
    };
    Held held = Held::Unknown;
    QString auditId; // pairs the write's "started" entry with its outcome
    QString auditError;      // the audit entry could not be appended
    // The entry of how the write ended did not reach the trail (auditError
    // says why): the result stands, the trail does not show it.
    bool outcomeUnrecorded = false;
    // What the policy does to the device attached to the switch, when the
    // guard looked and let the write go ahead (attachedVerdictLine); empty otherwise.
    QString attachedLine;

    bool ok() const
    {
        return status == WriteStatus::Written || status == WriteStatus::Unchanged ||
               status == WriteStatus::WouldChange;
    }
    // Whether the device now holds something else than before: -1 when that is not known.
    int changed() const;
};

// What the inspection of a write found, for the step that writes.
struct Inspection
{
    bool readyToWrite = false; // nothing stopped it (a lock-out verdict may still stand)
    PolicyImage before{};      // what the device held, when beforeRead
    bool beforeRead = false;
    UsbPeripheral attached;    // when attachedRead
    bool attachedRead = false;
    QString lockOut;           // not empty: the write would lock `attached` out (why)
    int channelCount = -1;     // the device's, for the lock-out's words
    // The device the checks ran on (unknown where the system cannot tell): every
    // later open of the write must reach it, or nothing more goes out.
    LineIdentity device;
};

// A write in two steps, for a front end that asks between them (the window):
// inspect looks and touches nothing: channel check, what the device holds (for
// --if-changed, --check and the backup), the attached device and its lock-out
// verdict, all on the device the port led to at its first open; a later open
// that reaches another device (the port's entry re-pointed) stops the write
// there, a refusal before any half went out. When it stops the write (readyToWrite false) the result is final and
// its audit entry recorded. commitWrite keeps the backup, writes both halves,
// reads the image back and records the outcome. declineWrite records a write
// the user declined after the inspection.
WriteResult inspectWrite(const WriteRequest& request, Inspection& inspection);
WriteResult commitWrite(const WriteRequest& request, const WriteResult& inspected, const Inspection& inspection);
WriteResult declineWrite(const WriteRequest& request, const WriteResult& inspected, const QString& reason);

// Both steps at once: a lock-out verdict refuses the write unless `force`.
// Appends an audit entry for every write that was attempted or refused (never
// in check mode, never when nothing needed writing).
WriteResult writePolicy(const DevicePort& port, const WriteRequest& request);

// The refusal text of writePolicy for a lock-out verdict.
QString lockOutRefusalText(const UsbPeripheral& attached, int channelCount, const QString& reason);

QString statusName(WriteStatus status);

// ----- diff

struct DiffResult
{
    int port = 0;
    bool ok = false;
    QString error;
    int channelCount = -1;
    policy::Holding holding; // whether the device holds the file, and what differs
    policy::DeviceContent content = policy::unreadableContent(QString()); // what the device holds
};

DiffResult diffPolicy(const DevicePort& port, const policy::Policy& file);

} // namespace deviceops

Q_DECLARE_METATYPE(deviceops::WriteRequest)
Q_DECLARE_METATYPE(deviceops::WriteResult)
Q_DECLARE_METATYPE(deviceops::Inspection)
Q_DECLARE_METATYPE(deviceops::UploadResult)
