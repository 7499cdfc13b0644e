#include "ui/devicepane.h"

#include "device/backup.h"
#include "device/devicecontroller.h"
#include "device/deviceops.h"
#include "mgr/cqtconfigmgr.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/printable.h"
#include "ui/policyeditor.h"
#include "ui/portstatuswidget.h"
#include "ui/ruletablemodel.h"
#include "ui/statuslog.h"
#include "ui/usbdevicepicker.h"
#include "ui/windowtext.h"
#include "ui/wlruleeditdialog.h"
#include "ui_xrlconfigtool.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

// The device operations of the window: Process writes the edited policy into
// the device, Upload reads the device's policy back into the Device Settings
// tab, Compare marks where the edited policy and the device differ. The
// operations themselves are deviceops', run by the DeviceController on its
// worker thread, which also records them in the audit trail; this file starts
// them, asks the one question a write may need (a lock-out of the device
// attached to the switch) and shows their results.

namespace {

QString hex(unsigned value)
{
    return QString::number(value, 16);
}

// A text that carries a device's own words (its serial string) as the status
// pane shows it: control characters escaped, then no markup.
QString shown(const QString& text)
{
    return policy::printable(text).toHtmlEscaped();
}

deviceops::DevicePort storedPort()
{
    return deviceops::DevicePort(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice());
}

QString fieldText(const policy::Rule& rule, int column)
{
    const QString text = rule.fields.value(column);
    return text.isEmpty() ? QStringLiteral("(empty)") : policy::printable(text);
}

QString channelText(const policy::Rule& rule, int channel)
{
    return rule.channels.value(channel, false) ? QStringLiteral("mapped") : QStringLiteral("not mapped");
}

int columnOfChannel(int channel)
{
    return policy::ColFirstMap + channel;
}

} // namespace

DevicePane::DevicePane(Ui::MainWindowXRLConfigTool* form, PolicyEditor* editor, StatusLog& statusLog,
                       StatusLog& deviceLog, PortStatusWidget* portStatus, QWidget* window)
    : QObject(window), ui(form), m_window(window), m_editor(editor), m_statusLog(statusLog), m_deviceLog(deviceLog),
      m_portStatus(portStatus)
{
    m_deviceWhiteList = new RuleTableModel(true, channelCount(), this);
    m_deviceBlackList = new RuleTableModel(false, channelCount(), this);
    // The device keeps no descriptions.
    m_deviceWhiteList->setShowsDescriptions(false);
    m_deviceBlackList->setShowsDescriptions(false);
    ui->tableViewWhiteList_2->setModel(m_deviceWhiteList);
    ui->tableViewBlackList_2->setModel(m_deviceBlackList);
    initDeviceTables();
    // A running operation owns the button; it follows the connection when the operation ends.
    connect(m_portStatus, &PortStatusWidget::connectionChanged, this, [this](bool connected) {
        if (!m_operationRunning)
            ui->pushButtonProcess->setEnabled(connected);
    });
    // The marks of a comparison belong to the rules as they were compared.
    connect(m_editor, &PolicyEditor::documentPolicyShown, this, &DevicePane::clearComparison);
    setupCompare();
    setupDeviceController();
}

int DevicePane::channelCount() const
{
    return m_editor->channelCount();
}

policy::Policy DevicePane::devicePolicy() const
{
    return m_editor->shownPolicy(m_deviceWhiteList, m_deviceBlackList);
}

void DevicePane::initDeviceTables()
{
    m_editor->resetTables(m_deviceWhiteList, ui->tableViewWhiteList_2, m_deviceBlackList, ui->tableViewBlackList_2);
}

void DevicePane::followChannelCount()
{
    for (RuleTableModel* model : {m_deviceWhiteList, m_deviceBlackList})
        model->setChannelCount(channelCount());
    ui->tableViewWhiteList_2->resizeColumnsToContents();
}

void DevicePane::offerDeviceSources(WLRuleEditDialog& editor)
{
    // The read runs on the device controller's thread; its answer goes to this editor.
    connect(m_device, &DeviceController::attachedRead, &editor, &WLRuleEditDialog::attachedDeviceRead);
    editor.setAttachedDeviceSource([this](QString& error) { return startAttachedRead(error); });
    editor.setComputerDeviceChooser(&chooseComputerUsbDevice);
}

bool DevicePane::startAttachedRead(QString& error)
{
    if (!m_portStatus->isConnected()) {
        error = trWindow("No device port is connected: choose the switch's port in \"Select Serial COM Port\".");
        return false;
    }
    if (!m_device->readAttached(deviceops::DevicePort(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice()))) {
        error = trWindow("The switch is busy with another operation; try again when it has finished.");
        return false;
    }
    return true;
}

