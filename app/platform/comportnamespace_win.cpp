// The COM port namespace on Windows: the system's own port names. SERIALCOMM
// lists every port a serial driver published; SetupAPI's Ports class adds
// what the device manager knows about each (the friendly name above all).
#include "platform/comportnamespace.h"
#include "platform/winports.h"

#include <QMap>

#include <windows.h>
#include <setupapi.h>

namespace winports {

// Relative to HKEY_LOCAL_MACHINE: readSerialComm() opens it under that root, and portsDirectory()
// puts the root's name in front of it.
const wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM & LPT) setup class.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A negative length means the text ends at its NUL; otherwise exactly that many characters are
// taken.
QString fromWide(const wchar_t* text, int length = -1)
{
    return length < 0 ? QString::fromWCharArray(text) : QString::fromWCharArray(text, length);
}

// The registry's SERIALCOMM values: name = device object, data = port name.
bool readSerialComm(QMap<QString, WinComPort>& ports)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[512];
        DWORD nameLength = DWORD(sizeof valueName / sizeof valueName[0]);
        wchar_t data[512] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString name = fromWide(data).trimmed();
        quint32 number = 0;
        if (!ComPortNamespace::parsePortName(name, &number))
            continue;
        WinComPort& port = ports[name];
        port.info.portName = name;
        port.number = number;
        port.info.deviceObjectName = fromWide(valueName, int(nameLength));
    }
    ::RegCloseKey(key);
    return true;
}

QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, QStringList* multi = nullptr)
{
    DWORD type = 0;
    // The first call passes no buffer and only asks for the size in bytes; a size still 0 means
    // there is nothing to read.
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return QString();
    // The four extra zero bytes are two wide NULs, enough to end a string or a string list stored
    // without its own terminators.
    QByteArray buffer(int(size) + 4, '\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
        return QString();
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.constData());
    if (type == REG_MULTI_SZ && multi) {
        // The items lie back to back and an empty one ends the list. For "A", "BC" the pointer
        // moves by 2, then by 3, and stops on the closing NUL.
        while (*text) {
            const QString item = fromWide(text);
            *multi << item;
            text += item.size() + 1;
        }
        return multi->value(0);
    }
    return type == REG_SZ || type == REG_MULTI_SZ || type == REG_EXPAND_SZ ? fromWide(text) : QString();
}

// Reads the PortName value from the device's hardware key. Failures give an empty string, which
// parsePortName() refuses, so readSetupApi() skips the device.
QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    wchar_t data[256] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    QString name;
    if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        name = fromWide(data).trimmed();
    ::RegCloseKey(key);
    return name;
}

// Devices of the Ports class that are present and carry a COM port name.
bool readSetupApi(QMap<QString, WinComPort>& ports)
{
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set, index, &device))
            break;
        const QString name = portNameOf(set, device);
        quint32 number = 0;
        if (!ComPortNamespace::parsePortName(name, &number))
            continue; // LPT ports and devices without a COM name
        WinComPort& port = ports[name];
        port.info.portName = name;
        port.number = number;
        port.info.friendlyName = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        port.info.deviceDescription = deviceProperty(set, device, SPDRP_DEVICEDESC);
        port.info.hardwareIds.clear();
        deviceProperty(set, device, SPDRP_HARDWAREID, &port.info.hardwareIds);
        port.info.manufacturer = deviceProperty(set, device, SPDRP_MFG);
        port.info.serviceName = deviceProperty(set, device, SPDRP_SERVICE);
        port.info.enumeratorName = deviceProperty(set, device, SPDRP_ENUMERATOR_NAME);
        port.info.location = deviceProperty(set, device, SPDRP_LOCATION_INFORMATION);
        port.info.setupClass = deviceProperty(set, device, SPDRP_CLASS);
        const QString object = deviceProperty(set, device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
        if (port.info.deviceObjectName.isEmpty())
            port.info.deviceObjectName = object;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return true;
}

} // namespace

bool list(QList<WinComPort>& ports)
{
    ports.clear();
    QMap<QString, WinComPort> byName;
    // The registry goes first so that its device object is in place when readSetupApi() looks for
    // one. Both results are stored before they are combined, as a direct || would skip SetupAPI
    // whenever the registry could be read.
    const bool registry = readSerialComm(byName);
    // SetupAPI only describes: a port it lists that no driver published in
    // SERIALCOMM is still a port (a driver that skips the registry), so both count.
    const bool setup = readSetupApi(byName);
    // Ordered by name as text, so COM10 comes before COM2.
    ports = byName.values();
    // Fails only when neither source could be read; true with an empty list means that no port is
    // present.
    return registry || setup;
}

// Gives "\\.\COM10" for "COM10". Without the prefix, Windows opens only COM1 to COM9 by their bare
// names.
QString devicePath(const QString& name)
{
    return QStringLiteral("\\\\.\\") + name;
}

} // namespace winports

namespace ComPortNamespace {

// Here the "directory" is a registry key path, not a folder that file functions could open.
QString portsDirectory()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\") + QString::fromWCharArray(winports::kSerialCommKey);
}

bool hasAutomaticEntries()
{
    return false;
}

bool list(QList<ComPortName>& ports)
{
    ports.clear();
    QList<WinComPort> found;
    if (!winports::list(found))
        return false;
    for (const WinComPort& port : qAsConst(found)) {
        ComPortName entry;
        entry.name = port.info.portName;
        entry.number = port.number;
        entry.entryPath = winports::devicePath(port.info.portName);
        entry.devicePath = entry.entryPath;
        ports << entry;
    }
    return true;
}

bool findOwnEntry(int, ComPortName&)
{
    // SERIALCOMM is one registry key: listing it is the lookup.
    return false;
}

QString portPath(int number)
{
    if (number < 1)
        return QString();
    // Windows opens any COM name through the device namespace, listed or not.
    return winports::devicePath(portName(quint32(number)));
}

// The names come from the registry and SetupAPI, so there is no folder whose changes would
// announce a new port.
QStringList watchedDirectories()
{
    return QStringList();
}

QStringList watchedDirectories(const QList<ComPortName>&)
{
    return QStringList();
}

} // namespace ComPortNamespace
