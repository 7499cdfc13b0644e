#include "ui/wlruleeditdialog.h"

#include "policy/fields.h"
#include "policy/printable.h"
#include "ui_wlruleeditdialog.h"
#include "ui/usbdevicepicker.h"
#include "policy/usbperipheral.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The rule editor's texts. The context is the one its form's texts have
// (dlgWLRuleEdit), so one translation covers the form and the code.
QString trEditor(const char* text)
{
    return QCoreApplication::translate("dlgWLRuleEdit", text);
}

constexpr int kChannelBoxCount = 8;
// Hexadecimal digits each numeric field holds: class, subclass, protocol, vendor ID, product ID, release.
constexpr int kFieldDigits[] = {2, 2, 2, 4, 4, 4};
// Room a numeric field keeps beyond its digits, in digits: the cursor and a leading "*" or blank.
constexpr int kFieldSpareDigits = 2;

// First character: anything from U+0000 through "9" (so "*" and the digits) or
// a hexadecimal letter; every further character a hexadecimal digit.
QRegularExpression fieldPattern(int maxChars)
{
    QString pattern = QStringLiteral("[");
    pattern += QChar(0);
    pattern += QStringLiteral("-9A-Fa-f][0-9A-Fa-f]{0,%1}").arg(maxChars - 1);
    return QRegularExpression(pattern);
}

// Control characters (a pasted line break, tab or escape) are no part of a
// serial number a device reports; they are dropped as they come in.
QString withoutControlCharacters(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            kept += c;
    }
    return kept;
}

// A remark beside a field. It takes the room the row leaves and never asks the
// dialog for more: a text longer than that room is cut short with "...", the
// whole of it in the tool tip.
class RemarkLabel : public QLabel
{
public:
    explicit RemarkLabel(QWidget* parent) : QLabel(parent)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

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
    // A description from a file may be longer than one can type: shown and
    // kept whole, only typing is held to the limit.
    ui->lineEditDescription->setMaxLength(
        std::max(policy::kDescriptionMaxChars, int(rule.description.size())));
    ui->lineEditDescription->setText(rule.description);
}

WLRuleEditDialog::~WLRuleEditDialog() = default;

