#pragma once

#include "policy/usbperipheral.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class UsbDeviceMonitor;

// Lists the USB devices of this computer, live, for the user to pick one
// as the model of a rule.
class UsbDevicePicker : public QDialog
{
    Q_OBJECT

public:
    // Tree columns.
    enum Column { ColName = 0, ColVidPid, ColRelease, ColSerial, ColClass, ColumnCount };

    explicit UsbDevicePicker(UsbDeviceMonitor* monitor, QWidget* parent = nullptr);

    // The selected device; present is false when no row is selected or the
    // device has been unplugged.
    UsbPeripheral chosenDevice() const;

private slots:
    void onDevicesChanged();
    void onSelectionChanged();
    void onItemDoubleClicked(QTreeWidgetItem* item);

private:
    QString selectedPath() const;
    // Why the list is empty, shown under it; hidden while devices are listed.
    void updateEmptyNote(int listed, int hiddenHubs);

    UsbDeviceMonitor* m_monitor;
    QTreeWidget* m_tree;
    QCheckBox* m_showHubs;
    QLabel* m_emptyNote;
    QDialogButtonBox* m_buttons;
};

// "manufacturer product" of the device, as a rule's description holds it
// (cut to the length a description may have).
QString ruleDescriptionFor(const UsbPeripheral& device);

// Why this computer shows no USB device at all, as a sentence for the user:
// the device manager (udev, SetupAPI) could not be opened, no USB bus in /sys
// (a container, a machine without USB), a bus the user may not read, or
// simply nothing attached. `sysRoot` is where sysfs is mounted (a POSIX
// system's only: see usbBusAccess).
QString noUsbDevicesReason(bool monitorValid, const QString& sysRoot = QStringLiteral("/sys"));

// Lets the user choose one USB device of this computer; false when cancelled.
bool chooseComputerUsbDevice(QWidget* parent, UsbPeripheral& chosen);
