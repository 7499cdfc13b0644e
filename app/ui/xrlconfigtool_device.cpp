#include "ui/xrlconfigtool.h"
#include "ui_xrlconfigtool.h"

#include "device/backup.h"
#include "device/devicecontroller.h"
#include "device/deviceops.h"
#include "mgr/cqtconfigmgr.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/printable.h"
#include "ui/portstatuswidget.h"
#include "ui/ruletablemodel.h"
#include "ui/windowtext.h"

#include <QMessageBox>
#include <QStatusBar>

// The device operations of the window: Process writes the edited policy into
// the device, Upload reads the device's policy back into the Device Settings
// tab. The operations themselves are deviceops', run by the DeviceController on
// its worker thread, which also records them in the audit trail; this file
// starts them, asks the one question a write may need (a lock-out of the
// device attached to the switch) and shows their results.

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

} // namespace

void XRLConfigTool::setupDeviceController()
{
    m_device = new DeviceController(this);
    connect(m_device, &DeviceController::writeInspected, this, &XRLConfigTool::onWriteInspected);
    connect(m_device, &DeviceController::writeFinished, this, &XRLConfigTool::onWriteFinished);
    connect(m_device, &DeviceController::uploadFinished, this, &XRLConfigTool::onUploadFinished);
    connect(m_device, &DeviceController::attachedRead, this, &XRLConfigTool::onAttachedRead);
    // The step a Process or Upload is at, beside "Please wait..." and the spinner.
    connect(m_device, &DeviceController::progress, this, [this](const QString& step) {
        if (m_operationRunning)
            ui->statusBar->showMessage(policy::printable(step));
    });
}

void XRLConfigTool::startOnDevice(std::function<bool()> start)
{
    // Only a rule editor's read of the attached device can hold the controller
    // here (Process and Upload exclude each other): its answer comes soon.
    if (!start())
        m_deferredStart = std::move(start);
}

void XRLConfigTool::onAttachedRead()
{
    if (!m_deferredStart)
        return;
    std::function<bool()> start = std::move(m_deferredStart);
    m_deferredStart = nullptr;
    startOnDevice(std::move(start));
}

bool XRLConfigTool::beginOperation()
{
    if (m_operationRunning)
        return false;
    m_operationRunning = true;
    ui->pushButtonProcess->setEnabled(false);
    ui->pushButtonUpload->setEnabled(false);
    return true;
}

void XRLConfigTool::endOperation()
{
    m_operationRunning = false;
    ui->statusBar->clearMessage();
    ui->pushButtonUpload->setEnabled(true);
    ui->pushButtonProcess->setEnabled(m_portStatus->isConnected());
    emit operationFinished();
}

void XRLConfigTool::onProcessClicked()
{
    if (m_operationRunning)
        return;
    // The one decision of every face: refusals (an empty policy, a field the
    // image cannot carry) still go through the device operations, so that the
    // audit trail records them as it does xrlctl's; nothing touches the port.
    deviceops::WriteRequest request = deviceops::policyWriteRequest(editedPolicy());
    const policy::WriteVerdict verdict = policy::judgeWrite(request.policy);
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

void XRLConfigTool::onWriteInspected(const deviceops::WriteResult& result, const deviceops::Inspection& inspection)
{
    if (!inspection.readyToWrite) {
        reportWrite(result);
        return;
    }
    if (inspection.lockOut.isEmpty()) {
        m_device->commitWrite(m_pendingWrite, result, inspection);
        return;
    }
    // One wrong digit in a rule locks the user's own keyboard out of the switch:
    // ask before the policy changes what is plugged in.
    const QString question =
        trWindow("The USB device attached to the switch (%1) would no longer be admitted: %2.\n\n"
           "After the write the switch may no longer let it through, and if it is the keyboard you type "
           "with, you may not be able to undo this from it.\n\nWrite the policy anyway?")
            .arg(policy::printable(inspection.attached.identity()), policy::printable(inspection.lockOut));
    // Plain text: a serial string that looks like markup is shown as it is.
    QMessageBox ask(QMessageBox::Question, trWindow("XRL Configuration Tool"), question, QMessageBox::Yes | QMessageBox::No,
                    this);
    ask.setTextFormat(Qt::PlainText);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() == QMessageBox::Yes) {
        m_device->commitWrite(m_pendingWrite, result, inspection);
        return;
    }
    const QString refusal =
        trWindow("Nothing was written: the device attached to the switch (%1) would no longer be admitted.")
            .arg(policy::printable(inspection.attached.identity()));
    m_statusLog.writeWarning(refusal.toHtmlEscaped());
    m_device->declineWrite(m_pendingWrite, result, refusal);
}

void XRLConfigTool::onWriteFinished(const deviceops::WriteResult& result)
{
    reportWrite(result);
}

void XRLConfigTool::reportWrite(const deviceops::WriteResult& result)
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

void XRLConfigTool::onUploadClicked()
{
    if (!beginOperation())
        return;
    clearComparison();
    m_compareButton->setEnabled(false);
    initDeviceTables();
    const deviceops::DevicePort port = storedPort();
    startOnDevice([this, port]() { return m_device->upload(port); });
}

void XRLConfigTool::onUploadFinished(const deviceops::UploadResult& result)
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
        else if (held && result.channelCount != channelCount)
            m_deviceLog.writeWarning(trWindow("The device has %1 channels; the tables show its policy read for %2 "
                                        "channels, as the channel selector says")
                                         .arg(result.channelCount)
                                         .arg(channelCount));
        reportConnectedDevice(result);

        m_uploadedChannelCount = result.channelCount;
        m_uploadedAttached = result.recordRead ? result.attached : UsbPeripheral();
        if (held) {
            const policy::Policy rules = policy::fromImage(result.image, channelCount);
            m_deviceWhiteList->setRules(rules.whiteList);
            m_deviceBlackList->setRules(rules.blackList);
            ui->tableViewWhiteList_2->resizeColumnsToContents();
            ui->tableViewBlackList_2->resizeColumnsToContents();
        }
        m_compareButton->setEnabled(true);
    }
    endOperation();
}

void XRLConfigTool::reportConnectedDevice(const deviceops::UploadResult& result)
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
