#include "deviceopssupport.h"

#include "device/devicecontroller.h"
#include "policy/policydocument.h"
#include "ui/whogetsindialog.h"

#include <QAction>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

using namespace e2e;

// "Who gets in...": the dialog driven as a user drives it, over the window's
// policy or what the simulated switch holds, with the switch's attached
// device read over its serial line; and the marks of rules that never matter.
class tst_WhoGetsIn : public QObject
{
    Q_OBJECT

public:
    explicit tst_WhoGetsIn(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

    static const char* const* fieldNames()
    {
        static const char* const names[] = {"lineEditClass",     "lineEditSubclass", "lineEditProtocol",
                                            "lineEditVendorId",  "lineEditProductId", "lineEditRelease",
                                            "lineEditSerial"};
        return names;
    }

    // Opens the dialog with the window's shortcut and returns it.
    static WhoGetsInDialog* openByShortcut(XRLConfigTool& w)
    {
        QAction* action = w.findChild<QAction*>("actionWhoGetsIn");
        if (!action || action->shortcut() != QKeySequence(QStringLiteral("Ctrl+Shift+I")))
            return nullptr;
        action->trigger();
        return w.findChild<WhoGetsInDialog*>();
    }

    // Types the device's fields as a user does, field by field.
    static void typeDevice(WhoGetsInDialog* dialog, const QStringList& fields)
    {
        for (int i = 0; i < fields.size(); ++i) {
            auto* edit = dialog->findChild<QLineEdit*>(fieldNames()[i]);
            edit->clear();
            QTest::keyClicks(edit, fields.at(i));
        }
    }

    // "1 Admitted White-list rule 1", one per channel, as the table shows them.
    static QStringList rows(WhoGetsInDialog* dialog)
    {
        auto* table = dialog->findChild<QTableWidget*>("tableWidgetVerdicts");
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r)
            out << QStringLiteral("%1 %2 %3")
                       .arg(table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text());
        return out;
    }

    static QList<int> selectedRows(XRLConfigTool& w, const char* view)
    {
        QList<int> rows;
        for (const QModelIndex& index : w.findChild<QTableView*>(view)->selectionModel()->selectedRows())
            rows << index.row();
        return rows;
    }

    static void editedPolicy(XRLConfigTool& w)
    {
        addWhite(w, {"03", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, "keyboards on 1");
        addWhite(w, {"*", "*", "*", "046d", "*", "*", "*"}, {false, true, true, false}, "logitech on 2, 3");
        addBlack(w, {"*", "*", "*", "*", "*", "*", "BAD1"}, "one bad serial");
    }

private slots:
    void init() { CQTConfigMgr::setDeviceCom(5); }

    void explainsTheEditedPolicy_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("chooseChannel");
        QTest::addColumn<QString>("selectedView"); // where the deciding rule is selected ...
        QTest::addColumn<int>("selectedRow");      // ... and its row (-1: nothing chosen)

        const QString none = QStringLiteral("Not admitted none: no white-list rule admits it on this channel");
        QTest::newRow("logitech-keyboard")
            << QStringList{"3", "1", "1", "46D", "C31C", "4910", "K1"}
            << QStringList{"1 Admitted White-list rule 1", "2 Admitted White-list rule 2",
                           "3 Admitted White-list rule 2", "4 " + none}
            << 2 << "tableViewWhiteList" << 1;
        QTest::newRow("other-mouse-on-channel-1-only")
            << QStringList{"03", "01", "02", "1bcf", "0005", "0100", ""}
            << QStringList{"1 Admitted White-list rule 1", "2 " + none, "3 " + none, "4 " + none}
            << 0 << "tableViewWhiteList" << 0;
        QTest::newRow("the-bad-serial-is-blocked")
            << QStringList{"03", "01", "01", "046d", "c31c", "4910", "BAD1"}
            << QStringList{"1 Blocked Black-list rule 1", "2 Blocked Black-list rule 1",
                           "3 Blocked Black-list rule 1", "4 Blocked Black-list rule 1"}
            << 3 << "tableViewBlackList" << 0;
        QTest::newRow("storage-nowhere")
            << QStringList{"08", "06", "50", "0781", "5567", "0100", "4C53"}
            << QStringList{"1 " + none, "2 " + none, "3 " + none, "4 " + none} << 1 << QString() << -1;
    }
    void explainsTheEditedPolicy()
    {
        QFETCH(QStringList, device);
        QFETCH(QStringList, rows);
        QFETCH(int, chooseChannel);
        QFETCH(QString, selectedView);
        QFETCH(int, selectedRow);

        XRLConfigTool w;
        w.show();
        editedPolicy(w);
        WhoGetsInDialog* dialog = openByShortcut(w);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->findChild<QLabel*>("labelPolicy")->text().contains("the Custom Settings policy (4 channels)"));
        QVERIFY(this->rows(dialog).isEmpty()); // no device yet: nothing explained
        QVERIFY(!dialog->findChild<QLabel*>("labelNote")->text().isEmpty());

