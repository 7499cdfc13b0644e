#pragma once

#include "policy/admission.h"
#include "policy/policyimage.h"
#include "policy/usbperipheral.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "Who gets in...": one USB device against a policy, channel by channel. The
// user types the device's fields or takes them from one of this computer's
// USB devices or from the device attached to the switch; the table shows, for
// every channel, the verdict and the rule that decides it (policy::explain),
// and the deciding rule of the chosen channel is offered to the window
// (ruleChosen) to be selected in its list.
class WhoGetsInDialog : public QDialog
{
    Q_OBJECT

public:
    // Table columns.
    enum Column { ColChannel = 0, ColVerdict, ColRule, ColumnCount };

    explicit WhoGetsInDialog(QWidget* parent = nullptr);

    // The policy to read, as the device holds it, and what it is ("the Custom
    // Settings policy"), said at the top.
    void setPolicy(const PolicyImage& image, int channelCount, const QString& what);

    // As the rule editor's: the request starts the read of the attached device
    // and returns at once (false with the reason when it cannot start); the
    // answer comes through attachedDeviceRead(). The button shows once set.
    using PeripheralRequest = std::function<bool(QString& error)>;
    void setAttachedDeviceSource(PeripheralRequest request);
    using PeripheralChooser = std::function<bool(QWidget* parent, UsbPeripheral& device)>;
    void setComputerDeviceChooser(PeripheralChooser chooser);

    // Puts the device's fields into the form (the class its rules match).
    void fillFromDevice(const UsbPeripheral& device);
    // The device the fields describe; present is false while a number field
    // is empty or not hexadecimal.
    UsbPeripheral typedDevice() const;
    // The verdicts shown; empty while the fields describe no device.
    QVector<policy::ChannelVerdict> verdicts() const { return m_verdicts; }

public slots:
    void attachedDeviceRead(bool ok, const UsbPeripheral& device, const QString& error);

signals:
    // The rule that decides the chosen channel (whiteList, 1-based index);
    // emitted with index 0 when no rule decides it.
    void ruleChosen(bool whiteList, int index);

private:
    void explainTyped();
    void onChannelChosen();
    void onFromAttachedDeviceClicked();
    void onFromComputerClicked();

    PolicyImage m_image{};
    int m_channelCount = 0;
    QLabel* m_policyLabel;
    QList<QLineEdit*> m_fields; // class, subclass, protocol, vendor ID, product ID, release, serial
    QPushButton* m_fromDevice;
    QPushButton* m_fromComputer;
    QLabel* m_note; // why nothing is explained, or what a read of the attached device said
    QTableWidget* m_table;
    PeripheralRequest m_attachedSource;
    PeripheralChooser m_computerChooser;
    bool m_readPending = false;
    QVector<policy::ChannelVerdict> m_verdicts;
};
