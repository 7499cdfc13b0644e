#include "ui/wlruleeditdialog.h"

#include "policy/fields.h"
#include "ui_wlruleeditdialog.h"
#include "ui/usbdevicepicker.h"
#include "policy/usbperipheral.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>

namespace {

constexpr int kChannelBoxCount = 8;

// First character: anything from U+0000 through "9" (so "*" and the digits) or
// a hexadecimal letter; every further character a hexadecimal digit.
QRegExp fieldPattern(int maxChars)
{
    QString pattern = QStringLiteral("[");
    pattern += QChar(0);
    pattern += QStringLiteral("-9A-Fa-f][0-9A-Fa-f]{0,%1}").arg(maxChars - 1);
    return QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp);
}

} // namespace

WLRuleEditDialog::WLRuleEditDialog(int channelCount, QWidget* parent)
    : QDialog(parent), ui(new Ui::dlgWLRuleEdit)
{
    setup(channelCount);
}

WLRuleEditDialog::WLRuleEditDialog(const policy::Rule& rule, int channelCount, QWidget* parent)
    : QDialog(parent), ui(new Ui::dlgWLRuleEdit)
{
    setup(channelCount);
    for (int i = 0; i < policy::kRuleFieldCount; ++i) {
        const QString text = rule.fields.value(i);
        // An empty serial number stays empty; the other fields show the wildcard.
        if (i == policy::ColSerial || !text.isEmpty())
            m_valueFields.at(i)->setText(text);
        else
            m_valueFields.at(i)->setText(policy::kWildcard);
    }
    for (int k = 0; k < m_channelBoxes.size() && k < rule.channels.size(); ++k)
        m_channelBoxes.at(k)->setChecked(rule.channels.at(k));
    ui->lineEditDescription->setText(rule.description);
}

WLRuleEditDialog::~WLRuleEditDialog() = default;

void WLRuleEditDialog::setup(int channelCount)
{
    ui->setupUi(this);
    ui->lineEditDescription->setMaxLength(policy::kDescriptionMaxChars);
    ui->serialNumberLineEdit->setMaxLength(policy::kSerialBytes);

    m_valueFields = {ui->lineEditClass, ui->lineEditSubclass, ui->lineEditProtocol,    ui->lineEditVid,
                     ui->lineEditPid,   ui->lineEditBCD,      ui->serialNumberLineEdit};
    const int maxChars[] = {2, 2, 2, 4, 4, 4, policy::kSerialBytes};
    for (int i = 0; i < m_valueFields.size(); ++i) {
        QLineEdit* field = m_valueFields.at(i);
        field->setValidator(new QRegExpValidator(fieldPattern(maxChars[i]), field));
        field->setText(policy::kWildcard);
    }

    if (channelCount < 1) {
        ui->groupBoxChannels->hide();
    } else {
        m_channelBoxes = {ui->checkBoxCh1, ui->checkBoxCh2, ui->checkBoxCh3, ui->checkBoxCh4,
                          ui->checkBoxCh5, ui->checkBoxCh6, ui->checkBoxCh7, ui->checkBoxCh8};
        for (int k = 0; k < kChannelBoxCount; ++k)
            m_channelBoxes.at(k)->setVisible(k < channelCount);
    }

    // Rules taken from real devices: typing IDs and serial numbers off a label
    // is slow, and one wrong digit locks a user's keyboard out.
    auto* sources = new QHBoxLayout;
    m_fromDevice = new QPushButton(QCoreApplication::translate("dlgWLRuleEdit", "From attached device"), this);
    m_fromDevice->setObjectName(QStringLiteral("pushButtonFromDevice"));
    m_fromDevice->setToolTip(QCoreApplication::translate(
        "dlgWLRuleEdit", "Fill the fields with the USB device plugged into the switch on the selected port"));
    m_fromComputer = new QPushButton(QCoreApplication::translate("dlgWLRuleEdit", "From this computer..."), this);
    m_fromComputer->setObjectName(QStringLiteral("pushButtonFromComputer"));
    m_fromComputer->setToolTip(
        QCoreApplication::translate("dlgWLRuleEdit", "Fill the fields with a USB device of this computer"));
    m_fromDevice->setAutoDefault(false);
    m_fromComputer->setAutoDefault(false);
    m_fromDevice->hide();
    m_fromComputer->hide();
    sources->addWidget(m_fromDevice);
    sources->addWidget(m_fromComputer);
    sources->addStretch();
    ui->verticalLayout->insertLayout(ui->verticalLayout->indexOf(ui->buttonBox), sources);
    connect(m_fromDevice, &QPushButton::clicked, this, &WLRuleEditDialog::onFromAttachedDeviceClicked);
    connect(m_fromComputer, &QPushButton::clicked, this, &WLRuleEditDialog::onFromComputerClicked);

    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &WLRuleEditDialog::onButtonBoxClicked);
}

