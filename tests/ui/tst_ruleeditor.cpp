#include "uitestsupport.h"
#include "ui/wlruleeditdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// The rule editor: what can be typed, wildcards, the channel check, the row it returns.
class TestRuleEditor : public QObject
{
    Q_OBJECT

private:
    static QLineEdit* field(QDialog& dialog, const char* name)
    {
        auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(name));
        Q_ASSERT(edit);
        return edit;
    }
    static QCheckBox* box(QDialog& dialog, int channel)
    {
        return dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxCh%1").arg(channel));
    }
    static void clickOk(QDialog& dialog)
    {
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    // The rule's seven field texts, then its description.
    static QStringList texts(const policy::Rule& rule) { return rule.fields + QStringList{rule.description}; }
    static QList<Qt::CheckState> checks(const policy::Rule& rule)
    {
        QList<Qt::CheckState> out;
        for (bool mapped : rule.channels)
            out << (mapped ? Qt::Checked : Qt::Unchecked);
        return out;
    }

private slots:
    void cleanup() { uitest::cancelPendingModalDrivers(); }

    void typing_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("class-wildcard-after-digit-refused") << "lineEditClass"
                                                            << "3*"
                                                            << "3";
        QTest::newRow("class-digit-after-wildcard-allowed") << "lineEditClass"
                                                            << "*3"
                                                            << "*3";
        QTest::newRow("class-three-digits-refused") << "lineEditClass"
                                                    << "0a1"
                                                    << "0a";
        QTest::newRow("class-G-after-first-refused") << "lineEditClass"
                                                     << "1G"
                                                     << "1";
        QTest::newRow("class-G-first-refused") << "lineEditClass"
                                               << "G"
                                               << "";
        QTest::newRow("subclass-lower-case-kept") << "lineEditSubclass"
                                                  << "fe"
                                                  << "fe";
        QTest::newRow("protocol-blank-first-allowed") << "lineEditProtocol"
                                                      << " 1"
                                                      << " 1";
        QTest::newRow("vid-five-characters-refused") << "lineEditVid"
                                                     << "046DA"
                                                     << "046D";
        QTest::newRow("pid-letter-after-first-refused") << "lineEditPid"
                                                        << "12x4"
                                                        << "124";
        QTest::newRow("bcd-four-hex-digits") << "lineEditBCD"
                                             << "ABCD"
                                             << "ABCD";
        QTest::newRow("serial-33-characters-refused")
            << "serialNumberLineEdit" << QString(33, QLatin1Char('7')) << QString(32, QLatin1Char('7'));
        QTest::newRow("serial-non-hex-refused") << "serialNumberLineEdit"
                                                << "12Z3"
                                                << "123";
        QTest::newRow("description-41-characters-refused")
            << "lineEditDescription" << QString(41, QLatin1Char('d')) << QString(40, QLatin1Char('d'));
        QTest::newRow("description-any-text") << "lineEditDescription"
                                              << "Key board <1>"
                                              << "Key board <1>";
    }
    void typing()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, typed);
        WLRuleEditDialog dialog(4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = field(dialog, qPrintable(fieldName));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        QTEST(edit->text(), "shown");
    }

    void newWhiteListRule()
    {
        WLRuleEditDialog dialog(4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.objectName(), QStringLiteral("dlgWLRuleEdit"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Rule Editor"));
        for (const char* name : {"lineEditClass", "lineEditSubclass", "lineEditProtocol", "lineEditVid",
                                 "lineEditPid", "lineEditBCD", "serialNumberLineEdit"})
            QCOMPARE(field(dialog, name)->text(), QStringLiteral("*"));
        QVERIFY(field(dialog, "lineEditDescription")->text().isEmpty());
        QVERIFY(dialog.findChild<QGroupBox*>(QStringLiteral("groupBoxChannels"))->isVisible());
        for (int k = 1; k <= 8; ++k) {
            QCOMPARE(box(dialog, k)->isVisible(), k <= 4);
            QVERIFY(!box(dialog, k)->isChecked());
        }
    }

    void blackListEditorHasNoChannelsAndNoCheck()
    {
        WLRuleEditDialog dialog(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.findChild<QGroupBox*>(QStringLiteral("groupBoxChannels"))->isVisible());
        field(dialog, "lineEditVid")->setText(QStringLiteral("046D"));
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const policy::Rule row = dialog.rule();
        QCOMPARE(texts(row), QStringList({"*", "*", "*", "046D", "*", "*", "*", ""}));
        QVERIFY(row.channels.isEmpty());
    }

    void emptyAndStarredFieldsBecomeWildcards()
    {
        WLRuleEditDialog dialog(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        field(dialog, "lineEditClass")->clear();
        QLineEdit* subclass = field(dialog, "lineEditSubclass");
        subclass->clear();
        QTest::keyClicks(subclass, QStringLiteral("*3"));
        QCOMPARE(subclass->text(), QStringLiteral("*3"));
        field(dialog, "serialNumberLineEdit")->clear();
        QTest::keyClicks(field(dialog, "lineEditProtocol"), QString()); // left as "*"
        field(dialog, "lineEditDescription")->setText(QStringLiteral("mouse"));
        clickOk(dialog);
        const policy::Rule row = dialog.rule();
        QCOMPARE(texts(row), QStringList({"*", "*", "*", "*", "*", "*", "*", "mouse"}));
    }

    void whiteListRuleNeedsAChannel()
    {
        WLRuleEditDialog dialog(4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        field(dialog, "lineEditClass")->setText(QStringLiteral("03"));

        QString warning;
        auto answered = uitest::whenModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                warning = box->text();
                box->button(QMessageBox::Ok)->click();
            },
            &dialog);
        clickOk(dialog);
        QTRY_VERIFY(*answered);
        QCOMPARE(warning, QStringLiteral("No channels are mapped.\nAt least one channel must be mapped."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(field(dialog, "lineEditClass")->text(), QStringLiteral("03"));

        box(dialog, 2)->setChecked(true);
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const policy::Rule row = dialog.rule();
        QCOMPARE(row.fields.size() + row.channels.size() + 1, 12);
        QCOMPARE(texts(row).mid(0, 7), QStringList({"03", "*", "*", "*", "*", "*", "*"}));
        QCOMPARE(checks(row),
                 QList<Qt::CheckState>({Qt::Unchecked, Qt::Checked, Qt::Unchecked, Qt::Unchecked}));
        QCOMPARE(row.description, QString());
    }

    void existingRuleShowsItsValues()
    {
        const QVector<bool> flags = {false, true, false, false, false, false, false, true};
        const policy::Rule rule{{"03", "01", "*", "046D", "", "0110", ""}, flags, QStringLiteral("Logitech")};
        WLRuleEditDialog dialog(rule, flags.size());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(field(dialog, "lineEditClass")->text(), QStringLiteral("03"));
        QCOMPARE(field(dialog, "lineEditVid")->text(), QStringLiteral("046D"));
        QCOMPARE(field(dialog, "lineEditPid")->text(), QStringLiteral("*")); // empty shows the wildcard
        QCOMPARE(field(dialog, "serialNumberLineEdit")->text(), QString());  // the serial stays empty
        QCOMPARE(field(dialog, "lineEditDescription")->text(), QStringLiteral("Logitech"));
        for (int k = 1; k <= 8; ++k) {
            QVERIFY(box(dialog, k)->isVisible());
            QCOMPARE(box(dialog, k)->isChecked(), flags.at(k - 1));
        }

        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const policy::Rule row = dialog.rule();
        QCOMPARE(texts(row).mid(0, 7), QStringList({"03", "01", "*", "046D", "*", "0110", "*"}));
        QCOMPARE(row.fields.size() + row.channels.size() + 1, 16);
        QCOMPARE(checks(row).at(1), Qt::Checked);
        QCOMPARE(checks(row).at(7), Qt::Checked);
        QCOMPARE(row.channels, flags);
        QCOMPARE(row.description, QStringLiteral("Logitech"));
    }

    void cancelRejects()
    {
        WLRuleEditDialog dialog(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
};

XRL_UI_TEST_MAIN(TestRuleEditor)
#include "tst_ruleeditor.moc"
