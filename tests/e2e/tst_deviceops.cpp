/*
 * Drives the real main window while a simulated device runs behind it, and compares three views of
 * the same operation: the window's log panes and tables, the requests in the simulator's verbose
 * output, and the policy block the simulator ends up with. A typical case sets up SimDevice,
 * starts it, shows an XRLConfigTool, enters rules, clicks a button and then checks these views.
 * Faults, the preloaded block and the attached peripheral are set before start(). The cases share
 * the stored port number, which init() sets back before each test function run. Slots ending in
 * _data supply the rows for the slot of the same name.
 */
#include "deviceopssupport.h"

#include "../ui/uitestsupport.h"

#include "device/auditlog.h"
#include "ui/qprogressindicator.h"
#include "platform/serialdeviceenumerator.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include "policy/policy.h"
#include <functional>
#include <memory>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

using namespace e2e;

// Process, Upload and the port selection of the real main window against the
// simulated device on a pseudo-terminal.
class tst_DeviceOps : public QObject
{
    Q_OBJECT

public:
    explicit tst_DeviceOps(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    // Handed to every SimDevice here; two simulators created on the same directory appear side by
    // side in the window's port list.
    QString m_portsDir;

    // A window whose stored port is 5 and which shows the simulator as connected.
    static void waitConnected(XRLConfigTool& w)
    {
        // Polls with the event loop running, so the port list can be filled meanwhile. The enabled
        // Process button stands for "connected", because the button follows the connection while
        // no operation runs.
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 5000);
    }

    // The starting content for write tests: all bytes 0xFF. A refused write is then recognised by
    // the block still being equal to this one.
    static QByteArray erasedBlock() { return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF)); }

    // Needs setVerbose(true) on the simulator, as it counts lines of the verbose output. A
    // complete policy goes out as two requests, one per half: 0 means that nothing was sent, 1
    // that the operation stopped after the first half, 2 that both halves went out.
    static int setDataRequests(const SimDevice& sim)
    {
        return sim.errorOutput().count(QStringLiteral("rx PROD_SET_DATA"));
    }

    // The requests the simulator received, in order, as short names:
    // "info 0", "set 0x08008000", "data 0x08008000".
    static QStringList requests(const SimDevice& sim)
    {
        // Like setDataRequests(), this depends on the verbose output. Lines that match none of the
        // three patterns are dropped, so the list holds requests and no other output.
        QStringList seen;
        const QRegularExpression info(QStringLiteral("rx GET_INFO entry (\\d+)"));
        // Tied to sub-command 0x11: a GET_DATA request with another sub-command does not show up
        // in the list.
        const QRegularExpression data(QStringLiteral("rx GET_DATA sub-command 0x11 address (0x[0-9a-f]+)"));
        const QRegularExpression set(QStringLiteral("rx PROD_SET_DATA .*address (0x[0-9a-f]+)\\)"));
        // A line yields at most one entry, since the patterns are tried in turn and the first
        // match ends the chain. The order of the output is kept, which lets a test compare the
        // whole exchange.
        for (const QString& line : sim.errorOutput().split('\n')) {
            QRegularExpressionMatch m;
            if ((m = info.match(line)).hasMatch())
                seen << QStringLiteral("info ") + m.captured(1);
            else if ((m = data.match(line)).hasMatch())
                seen << QStringLiteral("data ") + m.captured(1);
            else if ((m = set.match(line)).hasMatch())
                seen << QStringLiteral("set ") + m.captured(1);
        }
        return seen;
    }

    // Turns the strings of a data row into simulator options. The split is at the first space:
    // "--ack set-data=0x18" has it at position 5 and becomes the option "--ack" with the value
    // "set-data=0x18". A part without a space, such as "--lose-writes", is passed as an option
    // without a value.
    static void addFaults(SimDevice& sim, const QStringList& fault)
    {
        for (const QString& part : fault) {
            const int space = part.indexOf(' ');
            if (space < 0)
                sim.addFault(part);
            else
                sim.addFault(part.left(space), part.mid(space + 1));
        }
    }

    // Runs `action` once, at the first line the pane gets.
    static void atFirstLine(QTextEdit* pane, std::function<void()> action)
    {
        // The flag lives on the heap because the lambda outlasts this function; a local variable
        // would be gone by the time the pane changes. The connection itself stays, and the flag
        // turns later changes into no-ops.
        auto done = std::make_shared<bool>(false);
        QObject::connect(pane, &QTextEdit::textChanged, pane, [done, action]() {
            if (*done)
                return;
            *done = true;
            // Runs after the flag is set: the action may spin the event loop and cause more lines
            // in the pane, which would otherwise enter it again.
            action();
        });
    }

