#include "devicefaultmodel.h"

#include <csignal>

namespace devicefaults {

namespace {

QString faultName(Fault fault)
{
    switch (fault) {
    case Fault::Silent:
        return QStringLiteral("silent");
    case Fault::Unplug:
        return QStringLiteral("unplugged");
    case Fault::Ack:
        return QStringLiteral("ack-instead");
    case Fault::LatePast:
        return QStringLiteral("late-past-timeout");
    case Fault::LateWithin:
        return QStringLiteral("late-within-timeout");
    case Fault::Repoint:
        return QStringLiteral("entry-repointed");
    case Fault::SigInt:
        return QStringLiteral("SIGINT");
    case Fault::SigTerm:
        return QStringLiteral("SIGTERM");
    case Fault::SigHup:
        return QStringLiteral("SIGHUP");
    case Fault::ClosedOutput:
        return QStringLiteral("output-closed");
    case Fault::LockHeld:
        return QStringLiteral("trail-lock-held");
    }
    return QString();
}

QString exchangeName(int k)
{
    if (k == kChannelCountExchange)
        return QStringLiteral("get-info-0");
    if (k == kSecondInfoExchange)
        return QStringLiteral("get-info-17");
    if (k < kFirstAttachedExchange)
        return QStringLiteral("read-before-%1").arg(k - kFirstReadBeforeExchange + 1);
    if (k < kFirstHalfExchange)
        return QStringLiteral("attached-%1").arg(k - kFirstAttachedExchange + 1);
    if (k == kFirstHalfExchange)
        return QStringLiteral("half-1");
    if (k == kSecondHalfExchange)
        return QStringLiteral("half-2");
    return QStringLiteral("read-back-%1").arg(k - kFirstReadBackExchange + 1);
}

// The outcomes the tool has, as its faces show them.
Prediction outcome(int exitCode, const QString& line, const QString& status, const QString& changed,
                   const QString& trail, Holds device, const QString& held = QStringLiteral("null"))
{
    Prediction p;
    p.exitCode = exitCode;
    p.line = QStringLiteral("COM5: ") + line;
    p.status = status;
    p.changed = changed;
    p.trail = trail;
    p.device = device;
    p.held = held;
    return p;
}

Prediction saying(Prediction p, const QString& message)
{
    p.message = message;
    return p;
}

const QString kHalfFailed = QStringLiteral("Configuration file failed to load. Error : ");

Prediction written(Face face)
{
    return outcome(0,
                   face == Face::Restore ? QStringLiteral("restored and verified")
                                         : QStringLiteral("written and verified"),
                   QStringLiteral("written"), QStringLiteral("true"), QStringLiteral("verified"), Holds::New);
}

// The inspection failed: nothing written, the failure recorded.
Prediction failedBefore(Phase phase)
{
    const QString message =
        phase == Phase::ChannelCount ? QStringLiteral("Failed to obtain hardware configuration. Error: ")
        : phase == Phase::Attached   ? QStringLiteral("The device attached to the switch could not be read: ")
                                     : QStringLiteral("The policy the device holds could not be read: ");
    return saying(outcome(1, QStringLiteral("failed"), QStringLiteral("failed"), QStringLiteral("false"),
                          QStringLiteral("failed"), Holds::Old),
                  message);
}

Prediction refusedBefore()
{
    return outcome(1, QStringLiteral("refused"), QStringLiteral("refused"), QStringLiteral("false"),
                   QStringLiteral("refused"), Holds::Old);
}

// Both halves acknowledged, the read-back failed: the device most likely holds
// the new policy, nothing confirms it.
Prediction readBackFailed()
{
    return saying(outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                          QStringLiteral("null"), QStringLiteral("unknown"), Holds::New,
                          QStringLiteral("unknown")),
                  QStringLiteral("The policy just written could not be read back: "));
}

Prediction halfFault(Phase phase, bool stores, bool readable);

// What a failing device does at each phase. `stores` says whether the device
// took a PROD_SET_DATA it did not answer; `readable` whether it can be read
// again afterwards (not once unplugged).
Prediction deviceFault(Face face, Phase phase, bool stores, bool readable)
{
    switch (phase) {
    case Phase::SecondInfo:
        // The answer of entry 17 is not used; a device that is gone fails the next step.
        return readable ? written(face) : failedBefore(Phase::ReadBefore);
    case Phase::ChannelCount:
    case Phase::ReadBefore:
    case Phase::Attached:
        return failedBefore(phase);
    case Phase::FirstHalf:
        return saying(halfFault(phase, stores, readable),
                      QStringLiteral("Half 1 of 2 was sent and not acknowledged"));
    case Phase::SecondHalf:
        return saying(halfFault(phase, stores, readable),
                      QStringLiteral("Both halves were sent; half 2 was not acknowledged"));
    case Phase::ReadBack:
        return readBackFailed();
    case Phase::AfterBackup:
    case Phase::BeforeOutcome:
        break;
    }
    return written(face);
}

// A half sent and not answered: the device is read back when it can be.
Prediction halfFault(Phase phase, bool stores, bool readable)
{
    switch (phase) {
    case Phase::FirstHalf:
        if (!readable)
            return outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                           QStringLiteral("null"), QStringLiteral("unknown"),
                           stores ? Holds::Half : Holds::Old, QStringLiteral("unknown"));
        // Read back after the failure: it holds the new first half, or still the old image.
        return stores ? outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                                QStringLiteral("true"), QStringLiteral("unknown"), Holds::Half,
                                QStringLiteral("other"))
                      : outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                                QStringLiteral("false"), QStringLiteral("unknown"), Holds::Old,
                                QStringLiteral("before"));
    case Phase::SecondHalf:
        if (!readable)
            return outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                           QStringLiteral("null"), QStringLiteral("unknown"),
                           stores ? Holds::New : Holds::Half, QStringLiteral("unknown"));
        return stores ? outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                                QStringLiteral("true"), QStringLiteral("unknown"), Holds::New,
                                QStringLiteral("new"))
                      : outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                                QStringLiteral("true"), QStringLiteral("unknown"), Holds::Half,
                                QStringLiteral("other"));
    default:
        break;
    }
    return Prediction();
}

