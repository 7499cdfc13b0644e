#include "ui_xrlconfigtool.h"
#include "xrlconfigtool.h"

#include "auditlog.h"
#include "comhandler256.h"
#include "cqtconfigmgr.h"
#include "deviceanswer.h"
#include "policyimage.h"
#include "policylists.h"
#include "policytransfer.h"
#include "usbperipheral.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QtConcurrent>
#include <QtEndian>

// The device operations: Process writes the edited policy into the device,
// Upload reads the device's policy back into the Device Settings tab.

namespace {

// GET_INFO entries read by the hardware check: entry 0 carries the channel
// count; entry 17 is read as the device expects, its content is not used.
constexpr int kChannelInfoFirst = 0;
constexpr int kChannelInfoEnd = 1;
constexpr int kSecondInfoFirst = 17;
constexpr int kSecondInfoEnd = 18;


QString hex(unsigned value)
{
    return QString::number(value, 16);
}

// What the worker thread of a Process hands back: the write's error, or the
// line saying that the device does not hold what was written.
struct WriteOutcome
{
    QString writeError;
    QString verifyError;
};

QString trTool(const char* text)
{
    return QCoreApplication::translate("XRLConfigTool", text);
}

// The hardware check of Process: the device's channel count (-1 when it did
// not answer) against the policy's.
bool checkHardware(COMHandler256& handler, int configured, int& deviceChannels, QString& error)
{
    error.clear();
    deviceChannels = -1;
    QVector<DeviceInfo> infos;
    if (!handler.readInfo(infos, error, kChannelInfoFirst, kChannelInfoEnd) || infos.isEmpty()) {
        error = trTool("Failed to obtain hardware configuration. Error: ") + error;
        return false;
    }
    deviceChannels = infos.first().channelCount();
    if (deviceChannels != configured) {
        error = trTool("Wrong channels configuration: Configured number of channels = ") +
                QString::number(configured) + trTool(". Number of channels on device = ") +
                QString::number(deviceChannels) + QStringLiteral(".");
        return false;
    }
    QVector<DeviceInfo> more;
    QString ignored;
    handler.readInfo(more, ignored, kSecondInfoFirst, kSecondInfoEnd);
    return true;
}

// Adds one Process to the audit trail. The write stands whatever happens here;
// an entry that cannot be added is said in the status pane.
void recordWrite(StatusLog& log, int port, int deviceChannels, const QByteArray& image,
                 const QString& outcome, const QString& reason)
{
    audit::Entry entry = audit::newEntry();
    entry.tool = QStringLiteral("window");
    entry.action = QStringLiteral("write");
    entry.port = port;
    entry.channelCount = deviceChannels;
    entry.imageSha256 = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    entry.outcome = outcome;
    entry.reason = reason;
    QString error;
    if (!audit::append(entry, error))
        log.writeWarning(
            trTool("The write was not recorded in the audit trail: %1").arg(error.toHtmlEscaped()));
}

QByteArray imageBytes(const PolicyImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

} // namespace

bool XRLConfigTool::beginOperation()
{
    // Status lines let queued events run, a click among them.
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
    ui->pushButtonUpload->setEnabled(true);
    ui->pushButtonProcess->setEnabled(m_portConnected);
}

void XRLConfigTool::onProcessClicked()
{
    if (m_operationRunning)
        return;
    if (m_policyWhiteList->rowCount() == 0 && m_policyBlackList->rowCount() == 0) {
        m_statusLog.writeWarning(tr("XRL configuration is empty - ignoring loading."));
        return;
    }

    beginOperation();
    ui->progress->startAnimation();
    m_statusLog.writeInfo(
        tr("Loading XRL configuration using COM%1. Please wait...").arg(CQTConfigMgr::deviceCom()));

    PolicyImageBuild build = buildPolicyImage(m_policyWhiteList.get(), m_policyBlackList.get(), channelCount);
    QString error;
    int deviceChannels = -1;
    if (!checkHardware(*m_comHandler, channelCount, deviceChannels, error)) {
        m_statusLog.writeError(error.toHtmlEscaped());
        // A device that told its channel count refused the policy; one that did not answer failed.
        recordWrite(m_statusLog, CQTConfigMgr::deviceCom(), deviceChannels, imageBytes(build.image),
                    deviceChannels < 0 ? QStringLiteral("failed") : QStringLiteral("refused"), error);
    } else {
        if (!build.ok()) {
            // Only part of such a policy would reach the device: write nothing.
            m_statusLog.writeError(build.error.toHtmlEscaped());
            recordWrite(m_statusLog, CQTConfigMgr::deviceCom(), deviceChannels, imageBytes(build.image),
                        QStringLiteral("refused"), build.error);
        } else {
            QString refusal;
            bool readFailed = false;
            if (attachedDeviceStaysAdmitted(refusal, readFailed))
                writeToDeviceAsync(build.image.data(), int(build.image.size()));
            else
                recordWrite(m_statusLog, CQTConfigMgr::deviceCom(), deviceChannels, imageBytes(build.image),
                            readFailed ? QStringLiteral("failed") : QStringLiteral("refused"), refusal);
        }
    }

    endOperation();
    ui->progress->stopAnimation();
}

bool XRLConfigTool::checkHardwareConfiguration(QString& error)
{
    int deviceChannels = -1;
    return checkHardware(*m_comHandler, channelCount, deviceChannels, error);
}

namespace {

QList<QStringList> ruleFields(const QStandardItemModel* model)
{
    QList<QStringList> rules;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList fields;
        for (int c = 0; c < policy::kRuleFieldCount; ++c)
            fields << model->index(r, c).data().toString();
        rules << fields;
    }
    return rules;
}

} // namespace

