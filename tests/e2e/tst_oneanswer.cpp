#include "deviceopssupport.h"

#include "device/auditlog.h"
#include "device/backup.h"
#include "policy/policydocument.h"
#include "policy/printable.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include "ui/palettecolours.h"

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

using namespace e2e;

Q_DECLARE_METATYPE(policy::Policy)

// One question, one answer: every face of the tool (the window, xrlctl write,
// restore, validate, diff and check mode, the Ansible module) is asked the same
// question on the same cases against one simulated switch, and must give the
// same answer.
class tst_OneAnswer : public QObject
{
    Q_OBJECT

public:
    explicit tst_OneAnswer(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    };

    QString m_portsDir;
    QTemporaryDir m_dir;

    QString writeText(const QString& name, const QByteArray& text) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }

    Run run(const QString& program, const QStringList& args) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), m_portsDir);
        process.setProcessEnvironment(env);
        // Waited for with the events flowing, so that a test's timers (another
        // writer taking the trail's lock) act while it runs.
        QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        process.start(program, args);
        Run result;
        if (!process.waitForStarted() || !finished.wait(120000)) {
            process.kill();
            process.waitForFinished();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    Run xrlctl(const QStringList& args) const { return run(QStringLiteral(XRLCTL), args); }

    // The Ansible module run as Ansible runs it on the managed host: its
    // arguments in a file, its result as one JSON object on stdout.
    QJsonObject ansible(const QString& src, bool check, const QVariantMap& extra = {}) const
    {
        QVariantMap args{{"src", src},
                         {"ports", QStringList{"COM5"}},
                         {"xrlctl", QStringLiteral(XRLCTL)},
                         {"ports_dir", m_portsDir},
                         {"_ansible_check_mode", check},
                         {"_ansible_diff", true}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            args.insert(it.key(), it.value());
        const QString file = writeText(QStringLiteral("args.json"),
                                       QJsonDocument(QJsonObject{{"ANSIBLE_MODULE_ARGS",
                                                                  QJsonObject::fromVariantMap(args)}})
                                           .toJson());
        const Run r = run(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(XRL_SOURCE_DIR "/contrib/ansible/norvane.xrl/plugins/modules/xrl_policy.py"),
                           file});
        const QJsonObject result = r.json();
        if (result.isEmpty())
            qWarning("the module gave no JSON (exit %d): %s %s", r.exitCode, r.out.constData(), r.err.constData());
        return result;
    }

    // Answers a question box the window asks with No, and says it was asked.
    struct AnswerNo
    {
        QTimer timer;
        bool asked = false;
        AnswerNo()
        {
            timer.setInterval(50);
            QObject::connect(&timer, &QTimer::timeout, [this] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    if (box && box->isVisible()) {
                        asked = true;
                        box->done(QMessageBox::No);
                    }
                }
            });
            timer.start();
        }
    };

    static int refusedEntries()
    {
        int count = 0;
        for (const audit::Entry& e : audit::readAll())
            count += e.outcome == QLatin1String("refused") ? 1 : 0;
        return count;
    }

    static QByteArray imageBytes(const PolicyImage& image) { return e2e::bytes(image); }

    // Another writer that takes the audit trail's lock as soon as a new write's
    // "started" entry is in it, and holds it for as long as it lives: that
    // write's outcome waits for the lock past the bound.
    class TrailTaker
    {
    public:
        TrailTaker() : m_startedBefore(startedEntries())
        {
            m_timer.setInterval(5);
            QObject::connect(&m_timer, &QTimer::timeout, [this] { take(); });
            m_timer.start();
        }
        ~TrailTaker()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        bool took() const { return m_fd >= 0; }

    private:
        static int startedEntries()
        {
            QFile trail(audit::auditFilePath());
            return trail.open(QIODevice::ReadOnly) ? trail.readAll().count("\"outcome\":\"started\"") : 0;
        }
        void take()
        {
            if (m_fd >= 0 || startedEntries() <= m_startedBefore)
                return;
            // Not handed to a program started later, which would hold the lock on with it.
            m_fd = ::open(QFile::encodeName(audit::auditFilePath()).constData(), O_RDWR | O_CLOEXEC);
            // The writer may still hold it for its line: tried again at the next tick.
            if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }

        QTimer m_timer;
        int m_startedBefore;
        int m_fd = -1;
    };

    // The colour of the status line holding `text` (an #rrggbb name); empty
    // when no line holds it.
    static QString lineColour(QTextEdit* edit, const QString& text)
    {
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().text().contains(text))
                    return it.fragment().charFormat().foreground().color().name();
            }
        }
        return QString();
    }

    static PolicyImage withChecksum(PolicyImage image)
    {
        qToLittleEndian<quint16>(0xFFFF, image.data() + kPolicyChecksumOffset);
        qToLittleEndian<quint16>(policyImageChecksum(image), image.data() + kPolicyChecksumOffset);
        return image;
    }

    static policy::Policy office(int channels)
    {
        policy::Policy p;
        p.channelCount = channels;
        p.whiteList << policy::Rule{{"03", "*", "*", "046d", "*", "*", "*"}, QVector<bool>(channels, true), "keyboards"}
                    << policy::Rule{{"*", "*", "*", "0781", "5567", "*", "4C53"}, QVector<bool>(channels, false), "stick"};
        p.whiteList[1].channels[1] = true;
        p.blackList << policy::Rule{{"08", "*", "*", "*", "*", "*", "K\u00e91"}, {}, "one stick"};
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        CQTConfigMgr::setDeviceCom(5);
    }

    // ------------------------------------------------------------------ may it be written

    void mayThisPolicyBeWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("policyOk");  // validate: the policy itself may be written
        QTest::addColumn<bool>("written");   // every writing face, with a keyboard on the switch
        QTest::addColumn<QString>("why");    // in every refusal

        const QByteArray rule7 = R"("values": ["08","*","*","*","*","*","*"])";
        QTest::newRow("empty-lists") << QByteArray(R"({"channelCount": 4, "whitelist": [], "blacklist": []})")
                                     << false << false << "XRL configuration is empty - ignoring loading.";
        QTest::newRow("lists-left-out") << QByteArray(R"({"channelCount": 4})") << false << false
                                        << "XRL configuration is empty - ignoring loading.";
        QTest::newRow("show-json-spelling")
            << QByteArray(R"({"channelCount": 4, "whiteList": [], "blackList": [{)" + rule7 + "}]}") << false
            << false << "unknown key blackList: did you mean blacklist?";
        QTest::newRow("values-as-numbers")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": [8, 6, 80, "*", "*", "*", "*"]}]})")
            << false << false << "Black-list rule 1, class: is a number, not a text";
        QTest::newRow("black-list-only-with-a-keyboard-attached")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{)" + rule7 + "}]}") << true << true << QString();
        QTest::newRow("white-rule-mapping-no-channel")
            << QByteArray(R"({"channelCount": 4, "whitelist": [{"values": ["*","*","*","*","*","*","*"],)"
                          R"( "channels": [false, false, false, false]}]})")
            << true << false << "which maps no channel";
        // The parser would keep the second, empty list: every device admitted.
        QTest::newRow("whitelist-given-twice-the-second-empty")
            << QByteArray(R"({"channelCount": 4, "whitelist": [{"values": ["03","*","*","*","*","*","*"],)"
                          R"( "channels": [true, true, true, true]}], "blacklist": [{)" + rule7 + R"(}], "whitelist": []})")
            << false << false << "is given twice (line 1)";
        // Stored as vendor 0000, the rule would block no stick of that maker.
        QTest::newRow("black-rule-with-an-empty-class")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": ["","*","*","0781","*","*","*"]}]})")
            << false << false << "is empty; write * for any class";
        // Ignored with a warning: the rule blocks on every channel.
        QTest::newRow("black-rule-with-channels")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{)" + rule7 + R"(, "channels": [true]}]})") << true
            << true << QString();
    }

    void mayThisPolicyBeWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, policyOk);
        QFETCH(bool, written);
        QFETCH(QString, why);
        const QString path = writeText(QStringLiteral("policy.xrl"), file);

        PolicyImage erased;
        erased.fill(0xFF);
        SimDevice sim(m_portsDir);
        sim.setPeripheral(QStringLiteral("03:01:01:046d:c31c:0110:K1"));
        QVERIFY(sim.preloadPolicyBlock(imageBytes(erased)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        // validate
        const Run validate = xrlctl({QStringLiteral("validate"), path, QStringLiteral("--json")});
        QCOMPARE(validate.exitCode == 0, policyOk);
        const QJsonObject checked = validate.json().value("files").toArray().first().toObject();
        QCOMPARE(checked.value("ok").toBool(), policyOk);
        if (!policyOk)
            QVERIFY2(checked.value("error").toString().contains(why), validate.out.constData());

        // The window: Open, then Process (a question about the attached keyboard answered No).
        int refused = refusedEntries();
        {
            XRLConfigTool w;
            w.show();
            const bool opened = w.loadPolicy(path);
            AnswerNo no;
            bool windowWrote = false;
            if (opened) {
                QVERIFY(clickAndWait(w, "pushButtonProcess"));
                windowWrote = log(w).contains(QStringLiteral("XRL configuration has been successfully loaded to device"));
                // A refusal is in the trail as xrlctl's are.
                if (!written)
                    QCOMPARE(refusedEntries(), ++refused);
            }
            QVERIFY2(opened || !written, qPrintable(log(w)));
            QCOMPARE(windowWrote, written);
            // The window asks about a lock-out and, told No, says so in its own words.
            if (!written)
                QVERIFY2(log(w).contains(no.asked ? QStringLiteral("would no longer be admitted") : why),
                         qPrintable(log(w)));
            QCOMPARE(no.asked, why.contains(QStringLiteral("maps no channel")));
        }

        // xrlctl write and restore of the same file.
        for (const QString& command : {QStringLiteral("write"), QStringLiteral("restore")}) {
            const Run r = xrlctl({command, path, QStringLiteral("--port"), QStringLiteral("COM5"),
                                  QStringLiteral("--json")});
            QCOMPARE(r.exitCode == 0, written);
            if (!written) {
                QVERIFY2(r.err.contains(why.toUtf8()), r.err.constData());
                const bool beforeAnyPort = r.json().contains(QStringLiteral("error"));
                if (!beforeAnyPort)
                    QCOMPARE(refusedEntries(), ++refused);
            }
        }

        // The Ansible module.
        const QJsonObject module = ansible(path, false);
        QCOMPARE(!module.value("failed").toBool(), written);
        if (!written)
            QVERIFY2(module.value("msg").toString().contains(why), qPrintable(module.value("msg").toString()));

        // Nothing refused reached the switch.
        if (!written)
            QCOMPARE(sim.policyBlock(), imageBytes(erased));
    }

    // ------------------------------------------------------------------ what the lock-out guard keeps

    // The guard keeps input devices (HID at the device or at any interface the
    // switch lists) admitted somewhere; any other attached device is the
    // policy's business: written, with a line that says what the policy does to
    // it. Asked of the window's Process, xrlctl write (text and JSON) and its
    // check mode, and the Ansible module in check mode and for real.
    void whatTheGuardKeeps_data()
    {
        QTest::addColumn<QString>("peripheral"); // the simulator's --peripheral; "" its default stick, "none"
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<policy::Policy>("policy");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("text"); // refused: part of the refusal; else the line ("" none)

        const auto make = [](const QList<policy::Rule>& white, const QList<policy::Rule>& black) {
            policy::Policy p;
            p.channelCount = 4;
            p.whiteList = white;
            p.blackList = black;
            return p;
        };
        const auto white = [](const QString& cls, const QString& vendor, const QVector<bool>& channels) {
            return policy::Rule{{cls, "*", "*", vendor, "*", "*", "*"}, channels, "w"};
        };
        const auto black = [](const QString& cls) {
            return policy::Rule{{cls, "*", "*", "*", "*", "*", "*"}, {}, "b"};
        };
        const QVector<bool> all(4, true);
        const QString keyboard = "03:01:01:046d:c31c:0110:K1";
        const QString hidAtInterface = "00:00:00:046d:0825:0010:CAM1"; // a webcam with HID buttons
        const QStringList cameraInterfaces{"0e:01:00", "03:00:00"};
        const QString composite = "00:00:00:05e3:0751:0100:KS1"; // a keyboard with a card reader
        const QStringList compositeInterfaces{"03:01:01", "08:06:50"};
        const QString hub = "09:00:01:05e3:0608:8537";
        const QStringList none;

        QTest::newRow("keyboard-blocked-on-every-channel")
            << keyboard << none << make({}, {black("03")}) << true
            << "The input device attached to the switch, 046d:c31c (keyboard, serial K1), would no longer be "
               "admitted on any channel (1 to 4): it matches black-list rule 1 (03 * * * * * *)";
        QTest::newRow("keyboard-admitted-on-channels-1-2")
            << keyboard << none << make({white("03", "*", {true, true, false, false})}, {}) << false
            << "the attached USB device 046d:c31c (keyboard) will be blocked on channels 3, 4";
        QTest::newRow("keyboard-admitted-on-every-channel")
            << keyboard << none << make({}, {black("08")}) << false
            << "the attached USB device 046d:c31c (keyboard) will be admitted on every channel";
        // Class 0 at the device; the first interface (video) is what rules see,
        // the HID interface after it still makes it an input device.
        QTest::newRow("hid-at-an-interface-only-blocked")
            << hidAtInterface << cameraInterfaces << make({}, {black("0e")}) << true
            << "046d:0825 (video + input device, serial CAM1), would no longer be admitted on any channel (1 "
               "to 4): "
               "it matches black-list rule 1 (0e * * * * * *)";
        QTest::newRow("hid-at-an-interface-only-admitted-on-channel-2")
            << hidAtInterface << cameraInterfaces
            << make({white("0e", "046d", {false, true, false, false})}, {}) << false
            << "the attached USB device 046d:0825 (video + input device) will be blocked on channels 1, 3, 4";
        QTest::newRow("composite-keyboard-and-storage-not-admitted")
            << composite << compositeInterfaces << make({white("08", "*", all)}, {}) << true
            << "05e3:0751 (keyboard + mass storage, serial KS1), would no longer be admitted on any channel "
               "(1 to 4): "
               "it matches no white-list rule";
        QTest::newRow("composite-keyboard-and-storage-black-storage")
            << composite << compositeInterfaces << make({}, {black("08")}) << false
            << "the attached USB device 05e3:0751 (keyboard + mass storage) will be admitted on every "
               "channel";
        // The simulator's own stick: a new user's first Process asks nothing.
        QTest::newRow("mass-storage-blocked-on-every-channel")
            << QString() << none << make({}, {black("08")}) << false
            << "the attached USB device 0781:5567 (mass storage) will be blocked on every channel";
        QTest::newRow("mass-storage-not-admitted-by-a-keyboard-white-list")
            << QString() << none << make({white("03", "*", all)}, {}) << false
            << "the attached USB device 0781:5567 (mass storage) will be blocked on every channel";
        QTest::newRow("mass-storage-admitted-on-channels-1-3")
            << QString() << none << make({white("08", "0781", {true, false, true, false})}, {}) << false
            << "the attached USB device 0781:5567 (mass storage) will be blocked on channels 2, 4";
        QTest::newRow("mass-storage-admitted-on-every-channel")
            << QString() << none << make({}, {black("03")}) << false
            << "the attached USB device 0781:5567 (mass storage) will be admitted on every channel";
        QTest::newRow("hub-blocked-on-every-channel")
            << hub << none << make({}, {black("09")}) << false
            << "the attached USB device 05e3:0608 (hub) will be blocked on every channel";
        QTest::newRow("nothing-attached") << "none" << none << make({}, {black("*")}) << false << QString();
    }

    void whatTheGuardKeeps()
    {
        QFETCH(QString, peripheral);
        QFETCH(QStringList, interfaces);
        QFETCH(policy::Policy, policy);
        QFETCH(bool, refused);
        QFETCH(QString, text);
        const QString path = writeText(QStringLiteral("guarded.xrl"), policy::toJson(policy));
        const QByteArray written = imageBytes(policy::toImage(policy).image);
        PolicyImage erasedImage;
        erasedImage.fill(0xFF);
        const QByteArray erased = imageBytes(erasedImage);

        SimDevice sim(m_portsDir);
        if (peripheral == QLatin1String("none"))
            sim.setNoPeripheral();
        else if (!peripheral.isEmpty())
            sim.setPeripheral(peripheral);
        for (const QString& triple : interfaces)
            sim.addInterface(triple);
        QVERIFY(sim.preloadPolicyBlock(erased));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        const QJsonValue line = text.isEmpty() || refused ? QJsonValue(QJsonValue::Null) : QJsonValue(text);

        // Check mode first, while the device holds none of it: xrlctl, then the module.
        const Run check =
            xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("COM5"),
                    QStringLiteral("--check"), QStringLiteral("--json")});
        QVERIFY2(check.exitCode == (refused ? 1 : 3), check.out + check.err);
        const QJsonObject checked = check.json().value("ports").toArray().first().toObject();
        QCOMPARE(checked.value("status").toString(),
                 refused ? QStringLiteral("refused") : QStringLiteral("would-change"));
        QCOMPARE(checked.value("attached"), line);
        if (refused)
            QVERIFY2(checked.value("error").toString().contains(text), check.out.constData());

        const auto moduleSays = [&](bool checkMode) {
            const QJsonObject module = ansible(path, checkMode);
            QVERIFY2(!module.isEmpty(), "no result from the module");
            QCOMPARE(module.value("failed").toBool(), refused);
            QCOMPARE(module.value("changed").toBool(), !refused);
            const QJsonObject port = module.value("ports").toArray().first().toObject();
            QCOMPARE(port.value("attached"), line);
            QStringList warnings;
            for (const QJsonValue& w : module.value("warnings").toArray())
                warnings << w.toString();
            if (refused)
                QVERIFY2(module.value("msg").toString().contains(text),
                         qPrintable(module.value("msg").toString()));
            else if (!text.isEmpty())
                QVERIFY2(warnings.contains(QStringLiteral("COM5: ") + text), qPrintable(warnings.join('\n')));
            else
                QVERIFY2(warnings.filter(QStringLiteral("attached USB device")).isEmpty(),
                         qPrintable(warnings.join('\n')));
        };
        moduleSays(true);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sim.policyBlock(), erased);
        moduleSays(false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sim.policyBlock(), refused ? erased : written);

        // The window: Process asks only for an input device, and is told No.
        {
            XRLConfigTool w;
            w.show();
            QVERIFY(w.loadPolicy(path));
            AnswerNo no;
            QVERIFY(clickAndWait(w, "pushButtonProcess"));
            QCOMPARE(no.asked, refused);
            QCOMPARE(
                log(w).contains(QStringLiteral("XRL configuration has been successfully loaded to device")),
                !refused);
            if (refused) {
                QVERIFY2(log(w).contains(
                             QStringLiteral("Nothing was written: the input device attached to the switch")),
                         qPrintable(log(w)));
            } else if (!text.isEmpty()) {
                QVERIFY2(log(w).contains(text), qPrintable(log(w)));
            } else {
                QVERIFY2(!log(w).contains(QStringLiteral("attached USB device")), qPrintable(log(w)));
            }
        }

        // xrlctl write, as people read it: the refusal on stderr, the line on the port's next line.
        const Run write =
            xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("COM5")});
        QVERIFY2(write.exitCode == (refused ? 1 : 0), write.out + write.err);
        if (refused)
            QVERIFY2(write.err.contains(text.toUtf8()), write.err.constData());
        else if (!text.isEmpty())
            QVERIFY2(write.out.contains("\nCOM5: " + text.toUtf8() + '\n'), write.out.constData());
        else
            QVERIFY2(!write.out.contains("attached USB device"), write.out.constData());
        QCOMPARE(sim.policyBlock(), refused ? erased : written);
    }

    // ------------------------------------------------------------------ errors that say what to do

    // An error the window and xrlctl both meet says the same next step in both:
    // the file's JSON error with its line and column, a channel count no device
    // has, a policy for another channel count than the device's.
    void errorsSayWhatToDo_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("deviceChannels");
        QTest::addColumn<bool>("opens");   // the file opens; the error comes from the device
        QTest::addColumn<QString>("text"); // in the window's line and xrlctl's

        QTest::newRow("json-missing-comma-line-3")
            << QByteArray("{\n  \"channelCount\": 4,\n  \"whitelist\": [] \"blacklist\": []\n}\n") << 4
            << false << "unterminated object at line 3, column 19";
        QTest::newRow("json-cut-short-after-a-utf8-serial")
            << QByteArray("{\"channelCount\": 4,\n\"blacklist\": [{\"values\": "
                          "[\"08\",\"*\",\"*\",\"*\",\"*\",\"*\","
                          "\"\xc3\xa9\xc3\xa9\"]}")
            << 4 << false << "unterminated array at line 2, column 57";
        QTest::newRow("channel-count-6")
            << QByteArray(R"({"channelCount": 6, "blacklist": []})") << 4 << false
            << "unsupported channel count 6: a policy is for 4 or 8 channels";
        QTest::newRow("channel-count-as-text")
            << QByteArray(R"({"channelCount": "8", "blacklist": []})") << 4 << false
            << "unsupported channel count \"8\": a policy is for 4 or 8 channels";
        QTest::newRow("channel-count-left-out") << QByteArray(R"({"blacklist": []})") << 4 << false
                                                << "unsupported channel count: the file gives none "
                                                   "(\"channelCount\"); a policy is for 4 or 8 channels";
        const QByteArray eight = policy::toJson(office(8));
        QTest::newRow("policy-for-8-device-of-4") << eight << 4 << true
                                                  << "Number of channels on device = 4. Open or make a "
                                                     "policy for 4 channels, or choose a device with 8 "
                                                     "channels.";
        QTest::newRow("policy-for-4-device-of-8") << policy::toJson(office(4)) << 8 << true
                                                  << "Number of channels on device = 8. Open or make a "
                                                     "policy for 8 channels, or choose a device with 4 "
                                                     "channels.";
    }

    void errorsSayWhatToDo()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, deviceChannels);
        QFETCH(bool, opens);
        QFETCH(QString, text);
        const QString path = writeText(QStringLiteral("advice.xrl"), file);

        // The core's one reading of the file.
        policy::Policy read;
        QString reason;
        QCOMPARE(policy::readFile(path, read, reason), opens);
        if (!opens)
            QVERIFY2(reason.endsWith(text), qPrintable(reason));

        PolicyImage erased;
        erased.fill(0xFF);
        SimDevice sim(m_portsDir);
        sim.setChannels(deviceChannels);
        QVERIFY(sim.preloadPolicyBlock(imageBytes(erased)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        // The window: Open, and Process when it opened.
        QString windowLine;
        {
            XRLConfigTool w;
            w.show();
            QCOMPARE(w.loadPolicy(path), opens);
            if (opens)
                QVERIFY(clickAndWait(w, "pushButtonProcess"));
            const QStringList lines = log(w).split(QLatin1Char('\n')).filter(text);
            QVERIFY2(lines.size() == 1, qPrintable(log(w)));
            windowLine = lines.first();
        }

        // xrlctl: validate for the file, write for both.
        const Run write =
            xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("COM5")});
        QCOMPARE(write.exitCode, 1);
        const QStringList lines = QString::fromUtf8(write.err).split(QLatin1Char('\n')).filter(text);
        QVERIFY2(lines.size() == 1, write.err.constData());
        if (!opens) {
            const Run validate = xrlctl({QStringLiteral("validate"), path});
            QCOMPARE(validate.exitCode, 1);
            QVERIFY2(validate.err.contains(text.toUtf8()), validate.err.constData());
        }
        // The same sentence from the message's start, whatever each face puts before it.
        const auto from = [](const QString& line) {
            const int at = line.indexOf(QStringLiteral("Wrong channels")) >= 0
                               ? line.indexOf(QStringLiteral("Wrong channels"))
                               : line.indexOf(QStringLiteral("failed to open"));
            return at >= 0 ? line.mid(at) : line;
        };
        QCOMPARE(from(windowLine), from(lines.first()));
        QCOMPARE(sim.policyBlock(), imageBytes(erased));
    }

    // ------------------------------------------------------------------ what a field may hold

    // A field's text is read alike by every face: the reader, validate, show,
    // explain, the window's Open (and Save, and Process) and write. "+3" is the number 3, kept as written.
    void whatAFieldMayHold_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");  // empty: read, shown and written
        QTest::addColumn<QString>("plain");    // the same number written without a sign
        QTest::addColumn<bool>("windowOpens"); // refused, but opened in the window to be mended

        QTest::newRow("class-plus-3") << 0 << "+3" << QString() << "03" << false;
        QTest::newRow("vendor-plus-46D") << 3 << "+46D" << QString() << "046D" << false;
        QTest::newRow("vendor-0x-prefix")
            << 3 << "0x046D"
            << "is not a hexadecimal number (write 046D, without 0x)" << QString() << false;
        QTest::newRow("class-empty") << 0 << ""
                                     << "is empty; write * for any class" << QString() << false;
        QTest::newRow("class-negative") << 0 << "-3"
                                        << "is negative" << QString() << false;
        QTest::newRow("class-hash") << 0 << "#3"
                                    << "is not a hexadecimal number" << QString() << false;
        QTest::newRow("class-too-big") << 0 << "1FF"
                                       << "does not fit in 2 hexadecimal digits" << QString() << false;
        QTest::newRow("class-plus-too-big") << 0 << "+1FF"
                                            << "does not fit in 2 hexadecimal digits" << QString() << false;
        QTest::newRow("class-not-hex") << 0 << "zz"
                                       << "is not a hexadecimal number" << QString() << false;
        QTest::newRow("class-star-inside")
            << 0 << "*3"
            << "holds * among other characters; * alone means any class" << QString() << false;
        QTest::newRow("serial-with-a-control-character")
            << 6 << QStringLiteral("K1\tX") << "holds a control character" << QString() << false;
        // Too long for the device: refused by every write, opened by the window to be mended.
        QTest::newRow("serial-33-bytes")
            << 6 << QString(33, QLatin1Char('S')) << "is 33 bytes long; a serial number holds at most 32"
            << QString() << true;
    }

    void whatAFieldMayHold()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, problem);
        QFETCH(QString, plain);
        QFETCH(bool, windowOpens);
        const auto policyWith = [column](const QString& field) {
            policy::Policy p;
            p.channelCount = 4;
            QStringList fields{"*", "*", "*", "*", "*", "*", "*"};
            fields[column] = field;
            p.whiteList << policy::Rule{fields, QVector<bool>(4, true), "keyboards"};
            return p;
        };
        const QByteArray content = policy::toJson(policyWith(text));
        const QString path = writeText(QStringLiteral("field.xrl"), content);
        const bool ok = problem.isEmpty();
        // As the text faces show it, a control character escaped.
        const QString why =
            QStringLiteral("White-list rule 1, %1 \"%2\": %3").arg(policy::fieldName(column), text, problem);
        const QString shownWhy = policy::printable(why);

        // The reader.
        policy::Policy read;
        QString reason;
        QCOMPARE(policy::readFile(path, read, reason), ok);
        QCOMPARE(reason, ok ? QString() : why);

        // validate
        const Run validate = xrlctl({QStringLiteral("validate"), path, QStringLiteral("--json")});
        QCOMPARE(validate.exitCode == 0, ok);
        const QJsonObject checked = validate.json().value("files").toArray().first().toObject();
        QCOMPARE(checked.value("ok").toBool(), ok);
        if (!ok)
            QVERIFY2(checked.value("error").toString().contains(why), validate.out.constData());

        // show, as JSON and as text: the text as written, and the number it stands for.
        const Run show = xrlctl({QStringLiteral("show"), path, QStringLiteral("--json")});
        QCOMPARE(show.exitCode == 0, ok);
        const Run shownText = xrlctl({QStringLiteral("show"), path});
        if (ok) {
            const QJsonObject rule = show.json().value("whiteList").toArray().first().toObject();
            QCOMPARE(rule.value(policy::fieldKey(column)).toString(), text);
            const QString number = policy::fieldNumberText(column, text);
            QVERIFY(!number.isEmpty());
            QVERIFY2(QString::fromUtf8(shownText.out).contains(QStringLiteral("%1 (%2)").arg(text, number)),
                     shownText.out.constData());
        } else {
            QVERIFY2(shownText.err.contains(shownWhy.toUtf8()), shownText.err.constData());
        }

        PolicyImage erased;
        erased.fill(0xFF);
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY(sim.preloadPolicyBlock(imageBytes(erased)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        // explain reads the rule as the device does: the number, not the text.
        QStringList device{"08", "06", "50", "1234", "5678", "0100", "K1"};
        if (ok)
            device[column] = plain;
        const Run explain = xrlctl(
            {QStringLiteral("explain"), path, QStringLiteral("--device"), device.join(QLatin1Char(':'))});
        QCOMPARE(explain.exitCode == 0, ok);
        if (ok) {
            QCOMPARE(explain.out.count("admitted by white-list rule 1"), 4);
            // Another number in that field is not admitted.
            bool parsed = false;
            device[column] = QString::number(plain.toInt(&parsed, 16) + 1, 16);
            QVERIFY(parsed);
            const Run other = xrlctl(
                {QStringLiteral("explain"), path, QStringLiteral("--device"), device.join(QLatin1Char(':'))});
            QVERIFY2(other.exitCode == 0 && !other.out.contains("admitted by"), other.out.constData());
        } else {
            QVERIFY2(explain.err.contains(shownWhy.toUtf8()), explain.err.constData());
        }

        // The window: Open shows the text as written, and Save writes the file as it was.
        {
            XRLConfigTool w;
            w.show();
            QCOMPARE(w.loadPolicy(path), ok || windowOpens);
            if (windowOpens) {
                // Opened to be mended: a warning line names the rule; Process and Save refuse it.
                QCOMPARE(cellText(w, "tableViewWhiteList", 0, column), text);
                QVERIFY2(log(w).contains(shownWhy + QStringLiteral(". Edit the rule")), qPrintable(log(w)));
                const int before = log(w).count(shownWhy);
                QVERIFY(clickAndWait(w, "pushButtonProcess"));
                QVERIFY2(log(w).count(shownWhy) > before, qPrintable(log(w)));
                QVERIFY(!log(w).contains(
                    QStringLiteral("XRL configuration has been successfully loaded to device")));
                QVERIFY(!w.savePolicy(m_dir.filePath(QStringLiteral("field-saved.xrl"))));
                w.document()->markSaved(w.document()->filePath());
            } else if (ok) {
                QCOMPARE(cellText(w, "tableViewWhiteList", 0, column), text);
                const QString again = m_dir.filePath(QStringLiteral("field-saved.xrl"));
                QVERIFY(w.savePolicy(again));
                QFile saved(again);
                QVERIFY(saved.open(QIODevice::ReadOnly));
                QCOMPARE(saved.readAll(), content);
            } else {
                QVERIFY2(log(w).contains(shownWhy), qPrintable(log(w)));
            }
        }

        // write: the device holds the number, as if it had been written plainly.
        const Run write =
            xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("COM5")});
        QCOMPARE(write.exitCode == 0, ok);
        if (ok)
            QCOMPARE(sim.policyBlock(), imageBytes(policy::toImage(policyWith(plain)).image));
        else {
            QVERIFY2(write.err.contains(shownWhy.toUtf8()), write.err.constData());
            QCOMPARE(sim.policyBlock(), imageBytes(erased));
        }
    }

    // An empty policy is written on purpose only: --allow-empty, allow_empty.
    void anEmptyPolicyIsWrittenOnlyWhenAsked()
    {
        const QString path = writeText(QStringLiteral("empty.xrl"), R"({"channelCount": 4})");
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY(sim.preloadPolicyBlock(imageBytes(policy::toImage(office(4)).image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        const QByteArray device = sim.policyBlock();

        // Refused without it, each face saying how to write it on purpose in its own words.
        const QString refused = policy::emptyPolicyText();
        const QString xrlctlHint = QStringLiteral("To write a policy with no rule on purpose (it clears the "
                                                  "device's policy), add --allow-empty.");
        for (const QStringList& args :
             {QStringList{QStringLiteral("validate"), path},
              QStringList{QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("5")},
              QStringList{QStringLiteral("restore"), path, QStringLiteral("--port"), QStringLiteral("5")}}) {
            const Run no = xrlctl(args);
            QCOMPARE(no.exitCode, 1);
            QVERIFY2(no.err.contains((refused + QLatin1Char(' ') + xrlctlHint).toUtf8()), no.err.constData());
            const Run json = xrlctl(args + QStringList{QStringLiteral("--json")});
            QVERIFY2(json.out.contains(xrlctlHint.toUtf8()), json.out.constData());
        }
        const QJsonObject refusedModule = ansible(path, false);
        QVERIFY(refusedModule.value("failed").toBool());
        const QString msg = refusedModule.value("msg").toString();
        QVERIFY2(msg.contains(refused) && msg.contains(QStringLiteral("set allow_empty: true")) &&
                     !msg.contains(QStringLiteral("--allow-empty")),
                 qPrintable(msg));
        QCOMPARE(sim.policyBlock(), device);

        QCOMPARE(xrlctl({QStringLiteral("validate"), path, QStringLiteral("--allow-empty")}).exitCode, 0);
        const Run r = xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("5"),
                              QStringLiteral("--allow-empty")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(sim.policyBlock(), imageBytes(policy::toImage(policy::Policy()).image));
        const QJsonObject module = ansible(path, false, {{"allow_empty", true}});
        QVERIFY2(!module.value("failed").toBool(), qPrintable(module.value("msg").toString()));
    }

    // ------------------------------------------------------------------ does the device hold it

    void doesTheDeviceHoldIt_data()
    {
        QTest::addColumn<QByteArray>("block");   // what the switch holds
        QTest::addColumn<int>("deviceChannels");
        QTest::addColumn<policy::Policy>("file");
        QTest::addColumn<bool>("holds");

        const policy::Policy file = office(4);
        const PolicyImage image = policy::toImage(file).image;
        QTest::newRow("written-by-the-encoder") << imageBytes(image) << 4 << file << true;

        // The same rules in slots 0 and 2 of the white list, slot 1 empty.
        PolicyImage gap = image;
        const int slot1 = kWhiteListOffset + kPolicySlotSize;
        std::copy(image.begin() + slot1, image.begin() + slot1 + kPolicySlotSize, gap.begin() + slot1 + kPolicySlotSize);
        std::fill(gap.begin() + slot1, gap.begin() + slot1 + kPolicySlotSize, quint8(0xFF));
        QTest::newRow("same-rules-with-an-empty-slot-between") << imageBytes(withChecksum(gap)) << 4 << file << true;

        // Channels 5-16 do not exist on a four-channel device: bits another tool sets there do not count.
        PolicyImage bits = image;
        for (int slot = 0; slot < 2; ++slot) {
            const int at = kWhiteListOffset + kPolicySlotSize * slot + kSlotChannelMask;
            qToLittleEndian<quint16>(quint16(qFromLittleEndian<quint16>(bits.data() + at) | 0xFFF0), bits.data() + at);
        }
        QTest::newRow("channel-bits-past-the-count") << imageBytes(withChecksum(bits)) << 4 << file << true;

        PolicyImage erased;
        erased.fill(0xFF);
        QTest::newRow("erased") << imageBytes(erased) << 4 << file << false;

        // The rules are the file's, but the block is no policy (a byte the rules do not read changed).
        PolicyImage stale = image;
        stale[kWhiteListOffset + 12] ^= 0x01;
        QTest::newRow("checksum-does-not-add-up") << imageBytes(stale) << 4 << file << false;

        QTest::newRow("other-channel-count") << imageBytes(policy::toImage(office(8)).image) << 8 << file << false;

        // The device keeps "K\xE91"; the file's "K\u00e91" (UTF-8 C3 A9) and a
        // read-back's "K\uFFFD1" are other bytes.
        PolicyImage latin1 = image;
        const int serial = kBlackListOffset + kSlotSerial;
        std::fill(latin1.begin() + serial, latin1.begin() + serial + 32, quint8(0));
        latin1[serial] = 'K';
        latin1[serial + 1] = 0xE9;
        latin1[serial + 2] = '1';
        QTest::newRow("serial-bytes-that-are-not-utf8") << imageBytes(withChecksum(latin1)) << 4 << file << false;
        policy::Policy replaced = file;
        replaced.blackList[0].fields[policy::ColSerial] = QStringLiteral("K\uFFFD1");
        QTest::newRow("serial-read-back-as-a-replacement-character")
            << imageBytes(withChecksum(latin1)) << 4 << replaced << false;
    }

    void doesTheDeviceHoldIt()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, deviceChannels);
        QFETCH(policy::Policy, file);
        QFETCH(bool, holds);
        QString reason;
        const QString path = m_dir.filePath(QStringLiteral("held.xrl"));
        QVERIFY2(policy::writeFile(path, file, reason), qPrintable(reason));

        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        sim.setChannels(deviceChannels);
        QVERIFY(sim.preloadPolicyBlock(block));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        const Run diff = xrlctl({QStringLiteral("diff"), path, QStringLiteral("--port"), QStringLiteral("5"),
                                 QStringLiteral("--json")});
        QVERIFY2(diff.exitCode == 0 || diff.exitCode == 3, diff.err.constData());
        QCOMPARE(diff.exitCode == 0, holds);
        const QJsonObject port = diff.json().value("ports").toArray().first().toObject();
        QCOMPARE(port.value("sameBytes").toBool(), block == imageBytes(policy::toImage(file).image));

        const Run check = xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("5"),
                                  QStringLiteral("--check")});
        QCOMPARE(check.exitCode == 0, holds);

        const QJsonObject module = ansible(path, true);
        QCOMPARE(!module.value("failed").toBool() && !module.value("changed").toBool(), holds);
        // Its diff says as much: lines only where the device does not hold the file.
        QCOMPARE(module.value("diff").toArray().isEmpty(), holds);

        {
            XRLConfigTool w;
            w.show();
            QVERIFY(w.loadPolicy(path));
            QVERIFY(clickAndWait(w, "pushButtonUpload"));
            if (deviceChannels != file.channelCount)
                QVERIFY2(log(w, "textEditLog_2").contains(QStringLiteral("The device has %1 channels").arg(deviceChannels)),
                         qPrintable(log(w, "textEditLog_2")));
            click(w, "pushButtonCompare");
            QCOMPARE(log(w, "textEditLog_2").contains(QStringLiteral("The device holds the edited policy")), holds);
        }

        // Last, as it changes the device when it does not hold the file.
        const Run ifChanged = xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("5"),
                                      QStringLiteral("--if-changed"), QStringLiteral("--no-backup")});
        if (holds) {
            QCOMPARE(ifChanged.exitCode, 0);
            QVERIFY2(ifChanged.out.contains("unchanged"), ifChanged.out.constData());
            QCOMPARE(sim.policyBlock(), block);
        } else {
            QVERIFY2(!ifChanged.out.contains("unchanged"), ifChanged.out.constData());
        }
    }

    // A serial number is the device's own text: in the module's diff, as in
    // xrlctl diff, it can neither forge a line nor drive the terminal.
    void theModulesDiffShowsADevicesTextEscaped()
    {
        policy::Policy held = office(4);
        held.whiteList[0].fields[policy::ColSerial] = QStringLiteral("A\n+white list rule 1: FORGED\x1b[2J");
        PolicyImage image = policy::toImage(held).image;
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY(sim.preloadPolicyBlock(imageBytes(image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        QString reason;
        const QString path = m_dir.filePath(QStringLiteral("office.xrl"));
        QVERIFY2(policy::writeFile(path, office(4), reason), qPrintable(reason));

        const QJsonArray diff = ansible(path, true).value("diff").toArray();
        QCOMPARE(diff.size(), 1);
        const QString before = diff.first().toObject().value("before").toString();
        QCOMPARE(before.count(QLatin1Char('\n')), 1); // one differing rule, one line
        QVERIFY(!before.contains(QChar(0x1b)));
        QVERIFY2(before.contains(QStringLiteral("serial A\\n+white list rule 1: FORGED\\x1b[2J")), qPrintable(before));
    }

    // ------------------------------------------------------------------ rules another rule covers

    // Which rules another rule covers, and what deleting one would do: the
    // same sentences from xrlctl validate and explain, the Ansible module's
    // warnings, the window's Open and its marks on the rows.
    void whichRulesAnotherCovers_data()
    {
        QTest::addColumn<policy::Policy>("policy");
        QTest::addColumn<QStringList>("findings");
        const policy::Rule keyboard{{"03", "01", "01", "046d", "c31c", "0100", "K1"}, {true, true, false, false}, "k"};
        const policy::Rule logitech{{"*", "*", "*", "046d", "*", "*", "*"}, {true, true, true, false}, "l"};
        const policy::Rule noLogitech{{"*", "*", "*", "046d", "*", "*", "*"}, {}, "no l"};
        const policy::Rule noSticks{{"08", "*", "*", "*", "*", "*", "*"}, {}, "no sticks"};
        const auto make = [](const QList<policy::Rule>& white, const QList<policy::Rule>& black) {
            policy::Policy p;
            p.channelCount = 4;
            p.whiteList = white;
            p.blackList = black;
            return p;
        };
        const QString shadowed =
            QStringLiteral("White-list rule %1 can never admit anything: black-list rule 1 blocks every device it names");
        QTest::newRow("the-only-white-rule-shadowed")
            << make({keyboard}, {noLogitech})
            << QStringList{shadowed.arg(1) + "; it is the white list's only rule: deleting it would admit every device"};
        QTest::newRow("every-white-rule-shadowed")
            << make({keyboard, logitech}, {noLogitech})
            << QStringList{shadowed.arg(1) + "; no other white-list rule admits anything either: deleting them all "
                                             "would admit every device",
                           shadowed.arg(2) + "; no other white-list rule admits anything either: deleting them all "
                                             "would admit every device"};
        QTest::newRow("shadowed-beside-a-rule-that-admits")
            << make({keyboard, policy::Rule{{"08", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, "s"}},
                    {noLogitech})
            << QStringList{shadowed.arg(1)};
        QTest::newRow("covered-white-and-duplicate-black")
            << make({keyboard, logitech}, {noSticks, noSticks})
            << QStringList{"White-list rule 1 never matters: white-list rule 2 already admits every device it names, "
                           "on every channel it maps",
                           "Black-list rule 2 is the same as black-list rule 1 as the device holds them: it can never "
                           "change who gets in; delete one of them"};
        QTest::newRow("none") << make({keyboard}, {noSticks}) << QStringList{};
    }

    void whichRulesAnotherCovers()
    {
        QFETCH(policy::Policy, policy);
        QFETCH(QStringList, findings);
        QString reason;
        const QString path = m_dir.filePath(QStringLiteral("covers.xrl"));
        QVERIFY2(policy::writeFile(path, policy, reason), qPrintable(reason));
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        const auto strings = [](const QJsonValue& array) {
            QStringList list;
            for (const QJsonValue& v : array.toArray())
                list << v.toString();
            return list;
        };

        const Run validate = xrlctl({QStringLiteral("validate"), path, QStringLiteral("--json")});
        QCOMPARE(validate.exitCode, 0);
        QCOMPARE(strings(validate.json().value("files").toArray().first().toObject().value("warnings")), findings);
        const Run validateText = xrlctl({QStringLiteral("validate"), path});
        for (const QString& f : findings)
            QVERIFY2(validateText.err.contains((path + ": warning: " + f).toUtf8()), validateText.err.constData());

        const Run explain = xrlctl({QStringLiteral("explain"), path, QStringLiteral("--device"),
                                    QStringLiteral("03:01:01:046d:c31c:0100:K1"), QStringLiteral("--json")});
        QCOMPARE(explain.exitCode, 0);
        QCOMPARE(strings(explain.json().value("warnings")), findings);

        const QJsonObject module = ansible(path, true);
        QVERIFY2(!module.value("failed").toBool(), qPrintable(module.value("msg").toString()));
        QCOMPARE(strings(module.value("warnings")), findings);

        XRLConfigTool w;
        w.show();
        QVERIFY(w.loadPolicy(path));
        QStringList marks;
        for (const char* view : {"tableViewWhiteList", "tableViewBlackList"}) {
            RuleTableModel* list = model(w, view);
            for (int row = 0; row < list->rowCount(); ++row) {
                const QString mark = list->index(row, 0).data(Qt::ToolTipRole).toString();
                if (!mark.isEmpty())
                    marks << mark;
            }
        }
        QCOMPARE(marks, findings);
        for (const QString& f : findings)
            QVERIFY2(log(w).contains(f), qPrintable(log(w)));
    }

    // ------------------------------------------------------------------ what does the device hold

    void whatTheDeviceHolds_data()
    {
        QTest::addColumn<QByteArray>("block"); // what the switch holds
        QTest::addColumn<int>("deviceChannels");
        QTest::addColumn<QString>("holds");  // "deviceHolds" of every face
        QTest::addColumn<QString>("reason"); // in every face's line when it is no policy
        QTest::addColumn<bool>("saved");     // read gives a policy file of it

        const PolicyImage good = policy::toImage(office(4)).image;
        PolicyImage erased;
        erased.fill(0xFF);
        QTest::newRow("erased") << imageBytes(erased) << 4 << "erased"
                                << "it is erased" << false;

        PolicyImage noise;
        QRandomGenerator random(512);
        for (quint8& b : noise)
            b = quint8(random.bounded(256));
        noise[0] = 0x07; // the format word is not 1, whatever the generator gives
        QTest::newRow("random-bytes") << imageBytes(noise) << 4 << "not-a-policy"
                                      << "format word wrong" << false;

        PolicyImage stale = good;
        stale[kWhiteListOffset + 12] ^= 0x01;
        QTest::newRow("bad-checksum") << imageBytes(stale) << 4 << "not-a-policy"
                                      << "checksum wrong" << false;

        PolicyImage format = good;
        qToLittleEndian<quint16>(2, format.data());
        QTest::newRow("wrong-format-word") << imageBytes(withChecksum(format)) << 4 << "not-a-policy"
                                           << "format word wrong" << false;

        QTest::newRow("a-good-policy") << imageBytes(good) << 4 << "policy" << QString() << true;

        // Written for eight channels (rule 1 on channels 1 and 6) into a four-channel switch.
        policy::Policy eight = office(8);
        eight.whiteList[0].channels = {true, false, false, false, false, true, false, false};
        QTest::newRow("a-policy-for-the-other-channel-count")
            << imageBytes(policy::toImage(eight).image) << 4 << "not-a-policy"
            << "maps channel 6" << false;

        PolicyImage latin1 = good;
        const int serial = kBlackListOffset + kSlotSerial;
        std::fill(latin1.begin() + serial, latin1.begin() + serial + 32, quint8(0));
        latin1[serial] = 'K';
        latin1[serial + 1] = 0xE9;
        latin1[serial + 2] = '1';
        QTest::newRow("a-serial-that-is-not-utf8")
            << imageBytes(withChecksum(latin1)) << 4 << "policy" << QString() << false;
    }

    void whatTheDeviceHolds()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, deviceChannels);
        QFETCH(QString, holds);
        QFETCH(QString, reason);
        QFETCH(bool, saved);
        const bool isPolicy = holds == QLatin1String("policy");
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex());
        QString error;
        const QString file = m_dir.filePath(QStringLiteral("office.xrl"));
        QVERIFY2(policy::writeFile(file, office(4), error), qPrintable(error));

        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        sim.setChannels(deviceChannels);
        QVERIFY(sim.preloadPolicyBlock(block));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        const QStringList port{QStringLiteral("--port"), QStringLiteral("5")};

        // xrlctl read: JSON, stdout and -o say the same.
        const Run json = xrlctl(QStringList{QStringLiteral("read"), QStringLiteral("--json")} + port);
        const QJsonObject read = json.json().value("ports").toArray().first().toObject();
        QCOMPARE(read.value("deviceHolds").toString(), holds);
        QCOMPARE(read.value("imageSha256").toString(), sha);
        QCOMPARE(read.value("policy").isObject(), isPolicy);
        QCOMPARE(json.exitCode, saved ? 0 : 1);
        const Run shown = xrlctl(QStringList{QStringLiteral("read")} + port);
        QCOMPARE(shown.exitCode, saved ? 0 : 1);
        if (!saved) {
            QVERIFY2(shown.out.isEmpty(), shown.out.constData());
            QVERIFY2(shown.err.contains(isPolicy ? QByteArray("serial number \"K\\xe91\"")
                                                 : QStringLiteral("The device holds no policy: ").toUtf8()),
                     shown.err.constData());
            QVERIFY2(shown.err.contains(reason.toUtf8()), shown.err.constData());
        } else {
            policy::Policy printed;
            QVERIFY2(policy::fromJson(shown.out, printed, error), qPrintable(error));
            QCOMPARE(imageBytes(policy::toImage(printed).image), block);
        }
        const QString out = m_dir.filePath(QStringLiteral("read.xrl"));
        QFile::remove(out);
        const Run toFile = xrlctl(QStringList{QStringLiteral("read"), QStringLiteral("-o"), out} + port);
        QCOMPARE(toFile.exitCode, saved ? 0 : 1);
        QCOMPARE(QFile::exists(out), saved);
        // --raw keeps whatever the device holds, byte for byte.
        const QString raw = m_dir.filePath(QStringLiteral("raw.bin"));
        QFile::remove(raw);
        const Run rawRead = xrlctl(
            QStringList{QStringLiteral("read"), QStringLiteral("--raw"), QStringLiteral("-o"), raw} + port);
        QVERIFY2(rawRead.exitCode == 0, rawRead.err.constData());
        QVERIFY2(rawRead.out.contains(
                     QStringLiteral("it holds %1").arg(isPolicy ? "a policy" : "no policy").toUtf8()),
                 rawRead.out.constData());
        QFile rawFile(raw);
        QVERIFY(rawFile.open(QIODevice::ReadOnly));
        QCOMPARE(rawFile.readAll(), block);

        // xrlctl diff.
        const Run diff = xrlctl(QStringList{QStringLiteral("diff"), file, QStringLiteral("--json")} + port);
        const QJsonObject compared = diff.json().value("ports").toArray().first().toObject();
        QCOMPARE(compared.value("deviceHolds").toString(), holds);
        QCOMPARE(compared.value("imageSha256").toString(), sha);
        QCOMPARE(compared.value("policyBlock").toBool(), isPolicy);
        const Run diffText = xrlctl(QStringList{QStringLiteral("diff"), file} + port);
        QCOMPARE(diffText.out.contains("the device holds no policy: "), !isPolicy);
        QVERIFY2(diffText.out.contains(reason.toUtf8()), diffText.out.constData());

        // xrlctl explain with the device's policy.
        const Run explain =
            xrlctl(QStringList{QStringLiteral("explain"), QStringLiteral("--device"),
                               QStringLiteral("03:01:02:046d:c077:7200"), QStringLiteral("--json")} +
                   port);
        QCOMPARE(explain.exitCode, isPolicy ? 0 : 1);
        QCOMPARE(explain.json().value("source").toObject().value("deviceHolds").toString(), holds);
        QCOMPARE(explain.json().value("source").toObject().value("imageSha256").toString(), sha);
        if (!isPolicy)
            QVERIFY2(explain.err.contains(reason.toUtf8()), explain.err.constData());

        // The Ansible module's diff, before anything is written.
        // A device that holds the file has no diff; every other one does, as xrlctl diff says.
        const QJsonArray moduleDiff = ansible(file, true).value("diff").toArray();
        QCOMPARE(moduleDiff.size(), diff.exitCode == 0 ? 0 : 1);
        const QString before = moduleDiff.first().toObject().value("before").toString();
        QCOMPARE(before.contains(QStringLiteral("device holds: %1\n").arg(holds)), !isPolicy);

        // The window: Upload shows a policy, or empty tables and the line that says why; Compare says so too.
        {
            XRLConfigTool w;
            w.show();
            QVERIFY(w.loadPolicy(file));
            QVERIFY(clickAndWait(w, "pushButtonUpload"));
            const QString upload = log(w, "textEditLog_2");
            QCOMPARE(upload.contains(QStringLiteral("Upload has been successfully loaded from device")),
                     isPolicy);
            QCOMPARE(upload.contains(QStringLiteral("The device holds no policy: ")), !isPolicy);
            QVERIFY2(upload.contains(reason), qPrintable(upload));
            QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), isPolicy ? 2 : 0);
            QCOMPARE(model(w, "tableViewBlackList_2")->rowCount(), isPolicy ? 1 : 0);
            click(w, "pushButtonCompare");
            const QString compare = log(w, "textEditLog_2").mid(upload.size());
            QCOMPARE(compare.contains(QStringLiteral("The device holds none of the edited policy's rules")),
                     !isPolicy);
            QVERIFY2(compare.contains(reason), qPrintable(compare));
            QCOMPARE(compare.contains(QStringLiteral("The device holds the edited policy")),
                     diff.exitCode == 0);

            // The exported report says what the last Upload found.
            const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
            QVERIFY2(!pdftotext.isEmpty(), "poppler-utils missing: run scripts/setup");
            const QString pdf = m_dir.filePath(QStringLiteral("report.pdf"));
            QVERIFY(w.exportReport(pdf));
            QProcess text;
            text.start(pdftotext, {pdf, QStringLiteral("-")});
            QVERIFY(text.waitForFinished(60000));
            const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
            const QString said = !isPolicy ? QStringLiteral("Device (last Upload): holds no policy")
                                 : diff.exitCode == 0
                                     ? QStringLiteral("Device (last Upload): holds this policy")
                                     : QStringLiteral("Device (last Upload): holds another policy");
            QVERIFY2(words.contains(said), qPrintable(words));
        }

        // restore of the block's own bytes: a policy only, the rest refused before a byte is written.
        const Run restore = xrlctl(QStringList{QStringLiteral("restore"), raw, QStringLiteral("--no-backup"),
                                               QStringLiteral("--json")} +
                                   port);
        QCOMPARE(restore.exitCode, isPolicy ? 0 : 1);
        const QJsonObject restored = restore.json().value("ports").toArray().first().toObject();
        QCOMPARE(restored.value("status").toString(),
                 isPolicy ? QStringLiteral("written") : QStringLiteral("refused"));
        if (!isPolicy) {
            QVERIFY2(restore.err.contains(holds == QLatin1String("erased")
                                              ? QByteArray("The backup holds an erased device")
                                              : QByteArray("The backup holds no policy")),
                     restore.err.constData());
            QVERIFY2(restore.err.contains(reason.toUtf8()) || holds == QLatin1String("erased"),
                     restore.err.constData());
        }
        QCOMPARE(sim.policyBlock(), block);
    }

    // The tool's own backup of an erased device is its image alone, and restoring it says what it holds.
    void theBackupOfAnErasedDeviceSaysSo()
    {
        PolicyImage erased;
        erased.fill(0xFF);
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY(sim.preloadPolicyBlock(imageBytes(erased)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        QString error;
        const QString file = m_dir.filePath(QStringLiteral("office.xrl"));
        QVERIFY2(policy::writeFile(file, office(4), error), qPrintable(error));

        const Run write = xrlctl({QStringLiteral("write"), file, QStringLiteral("--port"),
                                  QStringLiteral("5"), QStringLiteral("--json")});
        QVERIFY2(write.exitCode == 0, write.err.constData());
        const QJsonObject written = write.json().value("ports").toArray().first().toObject();
        QCOMPARE(written.value("deviceHolds").toString(), QStringLiteral("erased"));
        const QJsonObject kept = written.value("backup").toObject();
        QVERIFY(kept.value("policy").isNull());
        const QString bin = kept.value("image").toString();
        QVERIFY2(QFile::exists(bin), qPrintable(bin));

        const Run restore = xrlctl({QStringLiteral("restore"), bin, QStringLiteral("--port"),
                                    QStringLiteral("5"), QStringLiteral("--no-backup")});
        QCOMPARE(restore.exitCode, 1);
        QVERIFY2(restore.err.contains("The backup holds an erased device"), restore.err.constData());
        QCOMPARE(sim.policyBlock(), imageBytes(policy::toImage(office(4)).image));

        const Run allowed =
            xrlctl({QStringLiteral("restore"), bin, QStringLiteral("--port"), QStringLiteral("5"),
                    QStringLiteral("--no-backup"), QStringLiteral("--allow-empty")});
        QVERIFY2(allowed.exitCode == 0, allowed.err.constData());
        QCOMPARE(sim.policyBlock(), imageBytes(erased));
    }

    // ------------------------------------------------------------------ the device's bytes

    // A read followed by a write never gives the device other bytes: a serial
    // the file format cannot hold is not saved.
    void aSerialThatIsNoTextIsNotSaved()
    {
        PolicyImage image = policy::toImage(office(4)).image;
        const int serial = kBlackListOffset + kSlotSerial;
        std::fill(image.begin() + serial, image.begin() + serial + 32, quint8(0));
        image[serial] = 'K';
        image[serial + 1] = 0xE9;
        image[serial + 2] = '1';
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY(sim.preloadPolicyBlock(imageBytes(withChecksum(image))));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        const QString out = m_dir.filePath(QStringLiteral("read.xrl"));
        QFile::remove(out);
        const Run read = xrlctl({QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("5"),
                                 QStringLiteral("-o"), out});
        QCOMPARE(read.exitCode, 1);
        QVERIFY2(read.err.contains("Black-list rule 1, serial number \"K\\xe91\""), read.err.constData());
        QVERIFY(!QFile::exists(out));
        // Shown as the bytes they are, never as a replacement character.
        const Run shown = xrlctl({QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("5")});
        QVERIFY(!shown.out.contains("\xEF\xBF\xBD"));
    }

    // ------------------------------------------------------------------ check mode

    // Check mode runs the write's own checks: what the write would refuse, it refuses.
    // ------------------------------------------------------------------ is its outcome in the trail

    // A write whose outcome did not reach the audit trail (another writer held
    // the trail's lock past the bound once the write had begun) is done, and
    // every face says that the trail does not show it: the window on a red
    // line after its outcome, xrlctl write and restore with exit 5 and the
    // port's auditError, the Ansible module by failing the task.
    void isTheWritesOutcomeInTheTrail_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("recorded") << false;
        QTest::newRow("another-writer-holds-the-trail-past-the-bound") << true;
    }

    void isTheWritesOutcomeInTheTrail()
    {
        QFETCH(bool, held);
        QString reason;
        const QString path = m_dir.filePath(QStringLiteral("recorded.xrl"));
        QVERIFY(policy::writeFile(path, office(4), reason));
        const QByteArray written = imageBytes(policy::toImage(office(4)).image);
        PolicyImage erased;
        erased.fill(0xFF);
        const QString why =
            QStringLiteral("another program has held the lock of %1 for 10 s").arg(audit::auditFilePath());
        const QStringList faces{"window", "write", "restore", "ansible"};
        for (const QString& face : faces) {
            // A fresh switch for each face, whose halves and read-back leave
            // the other writer a window to take the lock in.
            SimDevice sim(m_portsDir);
            sim.setNoPeripheral();
            sim.addFault(QStringLiteral("--delay"), QStringLiteral("set-data=400"));
            sim.addFault(QStringLiteral("--delay"), QStringLiteral("get-data=100"));
            QVERIFY(sim.preloadPolicyBlock(imageBytes(erased)));
            QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
            std::unique_ptr<TrailTaker> taker(held ? new TrailTaker : nullptr);
            bool said = false;
            QString shown;
            if (face == "window") {
                XRLConfigTool w;
                w.show();
                QVERIFY(w.loadPolicy(path));
                QVERIFY(clickAndWait(w, "pushButtonProcess", 120000));
                auto* pane = w.findChild<QTextEdit*>("textEditLog");
                shown = pane->toPlainText();
                const QString success =
                    QStringLiteral("XRL configuration has been successfully loaded to device");
                const QString lost =
                    QStringLiteral("The outcome of this write is not in the audit trail: ") + why;
                QVERIFY2(shown.contains(success), qPrintable(shown));
                const QString colour = lineColour(pane, lost);
                said = !colour.isEmpty();
                if (said) {
                    QCOMPARE(colour, QColor(look::statusColours(pane->palette()).error).name());
                    QVERIFY2(shown.indexOf(lost) > shown.indexOf(success), qPrintable(shown));
                }
            } else if (face == "ansible") {
                const QJsonObject module = ansible(path, false);
                shown = QString::fromUtf8(QJsonDocument(module).toJson());
                said = module.value("failed").toBool();
                if (said)
                    QVERIFY2(module.value("msg").toString() ==
                                 QStringLiteral("COM5: written; its outcome is not in the audit trail: ") +
                                     why,
                             qPrintable(shown));
                QVERIFY2(module.value("changed").toBool(), qPrintable(shown));
            } else {
                const Run r = xrlctl(
                    {face, path, QStringLiteral("--port"), QStringLiteral("5"), QStringLiteral("--json")});
                shown = QString::fromUtf8(r.out + r.err);
                const QJsonObject port = r.json().value("ports").toArray().first().toObject();
                QCOMPARE(port.value("status").toString(), QStringLiteral("written"));
                said = r.exitCode == 5;
                QCOMPARE(r.exitCode, said ? 5 : 0);
                QCOMPARE(r.json().value("exitCode").toInt(), r.exitCode);
                QCOMPARE(port.value("auditError").toString(), said ? why : QString());
            }
            QVERIFY2(!held || taker->took(), qPrintable(face));
            QVERIFY2(said == held, qPrintable(face + QStringLiteral(":\n") + shown));
            // Written all the same.
            QCOMPARE(sim.policyBlock(), written);
        }
    }

    void checkModeRefusesWhatTheWriteWould()
    {
        QString reason;
        const QString path = m_dir.filePath(QStringLiteral("check.xrl"));
        QVERIFY(policy::writeFile(path, office(4), reason));
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        const QString backups = backup::defaultFolder();
        QDir().mkpath(QFileInfo(backups).path());
        QDir(backups).removeRecursively();
        const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, backups));
        const Run check = xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("5"),
                                  QStringLiteral("--check")});
        const Run write = xrlctl({QStringLiteral("write"), path, QStringLiteral("--port"), QStringLiteral("5")});
        const bool moduleFailed = ansible(path, true).value("failed").toBool();
        QFile::remove(backups);
        QCOMPARE(write.exitCode, 1);
        QCOMPARE(check.exitCode, 1);
        QVERIFY2(check.err.contains("symbolic link"), check.err.constData());
        QVERIFY(moduleFailed);
    }
};

XRL_E2E_TEST_MAIN(tst_OneAnswer)

#include "tst_oneanswer.moc"