// An acknowledgement instead of the answer.
Prediction ackFault(Face face, Phase phase)
{
    switch (phase) {
    case Phase::ChannelCount:
        // A policy's write keeps the window's check: the acknowledgement reads as
        // 0 channels, a mismatch. A raw image needs the real count for its backup.
        return face == Face::Write
                   ? saying(refusedBefore(),
                            QStringLiteral("Wrong channels configuration: Configured number of "
                                           "channels = 4. Number of channels on device = 0."))
                   : saying(failedBefore(phase),
                            QStringLiteral("Failed to obtain hardware configuration. Error: "
                                           "Error in request. Ack value: %1")
                                .arg(kFaultAck));
    case Phase::FirstHalf:
        // The device declined the half and kept its memory: a refusal in the trail.
        return saying(outcome(1, QStringLiteral("failed"), QStringLiteral("failed"), QStringLiteral("false"),
                              QStringLiteral("refused"), Holds::Old),
                      kHalfFailed);
    case Phase::SecondHalf:
        return saying(outcome(1, QStringLiteral("failed after the device took the first half"),
                              QStringLiteral("failed"), QStringLiteral("null"), QStringLiteral("refused"),
                              Holds::Half),
                      kHalfFailed);
    default:
        break;
    }
    return deviceFault(face, phase, false, true);
}

// The port's name leads to another device from the exchange after this one on:
// a write never goes on with a device other than the one it checked.
Prediction repointFault(Face face, int exchange)
{
    const int changedAt = exchange + 1;
    const QString elsewhere = QStringLiteral("now leads to another device than the one checked");
    if (changedAt <= kFirstHalfExchange)
        return saying(refusedBefore(), elsewhere);
    if (changedAt == kSecondHalfExchange)
        return saying(outcome(4, QStringLiteral("state unknown"), QStringLiteral("unknown"),
                              QStringLiteral("null"), QStringLiteral("unknown"), Holds::Half,
                              QStringLiteral("unknown")),
                      elsewhere);
    if (changedAt <= kLastExchange)
        return saying(readBackFailed(), elsewhere);
    return written(face);
}

