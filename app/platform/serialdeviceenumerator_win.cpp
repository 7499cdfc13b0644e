// The port watcher on Windows: RegNotifyChangeKeyValue on SERIALCOMM, signalled
// through an event that QWinEventNotifier hands to the event loop; a window's
// WM_DEVICECHANGE (a device arrived or left) triggers the same rescan.
#include "platform/serialdeviceenumerator.h"

#include "platform/comportnamespace.h"
#include "platform/winnativeevent.h"
#include "platform/winports.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>
#include <dbt.h>

namespace {

// What the two sources told, with the IDs taken out of the first hardware ID that has them.
SerialPortInfo describePort(const WinComPort& port)
{
    SerialPortInfo record = port.info;
    // Unicode word characters and marks, as QRegExp's \w matched them: a non-ASCII letter counts.
    static const QRegularExpression idPattern(
        QStringLiteral("VID_([\\w\\p{M}]{4})&PID_([\\w\\p{M}]{4})(?:&REV_([\\w\\p{M}]{4}))?"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& id : qAsConst(record.hardwareIds)) {
        const QRegularExpressionMatch match = idPattern.match(id);
        if (match.hasMatch()) {
            record.vendorId = match.captured(1).toUpper();
            record.productId = match.captured(2).toUpper();
            record.revision = match.captured(3).toUpper();
            break;
        }
    }
    return record;
}

} // namespace

QList<SerialPortInfo> describeSerialPorts()
{
    QList<SerialPortInfo> described;
    QList<WinComPort> ports;
    winports::list(ports);
    for (const WinComPort& port : qAsConst(ports))
        described << describePort(port);
    return described;
}

class SerialDeviceEnumeratorPrivate : public QAbstractNativeEventFilter
{
public:
    explicit SerialDeviceEnumeratorPrivate(SerialDeviceEnumerator* q) : q(q) {}
    ~SerialDeviceEnumeratorPrivate() override { disarm(); }

    // Opens the key (or, while it does not exist, its parent) and asks for
    // the next change; a notification is used once and asked for again.
    void arm();
    void disarm();

    bool nativeEventFilter(const QByteArray& eventType, void* message, NativeEventResult* result) override;

    SerialDeviceEnumerator* q;
    HKEY key = nullptr;
    bool watchingParent = false;
    HANDLE event = nullptr;
    QWinEventNotifier* notifier = nullptr;
    QTimer* deviceChange = nullptr;
};

void SerialDeviceEnumeratorPrivate::arm()
{
    if (!event) {
        event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        notifier = new QWinEventNotifier(event, q);
        // A private slot: connected by name.
        QObject::connect(notifier, SIGNAL(activated(HANDLE)), q, SLOT(_q_processWatcher()));
    }
    // SERIALCOMM lives under HARDWARE, which is rebuilt at every boot; a
    // computer without any port may not have it: then watch its parent.
    if (key && watchingParent) {
        HKEY own = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, winports::kSerialCommKey, 0, KEY_NOTIFY, &own) == ERROR_SUCCESS) {
            ::RegCloseKey(key);
            key = own;
            watchingParent = false;
        }
    }
    if (!key) {
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, winports::kSerialCommKey, 0, KEY_NOTIFY, &key) == ERROR_SUCCESS) {
            watchingParent = false;
        } else if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key) ==
                   ERROR_SUCCESS) {
            watchingParent = true;
        } else {
            key = nullptr;
            return;
        }
    }
    ::ResetEvent(event);
    const LONG result = ::RegNotifyChangeKeyValue(
        key, watchingParent ? TRUE : FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
    if (result != ERROR_SUCCESS) {
        // The key went away (deleted with its last value): start over at the next rescan.
        ::RegCloseKey(key);
        key = nullptr;
    }
    notifier->setEnabled(true);
}

void SerialDeviceEnumeratorPrivate::disarm()
{
    if (notifier)
        notifier->setEnabled(false);
    if (key) {
        ::RegCloseKey(key);
        key = nullptr;
    }
}

bool SerialDeviceEnumeratorPrivate::nativeEventFilter(const QByteArray& eventType, void* message, NativeEventResult*)
{
    if (eventType != "windows_generic_MSG" || !q->m_enabled)
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DEVICECHANGE &&
        (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE ||
         msg->wParam == DBT_DEVNODES_CHANGED)) {
        // Drivers publish the port name a moment after the arrival: rescan
        // once the message has been handled, and the registry notification
        // catches what comes later.
        deviceChange->start();
    }
    return false;
}

SerialDeviceEnumerator::SerialDeviceEnumerator() : d(new SerialDeviceEnumeratorPrivate(this))
{
    d->deviceChange = new QTimer(this);
    d->deviceChange->setSingleShot(true);
    d->deviceChange->setInterval(0);
    connect(d->deviceChange, SIGNAL(timeout()), this, SLOT(_q_processWatcher()));
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(d.get());
    setWatchEnabled(true);
}

SerialDeviceEnumerator::~SerialDeviceEnumerator()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(d.get());
    d->disarm();
    delete d->notifier;
    d->notifier = nullptr;
    if (d->event)
        ::CloseHandle(d->event);
    d->event = nullptr;
}

void SerialDeviceEnumerator::setWatchEnabled(bool enable)
{
    m_enabled = enable;
    if (enable)
        _q_processWatcher();
    else
        d->disarm();
}

SerialPortTable SerialDeviceEnumerator::scanAndRearm()
{
    // Re-arm first: a change while scanning then triggers another scan.
    d->arm();
    return scanSerialPorts();
}

bool listComPorts(QList<ComPortEntry>& entries)
{
    entries.clear();
    QList<WinComPort> found;
    if (!winports::list(found))
        return false;
    for (const WinComPort& port : qAsConst(found)) {
        // The device manager's friendly name ("USB Serial Port (COM5)") is what
        // users know the port by; without one, its description.
        const QString description =
            port.info.friendlyName.isEmpty() ? port.info.deviceDescription : port.info.friendlyName;
        entries.append({port.number, description.toUtf8()});
    }
    return true;
}
