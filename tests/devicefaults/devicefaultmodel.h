#pragma once

// What a write (or a restore) into a simulated device does when one fault lands
// at one point of it: a small model of the tool's documented behaviour (xrlctl(1),
// its write section and EXIT STATUS), and the table of points and faults it is
// asked about. The test runs every point through the real tool and compares.

#include <QList>
#include <QString>

namespace devicefaults {

// The exchanges of one write, in the order the simulator sees them (from a -v
// trace of `xrlctl write`): GET_INFO entry 0, GET_INFO entry 17, the 16 GET_DATA
// of the read-before (the backup), the 3 GET_DATA of the attached device (the
// lock-out guard), PROD_SET_DATA half 1 and half 2, the 16 GET_DATA of the read-back.
constexpr int kChannelCountExchange = 1;
constexpr int kSecondInfoExchange = 2;
constexpr int kFirstReadBeforeExchange = 3;
constexpr int kFirstAttachedExchange = 19;
constexpr int kFirstHalfExchange = 22;
constexpr int kSecondHalfExchange = 23;
constexpr int kFirstReadBackExchange = 24;
constexpr int kLastExchange = 39;

// The acknowledgement a faulty device sends instead of an answer: "bad length",
// which PROD_SET_DATA takes as a refusal (the device keeps its memory).
constexpr int kFaultAck = 0x04;
// Late answers: past the tool's read time-out (1 s), and well within it.
constexpr int kLatePastMs = 2000;
constexpr int kLateWithinMs = 300;

enum class Face
{
    Write,   // xrlctl write POLICY.xrl
    Restore, // xrlctl restore BACKUP.bin
    Ansible  // the module norvane.xrl.xrl_policy (xrlctl write --if-changed)
};

enum class Fault
{
    // The device, at an exchange
    Silent,     // never answers it
    Unplug,     // the link removed and the line closed when it arrives
    Ack,        // an acknowledgement instead of the answer
    LatePast,   // the answer comes after the tool's time-out
    LateWithin, // the answer comes late, within the time-out
    Repoint,    // while it is in flight, the port's entry is pointed at another device
                // The process, while an exchange is in flight or at a moment between them
    SigInt,
    SigTerm,
    SigHup,
    ClosedOutput, // xrlctl's stdout and stderr are pipes the reader closed (run with -v)
    LockHeld      // another program holds the trail's lock past the tool's 10 s bound
};

// Where a fault lands: an exchange (1..kLastExchange) or a moment between two.
enum class Moment
{
    Exchange,
    AfterBackup,  // the backup written; the trail's "started" entry waits for its lock
    BeforeOutcome // every exchange done; the outcome entry waits for the trail's lock
};

enum class Phase
{
    ChannelCount, // GET_INFO entry 0
    SecondInfo,   // GET_INFO entry 17 (its answer is not used)
    ReadBefore,   // what the device holds, for the backup
    Attached,     // the attached USB device, for the lock-out guard
    FirstHalf,
    SecondHalf,
    ReadBack,
    AfterBackup,
    BeforeOutcome
};

// What the device holds after the write.
enum class Holds
{
    Old,  // what it held before
    New,  // the image written
    Half, // the new first half and the old second half
};

struct Point
{
    Face face = Face::Write;
    Fault fault = Fault::Silent;
    Moment moment = Moment::Exchange;
    int exchange = 0; // for Moment::Exchange

    QString name() const;
    Phase phase() const;
};

struct Prediction
{
    int exitCode = 0;
    QString line;    // the port's outcome line without its backup path
    QString status;  // the JSON port's "status"
    QString changed; // "true", "false" or "null"
    QString held;    // "null" or the JSON's "held"
    QString trail;   // the outcome of the trail's last write, "none" when it has none
    // What the port's reason (xrlctl's stderr, the window's status line) says,
    // in words it must hold; empty for a write that went through.
    QString message;
    Holds device = Holds::Old;
    bool backup = false; // a backup of what the device held was kept
    // The outcome did not reach the trail: the port's line says so, the JSON's auditError why.
    bool auditLost = false;
    bool outputSeen = true; // false: the output pipes were closed, nothing to read

    QString describe() const;
};

QString holdsName(Holds holds);
int signalOf(Fault fault);
bool isSignal(Fault fault);
bool needsPause(const Point& point);

Prediction predict(const Point& point);

// The table: every exchange with every device fault and signal, the moments with
// their faults; restore: each fault once per phase.
QList<Point> writePoints(const QList<Fault>& faults);
QList<Point> restorePoints(const QList<Fault>& faults);
QList<Point> momentPoints(Face face);
// The window's and the Ansible module's: every device fault between the halves
// (the entry re-pointed while half 1 is in flight) and at the last exchange.
QList<Point> facePoints(Face face);

} // namespace devicefaults