// A signal: the write stops at its next step; the half in flight is finished.
Prediction signalFault(Face face, Phase phase, int signal)
{
    const int exitCode = 128 + signal;
    Prediction p;
    switch (phase) {
    case Phase::FirstHalf:
    case Phase::SecondHalf:
        p = saying(
            outcome(exitCode, QStringLiteral("interrupted"), QStringLiteral("interrupted"),
                    QStringLiteral("null"), QStringLiteral("interrupted"),
                    phase == Phase::FirstHalf ? Holds::Half : Holds::New),
            phase == Phase::FirstHalf
                ? QStringLiteral("Interrupted: the device took the first half of the new policy only")
                : QStringLiteral("Interrupted: the device took both halves; they were not read back."));
        break;
    case Phase::ReadBack:
        // Not a step to stop at: the write ends and is recorded; the signal still ends xrlctl.
        p = written(face);
        p.exitCode = exitCode;
        break;
    case Phase::BeforeOutcome:
        // Written, but the outcome did not reach the trail: its last word is "started".
        p = written(face);
        p.trail = QStringLiteral("started");
        p.exitCode = 5;
        break;
    default:
        // The inspection, or the wait for the trail's lock: nothing written or started.
        p = saying(outcome(exitCode, QStringLiteral("interrupted"), QStringLiteral("interrupted"),
                           QStringLiteral("false"), QStringLiteral("none"), Holds::Old),
                   QStringLiteral("Interrupted: nothing was written."));
        break;
    }
    return p;
}

} // namespace

QString Point::name() const
{
    const QString where =
        moment == Moment::AfterBackup ? QStringLiteral("after-backup")
        : moment == Moment::BeforeOutcome
            ? QStringLiteral("before-outcome")
            : QStringLiteral("%1-%2").arg(exchange, 2, 10, QLatin1Char('0')).arg(exchangeName(exchange));
    const QString faceName = face == Face::Restore   ? QStringLiteral("restore")
                             : face == Face::Ansible ? QStringLiteral("ansible")
                                                     : QStringLiteral("write");
    return QStringLiteral("%1 %2 at %3").arg(faceName, faultName(fault), where);
}

Phase Point::phase() const
{
    if (moment == Moment::AfterBackup)
        return Phase::AfterBackup;
    if (moment == Moment::BeforeOutcome)
        return Phase::BeforeOutcome;
    if (exchange == kChannelCountExchange)
        return Phase::ChannelCount;
    if (exchange == kSecondInfoExchange)
        return Phase::SecondInfo;
    if (exchange < kFirstAttachedExchange)
        return Phase::ReadBefore;
    if (exchange < kFirstHalfExchange)
        return Phase::Attached;
    if (exchange == kFirstHalfExchange)
        return Phase::FirstHalf;
    if (exchange == kSecondHalfExchange)
        return Phase::SecondHalf;
    return Phase::ReadBack;
}

QString holdsName(Holds holds)
{
    switch (holds) {
    case Holds::Old:
        return QStringLiteral("old");
    case Holds::New:
        return QStringLiteral("new");
    case Holds::Half:
        return QStringLiteral("half");
    }
    return QString();
}

QString Prediction::describe() const
{
    return QStringLiteral("exit %1 | %2 | status %3 changed %4 held %5 | trail %6 | device %7")
        .arg(exitCode)
        .arg(outputSeen ? line : QStringLiteral("(output closed)"), outputSeen ? status : QStringLiteral("-"),
             outputSeen ? changed : QStringLiteral("-"), outputSeen ? held : QStringLiteral("-"), trail,
             holdsName(device));
}

int signalOf(Fault fault)
{
    switch (fault) {
    case Fault::SigInt:
        return SIGINT;
    case Fault::SigTerm:
        return SIGTERM;
    case Fault::SigHup:
        return SIGHUP;
    default:
        return 0;
    }
}

bool isSignal(Fault fault)
{
    return signalOf(fault) != 0;
}

bool needsPause(const Point& point)
{
    return point.moment != Moment::Exchange || isSignal(point.fault) || point.fault == Fault::Repoint ||
           point.fault == Fault::ClosedOutput;
}

Prediction predictOutcome(const Point& point);

