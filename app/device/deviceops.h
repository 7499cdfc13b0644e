#pragma once

#include "backup.h"
#include "policy.h"
#include "policyimage.h"
#include "usbperipheral.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

class COMHandler256;

// What xrlctl does on one port. Every operation makes its own handler for its
// port, so any number of them may run at once on threads of their own
// (runOnPorts). Error texts are the window's.
namespace deviceops {

// ----- Texts and steps shared with the window's Process

// GET_INFO entry 0: the device's channel count. On failure `error` is the
// window's "Failed to obtain hardware configuration. Error: ..." line.
bool readChannelCount(COMHandler256& handler, int& channelCount, QString& error);
// GET_INFO entry 17, read as the device expects after entry 0; its content is not used.
void readSecondInfo(COMHandler256& handler);
QString channelMismatchText(int configured, int device);
QString notPresentText();
// The window's "File <path> failed to open: <reason>".
QString fileFailedText(const QString& path, const QString& reason);

// ----- info

struct InfoResult
{
    int port = 0;
    bool ok = false;
    QString error;
    int channelCount = -1;
    UsbPeripheral attached; // the USB device plugged into the switch, with its interfaces
};

InfoResult readInfo(int port);

// ----- read

struct ReadResult
{
    int port = 0;
    bool ok = false;
    QString error;
    int channelCount = -1;
    PolicyImage image{};
    policy::Policy policy; // the image read for the device's channel count
};

ReadResult readPolicy(int port);

// ----- write and restore

enum class WriteMode
{
    Write,     // always write
    IfChanged, // read first; write only when the device holds another image
    Check      // read only; say whether a write would change the device
};

struct WriteRequest
{
    QString action = QStringLiteral("write"); // the audit's "write" or "restore"
    PolicyImage image{};
    int channelCount = -1; // the policy's; -1 (a raw image) skips the channel check
    QString refusal;       // not empty: refused before any port is touched
    WriteMode mode = WriteMode::Write;
    bool backup = true;
    QString backupFolder = backup::defaultFolder();
    QString auditPath; // empty: audit::auditFilePath()
    QString tool = QStringLiteral("xrlctl");
    // The policy's rules, each its seven field texts: with them, a write that
    // would no longer admit the USB device plugged into the switch is refused
    // unless `force` is set. Empty lists and no guard for a restore.
    bool guardLockOut = false;
    bool force = false;
    QList<QStringList> whiteRules;
    QList<QStringList> blackRules;
};

enum class WriteStatus
{
    Written,     // written and read back equal
    Unchanged,   // the device already held the image; nothing written
    WouldChange, // check mode: a write would change the device
    Refused,     // the policy does not fit the device; nothing written
    Failed       // the port or the device failed; see error
};

struct WriteResult
{
    int port = 0;
    WriteStatus status = WriteStatus::Failed;
    QString error;
    int channelCount = -1; // the device's, -1 when not known
    backup::Paths backup;
    QByteArray imageSha256;  // hex
    QByteArray beforeSha256; // hex; empty when the device was not read first
    int halvesWritten = 0;   // halves the device acknowledged (0-2)
    bool deviceRefused = false; // the device declined a half with its acknowledgement
    QString auditError;      // the audit entry could not be appended

    bool ok() const { return status != WriteStatus::Refused && status != WriteStatus::Failed; }
};

// Channel check, optional read of what the device holds (for --if-changed,
// --check and the backup), backup, the two halves, the read-back. Appends an
// audit entry for every write that was attempted or refused (never in check
// mode, never when nothing needed writing).
WriteResult writePolicy(int port, const WriteRequest& request);

QString statusName(WriteStatus status);
QByteArray sha256Hex(const PolicyImage& image);

// ----- diff

struct DiffResult
{
    int port = 0;
    bool ok = false;
    QString error;
    int channelCount = -1;
    QList<policy::RuleDifference> differences; // file (first) against device (second)
};

DiffResult diffPolicy(int port, const policy::Policy& file);

} // namespace deviceops