private slots:
    void init()
    {
        // A SimDevice without setPort() appears as COM5, so this stored value lets the window
        // connect to it. portSelectionFollowsThePorts() leaves 3 behind, hence the reset before
        // each run.
        CQTConfigMgr::setDeviceCom(5);
    }

    // The second row leaves the white list empty, so the image must also come out right with
    // black-list rules alone.
    void processStoresTheBuiltImage_data()
    {
        QTest::addColumn<bool>("withWhiteList");
        QTest::newRow("both-lists") << true;
        QTest::newRow("black-list-only") << false;
    }

    // Checks the normal write from end to end. The expected image is built from the window's own
    // edited policy, then compared byte for byte with what the simulator stored; the log, the
    // request order and the button state are checked as well.
    void processStoresTheBuiltImage()
    {
        QFETCH(bool, withWhiteList);
        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        // With nothing attached there is no input device to lock out, so Process does not stop at
        // a question that this test would have to answer.
        sim.setNoPeripheral();
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        // A slow answer keeps the write going long enough to watch the window meanwhile.
        sim.addFault("--delay", "set-data=400");
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        if (withWhiteList) {
            addWhite(w, {"3", "1", "2", "46D", "C52B", "*", "ABC"}, {true, false, true, false}, "mouse");
            addWhite(w, {"*", "*", "*", "*", "*", "*", "*"}, {false, false, false, true}, "");
        }
        addBlack(w, {"8", "6", "50", "*", "*", "*", "*"}, "storage");
        // Built before the click, from the same rules Process is about to send.
        const PolicyImageBuild expected = policy::toImage(w.editedPolicy());
        QVERIFY(expected.ok());

        // The ticker advances only while the event loop runs. A write that blocked the user
        // interface would leave the count near zero, so the check for at least 10 ticks below
        // shows that the window stayed responsive.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
        ticker.start();
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        ticker.stop();

        QCOMPARE(sim.policyBlock(), bytes(expected.image));
        QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("only %1 timer ticks during the write").arg(ticks)));
        QVERIFY(log(w).contains("Loading XRL configuration using COM5. Please wait..."));
        QVERIFY(log(w).contains("XRL configuration has been successfully loaded to device"));
        // One request per half of the image: no repeat and no third write.
        QCOMPARE(setDataRequests(sim), 2);
        QVERIFY(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled());
        QVERIFY(!w.findChild<QProgressIndicator*>("progress")->isAnimated());

        // The hardware check, the image the device held (for the backup), the
        // look at the attached device, both halves, then the whole image read back.
        QStringList image;
        // The image is read as 16 blocks of 32 bytes: i = 0 gives 0x08008000 and i = 15 gives
        // 0x080081e0. The padding to 8 digits restores the leading zero that hexadecimal
        // formatting drops, as the simulator prints it.
        for (int i = 0; i < 16; ++i)
            image << QStringLiteral("data 0x%1").arg(0x08008000 + 32 * i, 8, 16, QLatin1Char('0'));
        // The comparison is on the full sequence, so an additional, missing or reordered request
        // fails the test. The two writes start 0x100 apart, which is 256 bytes or 8 read blocks
        // per half. The backup read must come before the first "set", since the old policy is gone
        // after it.
        const QStringList wire = QStringList{"info 0", "info 17"} + image +
                                 QStringList{"data 0x2000aa00", "data 0x2000aa20", "data 0x2000aa40",
                                             "set 0x08008000", "set 0x08008100"} +
                                 image;
        QCOMPARE(requests(sim), wire);
        QVERIFY2(log(w).contains("The policy the device held before is kept in "), qPrintable(log(w)));
    }

    // A device that answers the hardware check's second GET_INFO after the
    // tool gave up on it: that answer must not pass for the acknowledgement
    // of a half of the image.
    void lateAnswerIsNotTakenForTheNext_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("stored");

        // The skip lets the first GET_INFO through and the limit of 1 ends the fault after the
        // second, so just that answer carries acknowledgement 7 and arrives late. Later requests
        // are answered normally unless the row adds a set-data fault.
        const QStringList lateInfo{"--ack get-info=7", "--delay get-info=1100", "--fault-skip get-info=1",
                                   "--fault-times get-info=1"};
        const QString refused = "Configuration file failed to load. Error : ALREADY_REGISTERED detected in COM "
                                "response on PROD_SET_DATA";
        // No skip for set-data, so the refusal meets the first half. Its text must reach the log,
        // which it would not if the late answer had been taken for the reply to this request.
        QTest::newRow("first-half-refused")
            << lateInfo + QStringList{"--ack set-data=0x18", "--fault-times set-data=1"} << refused << false;
        // Skipping one set-data request moves the refusal to the second half, after the first was
        // accepted.
        QTest::newRow("second-half-refused")
            << lateInfo + QStringList{"--ack set-data=0x18", "--fault-skip set-data=1", "--fault-times set-data=1"}
            << refused << false;
        // No set-data fault: the late answer alone must not make a good write fail.
        QTest::newRow("both-halves-stored")
            << lateInfo << "XRL configuration has been successfully loaded to device" << true;
    }

    void lateAnswerIsNotTakenForTheNext()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, line);
        QFETCH(bool, stored);

        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setNoPeripheral();
        addFaults(sim, fault);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, {"3", "1", "2", "46D", "C52B", "*", "ABC"}, {true, false, true, false});
        addBlack(w, {"8", "6", "50", "*", "*", "*", "*"});
        const PolicyImageBuild expected = policy::toImage(w.editedPolicy());
        QVERIFY(expected.ok());

        QVERIFY(clickAndWait(w, "pushButtonProcess"));

        QVERIFY2(log(w).contains(line), qPrintable(log(w) + sim.errorOutput()));
        // Compared in both directions: the success line has to be present for a stored policy and
        // absent for a refused one.
        QCOMPARE(log(w).contains("successfully loaded to device"), stored);
        // For the refused rows the block must differ from the complete image. It is not compared
        // with the erased block, because the first half may already have been accepted.
        QCOMPARE(sim.policyBlock() == bytes(expected.image), stored);
    }

    // The device acknowledges both halves but keeps one of them unwritten.
    void processVerifiesWhatTheDeviceHolds_data()
    {
        // The column "block" is the first block that the read-back should report as different. The
        // lost half decides it: the first half starts at block 0, the second at offset 0x100, and
        // 0x100 / 32 = 8.
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<int>("block");
        QTest::newRow("first-half-lost") << QStringList{"--lose-writes", "--fault-times set-data=1"} << 0;
        QTest::newRow("second-half-lost")
            << QStringList{"--lose-writes", "--fault-skip set-data=1", "--fault-times set-data=1"} << 8;
    }

    // Acknowledgements alone do not count as success. Process reads the image back and names the
    // first difference, so a device that confirms a write without keeping it is caught.
    void processVerifiesWhatTheDeviceHolds()
    {
        QFETCH(QStringList, fault);
        QFETCH(int, block);

        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setNoPeripheral();
        addFaults(sim, fault);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, {"3", "1", "2", "46D", "C52B", "*", "ABC"}, {true, false, true, false});
        addBlack(w, {"8", "6", "50", "*", "*", "*", "*"});

        QVERIFY(clickAndWait(w, "pushButtonProcess"));

        const QString expected = QStringLiteral("The device does not hold the policy just written: block %1 "
                                                "differs. Write it again.")
                                     .arg(block);
        QVERIFY2(log(w).contains(expected), qPrintable(log(w)));
        QVERIFY(!log(w).contains("successfully"));
        // Both halves were sent and acknowledged; the failure is found by the read-back. The total
        // of 32 reads below is 16 blocks for the backup plus 16 for the check.
        QCOMPARE(setDataRequests(sim), 2);
        // The image read for the backup, then read back after the write.
        QCOMPARE(requests(sim).filter("data 0x08008").size(), 32);
        QVERIFY(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled());
    }

    // A port appearing while Process runs refills the port list; it must not
    // hand the button back, so a second click cannot write the policy again.
    void portChangeDuringProcessKeepsButtonsOff()
    {
        // The second simulator is configured here but started from inside the running operation,
        // so that its port is the change under test.
        SimDevice sim(m_portsDir), other(m_portsDir);
        sim.setVerbose(true);
        // Slows the answers to the write, which leaves time for the new port to be noticed while
        // Process is still busy.
        sim.addFault("--delay", "set-data=200");
        sim.setNoPeripheral();
        other.setPort(3);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, {"3", "1", "2", "46D", "C52B", "*", "ABC"}, {true, false, true, false});
        auto* process = w.findChild<QPushButton*>("pushButtonProcess");
        auto* upload = w.findChild<QPushButton*>("pushButtonUpload");
        auto* combo = w.findChild<QComboBox*>("comboBoxPort");

        bool duringOperation = false;
        // The action runs inside Process, at its first log line. The QTRY macro spins a nested
        // event loop there, so the port list is refilled while the operation is still under way.
        atFirstLine(w.findChild<QTextEdit*>("textEditLog"), [&]() {
            QVERIFY(other.start());
            QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, 5000);
            QVERIFY(!process->isEnabled());
            QVERIFY(!upload->isEnabled());
            // Mouse clicks on a disabled button have no effect. The direct slot calls that follow
            // go past the button state, so they show that the slots themselves refuse to start
            // during an operation.
            QTest::mouseClick(process, Qt::LeftButton);
            QTest::mouseClick(upload, Qt::LeftButton);
            QMetaObject::invokeMethod(&w, "onProcessClicked");
            QMetaObject::invokeMethod(&w, "onUploadClicked");
            // A failing check inside the lambda returns from the lambda, not from the test.
            // Reaching this line means that all its checks were passed; the flag is verified after
            // the click.
            duringOperation = true;
        });
        QVERIFY(clickAndWait(w, "pushButtonProcess"));

        QVERIFY(duringOperation);
        QVERIFY2(log(w).contains("XRL configuration has been successfully loaded to device"), qPrintable(log(w)));
        // A second run would bring this to 4 and the "Loading" line to 2. The empty Upload pane
        // shows that the attempted upload did not start either.
        QCOMPARE(setDataRequests(sim), 2);
        QCOMPARE(log(w).count("Loading XRL configuration"), 1);
        QVERIFY(log(w, "textEditLog_2").isEmpty());
        // At the end the button follows the connection again.
        QVERIFY(process->isEnabled());
        QVERIFY(upload->isEnabled());
    }

    // Before a write, the device plugged into the switch is looked at: a
    // policy that would no longer admit it needs the user's yes.
    void lockOutGuard_data()
    {
        QTest::addColumn<QString>("peripheral"); // simulator --peripheral, empty: nothing attached
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("white");       // one rule: seven fields
        QTest::addColumn<QStringList>("black");
        QTest::addColumn<int>("answer");              // the button to press, 0: no question expected
        QTest::addColumn<QString>("questionPart");
        QTest::addColumn<bool>("written");

        const QString keyboard = "03:01:01:046d:c31c:4910:KB1";
        const QStringList none;
        // The white rule names the keyboard's class triple, vendor and product, with wildcards for
        // the rest, so the write goes ahead without a question.
        QTest::newRow("matches-a-white-rule")
            << keyboard << none << QStringList{"3", "1", "1", "46D", "C31C", "*", "*"} << none << 0 << QString()
            << true;
        // The product differs from the attached one in a single digit, c31d against c31c. With no
        // other white rule, the keyboard would be shut out; answering No must stop the write.
        QTest::newRow("matches-no-white-rule-no")
            << keyboard << none << QStringList{"3", "1", "1", "46D", "C31D", "*", "*"} << none
            << int(QMessageBox::No)
            << "The input device attached to the switch, 046d:c31c (keyboard, serial KB1), would no longer "
               "be "
               "admitted on any channel (1 to 4): it matches no white-list rule"
            << false;
        // The white list admits everything, yet the black-list rule still shuts the keyboard out,
        // so a black match outweighs a white one. Yes lets the write go on. Rules are counted from
        // 1 in the text.
        QTest::newRow("matches-a-black-rule-yes")
            << keyboard << none << QStringList{"*", "*", "*", "*", "*", "*", "*"}
            << QStringList{"3", "*", "*", "*", "*", "*", "*"} << int(QMessageBox::Yes)
            << "it matches black-list rule 1 (3 * * * * * *)" << true;
        // Vendor and product match here, so the serial alone decides: KB2 is not KB1.
        QTest::newRow("serial-compared-as-text")
            << keyboard << none << QStringList{"*", "*", "*", "46d", "c31c", "*", "KB2"} << none
            << int(QMessageBox::No) << "it matches no white-list rule" << false;
        // A device that reports class 0 is judged by its first interface. The rule asks for 03 01
        // 01, which is the first triple listed and not the second, 03 00 00, so no question
        // appears.
        QTest::newRow("class-0-takes-the-first-interface")
            << "00:00:00:046d:c31c:4910:KB1" << QStringList{"03:01:01", "03:00:00"}
            << QStringList{"03", "01", "01", "046d", "c31c", "4910", "KB1"} << none << 0 << QString() << true;
        // The rule admits class 8 only, but with nothing attached there is no device to lock out
        // and the write proceeds.
        QTest::newRow("nothing-attached") << QString() << none << QStringList{"8", "*", "*", "*", "*", "*", "*"}
                                          << none << 0 << QString() << true;
    }

    // Each row goes through the same steps: attach the peripheral, enter the rules, click Process,
    // answer the question if one is expected, then check the wire, the log, the stored block and
    // the audit trail.
    void lockOutGuard()
    {
        QFETCH(QString, peripheral);
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, white);
        QFETCH(QStringList, black);
        QFETCH(int, answer);
        QFETCH(QString, questionPart);
        QFETCH(bool, written);

        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        if (peripheral.isEmpty())
            sim.setNoPeripheral();
        else
            sim.setPeripheral(peripheral);
        for (const QString& triple : interfaces)
            sim.addInterface(triple);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        addWhite(w, white, {true, true, false, false});
        if (!black.isEmpty())
            addBlack(w, black);

        // Shared with the lambda, which runs later from the event loop, so the text stays
        // available for the check after the click.
        auto question = std::make_shared<QString>();
        std::shared_ptr<bool> asked;
        // The answer has to be arranged before the click: Process waits in the message box, and
        // the code after clickAndWait() is not reached until the box is closed.
        if (answer != 0) {
            asked = uitest::whenModal([question, answer](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box)
                    return;
                *question = box->text();
                // No is what Enter would press.
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                box->button(QMessageBox::StandardButton(answer))->click();
            });
        }
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        uitest::cancelPendingModalDrivers();

        if (answer != 0) {
            QVERIFY(*asked);
            QVERIFY2(question->contains(questionPart), qPrintable(*question));
        }
        // A refusal comes before the first write request, hence 0 and not 1: no half of the policy
        // may reach the device.
        QCOMPARE(setDataRequests(sim), written ? 2 : 0);
        QCOMPARE(log(w).contains("XRL configuration has been successfully loaded to device"), written);
        if (!written) {
            QVERIFY2(
                log(w).contains("Nothing was written: the input device attached to the switch, 046d:c31c "
                                "(keyboard, serial KB1), would no longer be admitted."),
                qPrintable(log(w)));
            QCOMPARE(sim.policyBlock(), erasedBlock());
        }
        // The audit trail says what became of the write, a refusal by the user included.
        const QList<audit::Entry> entries = audit::readAll();
        // The last entry is the one looked at, so entries left by earlier writes do not matter.
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.last().outcome, written ? QString("verified") : QString("refused"));
        if (!written)
            QVERIFY2(entries.last().reason.startsWith(
                         "Nothing was written: the input device attached to the switch"),
                     qPrintable(entries.last().reason));
        QVERIFY(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled());
    }

    // setDataSent tells how far Process got: 0 for a failure before the write, 1 when the first
    // half is refused, 2 when the second is.
    void processFailures_data()
    {
        QTest::addColumn<int>("deviceChannels");
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<int>("whiteRules");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("setDataSent");

        // The device has 8 channels while the window is set to 4. This is found in the hardware
        // check, before anything is written.
        QTest::newRow("channel-count-mismatch")
            << 8 << QStringList() << 1
            << "Wrong channels configuration: Configured number of channels = 4. Number of channels on device = 8."
            << 0;
        // Without a skip the first half is refused, and the second must then not be sent.
        QTest::newRow("first-half-refused-0x19")
            << 4 << QStringList{"--ack", "set-data=0x19"} << 1
            << "Configuration file failed to load. Error : Operation mode of your configuration tool is not "
               "compatible with device operation mode. Call your system administarator."
            << 1;
        QTest::newRow("second-half-already-registered")
            << 4 << QStringList{"--ack", "set-data=0x18", "--fault-skip", "1"} << 1
            << "Configuration file failed to load. Error : ALREADY_REGISTERED detected in COM response on "
               "PROD_SET_DATA"
            << 2;
        QTest::newRow("device-stops-answering")
            << 4 << QStringList{"--silent", "get-info"} << 1
            << "Failed to obtain hardware configuration. Error: COM port read failed by timeout" << 0;
        // One rule over the limit of 5. The policy cannot be turned into an image, so no write
        // request goes out.
        QTest::newRow("six-white-rules")
            << 4 << QStringList() << 6
            << "The white list holds 6 rules; a device accepts at most 5 rules per list." << 0;
    }

    void processFailures()
    {
        QFETCH(int, deviceChannels);
        QFETCH(QStringList, fault);
        QFETCH(int, whiteRules);
        QFETCH(QString, line);
        QFETCH(int, setDataSent);

        SimDevice sim(m_portsDir);
        sim.setChannels(deviceChannels);
        sim.setVerbose(true);
        QVERIFY(sim.preloadPolicyBlock(erasedBlock()));
        sim.setNoPeripheral();
        // Here an option and its value are two separate entries, unlike the joined strings that
        // addFaults() takes. {"--ack", "set-data=0x18", "--fault-skip", "1"} gives two calls, for
        // i = 0 and i = 2. An entry left over from an odd count is an option without a value.
        for (int i = 0; i + 1 < fault.size(); i += 2)
            sim.addFault(fault.at(i), fault.at(i + 1));
        if (fault.size() % 2)
            sim.addFault(fault.last());
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        // The class field takes the row number, 0 to 5 for six rules, so that no two rules are the
        // same.
        for (int r = 0; r < whiteRules; ++r)
            addWhite(w, {QString::number(r), "*", "*", "*", "*", "*", "*"}, {true, true, true, true});

        QVERIFY(clickAndWait(w, "pushButtonProcess"));

        QVERIFY2(log(w).contains(line), qPrintable(log(w)));
        QVERIFY(!log(w).contains("successfully loaded to device"));
        QCOMPARE(setDataRequests(sim), setDataSent);
        // The block is compared just for rows without a write request; after an accepted first
        // half it may have changed.
        if (setDataSent == 0)
            QCOMPARE(sim.policyBlock(), erasedBlock());
        QVERIFY(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled());
        QVERIFY(!w.findChild<QProgressIndicator*>("progress")->isAnimated());
    }

    void emptyPolicyOnlyWarns()
    {
        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        XRLConfigTool w;
        w.show();
        waitConnected(w);
        auto* process = w.findChild<QPushButton*>("pushButtonProcess");
        auto* progress = w.findChild<QProgressIndicator*>("progress");

        // Whatever state the button and the indicator are in, they stay so. A
        // late port-list announcement of the simulator's start would refill the
        // port list and set the button, so the port watcher rests meanwhile.
        SerialDeviceEnumerator::instance()->setWatchEnabled(false);
        // The disabled button would swallow a click, so the slot is invoked directly. If the slot
        // started an operation or reset the controls when it finished, the button would come back
        // enabled.
        process->setEnabled(false);
        QMetaObject::invokeMethod(&w, "onProcessClicked");
        const bool enabledAfter = process->isEnabled();
        const bool animatedAfter = progress->isAnimated();
        // Looked at before the watcher comes back: its first scan may announce
        // the simulator's port and set the button, which is not the click's doing.
        SerialDeviceEnumerator::instance()->setWatchEnabled(true);
        QVERIFY(!enabledAfter);
        QVERIFY(!animatedAfter);
        // Empty parts are skipped so that a trailing line break does not count as a line; exactly
        // one message may appear.
        const QStringList lines = log(w).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith("XRL configuration is empty - ignoring loading."));
        // No request of any kind reached the device: the empty policy is noticed before the port
        // is used.
        QVERIFY(!sim.errorOutput().contains("rx "));
    }

    // Follows a stored policy from the device into the read-only tables, and the details of the
    // attached device into the report. It covers a gap between rules, the notation of the fields,
    // the columns that stay empty and text that looks like markup.
    void uploadShowsDeviceRules()
    {
        // The device holds white-list rules in slots 0 and 2 and one black-list rule.
        PolicyImage image;
        image.fill(0xFF);
        policy::Policy held;
        held.whiteList = {
            policy::Rule{{"3", "1", "2", "46D", "c52b", "*", "SN1"}, {true, false, true, false}, "a"},
            policy::Rule{{"0", "0", "0", "0", "0", "0", "x"}, {true, true, true, true}, "gone"},
            policy::Rule{{"*", "*", "*", "FF", "*", "1", "*"}, {false, false, false, true}, "c"}};
        held.blackList = {policy::Rule{{"8", "*", "*", "*", "*", "*", "*"}, {}, "d"}};
        const PolicyImageBuild build = policy::toImage(held);
        QVERIFY(build.ok());
        QByteArray block = bytes(build.image);
        // Slot 1 emptied as another tool leaves it, the checksum made good again.
        PolicyImage gap = build.image;
        // Slot 1 becomes empty while slot 2 still holds a rule. Reading must go on past the gap;
        // stopping at the first empty slot would lose the rule "c".
        gap[kWhiteListOffset + kPolicySlotSize] = kSlotEmpty;
        // The field is overwritten with 0xFFFF before policyImageChecksum() runs, so the old
        // checksum cannot enter the new one. Changing a slot without this renewal would leave the
        // checksum of the image as it was before.
        qToLittleEndian<quint16>(0xFFFF, gap.data() + kPolicyChecksumOffset);
        qToLittleEndian<quint16>(policyImageChecksum(gap), gap.data() + kPolicyChecksumOffset);
        block = bytes(gap);

        SimDevice sim(m_portsDir);
        // The serial number contains tags and an ampersand, so the report reveals whether the text
        // is escaped before it goes into the HTML pane.
        sim.setPeripheral("03:01:02:046d:c52b:1201:<b>SN</b>&1");
        sim.addInterface("03:01:02");
        sim.addInterface("03:00:00");
        QVERIFY(sim.preloadPolicyBlock(block));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QVERIFY(clickAndWait(w, "pushButtonUpload"));

        RuleTableModel* dw = model(w, "tableViewWhiteList_2");
        RuleTableModel* db = model(w, "tableViewBlackList_2");
        QCOMPARE(dw->rowCount(), 2);
        // Seven rule fields, one column for each of the 4 channels, and the description: 7 + 4 + 1
        // = 12.
        QCOMPARE(dw->columnCount(), 12);
        // The tables show values as decoded from the image, not as typed: class fields have two
        // digits and the IDs four, in lower case. "3" becomes "03", "46D" becomes "046d" and "FF"
        // becomes "00ff". The wildcard serial of the second rule is shown as an empty text.
        const QStringList row0 = {"03", "01", "02", "046d", "c52b", "*", "SN1"};
        const QStringList row1 = {"*", "*", "*", "00ff", "*", "0001", ""};
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(cellText(w, "tableViewWhiteList_2", 0, c), row0.at(c));
            QCOMPARE(cellText(w, "tableViewWhiteList_2", 1, c), row1.at(c));
            QVERIFY(!(dw->flags(dw->index(0, c)) & Qt::ItemIsEditable));
        }
        // The channel maps of the rules "a" and "c". Row 1 must carry the map of "c", which shows
        // that skipping the gap did not mix up fields and maps.
        const QVector<bool> map0 = {true, false, true, false}, map1 = {false, false, false, true};
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(dw->index(0, 7 + k).data(Qt::CheckStateRole).toInt() == Qt::Checked, map0.at(k));
            QCOMPARE(dw->index(1, 7 + k).data(Qt::CheckStateRole).toInt() == Qt::Checked, map1.at(k));
            QVERIFY(!(dw->flags(dw->index(0, 7 + k)) & Qt::ItemIsUserCheckable));
        }
        QVERIFY(!dw->index(0, 11).data().isValid()); // no description
        // The black list has no channel columns, so its description stands in column 7, right
        // after the fields.
        QCOMPARE(db->rowCount(), 1);
        QCOMPARE(cellText(w, "tableViewBlackList_2", 0, 0), QString("08"));
        QVERIFY(!db->index(0, 7).data().isValid());

        // The report prints numbers without padding, 3 and 46d, where the tables show 03 and 046d.
        const QString report = log(w, "textEditLog_2");
        QVERIFY2(report.contains("Upload has been successfully loaded from device"), qPrintable(report));
        // The pane shows HTML, so the lines' leading blanks collapse into one.
        QVERIFY(report.contains("Connected device info:"));
        QVERIFY(report.contains(" Class: 3 SubClass: 1 Protocol: 2"));
        QVERIFY(report.contains(" Vendor ID: 46d Product ID: c52b Device BCD: 1201 "));
        // The device's text is shown literally, not read as markup.
        QVERIFY2(report.contains(" SerialNumber: <b>SN</b>&1"), qPrintable(report));
        QVERIFY(report.contains("Connected interfaces info:"));
        QVERIFY(report.contains(" Class: 3 Subclass: 1 Protocol: 2 "));
        QVERIFY(report.contains(" Class: 3 Subclass: 0 Protocol: 0 "));
        // Upload writes to its own pane and leaves the one used by Process untouched.
        QVERIFY(log(w).isEmpty());
    }

    // A second click on Upload while it runs (a double click is enough) does
    // nothing: each device rule shows once and the report stays in its pane.
    void uploadDoesNotRunInsideItself()
    {
        PolicyImage image;
        image.fill(0xFF);
        policy::Policy held;
        held.whiteList = {
            policy::Rule{{"3", "1", "2", "46D", "c52b", "*", "SN1"}, {true, false, true, false}, "a"},
            policy::Rule{{"*", "*", "*", "FF", "*", "1", "*"}, {false, false, false, true}, "c"}};
        held.blackList = {policy::Rule{{"8", "*", "*", "*", "*", "*", "*"}, {}, "d"}};
        const PolicyImageBuild build = policy::toImage(held);
        QVERIFY(build.ok());

        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY(sim.preloadPolicyBlock(bytes(build.image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        auto* upload = w.findChild<QPushButton*>("pushButtonUpload");
        auto* process = w.findChild<QPushButton*>("pushButtonProcess");
        bool checked = false;
        // Runs at the first line of the report, while Upload is in progress. The double click
        // tests the disabled button and the direct call tests the slot behind it.
        atFirstLine(w.findChild<QTextEdit*>("textEditLog_2"), [&]() {
            QVERIFY(!upload->isEnabled());
            QVERIFY(!process->isEnabled());
            QTest::mouseDClick(upload, Qt::LeftButton);
            QMetaObject::invokeMethod(&w, "onUploadClicked");
            checked = true;
        });
        QVERIFY(clickAndWait(w, "pushButtonUpload"));

        // Shows that the action above ran to its end, since a failed check in the lambda would
        // leave it early.
        QVERIFY(checked);
        QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), 2);
        QCOMPARE(model(w, "tableViewBlackList_2")->rowCount(), 1);
        QCOMPARE(log(w, "textEditLog_2").count("Upload has been successfully loaded from device"), 1);
        QCOMPARE(log(w, "textEditLog_2").count("Connected interfaces info:"), 1);
        QVERIFY(log(w).isEmpty());
        // Sixteen block reads are one pass over the image; a nested upload would have read it
        // again.
        QCOMPARE(requests(sim).filter(QStringLiteral("data 0x08008")).size(), 16);
        QVERIFY(upload->isEnabled());
        QVERIFY(process->isEnabled());

        // The device tables' columns show their texts whole after the fill:
        // sizing them to their content again would widen none of them.
        QTableView* view = w.findChild<QTableView*>("tableViewWhiteList_2");
        // The shown width is taken before resizeColumnToContents(), which changes it. A column
        // that was too narrow would grow and make the comparison fail.
        for (int c = 0; c < 7; ++c) {
            const int shown = view->columnWidth(c);
            view->resizeColumnToContents(c);
            QVERIFY2(shown >= view->columnWidth(c),
                     qPrintable(QStringLiteral("column %1 cuts \"%2\"")
                                    .arg(c)
                                    .arg(cellText(w, "tableViewWhiteList_2", 0, c))));
        }
    }

    // With nothing attached the upload still succeeds in reading the device; the report replaces
    // the device details with "Device not connected".
    void uploadWithoutPeripheral()
    {
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        const QString report = log(w, "textEditLog_2");
        QVERIFY2(report.contains("Device not connected"), qPrintable(report));
        QVERIFY(!report.contains("Connected device info:"));
        QVERIFY(report.contains("Connected interfaces info:"));
        // The interface table is read and reported all the same; it lists nothing.
        QVERIFY(!report.contains("Class:"));
        QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), 0);
    }

    void uploadWithEightChannels()
    {
        SimDevice sim(m_portsDir);
        sim.setChannels(4);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        XRLConfigTool w;
        w.show();
        // The table layout follows the channel count chosen in the window, 8, and not the 4
        // channels of the simulator.
        w.findChild<QComboBox*>("comboBoxChannelCount")->setCurrentText("8");
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        RuleTableModel* dw = model(w, "tableViewWhiteList_2");
        // Seven fields, 8 channels and the description. The channels start at column 7, so channel
        // 8 has index 7 + 7 = 14.
        QCOMPARE(dw->columnCount(), 7 + 8 + 1);
        QCOMPARE(dw->headerData(14, Qt::Horizontal).toString(), QString("Map\nch8"));
    }

    void failedUploadLeavesTablesEmpty()
    {
        PolicyImage image;
        image.fill(0xFF);
        image[kWhiteListOffset] = 0x00;
        SimDevice sim(m_portsDir);
        // Blocks 0..3 come back, the fifth is refused.
        sim.addFault("--ack", "get-data=3");
        sim.addFault("--fault-skip", "4");
        QVERIFY(sim.preloadPolicyBlock(bytes(image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        waitConnected(w);
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        QVERIFY2(log(w, "textEditLog_2").contains("Error in request. Ack value: 3"), qPrintable(log(w, "textEditLog_2")));
        QVERIFY(!log(w, "textEditLog_2").contains("successfully"));
        // The tables must stay empty although four blocks had arrived: a partly read image gives
        // no rules.
        QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), 0);
        QCOMPARE(model(w, "tableViewBlackList_2")->rowCount(), 0);

        // The status pane points at the Custom Settings tab again (an empty
        // policy only warns: nothing runs).
        click(w, "pushButtonProcess");
        QVERIFY(log(w).contains("XRL configuration is empty - ignoring loading."));
        QVERIFY(!log(w, "textEditLog_2").contains("ignoring loading"));
    }

    // Takes the port list through its changes: both ports present, the stored one lost, the stored
    // one back, and another one chosen by the user. After each change the combo box and the button
    // must agree with the stored port, and the status text too where it is checked.
    void portSelectionFollowsThePorts()
    {
        const QImage yellow = QPixmap(":/XRLConfigTool/Resources/led_yellow.png").toImage();
        const QImage red = QPixmap(":/XRLConfigTool/Resources/led_red.png").toImage();
        // Guards the comparisons below: a resource that failed to load or two equal pictures would
        // make the LED checks meaningless.
        QVERIFY(!yellow.isNull() && yellow != red);

        // The second simulator keeps its default port and appears as COM5, the port stored by
        // init().
        SimDevice com3(m_portsDir), com5(m_portsDir);
        com3.setPort(3);
        QVERIFY2(com3.start(), qPrintable(com3.errorOutput()));
        QVERIFY2(com5.start(), qPrintable(com5.errorOutput()));

        XRLConfigTool w;
        w.show();
        auto* combo = w.findChild<QComboBox*>("comboBoxPort");
        auto* process = w.findChild<QPushButton*>("pushButtonProcess");
        // The ports are announced through the event loop, so the count is polled and not read
        // once.
        QTRY_COMPARE(combo->count(), 2);
        // The stored port decides the current entry, although COM3 is listed too. The port number
        // itself is kept in the entry's user data, apart from the label.
        QCOMPARE(combo->currentText(), QString("COM5 ()"));
        QCOMPARE(combo->currentData(Qt::UserRole).toUInt(), 5u);
        QCOMPARE(statusText(w)->text(), QString("Device connected"));
        QCOMPARE(statusText(w)->styleSheet(), QString("QLabel{ color : green; }"));
        QCOMPARE(statusLed(w)->pixmap(Qt::ReturnByValue).toImage(), yellow);
        QVERIFY(process->isEnabled());

        // The device on COM5 goes away: no current entry, disconnected.
        QVERIFY(com5.stop());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 5000);
        // The remaining COM3 entry must not be selected in place of the lost port; otherwise a
        // policy could go to a device the user did not choose.
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(statusText(w)->text(), QString("Device DISCONNECTED"));
        QCOMPARE(statusText(w)->styleSheet(), QString("QLabel{ color : red; }"));
        QCOMPARE(statusLed(w)->pixmap(Qt::ReturnByValue).toImage(), red);
        QVERIFY(!process->isEnabled());
        QCOMPARE(CQTConfigMgr::deviceCom(), 5); // a fill never changes the stored port

        // It comes back: connected again with its entry current.
        QVERIFY2(com5.start(), qPrintable(com5.errorOutput()));
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, 5000);
        QCOMPARE(combo->currentText(), QString("COM5 ()"));
        QCOMPARE(statusText(w)->text(), QString("Device connected"));
        QVERIFY(process->isEnabled());

        // Choosing COM3 stores it and connects at once.
        QVERIFY(com5.stop());
        QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 1, 5000);
        // COM3 is present but not chosen, so the window stays disconnected until the user picks
        // it.
        QVERIFY(!process->isEnabled());
        // Qt sends activated() for a choice by the user and not for setCurrentIndex(), so the
        // signal is emitted by hand after the index is set.
        combo->setCurrentIndex(0);
        emit combo->activated(0);
        QCOMPARE(CQTConfigMgr::deviceCom(), 3);
        QCOMPARE(statusText(w)->text(), QString("Device connected"));
        QVERIFY(process->isEnabled());
        QCOMPARE(combo->count(), 1);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in this source
// file and not in a header.
XRL_E2E_TEST_MAIN(tst_DeviceOps)
#include "tst_deviceops.moc"
