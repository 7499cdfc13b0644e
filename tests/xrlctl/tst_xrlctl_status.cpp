// xrlctl status: one look at each device, read only, against simulated
// devices holding a policy, nothing (erased) or random bytes.

#include "xrlctltest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

namespace {

// Runs xrlctl status against simulated devices and holds its text lines and its JSON document to
// the same expectations. Data rows supply the block a device holds and the peripheral attached to
// it, or the ports to ask and the exit code due; the tests start the simulators first, because the
// command looks at what is present when it runs. Helpers build a repeatable random block and pull
// the fingerprint and the verdicts out of the output. Further tests cover column alignment over
// several ports, agreement of the fingerprint with show and audit, and rejected arguments.
const QString kMouse = QStringLiteral("--peripheral 03:01:02:046d:c077:7200");
const QString kStick = QStringLiteral("--peripheral 08:06:50:0781:5567:0100:AB12");

// 512 bytes of a fixed pseudo-random sequence: no policy of any device.
QByteArray randomBlock()
{
    // The fixed seed gives the same bytes in every run, so the hash and the reason for refusing
    // them as a policy are repeatable.
    QRandomGenerator generator(20240531);
    QByteArray block(SimDevice::kPolicyBlockSize, '\0');
    for (char& byte : block)
        byte = char(generator.bounded(256));
    return block;
}

// The SHA-256 show prints for a policy file ("Image SHA-256: <hex>").
QString showSha(const Run& show)
{
    // Only a full run of 64 lower-case hex digits matches. Without a match captured(1) is an empty
    // string, which the caller has to check for.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Image SHA-256: ([0-9a-f]{64})"))
                                          .match(QString::fromUtf8(show.out));
    return m.captured(1);
}

QStringList verdictWords(const QJsonValue& verdicts)
{
    // A null value turns into an empty array and so into an empty list, which lets rows without
    // verdicts use the same comparison as the others.
    QStringList words;
    for (const QJsonValue& v : verdicts.toArray())
        words << v.toObject().value("verdict").toString();
    return words;
}

} // namespace

// Each test starts its own simulators. Apart from usageErrors, the tests run status once for its
// text and once with --json, so a change to one form that leaves the other behind shows up.
class TestXrlctlStatus : public XrlctlTest
{
    Q_OBJECT

private slots:
    // What the device holds, the attached device and its verdicts, in the
    // line and in the document; the device is only read.
    void statusSaysWhatTheDeviceHolds_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("peripheral");       // simulator option; empty: nothing attached
        QTest::addColumn<QString>("holds");            // deviceHolds
        QTest::addColumn<QString>("column");           // the line's "holds" column, without the fingerprint
        QTest::addColumn<QString>("attached");         // the line's attached column
        QTest::addColumn<QString>("verdicts");         // the line's verdicts; empty: none
        QTest::addColumn<QStringList>("jsonVerdicts"); // per channel; empty: null

