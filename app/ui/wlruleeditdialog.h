#pragma once

#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

class QPushButton;

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace Ui {
class dlgWLRuleEdit;
}

// Editor of one rule: validated field entry, wildcards for empty fields and,
// for a white-list rule, the channels the rule maps to.
class WLRuleEditDialog : public QDialog
{
    Q_OBJECT

public:
    // A new rule; channelCount 0 (black list) shows no channel boxes.
    explicit WLRuleEditDialog(int channelCount, QWidget* parent = nullptr);
    // An existing rule, with channelCount channel boxes (0: a black-list rule).
    // Fields the rule leaves out show the wildcard, flags it leaves out are off.
    WLRuleEditDialog(const policy::Rule& rule, int channelCount, QWidget* parent = nullptr);
    ~WLRuleEditDialog() override;

    // The accepted rule: seven field texts (empty or starred ones as "*"), one
    // flag per channel box (none for a black-list rule) and the description.
    policy::Rule rule() const { return m_rule; }

    // How "From attached device" asks for the device plugged into the switch.
    // The request only starts the read and returns at once: false with a
    // reason the user is shown when it cannot start. The answer comes later
    // through attachedDeviceRead(); the dialog keeps answering the user
    // meanwhile. The button shows once a source is set.
    using PeripheralRequest = std::function<bool(QString& error)>;
    void setAttachedDeviceSource(PeripheralRequest request);
    // Whether a read started by "From attached device" has not answered yet.
    bool isReadingAttachedDevice() const { return m_readPending; }
    // How "From this computer..." lets the user pick one of this computer's
    // USB devices; false when cancelled. The button shows once a chooser is set.
    using PeripheralChooser = std::function<bool(QWidget* parent, UsbPeripheral& device)>;
    void setComputerDeviceChooser(PeripheralChooser chooser);

    // Puts the device's identity into the fields; the description too when given.
    void fillFromDevice(const UsbPeripheral& device, const QString& description = QString());

public slots:
    // The answer to the request of "From attached device": fills the fields
    // or tells why not. Ignored when the dialog asked for nothing.
    void attachedDeviceRead(bool ok, const UsbPeripheral& device, const QString& error);

private slots:
    void onButtonBoxClicked(QAbstractButton* button);
    void onFromAttachedDeviceClicked();
    void onFromComputerClicked();

private:
    void setup(int channelCount);
    // Beside each numeric field, the hint that FF or FFFF means "any" on the device.
    void addHints();
    void updateHint(int column);
    void updateSerialLength();
    static QString hintText(int column);
    bool checkAndCollect();

    std::unique_ptr<Ui::dlgWLRuleEdit> ui;
    QList<QLineEdit*> m_valueFields;
    QList<QCheckBox*> m_channelBoxes;
    QList<QLabel*> m_hints;
    QLabel* m_serialTooLong = nullptr; // below the serial number while it is too long for the device
    policy::Rule m_rule;
    QPushButton* m_fromDevice = nullptr;
    QPushButton* m_fromComputer = nullptr;
    PeripheralRequest m_attachedSource;
    bool m_readPending = false;
    PeripheralChooser m_computerChooser;
};
