// The port watcher on a POSIX system: QFileSystemWatcher on the namespace's
// directories (the ports directory, the folders of the devices behind it);
// what a port is comes from sysfs.
#include "platform/serialdeviceenumerator.h"

#include "platform/comportnamespace.h"
#include "platform/sysfsports.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>

namespace {

QString linkTarget(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : QString();
}

// Fills a record from what the kernel (sysfs) knows about the device. Only the
// device's own entries are read: a ports directory of pseudo-terminals needs
// nothing of sysfs, and no port is described by listing every tty there is.
SerialPortInfo describePort(const ComPortName& port)
{
    SerialPortInfo record;
    const QString node = QFileInfo(port.devicePath).fileName();
    const QString sysTty = QStringLiteral("/sys/class/tty/") + node;
    const QString sysDevice = linkTarget(sysTty + QStringLiteral("/device"));

    record.enumeratorName =
        QFileInfo(linkTarget(sysDevice + QStringLiteral("/subsystem"))).fileName().toUpper();
    const SysfsPort info = sysfsPortOf(port.devicePath);
    record.deviceDescription = info.description;
    if (!record.deviceDescription.isEmpty())
        record.friendlyName = QStringLiteral("%1 (%2)").arg(record.deviceDescription, port.name);
    if (info.hasIds) {
        record.hardwareIds << QStringLiteral("USB\\VID_%1&PID_%2")
                                  .arg(info.vendorId, 4, 16, QLatin1Char('0'))
                                  .arg(info.productId, 4, 16, QLatin1Char('0'))
                                  .toUpper();
        if (!info.serialNumber.isEmpty())
            record.hardwareIds << info.serialNumber;
    }
    record.location = sysDevice;
    record.manufacturer = info.manufacturer;
    if (QFileInfo::exists(sysTty))
        record.setupClass = QStringLiteral("tty");
    const QString driver = linkTarget(sysDevice + QStringLiteral("/driver"));
    record.serviceName = QFileInfo(driver).fileName();
    record.driverImagePath = driver;
    record.deviceObjectName = port.devicePath;
    if (!record.hardwareIds.isEmpty()) {
        const QString& first = record.hardwareIds.first();
        if (!hardwareIdVendorProduct(first, record.vendorId, record.productId)) {
            record.vendorId = first;
            record.productId = first;
        }
    }
    record.portName = port.name;
    return record;
}

} // namespace

bool hardwareIdVendorProduct(const QString& hardwareId, QString& vendorId, QString& productId)
{
    // A word character is a letter, digit or mark of any script, or "_", as a
    // hardware ID read from a device may hold one: \w with Unicode properties
    // (without them ASCII only), and the marks, which PCRE's \w leaves out.
    static const QRegularExpression idPattern(QStringLiteral("VID_([\\w\\p{M}]+)&PID_([\\w\\p{M}]+)"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = idPattern.match(hardwareId);
    if (!match.hasMatch())
        return false;
    vendorId = match.captured(1);
    productId = match.captured(2);
    return true;
}

namespace {

QList<SerialPortInfo> describePorts(const QList<ComPortName>& ports)
{
    QList<SerialPortInfo> described;
    for (const ComPortName& port : ports)
        described << describePort(port);
    return described;
}

} // namespace

QList<SerialPortInfo> describeSerialPorts()
{
    QList<ComPortName> ports;
    ComPortNamespace::list(ports);
    return describePorts(ports);
}

class SerialDeviceEnumeratorPrivate
{
public:
    void updateWatchedPaths(const QStringList& wanted);

    QFileSystemWatcher* watcher = nullptr;
};

void SerialDeviceEnumeratorPrivate::updateWatchedPaths(const QStringList& wanted)
{
    const QStringList current = watcher->directories();
    QStringList stale;
    for (const QString& dir : current) {
        if (!wanted.contains(dir))
            stale << dir;
    }
    if (!stale.isEmpty())
        watcher->removePaths(stale);
    QStringList added;
    for (const QString& dir : wanted) {
        if (!current.contains(dir))
            added << dir;
    }
    if (!added.isEmpty())
        watcher->addPaths(added);
}

SerialDeviceEnumerator::SerialDeviceEnumerator() : d(new SerialDeviceEnumeratorPrivate)
{
    // The per-user ports folder is where users put their links; make sure it can be watched.
    if (ComPortNamespace::hasAutomaticEntries())
        QDir().mkpath(ComPortNamespace::portsDirectory());
    setWatchEnabled(true);
}

SerialDeviceEnumerator::~SerialDeviceEnumerator() = default;

void SerialDeviceEnumerator::setWatchEnabled(bool enable)
{
    if (!d->watcher) {
        d->watcher = new QFileSystemWatcher(this);
        connect(d->watcher, &QFileSystemWatcher::directoryChanged, this,
                &SerialDeviceEnumerator::_q_processWatcher);
    }
    m_enabled = enable;
    if (enable)
        _q_processWatcher();
}

SerialPortTable SerialDeviceEnumerator::scanAndRearm()
{
    // One listing for both: the table and the directories to watch, which
    // follow the devices found.
    QList<ComPortName> ports;
    ComPortNamespace::list(ports);
    const SerialPortTable table = serialPortTable(describePorts(ports));
    d->updateWatchedPaths(ComPortNamespace::watchedDirectories(ports));
    return table;
}

bool listComPorts(QList<ComPortEntry>& entries)
{
    entries.clear();
    QList<ComPortName> names;
    if (!ComPortNamespace::list(names))
        return false;
    for (const ComPortName& name : qAsConst(names))
        entries.append({name.number, sysfsPortOf(name.devicePath).description.toUtf8()});
    return true;
}
