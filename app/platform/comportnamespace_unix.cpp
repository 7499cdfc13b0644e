// The COM port namespace on a POSIX system: links named COM<n> in the ports
// directory and, unless that directory is given, automatic names for the
// serial devices the kernel lists.
#include "platform/comportnamespace.h"
#include "platform/sysfsports.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

const char kPortsDirVariable[] = "XRL_PORTS_DIR";

struct AutomaticFamily
{
    const char* prefix;
    quint32 firstNumber;
};

// ttyS0 is COM1; USB adapters and modems get numbers of their own hundred.
const AutomaticFamily kAutomaticFamilies[] = {{"ttyS", 1}, {"ttyUSB", 101}, {"ttyACM", 201}};

bool isCharacterDevice(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

namespace ComPortNamespace {

QString portsDirectory()
{
    const QByteArray dir = qgetenv(kPortsDirVariable);
    if (!dir.isEmpty())
        return QFile::decodeName(dir);
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/ports");
}

bool hasAutomaticEntries()
{
    return qgetenv(kPortsDirVariable).isEmpty();
}

bool list(QList<ComPortName>& ports)
{
    ports.clear();
    QMap<QString, ComPortName> byName;

    if (hasAutomaticEntries()) {
        const auto infos = listSysfsPorts();
        for (const SysfsPort& info : infos) {
            for (const AutomaticFamily& family : kAutomaticFamilies) {
                const QString prefix = QLatin1String(family.prefix);
                const QString base = info.portName;
                if (!base.startsWith(prefix))
                    continue;
                bool ok = false;
                const uint index = QStringView(base).mid(prefix.size()).toUInt(&ok);
                if (!ok || base.size() == prefix.size())
                    continue;
                const QString devicePath = QFileInfo(info.systemLocation).canonicalFilePath();
                if (devicePath.isEmpty() || !isCharacterDevice(devicePath))
                    continue;
                ComPortName port;
                port.number = family.firstNumber + index;
                port.name = portName(port.number);
                port.entryPath = info.systemLocation;
                port.devicePath = devicePath;
                byName.insert(port.name, port);
            }
        }
    }

    const QString dirPath = portsDirectory();
    QDir dir(dirPath);
    const QFileInfo dirInfo(dirPath);
    if (dirInfo.exists() ? !(dirInfo.isDir() && dirInfo.isReadable() && dirInfo.isExecutable())
                         : !hasAutomaticEntries()) {
        // A named ports directory that is missing or unreadable: the namespace cannot be read.
        return false;
    }
    if (dirInfo.exists()) {
        // Entries of the ports directory win over automatic ones of the same name.
        const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            ComPortName port;
            if (!parsePortName(name, &port.number))
                continue;
            port.name = name;
            port.entryPath = dir.filePath(name);
            port.devicePath = QFileInfo(port.entryPath).canonicalFilePath();
            if (port.devicePath.isEmpty() || !isCharacterDevice(port.devicePath))
                continue;
            byName.insert(port.name, port);
        }
    }
    ports = byName.values();
    return true;
}

// The entry "COM<n>" wins over anything else of that number.
bool findOwnEntry(int number, ComPortName& port)
{
    const QString dirPath = portsDirectory();
    const QFileInfo dirInfo(dirPath);
    if (!dirInfo.isDir() || !dirInfo.isReadable() || !dirInfo.isExecutable())
        return false;
    port.number = quint32(number);
    port.name = portName(quint32(number));
    port.entryPath = QDir(dirPath).filePath(port.name);
    port.devicePath = QFileInfo(port.entryPath).canonicalFilePath();
    return !port.devicePath.isEmpty() && isCharacterDevice(port.devicePath);
}

QString portPath(int number)
{
    if (number < 1)
        return QString();
    ComPortName port;
    if (findPresentPort(number, port))
        return port.entryPath;
    return QDir(portsDirectory()).filePath(portName(quint32(number)));
}

QStringList watchedDirectories()
{
    QList<ComPortName> ports;
    list(ports);
    return watchedDirectories(ports);
}

QStringList watchedDirectories(const QList<ComPortName>& present)
{
    QStringList dirs;
    // A ports directory created later shows up as a change in its nearest existing ancestor.
    QString portsDir = QDir::cleanPath(portsDirectory());
    while (!QFileInfo(portsDir).isDir() && portsDir != QDir::rootPath() && !portsDir.isEmpty())
        portsDir = QFileInfo(portsDir).absolutePath();
    if (QFileInfo(portsDir).isDir())
        dirs << portsDir;
    // A link whose device vanishes (an unplugged adapter, a pseudo-terminal
    // closed) changes nothing in the ports directory itself.
    for (const ComPortName& port : present) {
        const QString deviceDir = QFileInfo(port.devicePath).absolutePath();
        if (!dirs.contains(deviceDir))
            dirs << deviceDir;
    }
    // Nor does a device coming back behind a link that led nowhere (the
    // adapter plugged in again, a terminal given the number once more): the
    // folder the link names is watched too, while it exists.
    const QDir ports(portsDirectory());
    const QStringList names = ports.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        quint32 number = 0;
        if (!parsePortName(name, &number))
            continue;
        const QFileInfo entry(ports.filePath(name));
        if (!entry.isSymLink() || entry.exists())
            continue;
        const QString targetDir = QFileInfo(entry.symLinkTarget()).absolutePath();
        if (!dirs.contains(targetDir) && QFileInfo(targetDir).isDir())
            dirs << targetDir;
    }
    if (hasAutomaticEntries() && !dirs.contains(QStringLiteral("/dev")) &&
        QFileInfo(QStringLiteral("/dev")).isDir())
        dirs << QStringLiteral("/dev");
    return dirs;
}

} // namespace ComPortNamespace
