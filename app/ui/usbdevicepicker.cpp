/*
 * Shows this computer's USB devices in a modal dialog and hands back the chosen one as the model
 * of a rule. The monitor owns the device data; a row keeps only the device's system path, which
 * links the two. A change in the monitor or of the hub checkbox rebuilds the tree, restores the
 * selection by path, then refreshes the note and the OK button. After acceptance the path is
 * looked up in the monitor again, so the monitor must outlive the dialog, and a device unplugged
 * meanwhile is not returned.
 */
#include "ui/usbdevicepicker.h"

#include "platform/desktop/usbdevicemonitor.h"
#include "policy/fields.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Set on the item's name column only, so a row's path has to be read from ColName.
constexpr int kPathRole = Qt::UserRole;

QString deviceName(const UsbPeripheral& device)
{
    // The two-string arg() fills both places in one pass, so a "%2" inside the manufacturer's text
    // stays as it is. simplified() drops the space left over when one part is empty; with both
    // empty the name is empty.
    return QStringLiteral("%1 %2").arg(device.manufacturer, device.product).simplified();
}

} // namespace

QString ruleDescriptionFor(const UsbPeripheral& device)
{
    // Trimmed after the cut, since the cut may fall just behind a space.
    return deviceName(device).left(policy::kDescriptionMaxChars).trimmed();
}

UsbDevicePicker::UsbDevicePicker(UsbDeviceMonitor* monitor, QWidget* parent)
    : QDialog(parent)
    , m_monitor(monitor)
    , m_tree(new QTreeWidget(this))
    , m_showHubs(new QCheckBox(tr("Show hubs"), this))
    , m_emptyNote(new QLabel(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("USB Devices of This Computer"));
    m_tree->setObjectName(QStringLiteral("treeDevices"));
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setHeaderLabels({tr("Device"), tr("VID:PID"), tr("Release"), tr("Serial Number"), tr("Class")});
    m_showHubs->setObjectName(QStringLiteral("checkBoxShowHubs"));
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    m_emptyNote->setObjectName(QStringLiteral("labelNoDevices"));
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_emptyNote->hide();
    m_tree->setAccessibleName(tr("USB devices of this computer"));

    auto* label = new QLabel(tr("Choose the device the rule is for:"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_tree);
    layout->addWidget(m_emptyNote);
    layout->addWidget(m_showHubs);
    layout->addWidget(m_buttons);
    resize(720, 360);

    connect(m_monitor, &UsbDeviceMonitor::devicesChanged, this, &UsbDevicePicker::onDevicesChanged);
    connect(m_showHubs, &QCheckBox::toggled, this, &UsbDevicePicker::onDevicesChanged);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &UsbDevicePicker::onSelectionChanged);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &UsbDevicePicker::onItemDoubleClicked);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The first fill is made by hand, as no change signal has arrived yet.
    onDevicesChanged();
}

UsbPeripheral UsbDevicePicker::chosenDevice() const
{
    LocalUsbDevice device;
    if (!m_monitor->device(selectedPath(), device))
        return {};
    return device.peripheral;
}

QString UsbDevicePicker::selectedPath() const
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(ColName, kPathRole).toString();
}

void UsbDevicePicker::onDevicesChanged()
{
    // Rebuilt from the monitor's list each time; the selected device stays
    // selected while it is listed.
    const QString selected = selectedPath();
    // Clearing and reselecting would send itemSelectionChanged halfway through the rebuild, so the
    // tree's signals are held back and onSelectionChanged() is called once at the end.
    const QSignalBlocker blocker(m_tree);
    m_tree->clear();
    int hiddenHubs = 0;
    for (const LocalUsbDevice& device : m_monitor->devices()) {
        // A hub left out gets no row, so hiding a selected hub also drops the selection. The count
        // lets the note tell "only hubs" from "nothing attached".
        if (device.hub && !m_showHubs->isChecked()) {
            ++hiddenHubs;
            continue;
        }
        const UsbPeripheral& p = device.peripheral;
        const QStringList fields = p.ruleFields();
        auto* item = new QTreeWidgetItem(m_tree);
        const QString name = deviceName(p);
        item->setText(ColName, name.isEmpty() ? tr("(no name)") : name);
        item->setText(ColVidPid, fields[policy::ColVendorId] + QLatin1Char(':') + fields[policy::ColProductId]);
        item->setText(ColRelease, fields[policy::ColDeviceBcd]);
        item->setText(ColSerial, p.serial);
        item->setText(ColClass, fields.mid(policy::ColClass, 3).join(QLatin1Char('/')));
        item->setData(ColName, kPathRole, device.sysPath);
        item->setToolTip(ColName, device.sysPath);
        if (device.sysPath == selected)
            item->setSelected(true);
    }
    for (int column = 0; column < ColumnCount; ++column)
        m_tree->resizeColumnToContents(column);
    updateEmptyNote(m_tree->topLevelItemCount(), hiddenHubs);
    onSelectionChanged();
}

void UsbDevicePicker::updateEmptyNote(int listed, int hiddenHubs)
{
    QString note;
    if (listed == 0) {
        // With no rows and two hubs left out the note speaks of hubs; with no rows and none left
        // out, the reason is looked for in the monitor and the bus.
        note = hiddenHubs > 0 ? tr("Only hubs are attached to this computer; check \"Show hubs\" to list them.")
                              : noUsbDevicesReason(m_monitor->isValid());
    }
    m_emptyNote->setText(note);
    m_emptyNote->setVisible(!note.isEmpty());
}

QString noUsbDevicesReason(bool monitorValid, const QString& sysRoot)
{
    // Tested first: without the device manager the list stays empty whatever state the bus is in.
    if (!monitorValid)
        return UsbDevicePicker::tr("This computer's USB devices cannot be listed: the device manager (%1) could "
                                   "not be opened.")
            .arg(usbDeviceManagerName());
    const UsbBusAccess access = usbBusAccess(sysRoot);
    if (access.problem == UsbBusAccess::NoBus)
        return UsbDevicePicker::tr("This computer shows no USB bus (%1 is missing): the tool may be running in a "
                                   "container or a virtual machine without USB devices. Use \"From attached device\" "
                                   "or type the fields.")
            .arg(access.path);
    if (access.problem == UsbBusAccess::NotReadable)
        return UsbDevicePicker::tr("You have no permission to read this computer's USB devices (%1). Use \"From "
                                   "attached device\" or type the fields.")
            .arg(access.path);
    return UsbDevicePicker::tr("No USB device is attached to this computer. Plug one in: it appears here at once.");
}

void UsbDevicePicker::onSelectionChanged()
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!selectedPath().isEmpty());
}

void UsbDevicePicker::onItemDoubleClicked(QTreeWidgetItem* item)
{
    if (item) {
        // chosenDevice() reads the selection after the dialog has closed, so the row must be
        // selected before accept().
        item->setSelected(true);
        accept();
    }
}

bool chooseComputerUsbDevice(QWidget* parent, UsbPeripheral& chosen)
{
    // Declared before the picker and so destroyed after it: the picker keeps a bare pointer to the
    // monitor.
    UsbDeviceMonitor monitor;
    UsbDevicePicker picker(&monitor, parent);
    if (picker.exec() != QDialog::Accepted)
        return false;
    const UsbPeripheral device = picker.chosenDevice();
    // The device may have gone since OK was pressed; the caller then gets false, as on cancel, and
    // `chosen` stays untouched.
    if (!device.present)
        return false;
    chosen = device;
    return true;
}
