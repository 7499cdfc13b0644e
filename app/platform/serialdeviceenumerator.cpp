/*
 * Joins the entries of the port namespace with what sysfs tells about each device, and keeps the
 * resulting table current while the program runs. A directory change leads to a full rescan; the
 * new table is compared with the stored one, and only a difference replaces it and emits
 * hasChanged. The watched directories are worked out again after each scan. The plain listing of
 * numbers and descriptions does its own lookup and leaves the stored table alone.
 */
#include "platform/serialdeviceenumerator.h"

#include "platform/comportnamespace.h"
#include "platform/sysfsports.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegExp>

namespace {

// Gives an empty string when nothing is there, so a field taken from the last part of the target
// stays empty.
QString linkTarget(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : QString();
}

// Fills a record from what the kernel (sysfs) knows about the device.
SerialPortInfo describePort(const ComPortName& port, const QList<SysfsPort>& infos)
{
    SerialPortInfo record;
    const QString node = QFileInfo(port.devicePath).fileName();
    const QString sysTty = QStringLiteral("/sys/class/tty/") + node;
    const QString sysDevice = linkTarget(sysTty + QStringLiteral("/device"));

    record.enumeratorName =
        QFileInfo(linkTarget(sysDevice + QStringLiteral("/subsystem"))).fileName().toUpper();
    const SysfsPort info = sysfsPortFor(infos, port.devicePath);
    record.deviceDescription = info.description;
    if (!record.deviceDescription.isEmpty())
        record.friendlyName = QStringLiteral("%1 (%2)").arg(record.deviceDescription, port.name);
    if (info.hasIds) {
        // Ids are padded to four hex digits: 0x10c4 and 0xea60 give USB\VID_10C4&PID_EA60. This
        // entry goes in before the serial number because the pattern below looks only at the first
        // one.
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
        static const QRegExp idPattern(QStringLiteral("VID_(\\w+)&PID_(\\w+)"));
        // Matching stores the captures in the QRegExp itself, so each call works on a copy of the
        // shared constant.
        QRegExp pattern = idPattern;
        const QString& first = record.hardwareIds.first();
        if (pattern.indexIn(first) >= 0) {
            record.vendorId = pattern.cap(1);
            record.productId = pattern.cap(2);
        } else {
            record.vendorId = first;
            record.productId = first;
        }
    }
    record.portName = port.name;
    return record;
}

} // namespace

SerialPortTable scanSerialPorts()
{
    SerialPortTable table;
    QList<ComPortName> ports;
    ComPortNamespace::list(ports);
    const QList<SysfsPort> infos = listSysfsPorts();
    for (const ComPortName& port : qAsConst(ports)) {
        // Parallel ports never count, whatever their entry is called.
        if (port.name.contains(QLatin1String("LPT")))
            continue;
        // A second entry of the same name replaces the first. Keys sort as text, so COM10 comes
        // before COM2.
        table.insert(port.name, describePort(port, infos));
    }
    return table;
}

class SerialDeviceEnumeratorPrivate
{
public:
    explicit SerialDeviceEnumeratorPrivate(SerialDeviceEnumerator* q) : q(q) {}

    void updateWatchedPaths();

    SerialDeviceEnumerator* q;
    SerialPortTable table;
    QFileSystemWatcher* watcher = nullptr;
    bool enabled = false;
};

// Touches only the difference, so directories that stay are watched without a break. Needs the
// watcher, which setWatchEnabled() creates before it starts a scan.
void SerialDeviceEnumeratorPrivate::updateWatchedPaths()
{
    const QStringList wanted = ComPortNamespace::watchedDirectories();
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

SerialDeviceEnumerator* SerialDeviceEnumerator::instance()
{
    static SerialDeviceEnumerator* const enumerator = new SerialDeviceEnumerator();
    return enumerator;
}

SerialDeviceEnumerator::SerialDeviceEnumerator() : d(new SerialDeviceEnumeratorPrivate(this))
{
    // The per-user ports folder is where users put their links; make sure it can be watched.
    if (ComPortNamespace::hasAutomaticEntries())
        QDir().mkpath(ComPortNamespace::portsDirectory());
    // The first scan runs inside instance(), before a caller can connect to hasChanged; the
    // starting list has to be read with portNames().
    setWatchEnabled(true);
}

SerialDeviceEnumerator::~SerialDeviceEnumerator() = default;

QStringList SerialDeviceEnumerator::portNames() const
{
    return d->table.keys();
}

// Disabling keeps the watcher and its directories; _q_processWatcher() then drops their signals.
// Enabling scans at once and so picks up what changed in between.
void SerialDeviceEnumerator::setWatchEnabled(bool enable)
{
    if (!d->watcher) {
        d->watcher = new QFileSystemWatcher(this);
        connect(d->watcher, &QFileSystemWatcher::directoryChanged, this,
                &SerialDeviceEnumerator::_q_processWatcher);
    }
    d->enabled = enable;
    if (enable)
        _q_processWatcher();
}

void SerialDeviceEnumerator::_q_processWatcher()
{
    if (!d->enabled)
        return;
    const SerialPortTable table = scanSerialPorts();
    // Re-arm first: the directories to watch follow the devices found.
    d->updateWatchedPaths();
    if (table != d->table) {
        // Stored before the signal, so a slot calling portNames() gets the new list. The names may
        // be unchanged when only another field of a record differs.
        d->table = table;
        emit hasChanged(d->table.keys());
    }
}

bool enumerateComPorts(QList<quint32>& ports, QList<QByteArray>& descriptions)
{
    ports.clear();
    descriptions.clear();
    QList<ComPortName> names;
    if (!ComPortNamespace::list(names))
        return false;
    const QList<SysfsPort> infos = listSysfsPorts();
    for (const ComPortName& name : qAsConst(names)) {
        // Both lists grow together, so one index means the same port in each; a port without a
        // description adds an empty entry.
        ports << name.number;
        descriptions << sysfsPortFor(infos, name.devicePath).description.toUtf8();
    }
    return true;
}