Prediction predict(const Point& point)
{
    Prediction p = predictOutcome(point);
    // The backup is kept once the inspection is through, before the trail's
    // "started" entry and half 1: a point at half 1 or later finds it, so does an
    // entry re-pointed while the inspection's last exchange was in flight, and
    // every write that went through.
    const Phase phase = point.phase();
    // The outcome's entry waited for a lock held until xrlctl ended.
    p.auditLost = phase == Phase::AfterBackup || phase == Phase::BeforeOutcome;
    if (p.auditLost) {
        p.line += QStringLiteral("; its outcome is not in the audit trail");
        if (p.message.isEmpty())
            p.message = QStringLiteral("the audit entry could not be written: ");
    }
    p.backup = phase == Phase::FirstHalf || phase == Phase::SecondHalf || phase == Phase::ReadBack ||
               phase == Phase::AfterBackup || phase == Phase::BeforeOutcome ||
               (point.fault == Fault::Repoint && point.exchange == kFirstHalfExchange - 1) ||
               p.status == QLatin1String("written");
    return p;
}

Prediction predictOutcome(const Point& point)
{
    const Phase phase = point.phase();
    switch (point.fault) {
    case Fault::Silent:
    case Fault::LatePast:
        // A PROD_SET_DATA the device never answered in time is in its memory all the same.
        return deviceFault(point.face, phase, true, true);
    case Fault::Unplug:
        return deviceFault(point.face, phase, false, false);
    case Fault::Ack:
        return ackFault(point.face, phase);
    case Fault::LateWithin:
        return written(point.face);
    case Fault::Repoint:
        return repointFault(point.face, point.exchange);
    case Fault::SigInt:
    case Fault::SigTerm:
    case Fault::SigHup:
        // SIGHUP is SIGTERM's: a hung-up terminal stops a write as a kill does.
        return signalFault(point.face, phase, signalOf(point.fault));
    case Fault::ClosedOutput: {
        // A closed output never stops a write: it completes and is recorded.
        Prediction p = written(point.face);
        p.outputSeen = false;
        return p;
    }
    case Fault::LockHeld: {
        // The outcome did not reach the trail: exit 5, the trail's last word "started".
        Prediction p = written(point.face);
        p.exitCode = 5;
        p.trail = QStringLiteral("started");
        return p;
    }
    }
    return Prediction();
}

QList<Point> writePoints(const QList<Fault>& faults)
{
    QList<Point> points;
    for (Fault fault : faults) {
        for (int k = 1; k <= kLastExchange; ++k) {
            Point p;
            p.face = Face::Write;
            p.fault = fault;
            p.exchange = k;
            points << p;
        }
    }
    return points;
}

QList<Point> restorePoints(const QList<Fault>& faults)
{
    // One exchange of each phase, the last of the read-before and the read-back among them.
    static const int kExchanges[] = {kChannelCountExchange,
                                     kSecondInfoExchange,
                                     kFirstReadBeforeExchange + 15,
                                     kFirstAttachedExchange + 2,
                                     kFirstHalfExchange,
                                     kSecondHalfExchange,
                                     kLastExchange};
    QList<Point> points;
    for (Fault fault : faults) {
        for (int k : kExchanges) {
            Point p;
            p.face = Face::Restore;
            p.fault = fault;
            p.exchange = k;
            points << p;
        }
    }
    return points;
}

QList<Point> momentPoints(Face face)
{
    QList<Point> points;
    for (Fault fault : {Fault::SigInt, Fault::SigTerm, Fault::SigHup}) {
        for (Moment moment : {Moment::AfterBackup, Moment::BeforeOutcome}) {
            Point p;
            p.face = face;
            p.fault = fault;
            p.moment = moment;
            points << p;
        }
    }
    Point held;
    held.face = face;
    held.fault = Fault::LockHeld;
    held.moment = Moment::BeforeOutcome;
    points << held;
    return points;
}

QList<Point> facePoints(Face face)
{
    QList<Point> list;
    for (Fault fault :
         {Fault::Silent, Fault::Unplug, Fault::Ack, Fault::LatePast, Fault::LateWithin, Fault::Repoint}) {
        for (int k : {fault == Fault::Repoint ? kFirstHalfExchange : kSecondHalfExchange, kLastExchange}) {
            Point p;
            p.face = face;
            p.fault = fault;
            p.exchange = k;
            list << p;
        }
    }
    return list;
}

} // namespace devicefaults
