#pragma once

#include "device/deviceops.h"
#include "policy/devicecontent.h"
#include "policy/usbperipheral.h"

#include <QObject>
#include <QString>
#include <functional>

class DeviceController;
class PolicyEditor;
class PortStatusWidget;
class QPushButton;
class QWidget;
class RuleTableModel;
class StatusLog;
class WLRuleEditDialog;
namespace policy {
struct Policy;
}

namespace Ui {
class MainWindowXRLConfigTool;
}

// The Device Settings tab and the commands on the device: Process writes the
// edited policy into it, Upload reads its policy back into the tab's tables,
// Compare marks where the two differ. The DeviceController it owns runs them
// away from the window's thread, one at a time; the pane asks the one
// question a write may need and shows what came of it.
class DevicePane : public QObject
{
    Q_OBJECT

public:
    // Works on the form's Device Settings tab, the Process and Upload buttons
    // and the status bar of `window`; Process reports into `statusLog`, Upload
    // and Compare into the device tab's `deviceLog`. The edited policy and its
    // tables are `editor`'s; `portStatus` says whether the port is there.
    DevicePane(Ui::MainWindowXRLConfigTool* ui, PolicyEditor* editor, StatusLog& statusLog,
               StatusLog& deviceLog, PortStatusWidget* portStatus, QWidget* window);

    RuleTableModel* whiteList() const { return m_deviceWhiteList; }
    RuleTableModel* blackList() const { return m_deviceBlackList; }
    QPushButton* compareButton() const { return m_compareButton; }
    // Runs Process and Upload, and a rule editor's read of the attached device.
    DeviceController* controller() const { return m_device; }

    // The policy the last Upload read, as Device Settings shows it.
    policy::Policy devicePolicy() const;
    // What the last Upload read: what the device holds (its block as it is),
    // the device's channel count (-1: not known) and the USB device attached to
    // the switch (present false: none, or not read).
    const policy::DeviceContent& uploadedContent() const { return m_uploadedContent; }
    int uploadedChannelCount() const { return m_uploadedChannelCount; }
    const UsbPeripheral& uploadedAttached() const { return m_uploadedAttached; }

    void initDeviceTables();
    // The tables follow the channel selector (PolicyEditor::channelCount).
    void followChannelCount();
    // Lets the rule editor fill its fields from real devices.
    void offerDeviceSources(WLRuleEditDialog& editor);
    // Starts the read of the device attached to the switch, answered by
    // DeviceController::attachedRead; false with the reason when it cannot start.
    bool startAttachedRead(QString& error);
    // Takes the marks of a comparison off both tabs' tables.
    void clearComparison();
    void reportConnectedDevice(const deviceops::UploadResult& result);

public slots:
    void onProcessClicked();
    void onUploadClicked();
    void onCompareClicked();

signals:
    // Process or Upload has ended and its lines are in the status pane.
    void operationFinished();

private:
    int channelCount() const;
    // "Compare with device": its button under Upload.
    void setupCompare();
    void setupDeviceController();
    void onWriteInspected(const deviceops::WriteResult& result, const deviceops::Inspection& inspection);
    void onWriteFinished(const deviceops::WriteResult& result);
    void reportWrite(const deviceops::WriteResult& result);
    void onUploadFinished(const deviceops::UploadResult& result);

    // Process and Upload never run inside each other: both buttons are off while one runs.
    bool beginOperation();
    void endOperation();
    // Starts an operation on m_device; when a rule editor's read of the attached
    // device still runs there, as soon as that has answered.
    void startOnDevice(std::function<bool()> start);
    void onAttachedRead();

    Ui::MainWindowXRLConfigTool* ui;
    // The parent of the pane's question and button.
    QWidget* m_window;
    PolicyEditor* m_editor;
    StatusLog& m_statusLog;
    // The Device Settings tab's own pane: what Upload and Compare report.
    StatusLog& m_deviceLog;
    PortStatusWidget* m_portStatus;
    RuleTableModel* m_deviceWhiteList = nullptr;
    RuleTableModel* m_deviceBlackList = nullptr;
    QPushButton* m_compareButton = nullptr;
    bool m_operationRunning = false;
    // Runs Process and Upload away from this thread.
    DeviceController* m_device = nullptr;
    // The write a running Process makes, fixed when it starts.
    deviceops::WriteRequest m_pendingWrite;
    // An operation waiting for m_device to finish a rule editor's read.
    std::function<bool()> m_deferredStart;
    // What the last Upload read: what the device holds (its block as it is) and
    // the device's channel count (-1: not known).
    policy::DeviceContent m_uploadedContent = policy::unreadableContent(QString());
    int m_uploadedChannelCount = -1;
    // The USB device attached to the switch when Upload read it (present false: none, or not read).
    UsbPeripheral m_uploadedAttached;
};
