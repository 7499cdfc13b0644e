/*
 * Tells, for one USB device, whether a policy admits it on each channel and which rule decides.
 * The device is typed into the fields or filled in from a source the owner has set; either way the
 * field texts are what counts. A change of a field or of the policy leads to explainTyped(), which
 * parses the fields, asks the policy code for the verdicts and rebuilds the table, so that table
 * row n shows m_verdicts[n]. Choosing a row emits its deciding rule. Reading the switch's device
 * may take time: m_readPending is set from the click until attachedDeviceRead() brings the answer.
 */
#include "ui/whogetsindialog.h"

#include "policy/fields.h"
#include "policy/printable.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString trDialog(const char* text)
{
    // The context is named explicitly so that free functions and the texts of kFieldSpecs share
    // the dialog's translations. Those texts are plain strings in the table and are translated
    // only when the widgets are built.
    return QCoreApplication::translate("WhoGetsInDialog", text);
}

struct FieldSpec
{
    const char* label;      // with its mnemonic
    const char* name;       // object name
    const char* accessible; // what a screen reader says
    int digits;             // hexadecimal digits; 0: the serial number (text)
};

// The order is fixed: a row's index is also its index in m_fields and its policy column. The six
// hexadecimal fields come first, and the serial number must stand at policy::ColSerial, because
// fillFromDevice() and typedDevice() go by these numbers.
const FieldSpec kFieldSpecs[] = {
    {"C&lass:", "lineEditClass", "Device class", 2},
    {"&Subclass:", "lineEditSubclass", "Device subclass", 2},
    {"&Protocol:", "lineEditProtocol", "Device protocol", 2},
    {"&Vendor ID:", "lineEditVendorId", "Vendor ID", 4},
    {"P&roduct ID:", "lineEditProductId", "Product ID", 4},
    {"Device r&elease:", "lineEditRelease", "Device release", 4},
    {"Serial &number:", "lineEditSerial", "Serial number", 0},
};

} // namespace

WhoGetsInDialog::WhoGetsInDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("whoGetsInDialog"));
    setWindowTitle(trDialog("Who gets in"));
    auto* layout = new QVBoxLayout(this);

    m_policyLabel = new QLabel(this);
    m_policyLabel->setObjectName(QStringLiteral("labelPolicy"));
    m_policyLabel->setWordWrap(true);
    layout->addWidget(m_policyLabel);

    auto* form = new QFormLayout;
    for (const FieldSpec& spec : kFieldSpecs) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QLatin1String(spec.name));
        field->setAccessibleName(trDialog(spec.accessible));
        if (spec.digits > 0) {
            // A device has values: hexadecimal digits only, no "*".
            field->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9A-Fa-f]{1,%1}").arg(spec.digits)), field));
            // The validator checks what the user types but not setText(); the length limit holds
            // for both, so a field never exceeds its digits.
            field->setMaxLength(spec.digits);
            // A hint only, such as "0000" for four digits: typedDevice() still takes the field as
            // empty.
            field->setPlaceholderText(QString(spec.digits, QLatin1Char('0')));
        } else {
            field->setToolTip(trDialog("The serial number as the device reports it; empty when it has none"));
        }
        auto* label = new QLabel(trDialog(spec.label), this);
        label->setBuddy(field);
        form->addRow(label, field);
        m_fields << field;
        // textChanged also fires for setText(), so filling the form from a device explains it
        // again after each field that changes.
        connect(field, &QLineEdit::textChanged, this, &WhoGetsInDialog::explainTyped);
    }
    layout->addLayout(form);

    auto* sources = new QHBoxLayout;
    m_fromDevice = new QPushButton(trDialog("From &attached device"), this);
    m_fromDevice->setObjectName(QStringLiteral("pushButtonFromDevice"));
    m_fromDevice->setToolTip(trDialog("Take the USB device plugged into the switch's peripheral port"));
    m_fromComputer = new QPushButton(trDialog("From &this computer..."), this);
    m_fromComputer->setObjectName(QStringLiteral("pushButtonFromComputer"));
    m_fromComputer->setToolTip(trDialog("Take one of this computer's USB devices"));
    for (QPushButton* button : {m_fromDevice, m_fromComputer}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field
        // could then press one of these. They stay hidden until the owner sets a source for them.
        button->setAutoDefault(false);
        button->hide();
        sources->addWidget(button);
    }
    sources->addStretch();
    layout->addLayout(sources);
    connect(m_fromDevice, &QPushButton::clicked, this, &WhoGetsInDialog::onFromAttachedDeviceClicked);
    connect(m_fromComputer, &QPushButton::clicked, this, &WhoGetsInDialog::onFromComputerClicked);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("labelNote"));
    m_note->setAccessibleName(trDialog("Note"));
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    layout->addWidget(m_note);

    auto* tableLabel = new QLabel(trDialog("Verdict per &channel:"), this);
    layout->addWidget(tableLabel);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tableWidgetVerdicts"));
    m_table->setAccessibleName(trDialog("Verdict per channel"));
    m_table->setHorizontalHeaderLabels({trDialog("Channel"), trDialog("Verdict"), trDialog("Deciding rule")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    tableLabel->setBuddy(m_table);
    layout->addWidget(m_table, 1);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &WhoGetsInDialog::onChannelChosen);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Tab goes down the form as it reads: the fields, the device sources, the
    // table, Close.
    QWidget* previous = m_fields.first();
    // Each setTabOrder() call links just two neighbours, so the chain has to be built in this
    // sequence. The casts give the braced list one element type.
    for (QWidget* next : {static_cast<QWidget*>(m_fields.at(1)), static_cast<QWidget*>(m_fields.at(2)),
                          static_cast<QWidget*>(m_fields.at(3)), static_cast<QWidget*>(m_fields.at(4)),
                          static_cast<QWidget*>(m_fields.at(5)), static_cast<QWidget*>(m_fields.at(6)),
                          static_cast<QWidget*>(m_fromDevice), static_cast<QWidget*>(m_fromComputer),
                          static_cast<QWidget*>(m_table), static_cast<QWidget*>(buttons)}) {
        setTabOrder(previous, next);
        previous = next;
    }
    resize(520, 560);
    explainTyped();
}