void DevicePane::setupDeviceController()
{
    m_device = new DeviceController(this);
    connect(m_device, &DeviceController::writeInspected, this, &DevicePane::onWriteInspected);
    connect(m_device, &DeviceController::writeFinished, this, &DevicePane::onWriteFinished);
    connect(m_device, &DeviceController::uploadFinished, this, &DevicePane::onUploadFinished);
    connect(m_device, &DeviceController::attachedRead, this, &DevicePane::onAttachedRead);
    // The step a Process or Upload is at, beside "Please wait..." and the spinner.
    connect(m_device, &DeviceController::progress, this, [this](const QString& step) {
        if (m_operationRunning)
            ui->statusBar->showMessage(policy::printable(step));
    });
}

void DevicePane::startOnDevice(std::function<bool()> start)
{
    // Only a rule editor's read of the attached device can hold the controller
    // here (Process and Upload exclude each other): its answer comes soon.
    if (!start())
        m_deferredStart = std::move(start);
}

void DevicePane::onAttachedRead()
{
    if (!m_deferredStart)
        return;
    std::function<bool()> start = std::move(m_deferredStart);
    m_deferredStart = nullptr;
    startOnDevice(std::move(start));
}

bool DevicePane::beginOperation()
{
    if (m_operationRunning)
        return false;
    m_operationRunning = true;
    ui->pushButtonProcess->setEnabled(false);
    ui->pushButtonUpload->setEnabled(false);
    return true;
}

void DevicePane::endOperation()
{
    m_operationRunning = false;
    ui->statusBar->clearMessage();
    ui->pushButtonUpload->setEnabled(true);
    ui->pushButtonProcess->setEnabled(m_portStatus->isConnected());
    emit operationFinished();
}

void DevicePane::onProcessClicked()
{
    if (m_operationRunning)
        return;
    // The one decision of every face: refusals (an empty policy, a field the
    // image cannot carry) still go through the device operations, so that the
    // audit trail records them as it does xrlctl's; nothing touches the port.
    deviceops::WriteRequest request = deviceops::policyWriteRequest(m_editor->editedPolicy());
    const policy::WriteVerdict& verdict = request.verdict;
    for (const QString& refusal : verdict.refusals) {
        // The empty policy's line has always been a warning; the others are errors.
        if (refusal == policy::emptyPolicyText())
            m_statusLog.writeWarning(shown(refusal));
        else
            m_statusLog.writeError(shown(refusal));
    }
    // FF and FFFF are "any" on the device although not written as "*"; a rule
    // that maps no channel admits nothing: said, not refused.
    for (const QString& warning : verdict.warnings)
        m_statusLog.writeWarning(shown(warning));

    beginOperation();
    const deviceops::DevicePort port = storedPort();
    if (verdict.ok()) {
        ui->progress->startAnimation();
        m_statusLog.writeInfo(trWindow("Loading XRL configuration using COM%1. Please wait...").arg(port.port));
    }
    request.port = port.port;
    request.emulated = port.emulated;
    request.tool = QStringLiteral("window");
    request.guardLockOut = true;
    request.requirePresent = false;
    m_pendingWrite = request;
    startOnDevice([this, request]() { return m_device->inspectWrite(request); });
}

void DevicePane::onWriteInspected(const deviceops::WriteResult& result, const deviceops::Inspection& inspection)
{
    if (!inspection.readyToWrite) {
        reportWrite(result);
        return;
    }
    if (inspection.lockOut.isEmpty()) {
        // What the policy does to a stick or a printer plugged in is its own business: said, not asked.
        if (!result.attachedLine.isEmpty())
            m_statusLog.writeInfo(shown(result.attachedLine));
        m_device->commitWrite(m_pendingWrite, result, inspection);
        return;
    }
    // One wrong digit in a rule locks the user's own keyboard out of the switch:
    // ask before the policy changes what is plugged in.
    const QString question =
        trWindow(
            "%1.\n\n"
            "After the write the switch may no longer let it through, and if it is the keyboard you type "
            "with, you may not be able to undo this from it.\n\nWrite the policy anyway?")
            .arg(policy::printable(
                lockOutSentence(inspection.attached, inspection.channelCount, inspection.lockOut)));
    // Plain text: a serial string that looks like markup is shown as it is.
    QMessageBox ask(QMessageBox::Question, trWindow("XRL Configuration Tool"), question, QMessageBox::Yes | QMessageBox::No,
                    m_window);
    ask.setTextFormat(Qt::PlainText);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() == QMessageBox::Yes) {
        m_device->commitWrite(m_pendingWrite, result, inspection);
        return;
    }
    const QString refusal =
        trWindow(
            "Nothing was written: the input device attached to the switch, %1, would no longer be admitted.")
            .arg(policy::printable(inspection.attached.shortName(true)));
    m_statusLog.writeWarning(refusal.toHtmlEscaped());
    m_device->declineWrite(m_pendingWrite, result, refusal);
}

