#include "device/auditlog.h"
#include "deviceopssupport.h"

#include "../ui/uitestsupport.h"

#include "policy/policydocument.h"
#include "policy/policyfile.h"

#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>
#include <memory>

using namespace e2e;

// What the window says around Process and Upload against the simulated switch:
// the field checks before a write, a device's own texts escaped, the step in
// the status bar, and Compare's marks that go with the rules they were made on.
class tst_DevicePanes : public QObject
{
    Q_OBJECT

public:
    explicit tst_DevicePanes(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;
    QTemporaryDir m_dir;

    // A block full of FF bytes serves as the "before" state: a refused or declined write is proved
    // by the simulator still holding exactly this.
    static QByteArray erasedBlock() { return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF)); }

    // Process being enabled is taken as the sign that the window has found the device. The wait
    // runs the event loop for up to five seconds, since the connection is made after show() has
    // returned. It is a void function because the QTRY macro leaves with a plain return on
    // failure.
    static void waitConnected(XRLConfigTool& w)
    {
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 5000);
    }

    // Empty lines are dropped, so the size of the list is the number of messages and can be
    // compared with an expected count.
    static QStringList logLines(XRLConfigTool& w, const char* edit = "textEditLog")
    {
        return log(w, edit).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Counts lines, not occurrences: a line that holds the text twice still adds one. That makes a
    // result of 1 mean "said once".
    static int linesContaining(XRLConfigTool& w, const QString& text, const char* edit = "textEditLog")
    {
        int n = 0;
        for (const QString& line : logLines(w, edit))
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    // Looks through both panes, the edited rules and the "_2" tables filled by Upload. A cell
    // counts once whether it has a background, a tooltip or both, so 0 means that no trace of a
    // comparison is left in the four tables.
    static int markedCells(XRLConfigTool& w)
    {
        int n = 0;
        for (const char* view : {"tableViewWhiteList", "tableViewBlackList", "tableViewWhiteList_2",
                                 "tableViewBlackList_2"}) {
            RuleTableModel* m = model(w, view);
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    if (m->index(r, c).data(Qt::BackgroundRole).isValid() ||
                        !m->index(r, c).data(Qt::ToolTipRole).toString().isEmpty())
                        ++n;
        }
        return n;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { CQTConfigMgr::setDeviceCom(5); }
    // A driver whose box never appeared would otherwise stay armed and answer a box of the next
    // test.
    void cleanup() { uitest::cancelPendingModalDrivers(); }

    // FF and FFFF are written (they are "any" on the device), with one warning per rule first.
    void processWarnsOncePerRuleAndWrites()
    {
        SimDevice sim(m_portsDir);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        // Class FF and vendor FFFF are both wildcards, yet the expected list has one entry for
        // this rule, and it names the class, the first of the two.
        addWhite(w, {"FF", "*", "*", "FFFF", "*", "*", "*"}, {true, false, false, false}); // two in one rule
        addWhite(w, {"03", "*", "*", "046d", "*", "*", "*"}, {false, true, false, false});  // none
        // Lower-case ff must be recognised as well; the warning prints it as FF.
        addBlack(w, {"*", "*", "ff", "*", "*", "*", "*"});
        const QStringList expected{"White-list rule 1: class FF means any class on the device",
                                   "Black-list rule 1: protocol FF means any protocol on the device"};
        // The list is checked on the policy itself first, so a later mismatch in the log points at
        // the window and not at the wording.
        QCOMPARE(policy::wildcardWarnings(w.editedPolicy()), expected);

        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        const QString text = log(w);
        QVERIFY2(text.contains(QStringLiteral("XRL configuration has been successfully loaded to device")),
                 qPrintable(text));
        for (const QString& warning : expected)
            QCOMPARE(linesContaining(w, warning), 1);
        // The total over the whole log equals the two expected warnings, so the vendor FFFF of
        // white-list rule 1 and the plain second rule have added none.
        QCOMPARE(linesContaining(w, QStringLiteral("means any")), 2);
        // Said before the write starts.
        QVERIFY(text.indexOf(expected.last()) < text.indexOf(QStringLiteral("Loading XRL configuration")));
        // The warnings do not change the data: the switch ends up with exactly the image that
        // toImage() builds from the edited policy, wildcards included.
        QCOMPARE(sim.policyBlock(), bytes(policy::toImage(w.editedPolicy()).image));
    }

    // A policy with fields the device cannot hold (a file of another tool, rules
    // put together elsewhere) is refused with one error line per field; nothing is sent.
    void processRefusesFieldsTheDeviceCannotHold_data()
    {
        QTest::addColumn<QStringList>("white");
        QTest::addColumn<QStringList>("black");
        QTest::addColumn<QStringList>("lines");
        const QStringList fine{"03", "*", "*", "*", "*", "*", "*"};
        // Three digits against a limit of two. The black list gets a valid rule, so the single
        // expected line can come only from the white list.
        QTest::newRow("class 1ff")
            << QStringList{"1ff", "*", "*", "*", "*", "*", "*"} << fine
            << QStringList{"White-list rule 1, class \"1ff\": does not fit in 2 hexadecimal digits"};
        // Two bad fields in one rule give two lines, in field order: protocol before vendor ID.
        // Nothing stops at the first problem.
        QTest::newRow("vendor 12345 and a negative protocol")
            << fine << QStringList{"*", "*", "-2", "12345", "*", "*", "*"}
            << QStringList{"Black-list rule 1, protocol \"-2\": is negative",
                           "Black-list rule 1, vendor ID \"12345\": does not fit in 4 hexadecimal digits"};
        // The limit for a serial is counted in bytes: 40 against 32. The message repeats the whole
        // serial, not a shortened one.
        QTest::newRow("serial of 40 bytes")
            << QStringList{"*", "*", "*", "*", "*", "*", QString(40, QLatin1Char('a'))} << fine
            << QStringList{QStringLiteral("White-list rule 1, serial number \"%1\": is 40 bytes long; a serial "
                                          "number holds at most 32")
                               .arg(QString(40, QLatin1Char('a')))};
    }

    void processRefusesFieldsTheDeviceCannotHold()
    {
        QFETCH(QStringList, white);
        QFETCH(QStringList, black);
        QFETCH(QStringList, lines);

        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, white, {true, false, false, false});
        addBlack(w, black);
        QCOMPARE(policy::fieldProblems(w.editedPolicy()), lines);

        QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
        click(w, "pushButtonProcess");
        // The refusal goes through the device operations (touching no port) so
        // that the audit trail records it as it does xrlctl's.
        QVERIFY(finished.count() == 1 || finished.wait());
        for (const QString& line : lines)
            QCOMPARE(linesContaining(w, line), 1); // once: not again from the core
        QCOMPARE(logLines(w).size(), lines.size());
        const QList<audit::Entry> trail = audit::readAll();
        QVERIFY(!trail.isEmpty());
        QCOMPARE(trail.last().tool, QStringLiteral("window"));
        QCOMPARE(trail.last().outcome, QStringLiteral("refused"));
        QCOMPARE(trail.last().reason, lines.join(QLatin1Char(' ')));
        QVERIFY(!log(w).contains(QStringLiteral("Loading XRL configuration")));
        QVERIFY(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled());
        QVERIFY(w.findChild<QPushButton*>("pushButtonUpload")->isEnabled());
        // Nothing reached the switch.
        QCOMPARE(sim.errorOutput().count(QStringLiteral("rx PROD_SET_DATA")), 0);
        QCOMPARE(sim.policyBlock(), erasedBlock());
    }

    // A USB device chooses its own serial string: line breaks, escape sequences
    // and markup in it are shown, never obeyed.
    void aDevicesSerialIsShownEscaped()
    {
        const QString serial = QStringLiteral("AB\nforged line\x1b[2J<b>x</b>\x7f");
        const QString shown = QStringLiteral("AB\\nforged line\\x1b[2J<b>x</b>\\x7f");
        SimDevice sim(m_portsDir);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setPeripheral(QStringLiteral("03:01:01:046d:c31c:4910:") + serial);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);

        // Upload's report of the attached device.
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        const QString report = log(w, "textEditLog_2");
        QVERIFY2(report.contains(QStringLiteral("SerialNumber: ") + shown), qPrintable(report));
        QVERIFY(!report.contains(QChar(0x1b)));
        QVERIFY(!report.contains(QStringLiteral("\nforged line")));

        // The question before a write that would lock it out, and the line after No.
        addWhite(w, {"*", "*", "*", "*", "*", "*", "*"}, {true, false, false, false});
        addBlack(w, {"3", "*", "*", "*", "*", "*", "*"});
        auto question = std::make_shared<QString>();
        auto format = std::make_shared<int>(-1);
        uitest::whenModal([question, format](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return;
            *question = box->text();
            *format = int(box->textFormat());
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        QVERIFY2(question->contains(QStringLiteral("serial ") + shown), qPrintable(*question));
        QVERIFY(!question->contains(QChar(0x1b)));
        QCOMPARE(*format, int(Qt::PlainText));
        const QString refusal =
            QStringLiteral("Nothing was written: the input device attached to the switch, "
                           "046d:c31c (keyboard, serial %1), would no longer be admitted.")
                .arg(shown);
        QVERIFY2(log(w).contains(refusal), qPrintable(log(w)));
        QCOMPARE(sim.policyBlock(), erasedBlock());
    }

    // The step a device operation is at shows in the status bar while it runs.
    void theStepShowsInTheStatusBar()
    {
        SimDevice sim(m_portsDir);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, {"03", "*", "*", "*", "*", "*", "*"}, {true, false, false, false});
        QStatusBar* bar = w.statusBar();
        // A step may be replaced by the next within milliseconds, so the spy records every
        // messageChanged from before the click instead of sampling the current message.
        QSignalSpy messages(bar, &QStatusBar::messageChanged);

        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        QVERIFY2(log(w).contains(QStringLiteral("successfully loaded")), qPrintable(log(w)));
        QStringList shown;
        for (const QList<QVariant>& m : messages)
            shown << m.at(0).toString();
        // Each string must equal a whole message, not just part of one. The write is reported in
        // two halves and the check in 16 reads; testing the first and the last read covers both
        // ends of the count.
        for (const char* step : {"checking the device", "half 1 of 2", "half 2 of 2", "reading back 1 of 16",
                                    "reading back 16 of 16"})
            QVERIFY2(shown.contains(QString::fromLatin1(step)), qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY(shown.indexOf(QStringLiteral("half 1 of 2")) < shown.indexOf(QStringLiteral("half 2 of 2")));
        QCOMPARE(bar->currentMessage(), QString()); // cleared at the end
        QVERIFY(w.findChild<QWidget*>("progress")->isVisible()); // the spinner stays where it was

        // Emptied so that messages left from Process cannot satisfy the checks on Upload.
        messages.clear();
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        shown.clear();
        for (const QList<QVariant>& m : messages)
            shown << m.at(0).toString();
        for (const char* step : {"reading 1 of 16", "reading 16 of 16", "looking at the attached device"})
            QVERIFY2(shown.contains(QString::fromLatin1(step)), qPrintable(shown.join(QLatin1Char('|'))));
        QCOMPARE(bar->currentMessage(), QString());
    }

    // Compare's marks belong to the rules they were made on.
    void compareMarksGoWithTheirRules_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("open") << "open";
        QTest::newRow("new") << "new";
        QTest::newRow("edit") << "edit";
        QTest::newRow("delete") << "delete";
        QTest::newRow("undo") << "undo";
    }

    void compareMarksGoWithTheirRules()
    {
        QFETCH(QString, then);
        policy::Policy held;
        held.whiteList << policy::Rule{
            {"3", "*", "*", "46D", "C52B", "*", "*"}, {true, false, false, false}, ""};
        SimDevice sim(m_portsDir);
        QVERIFY(sim.preloadPolicyBlock(bytes(policy::toImage(held).image)));
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        // A file of the same rules as the edited policy, to open afterwards.
        policy::Policy other;
        other.channelCount = 4;
        other.whiteList << policy::Rule{
            {"3", "*", "*", "46D", "C52C", "*", "*"}, {true, false, false, false}, "file"};
        const QString file = m_dir.filePath(QStringLiteral("other.xrl"));
        QString reason;
        QVERIFY2(policy::writeFile(file, other, reason), qPrintable(reason));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, {"3", "*", "*", "46D", "C52C", "*", "*"}, {true, false, false, false});
        addWhite(w, {"8", "*", "*", "*", "*", "*", "*"}, {false, true, false, false});
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        click(w, "pushButtonCompare");
        QVERIFY2(markedCells(w) > 0, qPrintable(log(w, "textEditLog_2")));
        QVERIFY(!cellToolTip(w, "tableViewWhiteList", 0, policy::ColProductId).isEmpty());

        RuleTableModel* white = model(w, "tableViewWhiteList");
        if (then == QLatin1String("open")) {
            w.document()->markSaved(w.document()->filePath()); // nothing to ask about
            QVERIFY(w.loadPolicy(file));
        } else if (then == QLatin1String("new")) {
            w.document()->markSaved(w.document()->filePath());
            w.handleNew();
        } else if (then == QLatin1String("edit")) {
            QVERIFY(white->setRule(
                0, policy::Rule{{"3", "*", "*", "46D", "C52D", "*", "*"}, {true, false, false, false}, ""}));
        } else if (then == QLatin1String("delete")) {
            QVERIFY(white->removeRule(1));
        } else {
            w.document()->undo();
        }
        QCOMPARE(markedCells(w), 0);
        if (white->rowCount() > 0)
            QCOMPARE(cellToolTip(w, "tableViewWhiteList", 0, policy::ColProductId), QString());
    }
};

// The test object takes the ports directory as a constructor argument, so QTEST_MAIN, which
// default-constructs its class, would not fit. The .moc include is needed because a Q_OBJECT class
// is defined in a .cpp file.
XRL_E2E_TEST_MAIN(tst_DevicePanes)
#include "tst_devicepanes.moc"
