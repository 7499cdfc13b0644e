#pragma once

#include "device/deviceprotocol.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class QEventLoop;
class SerialLine;

// Owns every access to the device's serial port: one exclusive open, exchange
// and close per operation, and the presence check behind comConnected.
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

    // Appends entries first..end-1 (all 32 synthetic ones under device emulation).
    bool readInfo(QVector<DeviceInfo>& infos, QString& error, int first, int end);
    bool readData(DataBlock& block, QString& error);
    bool writeData(const DataWrite& write, QString& error);

    // Called after every exchange with a device (not under emulation), on the
    // thread that ran it, with the port's number and one line: the command, the
    // bytes sent and received in hex and the time the exchange took, or why it
    // failed. Off (empty) by default; setting or clearing it is thread-safe.
    using Trace = std::function<void(int port, const QString& line)>;
    static void setTrace(Trace trace);

    // Whether the last transaction put any byte of a request on the line: a
    // write that failed before it reached the device changed nothing there.
    bool requestSent() const { return m_requestSent; }

signals:
    void comConnected(bool bConnected);

public slots:
    void onSerialListChanged(const QStringList& devList);
    void retryOpen();

private:
    bool beginTransaction(QString& error);
    bool endTransaction(bool ok, QString& error);

    bool openPort();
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
    bool writeBytes(const quint8* buffer, int n);
    QString systemErrorText() const;

    // Reads an answer's two start bytes and, for a data frame, the rest; size says how many arrived.
    bool readAnswer(quint8* answer, int& size);
    // Discards a late answer of an earlier transaction that timed out at `since`.
    void settleLine(qint64 since);
    // Sends a request and reads its answer; asks once more after an answer of another request.
    bool askOnce(const quint8* request, int requestSize, quint8* answer, int& size, int expectedPayload);
    bool exchangeGetInfo(quint8 index, DeviceInfo& info);
    bool exchangeGetData(DataBlock& block);
    bool exchangeProdSetData(const DataWrite& write);
    // The write itself; `request` and `received` keep the bytes for the trace.
    bool sendProdSetData(const DataWrite& write, QByteArray& request, QByteArray& received);
    // Hands one exchange to the trace, when one is set.
    void traceExchange(const char* command, const QByteArray& sent, const QByteArray& received, bool ok,
                       qint64 elapsedNs) const;
    static bool tracing();

    int m_portNumber = 0;
    bool m_emulated = false;
    QString m_lastError;
    QString m_portPath;
    QString m_knownPath; // the port's entry, once it opened
    std::unique_ptr<SerialLine> m_port;
    bool m_busy = false;
    bool m_outOfTurn = false; // the last exchange's answer belonged to another request, twice
    bool m_requestSent = false;
    std::unique_ptr<QEventLoop> m_retryLoop;
    QString m_retryPortPath;
};
