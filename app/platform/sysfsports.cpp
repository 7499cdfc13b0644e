#include "platform/sysfsports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString readAttribute(const QString& dir, const char* name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// An 8250 entry exists for every possible UART; only those with a UART behind
// them count. The serial core publishes the UART's type beside the entry (0:
// none), so the device is never opened to ask: an open would raise and drop
// the modem lines, and fail for a port another program holds.
bool uartPresent(const QString& classEntry)
{
    const QString type = readAttribute(classEntry, "type");
    return type.isEmpty() || type != QLatin1String("0");
}

// The port of one entry of /sys/class/tty; false for an entry without a
// device behind it (a virtual terminal, a pseudo-terminal) or an 8250 entry
// without a UART.
bool readClassEntry(const QString& sysRoot, const QDir& classDir, const QString& name, SysfsPort& port)
{
    const QString device = QFileInfo(classDir.filePath(name) + QStringLiteral("/device")).canonicalFilePath();
    if (device.isEmpty())
        return false;
    port = SysfsPort();
    port.portName = name;
    port.systemLocation = QStringLiteral("/dev/") + name;
    const QString driver =
        QFileInfo(QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath()).fileName();
    if (driver == QLatin1String("serial8250") && !uartPresent(classDir.filePath(name)))
        return false;
    // Up from the interface to the USB device that carries idVendor.
    for (QString dir = device; dir.size() > sysRoot.size() + 1; dir = QFileInfo(dir).path()) {
        if (!QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            continue;
        bool vendorOk = false;
        bool productOk = false;
        port.vendorId = quint16(readAttribute(dir, "idVendor").toUInt(&vendorOk, 16));
        port.productId = quint16(readAttribute(dir, "idProduct").toUInt(&productOk, 16));
        port.hasIds = vendorOk && productOk;
        port.description = readAttribute(dir, "product");
        port.manufacturer = readAttribute(dir, "manufacturer");
        port.serialNumber = readAttribute(dir, "serial");
        break;
    }
    return true;
}

} // namespace

QList<SysfsPort> listSysfsPorts(const QString& sysRoot)
{
    QList<SysfsPort> ports;
    const QDir classDir(sysRoot + QStringLiteral("/class/tty"));
    const QStringList names =
        classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        SysfsPort port;
        if (readClassEntry(sysRoot, classDir, name, port))
            ports << port;
    }
    return ports;
}

SysfsPort sysfsPortOf(const QString& devicePath, const QString& sysRoot, const QString& devRoot)
{
    // The kernel names a port's node after its class entry, right in /dev:
    // any other node (a pseudo-terminal in /dev/pts, a file) is no listed port.
    const QString wanted = QFileInfo(devicePath).canonicalFilePath();
    const QString dev = QFileInfo(devRoot).canonicalFilePath();
    if (wanted.isEmpty() || dev.isEmpty() || QFileInfo(wanted).path() != dev)
        return SysfsPort();
    const QString name = QFileInfo(wanted).fileName();
    const QDir classDir(sysRoot + QStringLiteral("/class/tty"));
    SysfsPort port;
    if (!readClassEntry(sysRoot, classDir, name, port))
        return SysfsPort();
    port.systemLocation = devRoot + QLatin1Char('/') + name;
    return port;
}

SysfsPort sysfsPortFor(const QList<SysfsPort>& ports, const QString& devicePath)
{
    const QString wanted = QFileInfo(devicePath).canonicalFilePath();
    for (const SysfsPort& port : ports) {
        if (!wanted.isEmpty() && QFileInfo(port.systemLocation).canonicalFilePath() == wanted)
            return port;
    }
    return SysfsPort();
}
