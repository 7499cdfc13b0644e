#pragma once

#include "deviceprotocol.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

class QEventLoop;
class SerialLine;

// Owns every access to the device's serial port: one exclusive open, exchange
// and close per operation, and the presence check behind comConnected.
class COMHandler256 : public QObject
{
    Q_OBJECT

public:
    explicit COMHandler256(QObject* parent = nullptr);
    ~COMHandler256() override;

    void checkConnection();

    // Appends entries first..end-1 (all 32 synthetic ones under device emulation).
    bool readInfo(QVector<DeviceInfo>& infos, QString& error, int first, int end);
    bool readData(DataBlock& block, QString& error);
    bool writeData(const DataWrite& write, QString& error);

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
    bool writeBytes(const quint8* buffer, int n);
    QString systemErrorText() const;

    // Reads the 58 bytes after a data frame's start into `frame` and checks the payload length.
    bool readDataFrameRest(quint8* frame, int payloadSize, const char* structure);
    bool exchangeGetInfo(quint8 index, DeviceInfo& info);
    bool exchangeGetData(DataBlock& block);
    bool exchangeProdSetData(const DataWrite& write);

    QString m_lastError;
    std::unique_ptr<SerialLine> m_port;
    bool m_busy = false;
    std::unique_ptr<QEventLoop> m_retryLoop;
    QString m_retryPortPath;
};
