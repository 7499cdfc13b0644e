// xrlctl diff: what differs between a policy file and devices, after a read
// and a write of the same policy.

#include "xrlctltest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// Drives the xrlctl program against two simulated four-channel devices in one continuous scenario.
// The image on COM5 is read to a file, that file is written to COM6, and diff then compares files
// with what the ports hold. The steps depend on their order: the later diffs expect COM6 to still
// hold policyA from the write. Results are checked through exit codes, JSON, the text output and
// the simulators' own policy blocks.
class TestXrlctlDiff : public XrlctlTest
{
    Q_OBJECT

private slots:
    void readWriteDiffRoundTrip()
    {
        SimDevice* source = startSim(5, 4, imageOf(policyA()));
        SimDevice* target = startSim(6, 4);
        QVERIFY(source && target);

        // read to stdout: exactly the text of a policy file.
        const Run toStdout = xrlctl({"read", "--port", "COM5"});
        QVERIFY2(toStdout.exitCode == 0, qPrintable(toStdout.describe()));

        // read -o: a file the window opens and saves again unchanged.
        const QString file = path(QStringLiteral("device.xrl"));
        // The bare number 5 selects the same port as COM5 above, so both spellings are exercised.
        const Run read = xrlctl({"read", "--port", "5", "-o", file});
        QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
        const QByteArray text = readBytes(file);
        QCOMPARE(toStdout.out, text);
        policy::Policy opened;
        QString reason;
        QVERIFY2(policy::readFile(file, opened, reason), qPrintable(reason));
        // Parsing and serialising again must give the same bytes, so saving an unedited file
        // leaves it identical.
        QCOMPARE(policy::toJson(opened), text);
        QCOMPARE(opened.channelCount, 4);
        QVERIFY(policy::compare(policyA(), opened).isEmpty());
        for (const policy::Rule& r : opened.whiteList + opened.blackList)
            QVERIFY(r.description.isEmpty());

        // write it into an erased device: both hold the same block.
        const Run write = xrlctl({"write", file, "--port", "COM6", "--json"});
        QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        // Compares the simulators' memory directly, so matching mistakes in read and write cannot
        // cancel each other out.
        QCOMPARE(target->policyBlock(), source->policyBlock());
        QCOMPARE(portResult(write.json(), "COM6").value("status").toString(), QStringLiteral("written"));

        const Run same = xrlctl({"diff", file, "--port", "COM5,COM6"});
        QVERIFY2(same.exitCode == 0, qPrintable(same.describe()));
        QCOMPARE(same.out, QByteArray("COM5: same\nCOM6: same\n"));

        // Another policy on the file side: rule by rule what differs.
        const QString other = policyFile(QStringLiteral("b.xrl"), policyB());
        const Run differs = xrlctl({"diff", other, "--port", "6", "--json"});
        // Exit code 3 means the comparison ran and found differences; the matching diff above
        // ended with 0.
        QVERIFY2(differs.exitCode == 3, qPrintable(differs.describe()));
        const QJsonObject result = portResult(differs.json(), "COM6");
        QCOMPARE(result.value("status").toString(), QStringLiteral("differs"));
        const QJsonArray differences = result.value("differences").toArray();
        // The file is the reference: "missing" is a rule the device lacks, "extra" one that only
        // the device has.
        QCOMPARE(differences.size(), 3);
        const QJsonObject first = differences.at(0).toObject();
        QCOMPARE(first.value("list").toString(), QStringLiteral("white"));
        // JSON counts rules from 0, while the text output below calls this same rule "white list
        // rule 1".
        QCOMPARE(first.value("index").toInt(), 0);
        QCOMPARE(first.value("kind").toString(), QStringLiteral("changed"));
        QCOMPARE(first.value("fields").toArray(),
                 QJsonArray({"subclass", "protocol", "vendorId", "productId"}));
        // Channels count from 1 and are listed when their state differs either way: 2 and 3 are on
        // only in the file, 1 and 4 only on the device, so all four appear.
        QCOMPARE(first.value("channels").toArray(), QJsonArray({1, 2, 3, 4}));
        QCOMPARE(differences.at(1).toObject().value("kind").toString(), QStringLiteral("missing"));
        QCOMPARE(differences.at(2).toObject().value("list").toString(), QStringLiteral("black"));
        QCOMPARE(differences.at(2).toObject().value("kind").toString(), QStringLiteral("extra"));

        const Run human = xrlctl({"diff", other, "--port", "6"});
        QCOMPARE(human.exitCode, 3);
        QVERIFY2(human.out.startsWith(
                     "COM6: differs: white list rule 1: subclass 01 in the file, * on the device"),
                 qPrintable(human.describe()));
        QVERIFY2(
            human.out.contains("channels 2, 3 on in the file, off on the device, channels 1, 4 off in the "
                               "file, on on the device; "),
            qPrintable(human.describe()));
        QVERIFY(human.out.contains("white list rule 2 is not on the device"));
        QVERIFY(human.out.contains("black list rule 1 is only on the device"));

        // A policy for eight channels never matches a device of four, even one without white-list rules.
        policy::Policy eight;
        eight.channelCount = 8;
        const Run otherCount =
            xrlctl({"diff", policyFile(QStringLiteral("eight.xrl"), eight), "--port", "6"});
        // A channel count mismatch is a difference like the others, so diff ends with 3 and puts
        // it ahead of the remaining differences.
        QVERIFY2(otherCount.exitCode == 3, qPrintable(otherCount.describe()));
        QVERIFY2(otherCount.out.startsWith("COM6: differs: the file is for 8 channels, the device has 4; "),
                 qPrintable(otherCount.describe()));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlDiff)
#include "tst_xrlctl_diff.moc"
