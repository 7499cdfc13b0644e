/*
 * Checks the ways the rule editor fills its fields from a real USB device: one attached to the
 * simulated switch, or one chosen on this computer. For the switch, a click starts a read through
 * DeviceController, and the answer comes back later as the attachedRead signal, which the editor's
 * slot turns into field texts or a message box. For the computer, a chooser callback hands over a
 * device during the click. The last test goes through the main window and covers the case without
 * a port.
 */
#include "deviceopssupport.h"

#include "../ui/uitestsupport.h"

#include "device/devicecontroller.h"
#include "policy/usbperipheral.h"
#include "ui/wlruleeditdialog.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

using namespace e2e;

// The rule editor's "From attached device": the fields come from the USB
// device plugged into the simulated switch, read over its serial line.
class tst_RulesFromDevices : public QObject
{
    Q_OBJECT

public:
    explicit tst_RulesFromDevices(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

    // The order of the names is the order of the expected lists: class, subclass, protocol, vendor
    // ID, product ID, device release, serial.
    static QStringList fields(WLRuleEditDialog& editor)
    {
        QStringList texts;
        for (const char* name : {"lineEditClass", "lineEditSubclass", "lineEditProtocol", "lineEditVid",
                                 "lineEditPid", "lineEditBCD", "serialNumberLineEdit"})
            texts << editor.findChild<QLineEdit*>(name)->text();
        return texts;
    }

    // Answers the next message box with OK and keeps its text.
    static std::shared_ptr<QString> acknowledgeBox()
    {
        // Stays empty if no box appears, which is how the tests recognise that nothing was
        // reported.
        auto text = std::make_shared<QString>();
        uitest::whenModal([text](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                *text = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        return text;
    }

private slots:
    void init() { CQTConfigMgr::setDeviceCom(5); }
    // Rows that expect no message leave their driver armed; cancelling it here keeps it from
    // answering a box in the next row.
    void cleanup() { uitest::cancelPendingModalDrivers(); }

    void fillFromAttachedDevice_data()
    {
        QTest::addColumn<QString>("peripheral"); // empty: nothing attached
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QStringList>("expected"); // empty: fields unchanged
        QTest::addColumn<QString>("message");      // the message box's text, empty: none

        QTest::newRow("mouse-with-serial")
            << "03:01:02:046d:c52b:1201:SN1" << QStringList() << QStringList()
            << QStringList{"03", "01", "02", "046d", "c52b", "1201", "SN1"} << QString();
        // In USB, device class 0 means that the class is given per interface. The triple is
        // therefore taken from the first interface, 08:06:50, and the second, 03:01:01, is
        // ignored; IDs, release and serial still come from the device.
        QTest::newRow("class-0-takes-the-first-interface")
            << "00:00:00:0781:5567:0100:4C530001230101117433" << QStringList{"08:06:50", "03:01:01"}
            << QStringList() << QStringList{"08", "06", "50", "0781", "5567", "0100", "4C530001230101117433"}
            << QString();
        QTest::newRow("nothing-attached") << QString() << QStringList() << QStringList() << QStringList()
                                          << "No USB device is plugged into the switch's peripheral port.";
        // The simulator answers the data read with ack 3. The user gets that number in the message
        // and the fields stay as they were.
        QTest::newRow("read-refused")
            << "03:01:02:046d:c52b:1201:SN1" << QStringList() << QStringList{"--ack", "get-data=3"}
            << QStringList() << "The switch could not be asked for its attached device:\nError in request. Ack value: 3";
    }

    void fillFromAttachedDevice()
    {
        QFETCH(QString, peripheral);
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, fault);
        QFETCH(QStringList, expected);
        QFETCH(QString, message);

        SimDevice sim(m_portsDir);
        if (peripheral.isEmpty())
            sim.setNoPeripheral();
        else
            sim.setPeripheral(peripheral);
        for (const QString& triple : interfaces)
            sim.addInterface(triple);
        // A fault is an option and its value, so a row has either both strings or an empty list.
        if (fault.size() == 2)
            sim.addFault(fault.at(0), fault.at(1));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        // The read runs on the controller's thread, as the window runs it.
        DeviceController controller;
        WLRuleEditDialog editor(4);
        connect(&controller, &DeviceController::attachedRead, &editor, &WLRuleEditDialog::attachedDeviceRead);
        // The callback only starts the read; the result reaches the editor through the connection
        // above. It captures the controller by reference, which holds because the controller is
        // declared first and so is destroyed after the editor.
        editor.setAttachedDeviceSource(
            [&controller](QString&) { return controller.readAttached(deviceops::DevicePort(5, false)); });
        auto* button = editor.findChild<QPushButton*>("pushButtonFromDevice");
        // The editor is never shown here, so isVisible() would be false for each of its children;
        // isHidden() tells whether the button itself was hidden.
        QVERIFY(button && !button->isHidden());
        const QStringList before = fields(editor);

        // Armed before the click, as the box for a failed read opens while the test is waiting for
        // the answer.
        auto shown = acknowledgeBox();
        QSignalSpy answered(&controller, &DeviceController::attachedRead);
        button->click();
        // The click returns at once; the button waits for the answer.
        QVERIFY(editor.isReadingAttachedDevice());
        // Disabled during the read, so a second click cannot start another one. The fields must
        // not change before the answer is in.
        QVERIFY(!button->isEnabled());
        QCOMPARE(fields(editor), before);
        QVERIFY(answered.wait(10000));
        QVERIFY(!editor.isReadingAttachedDevice());
        QVERIFY(button->isEnabled());

        // An empty expected list stands for "as before the click", which covers both the missing
        // device and the refused read.
        QCOMPARE(fields(editor), expected.isEmpty() ? before : expected);
        if (message.isEmpty())
            QVERIFY2(shown->isEmpty(), qPrintable(*shown));
        else
            QCOMPARE(*shown, message);
    }

    // "From this computer...": the chosen device fills the fields and the
    // description; a cancelled choice changes nothing.
    void fillFromComputerDevice()
    {
        UsbPeripheral keyboard;
        keyboard.present = true;
        // Class 0 again sends the editor to the first interface for its triple, here 3, 1, 1. No
        // serial is set, so that field is expected to be empty.
        keyboard.deviceClass = {0, 0, 0};
        keyboard.interfaces = {{3, 1, 1}};
        keyboard.vendorId = 0x046d;
        keyboard.productId = 0xc31c;
        keyboard.deviceBcd = 0x6400;
        keyboard.manufacturer = QStringLiteral("Logitech");
        keyboard.product = QStringLiteral("USB Keyboard with a rather long product name");

        for (bool choose : {false, true}) {
            WLRuleEditDialog editor(4);
            // The return value decides: on false the editor must leave its fields alone, on true
            // it takes what was put into the reference.
            editor.setComputerDeviceChooser([&](QWidget*, UsbPeripheral& device) {
                if (choose)
                    device = keyboard;
                return choose;
            });
            const QStringList before = fields(editor);
            editor.findChild<QPushButton*>("pushButtonFromComputer")->click();
            const QString description = editor.findChild<QLineEdit*>("lineEditDescription")->text();
            if (!choose) {
                QCOMPARE(fields(editor), before);
                QVERIFY(description.isEmpty());
                continue;
            }
            // Numbers become hexadecimal text of fixed width: 3 turns into 03 and 0x046d into
            // 046d.
            QCOMPARE(fields(editor), (QStringList{"03", "01", "01", "046d", "c31c", "6400", ""}));
            // Manufacturer and product are joined by a space and cut to 40 characters, which here
            // falls right after "long" and drops " product name".
            QCOMPARE(description, QStringLiteral("Logitech USB Keyboard with a rather long"));
            QCOMPARE(description.size(), 40);
        }
    }

    // The window offers the button, and says when no port is there to ask.
    void windowWithoutPortSaysSo()
    {
        CQTConfigMgr::setDeviceCom(7); // nothing on COM7
        XRLConfigTool w;
        w.show();
        auto shown = std::make_shared<QString>();
        // Two drivers are nested because two modal windows are. The outer one meets the editor
        // opened by the Add button; it arms the inner one before clicking, since the message box
        // then blocks that click until it is answered.
        uitest::whenModal([shown](QWidget* modal) {
            auto* editor = qobject_cast<WLRuleEditDialog*>(modal);
            if (!editor)
                return;
            uitest::whenModal(
                [shown, editor](QWidget* box) {
                    if (auto* message = qobject_cast<QMessageBox*>(box)) {
                        *shown = message->text();
                        message->button(QMessageBox::Ok)->click();
                    }
                    // Rejecting the editor ends its modal loop, so the click on the Add button can
                    // return, and it discards the rule.
                    editor->reject();
                },
                editor);
            // Both ways to take a rule from a real device are offered.
            *shown += editor->findChild<QPushButton*>("pushButtonFromComputer")->isHidden() ? "no-computer-button|"
                                                                                          : "";
            editor->findChild<QPushButton*>("pushButtonFromDevice")->click();
        });
        click(w, "pushButtonAddWl");
        QVERIFY2(shown->contains("No device port is connected"), qPrintable(*shown));
        QVERIFY2(!shown->contains("no-computer-button"), qPrintable(*shown));
        // The abandoned editor must not leave a rule behind.
        QCOMPARE(model(w, "tableViewWhiteList")->rowCount(), 0);
    }
};

XRL_E2E_TEST_MAIN(tst_RulesFromDevices)
#include "tst_rulesfromdevices.moc"