void WhoGetsInDialog::setPolicy(const PolicyImage& image, int channelCount, const QString& what)
{
    m_image = image;
    m_channelCount = channelCount;
    m_policyLabel->setText(trDialog("Who gets in by %1 (%2 channels):").arg(what).arg(channelCount));
    // The device already typed is kept and judged again under the new policy.
    explainTyped();
}

void WhoGetsInDialog::setAttachedDeviceSource(PeripheralRequest request)
{
    m_attachedSource = std::move(request);
    // An empty source hides the button again.
    m_fromDevice->setVisible(bool(m_attachedSource));
}

void WhoGetsInDialog::setComputerDeviceChooser(PeripheralChooser chooser)
{
    m_computerChooser = std::move(chooser);
    m_fromComputer->setVisible(bool(m_computerChooser));
}

void WhoGetsInDialog::fillFromDevice(const UsbPeripheral& device)
{
    // The class fields show ruleClass(), which need not be read as the raw deviceClass;
    // typedDevice() later puts these three values into deviceClass.
    const UsbClassTriple triple = device.ruleClass();
    const quint16 values[policy::ColSerial] = {triple.usbClass, triple.usbSubclass, triple.usbProtocol,
                                               device.vendorId,  device.productId,  device.deviceBcd};
    // Padded with zeros to the field's width: vendor 0x46D becomes "046d", class 3 becomes "03".
    for (int c = 0; c < policy::ColSerial; ++c)
        m_fields.at(c)->setText(QStringLiteral("%1").arg(values[c], kFieldSpecs[c].digits, 16, QLatin1Char('0')));
    m_fields.at(policy::ColSerial)->setText(device.serial);
    m_note->clear();
    // The calls made while the fields were being filled may have seen old and new values mixed;
    // this one sees the whole device.
    explainTyped();
}

UsbPeripheral WhoGetsInDialog::typedDevice() const
{
    UsbPeripheral device;
    quint16 values[policy::ColSerial] = {};
    for (int c = 0; c < policy::ColSerial; ++c) {
        bool ok = false;
        // Base 16 without a prefix: "046d" gives 1133. At most four digits fit in the field, so
        // the cast to quint16 loses nothing.
        values[c] = quint16(m_fields.at(c)->text().toUInt(&ok, 16));
        if (!ok || m_fields.at(c)->text().isEmpty())
            return device;
    }
    // Set only once all six numbers have parsed; explainTyped() takes a device without it as
    // incomplete. The serial number may be empty.
    device.present = true;
    device.deviceClass = {quint8(values[0]), quint8(values[1]), quint8(values[2])};
    device.vendorId = values[3];
    device.productId = values[4];
    device.deviceBcd = values[5];
    device.serial = m_fields.at(policy::ColSerial)->text();
    return device;
}