void WLRuleEditDialog::setup(int channelCount)
{
    ui->setupUi(this);
    ui->lineEditDescription->setMaxLength(policy::kDescriptionMaxChars);
    // What is deleted from a longer description is not typed back beyond the limit.
    connect(ui->lineEditDescription, &QLineEdit::textEdited, this, [this](const QString& text) {
        ui->lineEditDescription->setMaxLength(std::max(policy::kDescriptionMaxChars, int(text.size())));
    });
    // No length limit on the serial number (the form has one): the device's
    // limit is in bytes, not characters, and a text given to the editor must
    // not be cut without a word. What the device cannot hold is refused at OK,
    // with the reason.
    ui->serialNumberLineEdit->setMaxLength(32767);

    m_valueFields = {ui->lineEditClass, ui->lineEditSubclass, ui->lineEditProtocol,    ui->lineEditVid,
                     ui->lineEditPid,   ui->lineEditBCD,      ui->serialNumberLineEdit};
    for (int i = 0; i < m_valueFields.size(); ++i) {
        QLineEdit* field = m_valueFields.at(i);
        // The numbers are typed to their width; the serial number is text.
        if (i < policy::ColSerial)
            field->setValidator(new QRegularExpressionValidator(fieldPattern(kFieldDigits[i]), field));
        field->setText(policy::kWildcard);
    }
    QLineEdit* serial = ui->serialNumberLineEdit;
    connect(serial, &QLineEdit::textEdited, this, [serial](const QString& text) {
        const QString kept = withoutControlCharacters(text);
        if (kept == text)
            return;
        const int cursor = serial->cursorPosition() - (text.size() - kept.size());
        serial->setText(kept);
        serial->setCursorPosition(qMax(0, cursor));
    });
    const QString serialHint = trEditor("Any text of up to %1 bytes in UTF-8 (a letter such as \u00e9 takes 2 bytes); "
                         "* or empty for any serial number")
                                   .arg(policy::kSerialBytes);
    serial->setToolTip(serialHint);
    serial->setAccessibleDescription(serialHint);
    serial->setPlaceholderText(trEditor("any serial number"));
    addHints();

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
    m_fromDevice = new QPushButton(trEditor("From attached device"), this);
    m_fromDevice->setObjectName(QStringLiteral("pushButtonFromDevice"));
    m_fromDevice->setToolTip(trEditor("Fill the fields with the USB device plugged into the switch on the selected port"));
    m_fromComputer = new QPushButton(trEditor("From this computer..."), this);
    m_fromComputer->setObjectName(QStringLiteral("pushButtonFromComputer"));
    m_fromComputer->setToolTip(
        trEditor("Fill the fields with a USB device of this computer"));
    m_fromDevice->setAutoDefault(false);
    m_fromComputer->setAutoDefault(false);
    m_fromDevice->hide();
    m_fromComputer->hide();
    sources->addWidget(m_fromDevice);
    sources->addWidget(m_fromComputer);
    sources->addStretch();
    ui->editorLayout->insertLayout(ui->editorLayout->indexOf(ui->buttonBox), sources);
    connect(m_fromDevice, &QPushButton::clicked, this, &WLRuleEditDialog::onFromAttachedDeviceClicked);
    connect(m_fromComputer, &QPushButton::clicked, this, &WLRuleEditDialog::onFromComputerClicked);

    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &WLRuleEditDialog::onButtonBoxClicked);

    // Tab goes down the form as it reads: the fields, the channels, the device
    // sources, then OK and Cancel.
    QWidget* previous = ui->serialNumberLineEdit;
    for (QCheckBox* box : {ui->checkBoxCh1, ui->checkBoxCh2, ui->checkBoxCh3, ui->checkBoxCh4, ui->checkBoxCh5,
                           ui->checkBoxCh6, ui->checkBoxCh7, ui->checkBoxCh8}) {
        setTabOrder(previous, box);
        previous = box;
    }
    for (QWidget* next : {static_cast<QWidget*>(m_fromDevice), static_cast<QWidget*>(m_fromComputer),
                          static_cast<QWidget*>(ui->buttonBox)}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void WLRuleEditDialog::addHints()
{
    QList<QHBoxLayout*> cells;
    for (int column = 0; column < policy::ColSerial; ++column) {
        QLineEdit* field = m_valueFields.at(column);
        // A number field is as wide as its digits need, so the hint beside it
        // has the rest of the row: it neither squeezes the field nor widens
        // the dialog when it shows.
        const QFontMetrics metrics = field->fontMetrics();
        const int frame = field->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
        field->setFixedWidth(
            metrics.horizontalAdvance(QString(kFieldDigits[column] + kFieldSpareDigits, QLatin1Char('D'))) + frame);
        auto* hint = new RemarkLabel(this);
        hint->setObjectName(field->objectName() + QStringLiteral("Hint"));
        hint->setEnabled(false); // drawn as a remark, not as a value
        hint->hide();
        m_hints << hint;
        int row = -1;
        QFormLayout::ItemRole role = QFormLayout::FieldRole;
        ui->formLayout->getWidgetPosition(field, &row, &role);
        if (row >= 0) {
            // The field and its hint share the field's cell.
            ui->formLayout->removeWidget(field);
            auto* cell = new QHBoxLayout;
            cell->addWidget(field, 0, Qt::AlignLeft);
            cell->addWidget(hint, 1);
            ui->formLayout->setLayout(row, QFormLayout::FieldRole, cell);
            cells << cell;
        }
        connect(field, &QLineEdit::textChanged, this, [this, column]() { updateHint(column); });
        updateHint(column);
    }

    // A serial number too long for the device (from a file) says so below
    // itself, until it is mended; OK refuses it meanwhile.
    QLineEdit* serial = m_valueFields.at(policy::ColSerial);
    m_serialTooLong = new QLabel(this);
    m_serialTooLong->setObjectName(serial->objectName() + QStringLiteral("Hint"));
    m_serialTooLong->setWordWrap(true);
    m_serialTooLong->setTextFormat(Qt::PlainText);
    m_serialTooLong->hide();
    int serialRow = -1;
    QFormLayout::ItemRole serialRole = QFormLayout::FieldRole;
    ui->formLayout->getWidgetPosition(serial, &serialRow, &serialRole);
    if (serialRow >= 0) {
        ui->formLayout->removeWidget(serial);
        auto* cell = new QVBoxLayout;
        cell->addWidget(serial);
        cell->addWidget(m_serialTooLong);
        ui->formLayout->setLayout(serialRow, QFormLayout::FieldRole, cell);
    }
    connect(serial, &QLineEdit::textChanged, this, &WLRuleEditDialog::updateSerialLength);

    // Wide enough from the start for the longest hint beside its field.
    layout()->activate();
    int wanted = 0;
    for (int column = 0; column < m_hints.size() && column < cells.size(); ++column) {
        const QLineEdit* field = m_valueFields.at(column);
        const int textWidth = m_hints.at(column)->fontMetrics().horizontalAdvance(hintText(column));
        wanted = std::max(wanted, field->geometry().right() + 1 + cells.at(column)->spacing() + textWidth + 1);
    }
    wanted += layout()->contentsMargins().right();
    if (wanted > width())
        resize(wanted, height());
}

QString WLRuleEditDialog::hintText(int column)
{
    // Worded as Process's warning line: "class FF means any class on the device".
    const QString allOnes = policy::fieldBits(column) == 8 ? QStringLiteral("FF") : QStringLiteral("FFFF");
    return trEditor("%1 %2 means any %1 on the device")
        .arg(policy::fieldName(column), allOnes);
}

void WLRuleEditDialog::updateHint(int column)
{
    QLabel* hint = m_hints.value(column);
    if (!hint)
        return;
    const QString text = m_valueFields.at(column)->text();
    if (!policy::meansAnyOnDevice(column, text)) {
        hint->clear();
        hint->hide();
        return;
    }
    hint->setText(hintText(column));
    hint->setToolTip(hint->text());
    hint->show();
}

void WLRuleEditDialog::updateSerialLength()
{
    const QString text = m_valueFields.at(policy::ColSerial)->text();
    if (!policy::isTooLong(policy::ColSerial, text)) {
        m_serialTooLong->clear();
        m_serialTooLong->hide();
        return;
    }
    m_serialTooLong->setText(
        trEditor("Too long: this serial number is %1 bytes in UTF-8; the device holds at most "
                 "%2. Shorten it.")
            .arg(policy::deviceBytes(text).size())
            .arg(policy::kSerialBytes));
    m_serialTooLong->show();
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
    const QString title = trEditor("From attached device");
    if (!ok) {
        // Plain text: the reason may carry a device's own words.
        QMessageBox box(QMessageBox::Warning, title,
                        trEditor("The switch could not be asked for its attached device:\n%1")
                            .arg(policy::printable(error)),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    if (!device.present) {
        QMessageBox::warning(
            this, title,
            trEditor("No USB device is plugged into the switch's peripheral port."));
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
    for (int column = 0; column < m_valueFields.size(); ++column) {
        const QString text = m_valueFields.at(column)->text();
        // A number field typed starting with "*" means any: "*3" is "*".
        const bool any = text.isEmpty() || policy::isWildcard(text) ||
                         (column < policy::ColSerial && text.trimmed().startsWith(policy::kWildcard));
        rule.fields << (any ? policy::kWildcard : text);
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

    // What the device's image cannot carry is refused, with the field and the
    // reason; nothing is cut or changed behind the user's back.
    for (int column = 0; column < rule.fields.size(); ++column) {
        const QString text = rule.fields.at(column);
        const QString problem = policy::fieldProblem(column, text);
        if (problem.isEmpty())
            continue;
        QMessageBox box(QMessageBox::Warning, QString(),
                        trEditor("The %1 \"%2\" %3: the device cannot hold it.")
                            .arg(policy::fieldName(column), policy::printable(text), problem),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        m_valueFields.at(column)->setFocus();
        m_valueFields.at(column)->selectAll();
        return false;
    }

    if (anyMapped || m_channelBoxes.isEmpty())
        return true;

    QMessageBox::warning(this, QString(),
                         trEditor("No channels are mapped.\n"
                                                                      "At least one channel must be mapped."),
                         QMessageBox::Ok);
    return false;
}
