#pragma once

#include "policy/usbperipheral.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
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

    UsbDeviceMonitor* m_monitor;
    QTreeWidget* m_tree;
    QCheckBox* m_showHubs;
    QDialogButtonBox* m_buttons;
};

// "manufacturer product" of the device, as a rule's description holds it
// (cut to the length a description may have).
QString ruleDescriptionFor(const UsbPeripheral& device);

// Lets the user choose one USB device of this computer; false when cancelled.
bool chooseComputerUsbDevice(QWidget* parent, UsbPeripheral& chosen);