void DevicePane::onWriteFinished(const deviceops::WriteResult& result)
{
    reportWrite(result);
}

void DevicePane::reportWrite(const deviceops::WriteResult& result)
{
    using deviceops::WriteStep;
    if (!result.backup.isEmpty())
        m_statusLog.writeInfo(trWindow("The policy the device held before is kept in %1")
                                  .arg(policy::displayPath(result.backup.shownFile()).toHtmlEscaped()));
    switch (result.step) {
    case WriteStep::None:
        m_statusLog.writeInfo(trWindow("XRL configuration has been successfully loaded to device"));
        break;
    case WriteStep::LockOut:
        break; // said before the decline was recorded
    case WriteStep::Request:
        break; // the refusals were said when Process was pressed
    case WriteStep::Attached:
        m_statusLog.writeError(
            shown(trWindow("The device attached to the switch could not be read: %1").arg(result.stepError)));
        break;
    default:
        m_statusLog.writeError(shown(result.error));
        break;
    }
    // A trail that could not take the entry before the write refused it: said above already.
    // One that did not take how the write ended is an error of its own: the
    // trail is where the write will be looked up.
    if (result.outcomeUnrecorded)
        m_statusLog.writeError(trWindow("The outcome of this write is not in the audit trail: %1")
                                   .arg(result.auditError.toHtmlEscaped()));
    else if (!result.auditError.isEmpty() && result.step != deviceops::WriteStep::Audit)
        m_statusLog.writeWarning(
            trWindow("The write was not recorded in the audit trail: %1").arg(result.auditError.toHtmlEscaped()));
    ui->progress->stopAnimation();
    endOperation();
}

void DevicePane::onUploadClicked()
{
    if (!beginOperation())
        return;
    clearComparison();
    m_compareButton->setEnabled(false);
    initDeviceTables();
    const deviceops::DevicePort port = storedPort();
    startOnDevice([this, port]() { return m_device->upload(port); });
}

void DevicePane::onUploadFinished(const deviceops::UploadResult& result)
{
    m_uploadedContent = result.content;
    if (!result.imageOk) {
        m_deviceLog.writeError(shown(result.imageError));
    } else {
        // The tables show a policy only: an erased block or one that is no
        // policy leaves them empty, and the line says which.
        const bool held = result.content.isPolicy();
        if (held)
            m_deviceLog.writeInfo(trWindow("Upload has been successfully loaded from device"));
        else
            m_deviceLog.writeWarning(shown(policy::noPolicyText(result.content)));
        // The tables follow the channel selector; what the device says of itself is said beside them.
        if (result.channelCount < 0)
            m_deviceLog.writeWarning(shown(result.channelError));
        else if (held && result.channelCount != channelCount())
            m_deviceLog.writeWarning(trWindow("The device has %1 channels; the tables show its policy read for %2 "
                                        "channels, as the channel selector says")
                                         .arg(result.channelCount)
                                         .arg(channelCount()));
        reportConnectedDevice(result);

        m_uploadedChannelCount = result.channelCount;
        m_uploadedAttached = result.recordRead ? result.attached : UsbPeripheral();
        if (held) {
            const policy::Policy rules = policy::fromImage(result.image, channelCount());
            m_deviceWhiteList->setRules(rules.whiteList);
            m_deviceBlackList->setRules(rules.blackList);
            ui->tableViewWhiteList_2->resizeColumnsToContents();
            ui->tableViewBlackList_2->resizeColumnsToContents();
        }
        m_compareButton->setEnabled(true);
    }
    endOperation();
}

void DevicePane::reportConnectedDevice(const deviceops::UploadResult& result)
{
    if (!result.recordRead) {
        m_deviceLog.writeError(shown(result.attachedError));
        return;
    }
    const UsbPeripheral& attached = result.attached;
    if (!attached.present) {
        m_deviceLog.writeInfo(trWindow("Device not connected"));
    } else {
        m_deviceLog.writeInfo(trWindow("Connected device info:\n"));
        m_deviceLog.writeInfo(QStringLiteral("     Class: %1 SubClass: %2 Protocol: %3")
                                  .arg(hex(attached.deviceClass.usbClass), hex(attached.deviceClass.usbSubclass),
                                       hex(attached.deviceClass.usbProtocol)));
        m_deviceLog.writeInfo(QStringLiteral("     Vendor ID: %1 Product ID: %2 Device BCD: %3 ")
                                  .arg(hex(attached.vendorId), hex(attached.productId), hex(attached.deviceBcd)));
        // The serial number is the device's text: shown literally, never as markup,
        // and a line break or escape sequence in it as \n, \x1b.
        m_deviceLog.writeInfo(QStringLiteral("     SerialNumber: %1").arg(shown(attached.serial)));
    }
    if (!result.attachedOk) {
        m_deviceLog.writeError(shown(result.attachedError));
        return;
    }
    m_deviceLog.writeInfo(trWindow("Connected interfaces info:\n"));
    for (const UsbClassTriple& triple : attached.interfaces) {
        m_deviceLog.writeInfo(QStringLiteral("     Class: %1 Subclass: %2 Protocol: %3 ")
                                  .arg(hex(triple.usbClass), hex(triple.usbSubclass), hex(triple.usbProtocol)));
    }
}