bool XRLConfigTool::attachedDeviceStaysAdmitted(QString& refusal, bool& readFailed)
{
    // One wrong digit in a rule locks the user's own keyboard out of the
    // switch: look at what is plugged in before the policy changes.
    UsbPeripheral attached;
    QString error;
    if (!readAttachedPeripheral(*m_comHandler, attached, error)) {
        refusal = tr("The device attached to the switch could not be read: %1").arg(error);
        readFailed = true;
        m_statusLog.writeError(refusal.toHtmlEscaped());
        return false;
    }
    const QString reason =
        lockOutReason(ruleFields(m_policyWhiteList.get()), ruleFields(m_policyBlackList.get()), attached);
    if (reason.isEmpty())
        return true;
    const QString question =
        tr("The USB device attached to the switch (%1) would no longer be admitted: %2.\n\n"
           "After the write the switch may no longer let it through, and if it is the keyboard you type "
           "with, you may not be able to undo this from it.\n\nWrite the policy anyway?")
            .arg(attached.identity(), reason);
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("XRL Configuration Tool"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    refusal = tr("Nothing was written: the device attached to the switch (%1) would no longer be admitted.")
                  .arg(attached.identity());
    m_statusLog.writeWarning(refusal.toHtmlEscaped());
    return false;
}

void XRLConfigTool::writeToDeviceAsync(unsigned char* pBud, int iSize)
{
    // The user-interface thread keeps handling events while the write runs;
    // the image lives in the caller's frame, which stays until the write ends.
    m_writePort = CQTConfigMgr::deviceCom();
    QFutureWatcher<WriteOutcome> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<WriteOutcome>::finished, &loop, &QEventLoop::quit);
    const QFuture<WriteOutcome> future = QtConcurrent::run([this, pBud, iSize]() {
        WriteOutcome outcome;
        outcome.writeError = writeToDevice(pBud, iSize);
        if (outcome.writeError.isEmpty())
            outcome.verifyError = verifyWrittenImage(pBud, iSize);
        return outcome;
    });
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    const WriteOutcome outcome = future.result();
    if (!outcome.writeError.isEmpty())
        m_statusLog.writeError(
            tr("Configuration file failed to load. Error : %1").arg(outcome.writeError.toHtmlEscaped()));
    else if (!outcome.verifyError.isEmpty())
        m_statusLog.writeError(outcome.verifyError.toHtmlEscaped());
    else
        m_statusLog.writeInfo(tr("XRL configuration has been successfully loaded to device"));

    // Process writes only after the device said it has channelCount channels.
    QString result = QStringLiteral("verified");
    if (!outcome.writeError.isEmpty())
        result = deviceanswer::isProdSetDataRefusal(outcome.writeError) ? QStringLiteral("refused")
                                                                        : QStringLiteral("failed");
    else if (!outcome.verifyError.isEmpty())
        result = QStringLiteral("failed");
    recordWrite(m_statusLog, m_writePort, channelCount,
                QByteArray(reinterpret_cast<const char*>(pBud), qMax(iSize, 0)), result,
                outcome.writeError.isEmpty() ? outcome.verifyError : outcome.writeError);
}

QString XRLConfigTool::writeToDevice(unsigned char* pBud, int iSize)
{
    QString error;
    const bool first = writeImageChunk(pBud, qMin(iSize, kPolicyImageChunkSize), kPolicyImageAddress,
                                       kChunkFlagFirst, error);
    if (first && iSize > kPolicyImageChunkSize) {
        writeImageChunk(pBud + kPolicyImageChunkSize, iSize - kPolicyImageChunkSize,
                        kPolicyImageSecondHalfAddress, kChunkFlagSecond, error);
    }
    return error;
}

QString XRLConfigTool::verifyWrittenImage(const unsigned char* pBud, int iSize)
{
    // Acknowledgements alone do not prove the device holds the image: read it back.
    COMHandler256 handler(m_writePort);
    PolicyImage written;
    written.fill(kSlotEmpty);
    std::copy(pBud, pBud + qBound(0, iSize, kPolicyImageSize), written.begin());
    PolicyImage held;
    held.fill(kSlotEmpty);
    QString error;
    if (!readPolicyImage(handler, held, error))
        return tr("The policy just written could not be read back: %1. Write it again.").arg(error);
    const int block = firstDifferingBlock(written, held);
    return block < 0 ? QString() : verifyMismatchText(block);
}

