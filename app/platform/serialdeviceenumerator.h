#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class SerialDeviceEnumeratorPrivate;

// What is known about the device behind one port name. Fields nothing can fill stay empty.
struct SerialPortInfo
{
    QString portName;
    QString deviceObjectName;
    QString setupClass;
    QString location;
    QString driverImagePath;
    QString friendlyName;
    QString deviceDescription;
    QStringList hardwareIds;
    QString vendorId;
    QString productId;
    QString manufacturer;
    QString serviceName;
    QString enumeratorName;
    QString revision;

    bool operator==(const SerialPortInfo& other) const
    {
        return portName == other.portName && deviceObjectName == other.deviceObjectName &&
               setupClass == other.setupClass && location == other.location &&
               driverImagePath == other.driverImagePath && friendlyName == other.friendlyName &&
               deviceDescription == other.deviceDescription && hardwareIds == other.hardwareIds &&
               vendorId == other.vendorId && productId == other.productId && manufacturer == other.manufacturer &&
               serviceName == other.serviceName && enumeratorName == other.enumeratorName &&
               revision == other.revision;
    }
    bool operator!=(const SerialPortInfo& other) const { return !(*this == other); }
};

using SerialPortTable = QMap<QString, SerialPortInfo>;

// Process-wide watcher of the serial port namespace: rescans on every change the
// system tells of (a ports directory on a POSIX system, SERIALCOMM and device
// messages on Windows) and announces the port names only when the table changed.
class SerialDeviceEnumerator : public QObject
{
    Q_OBJECT

public:
    static SerialDeviceEnumerator* instance();
    ~SerialDeviceEnumerator() override;

    QStringList portNames() const;
    void setWatchEnabled(bool enable);

signals:
    void hasChanged(const QStringList& list);

private slots:
    void _q_processWatcher();

private:
    friend class SerialDeviceEnumeratorPrivate;
    SerialDeviceEnumerator();
    // Scans and asks the system to tell of the next change, in the order its
    // notification needs.
    SerialPortTable scanAndRearm();

    std::unique_ptr<SerialDeviceEnumeratorPrivate> d;
    SerialPortTable m_table;
    bool m_enabled = false;
};

// Scans the port namespace once; used by tests and by the watcher.
SerialPortTable scanSerialPorts();
// The table of the ports described: parallel ports never count.
SerialPortTable serialPortTable(const QList<SerialPortInfo>& described);
// What the system knows about each port of the namespace, parallel ports among them.
QList<SerialPortInfo> describeSerialPorts();
// The vendor and product ID a Linux hardware ID names ("USB\\VID_0403&PID_6001"
// gives "0403" and "6001"); false, with both left as they were, when it names none.
bool hardwareIdVendorProduct(const QString& hardwareId, QString& vendorId, QString& productId);

// One COM port of the listing: its number and its description (empty when none).
struct ComPortEntry
{
    quint32 port = 0;
    QByteArray description;
};

// The COM ports of the namespace in its order, described as users know them;
// false when the namespace cannot be read.
bool listComPorts(QList<ComPortEntry>& entries);

// Lists the COM ports of the namespace in its order; false with both lists
// empty when the namespace cannot be read.
bool enumerateComPorts(QList<quint32>& ports, QList<QByteArray>& descriptions);
