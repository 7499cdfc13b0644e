#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

struct UsbPeripheral;
class QPushButton;

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QStandardItem;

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
    // An existing rule: seven field texts then the description, and its channel flags.
    WLRuleEditDialog(const QStringList& texts, const QList<bool>& flags, QWidget* parent = nullptr);
    ~WLRuleEditDialog() override;

    // The accepted rule as one table row; the caller's model takes the items.
    QList<QStandardItem*> ruleItems() const;

    // Where "From attached device" reads the device plugged into the switch;
    // false with a reason the user is shown. The button shows once a source is set.
    using PeripheralSource = std::function<bool(UsbPeripheral& device, QString& error)>;
    void setAttachedDeviceSource(PeripheralSource source);
    // How "From this computer..." lets the user pick one of this computer's
    // USB devices; false when cancelled. The button shows once a chooser is set.
    using PeripheralChooser = std::function<bool(QWidget* parent, UsbPeripheral& device)>;
    void setComputerDeviceChooser(PeripheralChooser chooser);

    // Puts the device's identity into the fields; the description too when given.
    void fillFromDevice(const UsbPeripheral& device, const QString& description = QString());

private slots:
    void onButtonBoxClicked(QAbstractButton* button);
    void onFromAttachedDeviceClicked();
    void onFromComputerClicked();

private:
    void setup(int channelCount);
    bool checkAndCollect();

    std::unique_ptr<Ui::dlgWLRuleEdit> ui;
    QList<QLineEdit*> m_valueFields;
    QList<QCheckBox*> m_channelBoxes;
    QStringList m_texts;
    QList<bool> m_flags;
    QPushButton* m_fromDevice = nullptr;
    QPushButton* m_fromComputer = nullptr;
    PeripheralSource m_attachedSource;
    PeripheralChooser m_computerChooser;
};