        typeDevice(dialog, device);
        QCOMPARE(this->rows(dialog), rows);
        QVERIFY(dialog->findChild<QLabel*>("labelNote")->text().isEmpty());

        // Choosing a channel selects its deciding rule in the window's list
        // (and no rule where none decides).
        auto* table = dialog->findChild<QTableWidget*>("tableWidgetVerdicts");
        table->setFocus();
        table->selectRow(chooseChannel == 0 ? 1 : 0);
        table->selectRow(chooseChannel);
        if (selectedRow < 0) {
            QVERIFY(selectedRows(w, "tableViewWhiteList").isEmpty());
            QVERIFY(selectedRows(w, "tableViewBlackList").isEmpty());
        } else {
            QCOMPARE(selectedRows(w, qPrintable(selectedView)), QList<int>{selectedRow});
        }
        dialog->close();
        QTRY_VERIFY(!w.findChild<WhoGetsInDialog*>()); // deleted on close
    }

    // A device with a field missing is no device: nothing is explained.
    void anEmptyNumberFieldExplainsNothing()
    {
        XRLConfigTool w;
        w.show();
        editedPolicy(w);
        WhoGetsInDialog* dialog = openByShortcut(w);
        QVERIFY(dialog);
        typeDevice(dialog, {"03", "01", "01", "046d", "c31c", "4910", ""});
        QCOMPARE(rows(dialog).size(), 4);
        dialog->findChild<QLineEdit*>("lineEditVendorId")->clear();
        QVERIFY(rows(dialog).isEmpty());
        QVERIFY(!dialog->typedDevice().present);
        // A "*" cannot be typed: a device has values.
        QTest::keyClicks(dialog->findChild<QLineEdit*>("lineEditVendorId"), "*");
        QVERIFY(dialog->findChild<QLineEdit*>("lineEditVendorId")->text().isEmpty());
        dialog->close();
    }

    // "From attached device" reads the switch's peripheral over the serial
    // line; on the Device Settings tab the dialog reads what Upload read.
    void attachedDeviceAgainstWhatTheSwitchHolds()
    {
        policy::Policy held;
        held.channelCount = 8;
        held.whiteList << policy::Rule{{"3", "1", "2", "46D", "C52B", "*", "SN1"},
                                       {false, false, false, false, false, false, true, true}, ""};
        const PolicyImageBuild build = policy::toImage(held);
        QVERIFY(build.ok());
        SimDevice sim(m_portsDir);
        sim.setChannels(8);
        sim.setPeripheral(QStringLiteral("03:01:02:046d:c52b:1201:SN1"));
        QVERIFY(sim.preloadPolicyBlock(bytes(build.image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        editedPolicy(w); // the edited policy is another: the dialog must not read it
        auto* tabs = w.findChild<QTabWidget*>("tabWidget");
        tabs->setCurrentIndex(1);
        // Before an Upload there is nothing to explain, and the pane says so.
        click(w, "pushButtonWhoGetsInDevice");
        QVERIFY(!w.findChild<WhoGetsInDialog*>());
        QVERIFY2(log(w, "textEditLog_2").contains("press Upload first"), qPrintable(log(w, "textEditLog_2")));

        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        click(w, "pushButtonWhoGetsInDevice");
        WhoGetsInDialog* dialog = w.findChild<WhoGetsInDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<QLabel*>("labelPolicy")->text().contains("the device holds (8 channels)"));
        auto* fromDevice = dialog->findChild<QPushButton*>("pushButtonFromDevice");
        QVERIFY(fromDevice && fromDevice->isVisible());
        auto* controller = w.findChild<DeviceController*>();
        QVERIFY(controller);
        QSignalSpy answered(controller, &DeviceController::attachedRead);
        QTest::mouseClick(fromDevice, Qt::LeftButton);
        QVERIFY(answered.wait(10000));
        QStringList typed;
        for (int i = 0; i < 7; ++i)
            typed << dialog->findChild<QLineEdit*>(fieldNames()[i])->text();
        QCOMPARE(typed, (QStringList{"03", "01", "02", "046d", "c52b", "1201", "SN1"}));
        const QString none = QStringLiteral("Not admitted none: no white-list rule admits it on this channel");
        QCOMPARE(rows(dialog), (QStringList{"1 " + none, "2 " + none, "3 " + none, "4 " + none, "5 " + none,
                                            "6 " + none, "7 Admitted White-list rule 1",
                                            "8 Admitted White-list rule 1"}));
        // Channel 7's rule is selected in the device's list.
        dialog->findChild<QTableWidget*>("tableWidgetVerdicts")->selectRow(6);
        QCOMPARE(selectedRows(w, "tableViewWhiteList_2"), QList<int>{0});
        dialog->close();
    }

    // Keyboard and screen reader: every field has a name and a label with a
    // mnemonic, and Tab goes down the form to the table and Close.
    void keyboardAndScreenReader()
    {
        XRLConfigTool w;
        w.show();
        auto* button = w.findChild<QPushButton*>("pushButtonWhoGetsIn");
        QVERIFY(button && button->text().contains('&'));
        click(w, "pushButtonWhoGetsIn");
        WhoGetsInDialog* dialog = w.findChild<WhoGetsInDialog*>();
        QVERIFY(dialog);
        dialog->setComputerDeviceChooser([](QWidget*, UsbPeripheral&) { return false; });
        QList<QWidget*> expectedOrder;
        for (int i = 0; i < 7; ++i) {
            auto* edit = dialog->findChild<QLineEdit*>(fieldNames()[i]);
            QVERIFY(!edit->accessibleName().isEmpty());
            bool labelled = false;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                labelled |= label->buddy() == edit && label->text().contains('&');
            QVERIFY2(labelled, fieldNames()[i]);
            expectedOrder << edit;
        }
        expectedOrder << dialog->findChild<QPushButton*>("pushButtonFromDevice")
                      << dialog->findChild<QPushButton*>("pushButtonFromComputer")
                      << dialog->findChild<QTableWidget*>("tableWidgetVerdicts");
        QVERIFY(!expectedOrder.last()->accessibleName().isEmpty());
        for (int i = 1; i < expectedOrder.size(); ++i) {
            QWidget* next = expectedOrder.at(i - 1)->nextInFocusChain();
            // Skip what takes no focus (a hidden button, a label).
            while (next && (next->focusPolicy() & Qt::TabFocus) == 0)
                next = next->nextInFocusChain();
            QCOMPARE(next, expectedOrder.at(i));
        }
        // A row's cells carry the whole sentence for a screen reader.
        typeDevice(dialog, {"03", "01", "01", "046d", "c31c", "4910", "K1"});
        auto* table = dialog->findChild<QTableWidget*>("tableWidgetVerdicts");
        QCOMPARE(table->item(0, 1)->data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Channel 1: admitted: the white list is empty"));
        dialog->close();
    }

    // Rules another rule covers are marked in the window's lists,
    // with their reason as tool tip and accessible description, and the marks
    // follow the edits; they are no edit themselves.
    void rulesThatNeverMatterAreMarked()
    {
        XRLConfigTool w;
        w.show();
        addWhite(w, {"*", "*", "*", "046d", "*", "*", "*"}, {true, true, false, false}, "logitech");
        addWhite(w, {"03", "*", "*", "046d", "*", "*", "*"}, {true, false, false, false}, "logitech keyboards");
        RuleTableModel* white = model(w, "tableViewWhiteList");
        const QString covered = QStringLiteral("White-list rule 2 never matters: white-list rule 1 already admits "
                                               "every device it names, on every channel it maps");
        QCOMPARE(white->index(1, 0).data(Qt::ToolTipRole).toString(), covered);
        QCOMPARE(white->index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), covered);
        QVERIFY(white->index(1, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!white->index(0, 0).data(Qt::DecorationRole).isValid());
        const int steps = w.document()->stepCount();

        // A black-list rule that blocks all of Logitech: both white rules are shadowed.
        addBlack(w, {"*", "*", "*", "046d", "*", "*", "*"}, "no logitech");
        QCOMPARE(white->index(0, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("White-list rule 1 can never admit anything: black-list rule 1 blocks every "
                                "device it names; no other white-list rule admits anything either: deleting them "
                                "all would admit every device"));
        QVERIFY(white->index(1, 0).data(Qt::ToolTipRole).toString().startsWith("White-list rule 2 can never admit"));
        QCOMPARE(w.document()->stepCount(), steps + 1); // the black rule's step, no step for the marks

        // Undone, the marks are as before.
        w.document()->undo();
        QCOMPARE(white->index(1, 0).data(Qt::ToolTipRole).toString(), covered);
        QVERIFY(!white->index(0, 0).data(Qt::DecorationRole).isValid());
        // Rule 2 on channel 3 too: no longer covered.
        white->setRule(1, policy::Rule{{"03", "*", "*", "046d", "*", "*", "*"}, {true, false, true, false}, "k"});
        QVERIFY(!white->index(1, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(white->index(1, 0).data(Qt::ToolTipRole).toString().isEmpty());
    }
};

XRL_E2E_TEST_MAIN(tst_WhoGetsIn)
#include "tst_whogetsin.moc"