void WLRuleEditDialog::setAttachedDeviceSource(PeripheralRequest source)
{
    m_attachedSource = std::move(source);
    m_fromDevice->setVisible(bool(m_attachedSource));
}

void WLRuleEditDialog::setComputerDeviceChooser(PeripheralChooser chooser)
{
    m_computerChooser = std::move(chooser);
    m_fromComputer->setVisible(bool(m_computerChooser));
}

void WLRuleEditDialog::fillFromDevice(const UsbPeripheral& device, const QString& description)
{
    const QStringList fields = device.ruleFields();
    for (int i = 0; i < m_valueFields.size() && i < fields.size(); ++i)
        m_valueFields.at(i)->setText(fields.at(i));
    if (!description.isEmpty())
        ui->lineEditDescription->setText(description.left(policy::kDescriptionMaxChars));
}

void WLRuleEditDialog::onFromAttachedDeviceClicked()
{
    if (!m_attachedSource || m_readPending)
        return;
    QString error;
    // The button waits for the answer; the rest of the dialog stays usable.
    m_readPending = true;
    m_fromDevice->setEnabled(false);
    if (!m_attachedSource(error))
        attachedDeviceRead(false, UsbPeripheral(), error);
}

void WLRuleEditDialog::attachedDeviceRead(bool ok, const UsbPeripheral& device, const QString& error)
{
    if (!m_readPending)
        return;
    m_readPending = false;
    m_fromDevice->setEnabled(true);
    const QString title = QCoreApplication::translate("dlgWLRuleEdit", "From attached device");
    if (!ok) {
        QMessageBox::warning(this, title,
                             QCoreApplication::translate("dlgWLRuleEdit",
                                                         "The switch could not be asked for its attached device:\n%1")
                                 .arg(error));
        return;
    }
    if (!device.present) {
        QMessageBox::warning(
            this, title,
            QCoreApplication::translate("dlgWLRuleEdit", "No USB device is plugged into the switch's peripheral port."));
        return;
    }
    fillFromDevice(device);
}

void WLRuleEditDialog::onFromComputerClicked()
{
    if (!m_computerChooser)
        return;
    UsbPeripheral device;
    if (!m_computerChooser(this, device))
        return;
    fillFromDevice(device, ruleDescriptionFor(device));
}

void WLRuleEditDialog::onButtonBoxClicked(QAbstractButton* button)
{
    switch (ui->buttonBox->buttonRole(button)) {
    case QDialogButtonBox::AcceptRole:
        if (checkAndCollect())
            accept();
        break;
    case QDialogButtonBox::RejectRole:
        reject();
        break;
    default:
        break;
    }
}

bool WLRuleEditDialog::checkAndCollect()
{
    policy::Rule rule;
    for (const QLineEdit* field : qAsConst(m_valueFields)) {
        const QString text = field->text();
        rule.fields << (text.isEmpty() || policy::isWildcard(text) ? policy::kWildcard : text);
    }
    rule.description = ui->lineEditDescription->text();

    bool anyMapped = false;
    for (const QCheckBox* box : qAsConst(m_channelBoxes)) {
        // The hidden flag, not isVisible(): the dialog may not be shown yet.
        if (box->isHidden())
            break;
        rule.channels << box->isChecked();
        anyMapped = anyMapped || box->isChecked();
    }
    m_rule = rule;
    if (anyMapped || m_channelBoxes.isEmpty())
        return true;

    QMessageBox::warning(this, QString(),
                         QCoreApplication::translate("dlgWLRuleEdit", "No channels are mapped.\n"
                                                                      "At least one channel must be mapped."),
                         QMessageBox::Ok);
    return false;
}