void WhoGetsInDialog::explainTyped()
{
    const UsbPeripheral device = typedDevice();
    // Read before the table is resized, as removing rows can change the current row.
    const int chosen = m_table->currentRow();
    m_verdicts.clear();
    if (device.present && m_channelCount > 0)
        m_verdicts = policy::explain(m_image, m_channelCount, device);
    else if (!m_readPending)
        m_note->setText(trDialog("Type the device's class, subclass, protocol, vendor ID, product ID and release "
                                 "(hexadecimal), or take a device with the buttons below them."));
    // Removes only the typing hint, known by its opening words, so a note about a device just read
    // survives. Whoever rewords the hint must keep the two texts in step.
    if (device.present && !m_readPending && m_note->text().startsWith(trDialog("Type the device's")))
        m_note->clear();

    m_table->setRowCount(m_verdicts.size());
    for (int row = 0; row < m_verdicts.size(); ++row) {
        const policy::ChannelVerdict& v = m_verdicts.at(row);
        const QString verdict = v.verdict == policy::Verdict::Admitted  ? trDialog("Admitted")
                                : v.verdict == policy::Verdict::Blocked ? trDialog("Blocked")
                                                                        : trDialog("Not admitted");
        QString rule;
        // Rule 0 means that no rule decided. Admission without a rule is then put down to an empty
        // white list, anything else to the lack of a matching white-list rule.
        if (v.rule != 0)
            rule = policy::listRuleName(v.whiteList, v.rule);
        else if (v.verdict == policy::Verdict::Admitted)
            rule = trDialog("none: the white list is empty");
        else
            rule = trDialog("none: no white-list rule admits it on this channel");
        const QString texts[ColumnCount] = {QString::number(v.channel), verdict, rule};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            // A screen reader reads the row as one sentence from any cell.
            item->setData(Qt::AccessibleDescriptionRole,
                          trDialog("Channel %1: %2").arg(v.channel).arg(policy::verdictText(v)));
            // The table takes ownership of the item and deletes the one that stood in the cell.
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnToContents(ColChannel);
    m_table->resizeColumnToContents(ColVerdict);
    if (!m_verdicts.isEmpty()) {
        // Keeps the user's channel where it can: with four verdicts, no current row (-1) gives row
        // 0 and a former row 5 gives row 3.
        const int row = qBound(0, chosen, m_verdicts.size() - 1);
        // Selected again after a change of the device: its deciding rule may be another.
        m_table->clearSelection();
        // Selecting the row runs onChannelChosen(), so ruleChosen goes out after an edit too, not
        // just after a click.
        m_table->selectRow(row);
    }
}

void WhoGetsInDialog::onChannelChosen()
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.first()->row();
    // The selection can change while the table is being resized to a new set of verdicts, so the
    // row is checked against the list.
    if (row < 0 || row >= m_verdicts.size())
        return;
    const policy::ChannelVerdict& v = m_verdicts.at(row);
    // The rule may be 0, when none decided; receivers have to expect it.
    emit ruleChosen(v.whiteList, v.rule);
}

void WhoGetsInDialog::onFromAttachedDeviceClicked()
{
    if (!m_attachedSource || m_readPending)
        return;
    QString error;
    // Set before the source is called: attachedDeviceRead() drops an answer while no read is
    // pending, and the source may answer before it returns.
    m_readPending = true;
    m_fromDevice->setEnabled(false);
    m_note->setText(trDialog("Asking the switch for its attached device..."));
    // A request that could not be started ends through the same method as a late answer, which
    // enables the button again and shows the reason.
    if (!m_attachedSource(error))
        attachedDeviceRead(false, UsbPeripheral(), error);
}

void WhoGetsInDialog::attachedDeviceRead(bool ok, const UsbPeripheral& device, const QString& error)
{
    // Drops an answer nobody waits for, including a second one to the same request.
    if (!m_readPending)
        return;
    m_readPending = false;
    m_fromDevice->setEnabled(true);
    if (!ok) {
        // Plain text: the reason may carry a device's own words.
        m_note->setText(trDialog("The switch could not be asked for its attached device: %1")
                            .arg(policy::printable(error)));
        return;
    }
    // The fields and their verdicts stay as they were when nothing is plugged in.
    if (!device.present) {
        m_note->setText(trDialog("No USB device is plugged into the switch's peripheral port."));
        return;
    }
    fillFromDevice(device);
    // Written after the fill, since fillFromDevice() clears the note.
    m_note->setText(trDialog("The device attached to the switch: %1").arg(policy::printable(device.identity())));
}

void WhoGetsInDialog::onFromComputerClicked()
{
    if (!m_computerChooser)
        return;
    UsbPeripheral device;
    // When the chooser returns false the form is left unchanged.
    if (!m_computerChooser(this, device))
        return;
    fillFromDevice(device);
}