        // The line groups channels by verdict while the document keeps one word per channel:
        // admitted, not-admitted, not-admitted, admitted becomes "admitted on 1, 4; not admitted
        // on 2-3". Neighbouring channels join into a range, separate ones are listed with commas.
        QTest::newRow("policy, a mouse admitted on two channels")
            << imageOf(policyA()) << kMouse << "policy"
            << "policy"
            << "attached 046d:c077 class 03:01:02"
            << "admitted on 1, 4; not admitted on 2-3"
            << QStringList{"admitted", "not-admitted", "not-admitted", "admitted"};
        // Four equal verdicts collapse into the single range 1-4.
        QTest::newRow("policy, a stick its black list blocks")
            << imageOf(policyA()) << kStick << "policy"
            << "policy"
            << "attached 0781:5567 class 08:06:50"
            << "blocked on 1-4" << QStringList{"blocked", "blocked", "blocked", "blocked"};
        QTest::newRow("policy, nothing attached") << imageOf(policyA()) << QString() << "policy"
                                                  << "policy"
                                                  << "attached none" << QString() << QStringList{};
        // The mouse is still reported as attached, but without a policy there is nothing to judge
        // it by, so there are no verdicts.
        QTest::newRow("erased") << erased() << kMouse << "erased"
                                << "erased"
                                << "attached 046d:c077 class 03:01:02" << QString() << QStringList{};
        // The column ends in an open bracket because only its start is compared; the reason that
        // follows is not pinned here.
        QTest::newRow("random bytes") << randomBlock() << kMouse << "not-a-policy"
                                      << "not a policy ("
                                      << "attached 046d:c077 class 03:01:02" << QString() << QStringList{};
    }

    void statusSaysWhatTheDeviceHolds()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, peripheral);
        QFETCH(QString, holds);
        QFETCH(QString, column);
        QFETCH(QString, attached);
        QFETCH(QString, verdicts);
        QFETCH(QStringList, jsonVerdicts);

        SimDevice* sim =
            startSim(5, 4, block, peripheral.isEmpty() ? QStringList{} : QStringList{peripheral});
        QVERIFY(sim);
        // The fingerprint covers the whole block as the device holds it, so it is due for erased
        // and random blocks too.
        const QByteArray sha = QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex();

        const Run text = xrlctl({"status", "--port", "5"});
        QVERIFY2(text.exitCode == 0, qPrintable(text.describe()));
        // trimmed() takes off the final line break; one that is still there would mean a second
        // line.
        const QString line = QString::fromUtf8(text.out).trimmed();
        QCOMPARE(line.count(QLatin1Char('\n')), 0);
        // Columns are set apart by at least two spaces, while single spaces belong to the text:
        // "attached 046d:c077 class 03:01:02" stays one column.
        const QStringList columns = line.split(QRegularExpression(QStringLiteral("\\s{2,}")));
        // Guards the at() calls below, which need the index to exist.
        QVERIFY2(columns.size() >= 4, qPrintable(line));
        QCOMPARE(columns.at(0), QStringLiteral("COM5"));
        QCOMPARE(columns.at(1), QStringLiteral("4 channels"));
        if (holds == "policy")
            QCOMPARE(columns.at(2), QStringLiteral("policy %1").arg(QString::fromLatin1(sha)));
        else
            QVERIFY2(columns.at(2).startsWith(column), qPrintable(line));
        QCOMPARE(columns.at(3), attached);
        // value() gives an empty string when there is no fifth column, which is what rows without
        // verdicts expect; at(4) would be out of range there.
        QCOMPARE(columns.value(4), verdicts);

        const Run json = xrlctl({"status", "--port", "5", "--json"});
        QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
        const QJsonObject port = portResult(json.json(), "COM5");
        QCOMPARE(port.value("ok").toBool(), true);
        QCOMPARE(port.value("channelCount").toInt(), 4);
        QCOMPARE(port.value("deviceHolds").toString(), holds);
        QCOMPARE(port.value("imageSha256").toString(), QString::fromLatin1(sha));
        // A reason goes with a block that is not a policy; an erased device has none.
        QCOMPARE(port.value("reason").isString(), holds == "not-a-policy");
        QCOMPARE(port.value("attached").toObject().value("present").toBool(), !peripheral.isEmpty());
        // Tested apart from the words, because verdictWords gives the same empty list for null and
        // for an empty array.
        QCOMPARE(port.value("verdicts").isNull(), jsonVerdicts.isEmpty());
        QCOMPARE(verdictWords(port.value("verdicts")), jsonVerdicts);
        // Without --expect there is no answer to give, and null keeps that distinct from false.
        QVERIFY(port.value("holdsExpected").isNull());

        // Read only: the block as it was, no backup, no entry in the trail.
        QCOMPARE(sim->policyBlock(), block);
        QVERIFY(!QFile::exists(auditFile()));
        QVERIFY(entryNames(backupsDir()).isEmpty());
    }

    // Several ports, --all: one line each in the order of the ports, every
    // column starting at the same place on every line.
    void allPortsOneAlignedLineEach()
    {
        // The three differ in the length of the port name, in what they hold and in channel count,
        // so columns line up only if the widths are worked out over all lines.
        QVERIFY(startSim(5, 4, imageOf(policyA()), {kMouse}));
        QVERIFY(startSim(6, 4, erased(), {kStick}));
        QVERIFY(startSim(12, 8, imageOf(policyEight())));
        const Run run = xrlctl({"status", "--all"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QStringList lines = QString::fromUtf8(run.out).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        // In the order xrlctl ports lists them.
        const Run listed = xrlctl({"ports"});
        // The order is taken from the command and not written down here, as it isn't numeric: the
        // ports test finds COM12 ahead of COM5.
        QStringList order;
        for (const QByteArray& line : listed.out.trimmed().split('\n'))
            order << QString::fromUtf8(line.split(' ').first());
        QCOMPARE(order.size(), 3);
        QMap<QString, QString> byPort;
        for (int i = 0; i < 3; ++i) {
            // The space after the name keeps a short name from matching a longer one, as COM1
            // would match COM12.
            QVERIFY2(lines.at(i).startsWith(order.at(i) + "  ") || lines.at(i).startsWith(order.at(i) + " "),
                     qPrintable(order.join(' ') + "\n" + run.describe()));
            byPort.insert(order.at(i), lines.at(i));
        }
        for (const QString& start : {QStringLiteral("channels"), QStringLiteral("attached")}) {
            // The first line sets the position for the others. A missing word gives -1, which the
            // check for more than 0 rejects before the comparison could pass on -1 everywhere.
            const int at = lines.at(0).indexOf(start);
            QVERIFY(at > 0);
            for (const QString& line : lines)
                QVERIFY2(line.indexOf(start) == at, qPrintable(start + "\n" + run.describe()));
        }
        // "policy" and "erased" start at one column too.
        const int holds = byPort.value("COM5").indexOf("policy ");
        QVERIFY(holds > 0);
        QCOMPARE(byPort.value("COM6").indexOf("erased"), holds);
        QCOMPARE(byPort.value("COM12").indexOf("policy "), holds);
        // The leading space makes 8 the whole number and not the last digit of a longer one.
        QVERIFY2(byPort.value("COM12").contains(" 8 channels"), qPrintable(run.describe()));
        QVERIFY2(byPort.value("COM5").endsWith("admitted on 1, 4; not admitted on 2-3"),
                 qPrintable(run.describe()));

        const Run json = xrlctl({"status", "--all", "--json"});
        QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
        const QJsonArray ports = json.json().value("ports").toArray();
        QCOMPARE(ports.size(), 3);
        // The document must list the ports in the same order as the text.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ports.at(i).toObject().value("port").toString(), order.at(i));
        QCOMPARE(portResult(json.json(), "COM12").value("channelCount").toInt(), 8);
        QCOMPARE(portResult(json.json(), "COM6").value("deviceHolds").toString(), QStringLiteral("erased"));
    }

    // --expect FILE: 0 when every device holds it, 3 when one does not, 1 when
    // a port failed, whether or not another differs.
    void expectSaysWhetherEachDeviceHoldsTheFile_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("ends"); // each line's last column, in port order

        QTest::newRow("every device holds it")
            << QStringList{"5", "6"} << 0 << QStringList{"holds A.xrl", "holds A.xrl"};
        QTest::newRow("one holds another policy")
            << QStringList{"5", "7"} << 3 << QStringList{"holds A.xrl", "does not hold A.xrl"};
        // Results follow the order given to --port, not the port numbers: 8 comes before 5, so the
        // first line is the one that differs.
        QTest::newRow("one is erased")
            << QStringList{"8", "5"} << 3 << QStringList{"does not hold A.xrl", "holds A.xrl"};
        QTest::newRow("one port failed")
            << QStringList{"5", "9"} << 1 << QStringList{"holds A.xrl", "failed"};
        // COM9 alone would give 1 and COM7 alone 3; the failure wins, although COM5 holds the
        // file.
        QTest::newRow("one port failed, another differs")
            << QStringList{"9", "7", "5"} << 1 << QStringList{"failed", "does not hold A.xrl", "holds A.xrl"};
        // COM10 holds policy A, but its simulator keeps silent on get-info, so it counts as failed
        // and not as holding the file.
        QTest::newRow("a device that does not answer")
            << QStringList{"5", "10"} << 1 << QStringList{"holds A.xrl", "failed"};
    }

    void expectSaysWhetherEachDeviceHoldsTheFile()
    {
        QFETCH(QStringList, ports);
        QFETCH(int, exitCode);
        QFETCH(QStringList, ends);

        // All of these run in every row and --port picks among them. A device that wasn't asked
        // must not count: the first row expects 0 while COM7 holds another policy.
        QVERIFY(startSim(5, 4, imageOf(policyA()), {kMouse}));
        QVERIFY(startSim(6, 4, imageOf(policyA())));
        QVERIFY(startSim(7, 4, imageOf(policyB())));
        QVERIFY(startSim(8, 4, erased()));
        QVERIFY(startSim(10, 4, imageOf(policyA()), {"--silent get-info"}));
        // COM9 is not there.
        const QString file = policyFile("A.xrl", policyA());
        // Lets the text run name the file as plain A.xrl, the form the line endings expect.
        QVERIFY(QDir::setCurrent(m_dir->path()));

        const Run run = xrlctl({"status", "--port", ports.join(','), "--expect", "A.xrl"});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QStringList lines = QString::fromUtf8(run.out).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), ends.size());
        // The two endings can't be confused: "does not hold A.xrl" lacks the s and so doesn't end
        // in "holds A.xrl".
        for (int i = 0; i < ends.size(); ++i)
            QVERIFY2(lines.at(i).endsWith(ends.at(i)), qPrintable(ends.at(i) + "\n" + run.describe()));
        // A missing port shows up twice: as a failed line on standard output and with its cause on
        // standard error.
        if (ports.contains("9"))
            QVERIFY2(run.err.contains("COM9: The port is not present"), qPrintable(run.describe()));

        // This run passes the full path, and the document's "expect" has to repeat the argument as
        // it was given.
        const Run json = xrlctl({"status", "--port", ports.join(','), "--expect", file, "--json"});
        QVERIFY2(json.exitCode == exitCode, qPrintable(json.describe()));
        const QJsonObject document = json.json();
        QCOMPARE(document.value("exitCode").toInt(), exitCode);
        QCOMPARE(document.value("expect").toString(), file);
        const QJsonArray results = document.value("ports").toArray();
        QCOMPARE(results.size(), ports.size());
        for (int i = 0; i < ends.size(); ++i) {
            const QJsonObject port = results.at(i).toObject();
            const QJsonValue holds = port.value("holdsExpected");
            if (ends.at(i) == "failed") {
                QCOMPARE(port.value("ok").toBool(), false);
                QVERIFY(!port.value("error").toString().isEmpty());
            } else {
                // isBool() is needed because toBool() turns null into false, which would pass for
                // a device that does not hold the file. The expected value comes from the ending:
                // "holds A.xrl" gives true, "does not hold A.xrl" false.
                QVERIFY2(holds.isBool() && holds.toBool() == ends.at(i).startsWith("holds"),
                         qPrintable(QJsonDocument(port).toJson()));
            }
        }
    }

    // The fingerprint is show's "Image SHA-256" of the file the device holds,
    // and the audit's short form of the write is its first 12 characters.
    void fingerprintIsShowsAndTheAuditsPrefix()
    {
        // Starting erased means the fingerprint found later can only come from the write below.
        SimDevice* sim = startSim(5, 4, erased());
        QVERIFY(sim);
        const QString file = policyFile("A.xrl", policyA());
        const Run show = xrlctl({"show", file});
        const QString sha = showSha(show);
        // An empty string would make the later contains() check pass on "policy " alone, so the
        // test stops here if show printed no hash.
        QVERIFY2(!sha.isEmpty(), qPrintable(show.describe()));
        const Run write = xrlctl({"write", file, "--port", "5", "--no-backup"});
        QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));

        const Run status = xrlctl({"status", "--port", "5"});
        QVERIFY2(status.exitCode == 0, qPrintable(status.describe()));
        QVERIFY2(status.out.contains(("policy " + sha).toLatin1()),
                 qPrintable(sha + "\n" + status.describe()));
        const Run json = xrlctl({"status", "--port", "5", "--json"});
        QCOMPARE(portResult(json.json(), "COM5").value("imageSha256").toString(), sha);
        const Run showJson = xrlctl({"show", file, "--json"});
        QCOMPARE(showJson.json().value("imageSha256").toString(), sha);

        const Run audit = xrlctl({"audit", "--port", "5"});
        QVERIFY2(audit.exitCode == 0, qPrintable(audit.describe()));
        // The pattern takes as many hex digits as there are, so the size check that follows
        // notices a short form that is longer than 12 as well as one that is shorter.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral(" image ([0-9a-f]+)")).match(QString::fromUtf8(audit.out));
        QVERIFY2(m.hasMatch(), qPrintable(audit.describe()));
        QCOMPARE(m.captured(1).size(), 12);
        QVERIFY2(sha.startsWith(m.captured(1)), qPrintable(sha + "\n" + audit.describe()));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // Exit code 2 stands for a command line that is wrong in itself; the last row expects 1,
        // as its arguments are well formed and only the file is missing.
        QTest::newRow("no port") << QStringList{"status"} << 2 << "no port given";
        QTest::newRow("a positional argument")
            << QStringList{"status", "A.xrl", "--port", "5"} << 2 << "unexpected argument A.xrl";
        QTest::newRow("--all and --port")
            << QStringList{"status", "--all", "--port", "5"} << 2 << "--all and --port exclude each other";
        QTest::newRow("--expect twice")
            << QStringList{"status", "--port", "5", "--expect", "a.xrl", "--expect", "b.xrl"} << 2
            << "--expect may be given once";
        QTest::newRow("--expect a missing file")
            << QStringList{"status", "--port", "5", "--expect", "missing.xrl"} << 1 << "missing.xrl";
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // With a device present on COM5, the rows that name port 5 can't fail for want of a port,
        // so the error has to come from the arguments or the file.
        QVERIFY(startSim(5));
        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode && run.err.contains(error.toUtf8()), qPrintable(run.describe()));
        // Nothing may reach standard output, so even the missing file has to be noticed before a
        // line for COM5 is printed.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlStatus)
#include "tst_xrlctl_status.moc"