bool XRLConfigTool::writeImageChunk(const unsigned char* data, int size, quint32 address, quint8 chunkFlag,
                                    QString& error)
{
    // A handler of this thread's own: the window's handler belongs to the
    // user-interface thread and may be in a transaction of its own.
    COMHandler256 handler(m_writePort);
    DataWrite write;
    write.subCommand = kSubCommandData;
    write.address = address;
    write.data = QByteArray(reinterpret_cast<const char*>(data), size);
    write.chunkFlag = chunkFlag;
    return handler.writeData(write, error);
}

void XRLConfigTool::onUploadClicked()
{
    if (!beginOperation())
        return;
    m_statusLog.setTarget(ui->textEditLog_2);
    clearComparison();
    m_compareButton->setEnabled(false);
    initDeviceTables();

    PolicyImage image;
    image.fill(0xFF);
    QString error;
    if (readDeviceImage(image.data(), error)) {
        m_statusLog.writeInfo(tr("Upload has been successfully loaded from device"));
        reportConnectedDevice(error);

        for (const DecodedRule& rule : decodeRuleList(image, kWhiteListOffset, true, channelCount))
            m_deviceWhiteList->appendRow(policy::makeRuleRow(rule.fields, rule.channels, QString(), false));
        for (const DecodedRule& rule : decodeRuleList(image, kBlackListOffset, false, channelCount))
            m_deviceBlackList->appendRow(policy::makeRuleRow(rule.fields, {}, QString(), false));
        ui->tableViewWhiteList_2->resizeColumnsToContents();
        ui->tableViewBlackList_2->resizeColumnsToContents();
        m_compareButton->setEnabled(true);
    }

    m_statusLog.setTarget(ui->textEditLog);
    endOperation();
}

bool XRLConfigTool::readDeviceImage(unsigned char* image, QString& error)
{
    PolicyImage read;
    std::copy(image, image + kPolicyImageSize, read.begin());
    const bool ok = readPolicyImage(*m_comHandler, read, error);
    std::copy(read.begin(), read.end(), image);
    if (!ok)
        m_statusLog.writeError(error.toHtmlEscaped());
    return ok;
}

bool XRLConfigTool::reportConnectedDevice(QString& error)
{
    quint8 record[kDeviceRecordSize] = {};
    for (int half = 0; half < kDeviceRecordSize / kDataBlockSize; ++half) {
        DataBlock block;
        block.address = kDeviceRecordAddress + quint32(kDataBlockSize * half);
        if (!m_comHandler->readData(block, error)) {
            m_statusLog.writeError(error.toHtmlEscaped());
            return false;
        }
        std::copy(block.memory(), block.memory() + kDataBlockSize, record + kDataBlockSize * half);
    }

    quint8 noInterfaces[kInterfaceTableSize];
    std::fill(std::begin(noInterfaces), std::end(noInterfaces), quint8(0xFF));
    const UsbPeripheral attached = decodeAttachedPeripheral(record, noInterfaces);
    if (!attached.present) {
        m_statusLog.writeInfo(tr("Device not connected"));
    } else {
        m_statusLog.writeInfo(tr("Connected device info:\n"));
        m_statusLog.writeInfo(QStringLiteral("     Class: %1 SubClass: %2 Protocol: %3")
                                  .arg(hex(attached.deviceClass.usbClass), hex(attached.deviceClass.usbSubclass),
                                       hex(attached.deviceClass.usbProtocol)));
        m_statusLog.writeInfo(QStringLiteral("     Vendor ID: %1 Product ID: %2 Device BCD: %3 ")
                                  .arg(hex(attached.vendorId), hex(attached.productId), hex(attached.deviceBcd)));
        // The serial number is the device's text: shown literally, never as markup.
        m_statusLog.writeInfo(QStringLiteral("     SerialNumber: %1").arg(attached.serial.toHtmlEscaped()));
    }

    DataBlock interfaces;
    interfaces.address = kInterfaceTableAddress;
    if (!m_comHandler->readData(interfaces, error)) {
        m_statusLog.writeError(error.toHtmlEscaped());
        return false;
    }
    m_statusLog.writeInfo(tr("Connected interfaces info:\n"));
    const UsbPeripheral withInterfaces = decodeAttachedPeripheral(record, interfaces.memory());
    for (const UsbClassTriple& triple : withInterfaces.interfaces) {
        m_statusLog.writeInfo(QStringLiteral("     Class: %1 Subclass: %2 Protocol: %3 ")
                                  .arg(hex(triple.usbClass), hex(triple.usbSubclass), hex(triple.usbProtocol)));
    }
    return true;
}
