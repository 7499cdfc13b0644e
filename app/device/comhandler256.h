#pragma once

#include "device/deviceanswer.h"
#include "device/deviceprotocol.h"
#include "platform/serialline.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class DeviceEmulation;

// One device port's transactions (open, exchange, drain of late answers,
// close) and the presence check behind comConnected. The bytes of requests and
// answers are devicerequest's and deviceanswer's; the trace and the emulated
// device are collaborators it hands its exchanges to.
class COMHandler256 : public QObject
{
    Q_OBJECT

public:
    // Talks to COM<port>. Under emulation it reports the port present and
    // answers the channel query itself (a device of 14 channels, which Process
    // refuses); reads and writes of data still go to the port. Whoever creates
    // a handler decides both (the window from its stored preference); a
    // handler may live on any thread.
    explicit COMHandler256(int port = 0, bool emulated = false, QObject* parent = nullptr);
    ~COMHandler256() override;

    // The port the next transaction opens.
    int port() const { return m_portNumber; }
    void setPort(int port);

    void checkConnection();

    // Holds this handler's later transactions to one device: from the next
    // open on, a port whose name now leads to another device than the one
    // held (`expected`, or else what that next open reaches) is refused before
    // any byte goes out, deviceChanged() saying so. A system that cannot
    // identify its devices (see SerialLine::identity) holds to nothing.
    void holdDevice(const LineIdentity& expected = LineIdentity());
    // The device held to; unknown until an open reached it.
    const LineIdentity& heldDevice() const { return m_heldDevice; }
    // Whether the last transaction was refused because the port led to another device.
    bool deviceChanged() const { return m_deviceChanged; }
    // Why the last transaction failed (the text its caller was given).
    const QString& lastError() const { return m_lastError; }

    // Appends entries first..end-1 (all 32 synthetic ones under device emulation).
    bool readInfo(QVector<DeviceInfo>& infos, QString& error, int first, int end);
    bool readData(DataBlock& block, QString& error);
    // One PROD_SET_DATA: whether the device took the data, refused it (and
    // with which acknowledgement), or the tool or the line failed.
    WriteOutcome writeData(const DataWrite& write);
    // The same, for a caller that needs only the text; lastWrite() keeps the rest.
    bool writeData(const DataWrite& write, QString& error);
    // How this handler's last writeData ended.
    const WriteOutcome& lastWrite() const { return m_lastWrite; }

    // The trace of exchanges, for the whole process (see ExchangeTrace).
    using Trace = std::function<void(int port, const QString& line)>;
    static void setTrace(Trace trace);

    // Whether the last transaction put any byte of a request on the line: a
    // write that failed before it reached the device changed nothing there.
    bool requestSent() const { return m_requestSent; }

signals:
    void comConnected(bool bConnected);

public slots:
    void onSerialListChanged(const QStringList& devList);

private:
    bool beginTransaction(QString& error);
    bool endTransaction(bool ok, QString& error);

    bool openPort();
    // Whether the line just opened reached the device held to (see holdDevice).
    bool openedHeldDevice();
    bool configurePort();
    bool readBytes(quint8* buffer, int n);
    // Waits until n bytes are in the queue, without taking them, at most the read limit.
    enum class Wait
    {
        Ready,
        TimedOut,
        Failed // the device went away; systemErrorText() says how
    };
    Wait waitForBytes(int n);
    bool writeBytes(const QByteArray& bytes);
    QString systemErrorText() const;
    // Remembers that this transaction gave up waiting on the line.
    void markLate(bool ackOutstanding);

    // Reads an answer's two start bytes, passing over an acknowledgement still owed
    // to an earlier write that timed out; `received` gathers every byte read, for the trace.
    bool readStart(quint8* start, QByteArray& received);
    // Reads an answer's start and, for a data frame, the rest; size says how many arrived.
    bool readAnswer(quint8* answer, int& size, QByteArray& received);
    // Discards a late answer of an earlier transaction that timed out at `sinceMs`;
    // returns how many bytes it took off the line.
    int settleLine(qint64 sinceMs);
    // Sends a request and reads its answer; asks once more after an answer of another request.
    bool askOnce(const QByteArray& request, quint8* answer, int& size, QByteArray& received, int expectedPayload);
    // One request, asked once, its answer decoded by `decode` (which says why
    // in m_lastError) and the exchange traced as `command`.
    bool exchangeOnce(const char* command, const QByteArray& request, int expectedPayload,
                      const std::function<bool(const quint8* answer, int size)>& decode);
    bool exchangeGetInfo(quint8 index, DeviceInfo& info);
    bool exchangeGetData(DataBlock& block);
    bool exchangeProdSetData(const QByteArray& request);
    // The write itself; `received` keeps the bytes for the trace.
    bool sendProdSetData(const QByteArray& request, QByteArray& received);
    // Hands one exchange to the trace.
    void traceExchange(const char* command, const QByteArray& sent, const QByteArray& received, bool ok,
                       qint64 elapsedNs) const;

    int m_portNumber = 0;
    std::unique_ptr<DeviceEmulation> m_emulation; // set under device emulation
    QString m_lastError;
    QString m_portPath;
    QString m_knownPath; // the port's entry, once it opened
    std::unique_ptr<SerialLine> m_port;
    bool m_busy = false;
    bool m_outOfTurn = false; // the last exchange's answer belonged to another request, twice
    // An earlier write on this port gave up on its acknowledgement, and it has
    // not arrived yet: the first acknowledgement on the line is that one.
    bool m_lateAck = false;
    bool m_ackDue = false; // a write's own acknowledgement is being waited for
    WriteOutcome m_lastWrite;
    bool m_requestSent = false;
    bool m_holdDevice = false;
    LineIdentity m_heldDevice;
    bool m_deviceChanged = false;
};