// ---------------------------------------------------------------------------
// "Compare with device": the rules of the policy being edited against those
// the last Upload read, marked cell by cell in both tabs.

void DevicePane::setupCompare()
{
    m_compareButton = new QPushButton(trWindow("Compare with device"), m_window);
    m_compareButton->setObjectName(QStringLiteral("pushButtonCompare"));
    m_compareButton->setToolTip(trWindow("Mark the rules in which the edited policy and the device differ"));
    m_compareButton->setFont(ui->pushButtonUpload->font());
    // Only a successful Upload gives something to compare with.
    m_compareButton->setEnabled(false);
    ui->uploadColumnLayout->insertWidget(ui->uploadColumnLayout->indexOf(ui->pushButtonUpload) + 1, m_compareButton);
    connect(m_compareButton, &QPushButton::clicked, this, &DevicePane::onCompareClicked);
}

void DevicePane::clearComparison()
{
    for (RuleTableModel* model : {m_editor->whiteList(), m_editor->blackList(), m_deviceWhiteList, m_deviceBlackList}) {
        if (model)
            model->clearMarks();
    }
}

void DevicePane::onCompareClicked()
{
    if (m_operationRunning)
        return;
    clearComparison();
    // The one answer to "does the device hold this policy", that of xrlctl diff
    // and write --check: on what Upload read, for the device's own channel count.
    const policy::Policy edited = m_editor->editedPolicy();
    const int deviceChannels = m_uploadedChannelCount > 0 ? m_uploadedChannelCount : channelCount();
    const policy::Holding holding =
        policy::compareWithDevice(edited, m_uploadedContent.image, deviceChannels);
    const QList<policy::RuleDifference>& differences = holding.differences;

    for (const policy::RuleDifference& d : differences) {
        RuleTableModel* mine = d.whiteList ? m_editor->whiteList() : m_editor->blackList();
        RuleTableModel* theirs = d.whiteList ? m_deviceWhiteList : m_deviceBlackList;
        switch (d.kind) {
        case policy::RuleDifference::Kind::Changed:
            for (int column : d.fieldColumns) {
                mine->mark(d.index, column, trWindow("The device holds: %1").arg(fieldText(d.second, column)));
                theirs->mark(d.index, column,
                     trWindow("The edited policy holds: %1").arg(fieldText(d.first, column)));
            }
            for (int channel : d.channelIndexes) {
                const int column = columnOfChannel(channel);
                mine->mark(d.index, column,
                     trWindow("The device holds: %1").arg(channelText(d.second, channel)));
                theirs->mark(d.index, column,
                     trWindow("The edited policy holds: %1").arg(channelText(d.first, channel)));
            }
            break;
        case policy::RuleDifference::Kind::Missing:
            for (int c = 0; c < mine->columnCount(); ++c)
                mine->mark(d.index, c, trWindow("The device holds no rule here"));
            break;
        case policy::RuleDifference::Kind::Extra:
            for (int c = 0; c < theirs->columnCount(); ++c)
                theirs->mark(d.index, c, trWindow("The edited policy holds no rule here"));
            break;
        }
    }

    if (!holding.policyBlock)
        m_deviceLog.writeWarning(
            trWindow("The device holds none of the edited policy's rules, nor any other: %1.")
                .arg(policy::noPolicyReason(policy::classifyBlock(m_uploadedContent.image, deviceChannels))
                         .toHtmlEscaped()));
    else if (!holding.channelsMatch())
        m_deviceLog.writeWarning(trWindow("The edited policy is for %1 channels, the device has %2")
                                     .arg(holding.fileChannels)
                                     .arg(holding.deviceChannels));
    if (holding.holds())
        m_deviceLog.writeInfo(holding.sameBytes ? trWindow("The device holds the edited policy")
                                                : trWindow("The device holds the edited policy (the same rules, laid "
                                                     "out in other bytes)"));
    else if (!differences.isEmpty())
        m_deviceLog.writeWarning((differences.size() == 1 ? trWindow("The device differs in %1 rule")
                                                          : trWindow("The device differs in %1 rules"))
                                     .arg(differences.size()));
}
