/*
 * Drives WLRuleEditDialog from outside: a test builds the dialog, shows it, waits until its window
 * is exposed, enters text by keys, paste or setText, and then looks at the widgets, result() or
 * rule(). Widgets are reached by object name, so those names are part of what is tested. The
 * number handed to the dialog is the count of channels: 0 gives the black-list form, more gives a
 * white-list form. Where OK may bring up a message box, a driver is registered through
 * uitest::whenModal before the click, and the outcome is read from its flag afterwards. Functions
 * ending in _data supply the rows for the test of the same name.
 */
#include "uitestsupport.h"
#include "ui/wlruleeditdialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// The rule editor: what can be typed, wildcards, the channel check, the row it returns.
class TestRuleEditor : public QObject
{
    Q_OBJECT

private:
    // Finds a field by its object name. The assertion stops a debug build at a misspelt or renamed
    // field, rather than at a later use of the null pointer.
    static QLineEdit* field(QDialog& dialog, const char* name)
    {
        auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(name));
        Q_ASSERT(edit);
        return edit;
    }
    // Channels count from 1 here, as in the object names: channel 2 is "checkBoxCh2". The channels
    // list of a rule counts from 0, so channel k is at index k - 1.
    static QCheckBox* box(QDialog& dialog, int channel)
    {
        return dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxCh%1").arg(channel));
    }
    // Clicks the real button, so the dialog's own checks run. A test that expects a message box
    // has to register its driver before calling this, because the box may already be up while the
    // click is still being handled.
    static void clickOk(QDialog& dialog)
    {
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    // The rule's seven field texts, then its description.
    static QStringList texts(const policy::Rule& rule) { return rule.fields + QStringList{rule.description}; }
    // Turns the flags into check states in channel order, so that a comparison reads like the row
    // of boxes: {false, true} becomes Unchecked, Checked.
    static QList<Qt::CheckState> checks(const policy::Rule& rule)
    {
        QList<Qt::CheckState> out;
        for (bool mapped : rule.channels)
            out << (mapped ? Qt::Checked : Qt::Unchecked);
        return out;
    }

private slots:
    // Qt Test calls this after each test function and each data row, including those that failed
    // half-way. A driver that met no message box would otherwise outlive its row, and the drivers
    // that capture by reference would then write to a local variable that is gone.
    void cleanup() { uitest::cancelPendingModalDrivers(); }

    // A row holds the object name of the field, the keys sent to it and the text left in it. A
    // refused key is dropped while the keys around it still count, so "shown" can be shorter than
    // "typed".
    void typing_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // The star is taken only as the first character: after "3" it is refused, while the next
        // row shows that "*" may be followed by a digit.
        QTest::newRow("class-wildcard-after-digit-refused") << "lineEditClass"
                                                            << "3*"
                                                            << "3";
        QTest::newRow("class-digit-after-wildcard-allowed") << "lineEditClass"
                                                            << "*3"
                                                            << "*3";
        // Both digits fit and the third is refused, so "0a1" leaves "0a". The case of the letter
        // stays as typed.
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
        // The bad letter is in the middle on purpose: "12" is taken, "x" refused and "4" still
        // taken, giving "124". Refusal works key by key and does not end the input.
        QTest::newRow("pid-letter-after-first-refused") << "lineEditPid"
                                                        << "12x4"
                                                        << "124";
        QTest::newRow("bcd-four-hex-digits") << "lineEditBCD"
                                             << "ABCD"
                                             << "ABCD";
        QTest::newRow("serial-any-text") << "serialNumberLineEdit"
                                         << "LGT-7A21"
                                         << "LGT-7A21";
        // One character over the limit: 41 typed, 40 left.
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
        // A new rule's field starts with "*". Unless that is removed first, the keys would be
        // judged as following a star, and a row such as "3*" would test something else.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Sends one key per character, so the field judges every intermediate text and not just
        // the final one. setText would go past that check.
        QTest::keyClicks(edit, typed);
        QTEST(edit->text(), "shown");
    }

    // What a new white-list rule starts from: wildcards in the seven fields, an empty description
    // and no channel mapped.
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
        // The dialog has eight check boxes whatever the number of channels. With 4 channels, boxes
        // 1 to 4 are visible and 5 to 8 exist but are hidden, and the hidden ones must be
        // unchecked too.
        for (int k = 1; k <= 8; ++k) {
            QCOMPARE(box(dialog, k)->isVisible(), k <= 4);
            QVERIFY(!box(dialog, k)->isChecked());
        }
    }

    // With 0 channels the channel group is hidden and OK must not ask for a mapping. No driver is
    // registered, since no message is expected.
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
        // The description comes last and stays empty: it is free text, so unlike the seven fields
        // it is not turned into "*".
        QCOMPARE(texts(row), QStringList({"*", "*", "*", "046D", "*", "*", "*", ""}));
        // An empty list, not a list of false flags: this is how a rule without channels is told
        // from one with none mapped.
        QVERIFY(row.channels.isEmpty());
    }

    // An emptied field, one with "*" typed anew and one left alone must give the same result at
    // OK: "*". Class and serial are emptied, subclass is retyped, protocol is left as it was.
    void emptyAndStarredFieldsBecomeWildcards()
    {
        WLRuleEditDialog dialog(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        field(dialog, "lineEditClass")->clear();
        QLineEdit* subclass = field(dialog, "lineEditSubclass");
        subclass->clear();
        QTest::keyClicks(subclass, QStringLiteral("*"));
        QCOMPARE(subclass->text(), QStringLiteral("*"));
        field(dialog, "serialNumberLineEdit")->clear();
        QTest::keyClicks(field(dialog, "lineEditProtocol"), QString()); // left as "*"
        field(dialog, "lineEditDescription")->setText(QStringLiteral("mouse"));
        clickOk(dialog);
        const policy::Rule row = dialog.rule();
        QCOMPARE(texts(row), QStringList({"*", "*", "*", "*", "*", "*", "*", "mouse"}));
    }

    // Goes through OK twice in the same dialog: first without a channel, which must warn and leave
    // the dialog open with its text, then with channel 2 checked, which must be accepted.
    void whiteListRuleNeedsAChannel()
    {
        WLRuleEditDialog dialog(4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        field(dialog, "lineEditClass")->setText(QStringLiteral("03"));

        QString warning;
        // Registered before the click so that it is ready when the box appears. The returned flag
        // tells whether the driver has run; the box's text is copied out because the box may not
        // exist any more after its button is clicked.
        auto answered = uitest::whenModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                // A failed QVERIFY returns from the lambda only, not from the test, so the test
                // function still needs its own checks after the click.
                QVERIFY(box);
                warning = box->text();
                box->button(QMessageBox::Ok)->click();
            },
            &dialog);
        clickOk(dialog);
        QTRY_VERIFY(*answered);
        QCOMPARE(warning, QStringLiteral("No channels are mapped.\nAt least one channel must be mapped."));
        // This is the check that counts for "still open". Rejected is also the result a dialog has
        // before it is finished, so result() alone could not tell a refused OK from a closed
        // dialog.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(field(dialog, "lineEditClass")->text(), QStringLiteral("03"));

        box(dialog, 2)->setChecked(true);
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const policy::Rule row = dialog.rule();
        // 7 fields, 4 channels and the description make 12: a channel flag is returned for
        // unmapped channels as well, not just for the checked one.
        QCOMPARE(row.fields.size() + row.channels.size() + 1, 12);
        QCOMPARE(texts(row).mid(0, 7), QStringList({"03", "*", "*", "*", "*", "*", "*"}));
        QCOMPARE(checks(row),
                 QList<Qt::CheckState>({Qt::Unchecked, Qt::Checked, Qt::Unchecked, Qt::Unchecked}));
        QCOMPARE(row.description, QString());
    }

    // Round trip of a rule with channels 2 and 8 mapped, one field given as "*" and two given
    // empty: the values are first checked as shown, then as returned by an OK without any edit.
    void existingRuleShowsItsValues()
    {
        const QVector<bool> flags = {false, true, false, false, false, false, false, true};
        const policy::Rule rule{{"03", "01", "*", "046D", "", "0110", ""}, flags, QStringLiteral("Logitech")};
        // The channel count is taken from the flags, here 8, so every box is visible and can be
        // compared with its flag.
        WLRuleEditDialog dialog(rule, flags.size());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(field(dialog, "lineEditClass")->text(), QStringLiteral("03"));
        QCOMPARE(field(dialog, "lineEditVid")->text(), QStringLiteral("046D"));
        // The two empty fields differ on screen but not in the result: the product ID shows "*" at
        // once, the serial shows nothing, and OK returns "*" for both.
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
        // 7 fields, 8 channels and the description make 16.
        QCOMPARE(row.fields.size() + row.channels.size() + 1, 16);
        // Index 1 is channel 2 and index 7 is channel 8.
        QCOMPARE(checks(row).at(1), Qt::Checked);
        QCOMPARE(checks(row).at(7), Qt::Checked);
        QCOMPARE(row.channels, flags);
        QCOMPARE(row.description, QStringLiteral("Logitech"));
    }

    // The serial number is text, as devices report it: any printable text of
    // up to 32 bytes in UTF-8. What is longer is refused at OK with its length
    // in bytes; control characters typed or pasted are dropped as they come in.
    void serialNumber_data()
    {
        QTest::addColumn<QString>("entry"); // "typed", "pasted" or "given" (the rule being edited)
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("refusal"); // the end of the message at OK; empty: accepted as shown
        // One character in the field but two bytes in UTF-8. It separates a limit in bytes from a
        // limit in characters: 16 of them fill the 32 bytes, 17 make 34.
        const QString e = QStringLiteral("\u00e9");
        QTest::newRow("letters digits and a dash") << "typed" << "LGT-7A21" << "LGT-7A21" << "";
        QTest::newRow("words with a blank") << "typed" << "Serial No 5" << "Serial No 5" << "";
        QTest::newRow("punctuation") << "typed" << "SN:0042/B.(x)" << "SN:0042/B.(x)" << "";
        QTest::newRow("32 ASCII characters fit") << "typed" << QString(32, QLatin1Char('S')) << QString(32, QLatin1Char('S')) << "";
        // The 33rd character is still shown: the length is not held back while typing, it is
        // judged at OK. That is why "shown" equals "text" in the rows that are too long.
        QTest::newRow("33 ASCII characters refused")
            << "typed" << QString(33, QLatin1Char('S')) << QString(33, QLatin1Char('S'))
            << "is 33 bytes long; a serial number holds at most 32: the device cannot hold it.";
        QTest::newRow("16 e-acute are 32 bytes and fit") << "typed" << e.repeated(16) << e.repeated(16) << "";
        QTest::newRow("17 e-acute are 34 bytes, refused")
            << "typed" << e.repeated(17) << e.repeated(17)
            << "is 34 bytes long; a serial number holds at most 32: the device cannot hold it.";
        // Each of these characters takes three bytes in UTF-8, so 11 of them make 33, one byte too
        // many, although the field holds just 11 characters.
        QTest::newRow("11 CJK characters are 33 bytes, refused")
            << "pasted" << QStringLiteral("\u5e8f").repeated(11) << QStringLiteral("\u5e8f").repeated(11)
            << "is 33 bytes long; a serial number holds at most 32: the device cannot hold it.";
        QTest::newRow("pasted trailing line break dropped") << "pasted" << "LGT-7A21\n" << "LGT-7A21" << "";
        // Both control characters go and nothing takes their place, so the two parts join up:
        // "LGT\r\n7A21" becomes "LGT7A21".
        QTest::newRow("pasted line break inside dropped") << "pasted" << "LGT\r\n7A21" << "LGT7A21" << "";
        // Only the tab and the escape character itself are dropped. The "[1m" after the escape is
        // printable text and stays, which gives "A[1mB".
        QTest::newRow("pasted tab and escape dropped") << "pasted" << "\tA\x1b[1mB" << "A[1mB" << "";
        QTest::newRow("wildcard") << "typed" << "*" << "*" << "";
        QTest::newRow("given text serial kept") << "given" << "Serial No 5" << "Serial No 5" << "";
        QTest::newRow("given 40 characters shown whole, refused")
            << "given" << QString(40, QLatin1Char('x')) << QString(40, QLatin1Char('x'))
            << "is 40 bytes long; a serial number holds at most 32: the device cannot hold it.";
        // Unlike typed or pasted text, a control character already in the rule is not dropped
        // quietly. It stays in the field and OK refuses it, so the stored serial is not changed
        // unnoticed.
        QTest::newRow("given control character kept, refused")
            << "given" << "AB\aC" << "AB\aC" << "holds a control character: the device cannot hold it.";
    }
    // Brings the text in by one of three ways, checks what the field shows, then clicks OK. An
    // empty "refusal" means that the rule must be accepted with the shown text; otherwise the
    // message must end with it and the dialog must stay unaccepted.
    void serialNumber()
    {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, refusal);
        // One channel is mapped so that the missing-channel warning cannot come up in place of the
        // serial message under test.
        policy::Rule rule{{"*", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, QStringLiteral("d")};
        // "Given" text has to be in the rule before the dialog is built, because it stands for a
        // value that arrives with the rule and not through the field.
        if (entry == QLatin1String("given"))
            rule.fields[policy::ColSerial] = text;
        WLRuleEditDialog dialog(rule, 4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = field(dialog, "serialNumberLineEdit");
        QVERIFY2(edit->toolTip().contains(QStringLiteral("32 bytes in UTF-8")), qPrintable(edit->toolTip()));
        if (entry != QLatin1String("given")) {
            edit->setFocus();
            edit->clear();
            if (entry == QLatin1String("typed")) {
                // Key by key, each with its text, as a keyboard layout delivers "é".
                for (const QChar c : text) {
                    // The line edit inserts the text carried by the event, so an unknown key code
                    // is enough. The loop sends one QChar at a time, which suits the characters in
                    // these rows; one stored as a surrogate pair would arrive in two halves.
                    QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
                    QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
                }
            } else {
                // The paste goes through the application's real clipboard, whose former content is
                // replaced.
                QApplication::clipboard()->setText(text);
                edit->paste();
            }
        }
        QCOMPARE(edit->text(), shown);

        QString warning;
        // Registered for the accepted rows as well: should a message come up there, it is answered
        // and then reported by the check of the flag, instead of waiting for a click.
        auto answered = uitest::whenModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                warning = box->text();
                box->button(QMessageBox::Ok)->click();
            },
            &dialog);
        clickOk(dialog);
        if (refusal.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.rule().fields.at(policy::ColSerial), shown);
            QVERIFY(!*answered);
            // The driver is still pending here, as no box appeared for it; cleanup() cancels it.
            return;
        }
        QTRY_VERIFY(*answered);
        // Start and end of the message are compared separately, which leaves out the serial quoted
        // between them.
        QVERIFY2(warning.startsWith(QStringLiteral("The serial number \"")), qPrintable(warning));
        QVERIFY2(warning.endsWith(refusal), qPrintable(warning));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(edit->text(), shown); // nothing cut
        // The focus may come back to the field only after the message box has closed, so this
        // waits for it instead of checking once.
        QTRY_COMPARE(dialog.focusWidget(), static_cast<QWidget*>(edit));
    }

    // A description longer than one can type (from a file) is shown whole and
    // kept by OK; typing is held to 40 characters, what is deleted from it is
    // not typed back beyond them.
    void aLongDescriptionIsKept()
    {
        // Longer than the 40 characters that can be typed, with the length checked below because
        // the later steps count on it. Each of the two blocks opens its own dialog on the same
        // rule, so the edits in the second start from the full text.
        const QString long50 = QStringLiteral("USB flash drives on the lab benches (channels 5-8)");
        QCOMPARE(long50.size(), 50);
        policy::Rule rule{{"08", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, long50};
        {
            WLRuleEditDialog dialog(rule, 4);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QLineEdit* edit = field(dialog, "lineEditDescription");
            QCOMPARE(edit->text(), long50);
            // An OK without edits must return all 50 characters: opening and confirming a rule
            // does not shorten it.
            clickOk(dialog);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.rule().description, long50);
        }
        {
            WLRuleEditDialog dialog(rule, 4);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QLineEdit* edit = field(dialog, "lineEditDescription");
            edit->setFocus();
            edit->end(false);
            QTest::keyClicks(edit, QStringLiteral("xy"));
            QCOMPARE(edit->text(), long50); // nothing typed beyond it
            // Two deletions bring the text from 50 to 48 characters. That is still above 40, so
            // none of the three keys that follow is taken.
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, QStringLiteral("xyz"));
            QCOMPARE(edit->text(), long50.left(48)); // not typed back in
            // From an empty field the usual limit holds again, even though the rule came with a
            // longer text: 45 keys leave 40 characters, and OK returns those 40.
            edit->clear();
            QTest::keyClicks(edit, QString(45, QLatin1Char('d')));
            QCOMPARE(edit->text(), QString(40, QLatin1Char('d')));
            clickOk(dialog);
            QCOMPARE(dialog.rule().description, QString(40, QLatin1Char('d')));
        }
        // A new rule: typing stops at 40.
        WLRuleEditDialog fresh(4);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QTest::keyClicks(field(fresh, "lineEditDescription"), QString(41, QLatin1Char('n')));
        QCOMPARE(field(fresh, "lineEditDescription")->text(), QString(40, QLatin1Char('n')));
    }

    // A serial number too long for the device (a rule opened from a file to
    // be mended) says so below the field until it is short enough.
    void aSerialTooLongSaysSoBelowTheField()
    {
        const QString long40 = QString(40, QLatin1Char('S'));
        policy::Rule rule{
            {"08", "*", "*", "*", "*", "*", long40}, {true, false, false, false}, QStringLiteral("d")};
        WLRuleEditDialog dialog(rule, 4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = field(dialog, "serialNumberLineEdit");
        // The remark's object name is the field's name with "Hint" added, the same pattern as the
        // hints of the number fields.
        auto* remark = dialog.findChild<QLabel*>(QStringLiteral("serialNumberLineEditHint"));
        QVERIFY(remark);
        QCOMPARE(edit->text(), long40);
        QVERIFY(remark->isVisible());
        QCOMPARE(
            remark->text(),
            QStringLiteral("Too long: this serial number is 40 bytes in UTF-8; the device holds at most 32. "
                           "Shorten it."));
        // geometry() is relative to the parent widget, so comparing the two is meaningful as long
        // as label and field have the same parent.
        QVERIFY(remark->geometry().top() >= edit->geometry().bottom()); // below the field, not over it
        edit->setFocus();
        edit->end(false);
        // 40 less 8 is 32 bytes, exactly the limit: the remark must already be gone there, not
        // only below it.
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString(32, QLatin1Char('S')));
        QVERIFY(!remark->isVisible());
        // The field now holds 33 characters but 34 bytes, so the number in the remark proves that
        // bytes are counted.
        edit->insert(QStringLiteral("\u00e9")); // two bytes more
        QVERIFY(remark->isVisible());
        QVERIFY2(remark->text().contains(QStringLiteral(" 34 bytes")), qPrintable(remark->text()));
        // One key removes the whole character and with it both bytes, so the text is back at 32
        // and OK takes it.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!remark->isVisible());
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.rule().fields.at(policy::ColSerial), QString(32, QLatin1Char('S')));

        // Text the device cannot hold for another reason is no length remark.
        WLRuleEditDialog fresh(4);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        // Only the absence of the length remark is checked here; what OK would say to this text is
        // not tried.
        QTest::keyClicks(field(fresh, "serialNumberLineEdit"), QStringLiteral("A*B"));
        QVERIFY(!fresh.findChild<QLabel*>(QStringLiteral("serialNumberLineEditHint"))->isVisible());
    }

    // What is typed into a number field and taken at OK: a leading "+" is
    // kept (the number after it), "*" followed by digits is "*".
    void typedNumbersAreTaken_data()
    {
        // "fieldName" finds the widget and "column" indexes the returned rule's fields, so both
        // must mean the same field in every row.
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("taken");
        // The sign is returned as part of the text and takes up one of the field's places: "+3"
        // fills the two of the class, "+46D" the four of the vendor ID.
        QTest::newRow("class with a plus") << "lineEditClass" << int(policy::ColClass) << "+3"
                                           << "+3";
        QTest::newRow("vendor ID with a plus") << "lineEditVid" << int(policy::ColVendorId) << "+46D"
                                               << "+46D";
        // The field goes on showing "*3"; only the rule returned at OK is reduced to "*".
        QTest::newRow("class star then a digit") << "lineEditClass" << int(policy::ColClass) << "*3"
                                                 << "*";
        QTest::newRow("vendor ID star then digits") << "lineEditVid" << int(policy::ColVendorId) << "*AB"
                                                    << "*";
        QTest::newRow("protocol star alone") << "lineEditProtocol" << int(policy::ColProtocol) << "*"
                                             << "*";
        QTest::newRow("product ID plain") << "lineEditPid" << int(policy::ColProductId) << "c077"
                                          << "c077";
    }

    void typedNumbersAreTaken()
    {
        QFETCH(QString, fieldName);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, taken);
        // A valid class and a mapped channel leave the typed field as the only thing OK could
        // object to.
        policy::Rule rule{
            {"03", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, QStringLiteral("d")};
        WLRuleEditDialog dialog(rule, 4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = field(dialog, qPrintable(fieldName));
        edit->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed); // the keys are taken as typed

        // No message is expected. The driver is there so that an unwanted one is clicked away and
        // the test fails on its checks instead of waiting for an answer.
        auto asked = uitest::whenModal(
            [](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                    box->button(QMessageBox::Ok)->click();
            },
            &dialog);
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The flag is read before the drivers are cancelled, so the check below speaks of what
        // happened during the click.
        const bool wasAsked = *asked;
        uitest::cancelPendingModalDrivers();
        QVERIFY(!wasAsked);
        QCOMPARE(dialog.rule().fields.at(column), taken);
    }

    // What the device's image cannot carry is refused at OK, naming the field
    // and why; the text stays as it was, nothing is cut.
    void refusesWhatTheDeviceCannotHold_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("given");
        // Texts that are too wide have to come in with the rule, because the keys would be
        // refused: the class takes two characters, so "1ff" cannot be typed, while "-1" can.
        QTest::addColumn<bool>("typed"); // typed by keys, or in the rule being edited
        QTest::addColumn<QString>("message");
        QTest::newRow("class wider than 8 bits")
            << "lineEditClass" << "1ff" << false
            << "The class \"1ff\" does not fit in 2 hexadecimal digits: the device cannot hold it.";
        QTest::newRow("negative class typed")
            << "lineEditClass" << "-1" << true << "The class \"-1\" is negative: the device cannot hold it.";
        QTest::newRow("vendor ID wider than 16 bits")
            << "lineEditVid" << "12345" << false
            << "The vendor ID \"12345\" does not fit in 4 hexadecimal digits: the device cannot hold it.";
        QTest::newRow("negative release")
            << "lineEditBCD" << "-100" << false << "The device release \"-100\" is negative: the device cannot hold it.";
        // The sixteen hexadecimal digits twice make 32 characters, and the last "0" makes 33.
        QTest::newRow("serial of 33 bytes")
            << "serialNumberLineEdit" << "0123456789abcdef0123456789abcdef0" << false
            << "The serial number \"0123456789abcdef0123456789abcdef0\" is 33 bytes long; a serial number holds "
               "at most 32: the device cannot hold it.";
    }

    // Checks the full message, that the dialog stays open with the text untouched and the focus on
    // the field at fault, and then that a corrected field lets the same dialog be accepted.
    void refusesWhatTheDeviceCannotHold()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, given);
        QFETCH(bool, typed);
        QFETCH(QString, message);
        // The order has to match that of the rule's fields, since the position in this list is
        // used as the index into them. A field name used in the data but absent here would give
        // -1.
        const QStringList names{"lineEditClass", "lineEditSubclass", "lineEditProtocol", "lineEditVid",
                                "lineEditPid",   "lineEditBCD",      "serialNumberLineEdit"};
        policy::Rule rule{{"03", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, QStringLiteral("d")};
        if (!typed)
            rule.fields[names.indexOf(fieldName)] = given;
        WLRuleEditDialog dialog(rule, 4);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = field(dialog, qPrintable(fieldName));
        if (typed) {
            edit->clear();
            QTest::keyClicks(edit, given);
        }
        QCOMPARE(edit->text(), given); // shown as given, not cut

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
        QCOMPARE(warning, message);
        QVERIFY(dialog.isVisible());
        // Also the value before any OK, so the visibility check above is what shows that the
        // dialog was not closed.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(edit->text(), given);
        QTRY_COMPARE(dialog.focusWidget(), static_cast<QWidget*>(edit)); // the field to put right

        // Put right, the rule is taken.
        edit->setText(QStringLiteral("*"));
        // No new driver is registered for this second click: with "*" in the field it must pass
        // without a message.
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // FF (FFFF for the IDs and the release) is "any" on the device: said beside
    // the field, in the words of Process's warning line.
    void allOnesHintBesideTheField_data()
    {
        // The index of the field, both in the test's list of names and in the rule's fields: 0 is
        // the class, 5 the device release.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint"); // empty: none shown
        QTest::newRow("class FF") << 0 << "FF" << "class FF means any class on the device";
        QTest::newRow("subclass ff") << 1 << "ff" << "subclass FF means any subclass on the device";
        // One below all ones, so no hint: FE is an ordinary value. The product row makes the same
        // point with "fff", which is three digits and not FFFF.
        QTest::newRow("protocol FE") << 2 << "FE" << "";
        QTest::newRow("vendor FFFF") << 3 << "FFFF" << "vendor ID FFFF means any vendor ID on the device";
        QTest::newRow("product fff") << 4 << "fff" << "";
        // Lower case counts as well, and the hint writes the value in capitals whatever was typed.
        QTest::newRow("release ffff") << 5 << "ffff" << "device release FFFF means any device release on the device";
        QTest::newRow("class star") << 0 << "*" << "";
    }

    // Checks the hint from four sides: its words, its place in the layout, its agreement with
    // policy::wildcardWarnings, and that it does not keep OK from accepting the value.
    void allOnesHintBesideTheField()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        // In the order of the rule's fields, so that "column" serves for both. The serial number
        // is left out, as it is text and not a number field.
        const char* names[] = {"lineEditClass", "lineEditSubclass", "lineEditProtocol",
                               "lineEditVid",   "lineEditPid",      "lineEditBCD"};
        WLRuleEditDialog dialog(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = field(dialog, names[column]);
        auto* label = dialog.findChild<QLabel*>(edit->objectName() + QStringLiteral("Hint"));
        QVERIFY(label);
        QVERIFY(!label->isVisible()); // "*" at the start
        // Size and field positions are recorded before typing, while no hint is visible, to be
        // compared once the hint has had its chance to move the layout.
        const QSize dialogBefore = dialog.size();
        QList<QRect> fieldsBefore;
        for (const char* name : names)
            fieldsBefore << field(dialog, name)->geometry();
        edit->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(label->isVisible(), !hint.isEmpty());
        // A hidden label may still hold some text, so its text counts as empty unless it is
        // visible.
        QCOMPARE(label->isVisible() ? label->text() : QString(), hint);
        QCoreApplication::processEvents(); // a layout request the hint may have posted
        // The hint moves nothing: the dialog keeps its size, every field its place and width.
        QCOMPARE(dialog.size(), dialogBefore);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(field(dialog, names[i])->geometry(), fieldsBefore.at(i));
        // A number field is at least as wide as its digits and the cursor need.
        QVERIFY(edit->width() > edit->fontMetrics().horizontalAdvance(QStringLiteral("FFFF")));
        // Beside the field: on its row, to its right, whole, inside the dialog.
        if (!hint.isEmpty()) {
            // Field and label are both mapped to the dialog's coordinates, which makes their
            // positions comparable even if they have different parents.
            const QRect fieldRect(edit->mapTo(&dialog, QPoint()), edit->size());
            const QRect hintRect(label->mapTo(&dialog, QPoint()), label->size());
            QVERIFY(hintRect.left() > fieldRect.right());
            // The two vertical ranges must overlap; equal tops are not required, since label and
            // field may differ in height.
            QVERIFY(hintRect.top() < fieldRect.bottom() && hintRect.bottom() > fieldRect.top());
            QVERIFY(dialog.rect().contains(hintRect));
            // contentsRect() leaves out the margins, so this compares the room for text with the
            // width the hint needs. A visible label that cut off its words would fail here.
            QVERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(hint),
                     qPrintable(QStringLiteral("%1 pixels for a hint of %2")
                                    .arg(label->contentsRect().width())
                                    .arg(label->fontMetrics().horizontalAdvance(hint))));
        }

        // The same words as Process's warning for such a rule.
        policy::Policy p;
        // The channel list is empty because the rule goes into the black list.
        policy::Rule rule{{"*", "*", "*", "*", "*", "*", "*"}, {}, QString()};
        rule.fields[column] = typed;
        p.blackList << rule;
        const QStringList warnings = policy::wildcardWarnings(p);
        // Holds in both directions: a warning without a hint fails as much as a hint without a
        // warning.
        QCOMPARE(warnings.isEmpty(), hint.isEmpty());
        if (!hint.isEmpty())
            QCOMPARE(warnings.first(), QStringLiteral("Black-list rule 1: ") + hint);

        // Accepted as typed: a hint, not a refusal.
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The value comes back letter for letter, "ff" as "ff": although it means any, it is not
        // replaced by "*".
        QCOMPARE(dialog.rule().fields.at(column), typed);
    }

    // Rejected is also the result before any button is clicked, so it is the closed window that
    // shows that Cancel took effect.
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

// The include that follows is needed because the Q_OBJECT class is defined in a .cpp file: its
// generated code needs the full class and so has to come after it.
XRL_UI_TEST_MAIN(TestRuleEditor)
#include "tst_ruleeditor.moc"
