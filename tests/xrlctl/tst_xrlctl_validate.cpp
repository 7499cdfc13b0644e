// xrlctl validate: the refusals and warnings of Open and Process, and each
// value as validate, write, read and diff see it.

#include "xrlctltest.h"

#include "device/auditlog.h"
#include "policy/fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// Runs the xrlctl program and judges validate by its exit code, its output and what a simulated
// device holds afterwards. One test feeds policy files to validate alone. The other is
// data-driven: each row puts one value into a black-list rule and sends that file through the
// commands in turn. A row with a problem text ends at the refusals, while a valid row goes on to
// the read-back and the comparison with the device.
class TestXrlctlValidate : public XrlctlTest
{
    Q_OBJECT

private slots:
    // One bad file makes the exit code 1 for the whole run, yet each file still gets its own
    // result, in the order of the command line.
    void validateGivesTheRefusalsOfOpenAndProcess()
    {
        const QString good = policyFile(QStringLiteral("good.xrl"), policyA());
        const QString bad = path(QStringLiteral("bad.xrl"));
        QVERIFY(writeBytes(bad, "{\"channelCount\":5}"));
        const Run run = xrlctl({"validate", good, bad, "--json"});
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const QJsonArray files = run.json().value("files").toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).toObject().value("ok").toBool(), true);
        QCOMPARE(files.at(0).toObject().value("whiteListRules").toInt(), 1);
        QCOMPARE(files.at(1).toObject().value("ok").toBool(), false);
        // Only the start of the message is compared, so the reason that follows it may be reworded
        // freely.
        QVERIFY(files.at(1).toObject().value("error").toString().startsWith(
            QStringLiteral("File %1 failed to open: ").arg(bad)));

        const Run onlyGood = xrlctl({"validate", good});
        QCOMPARE(onlyGood.exitCode, 0);
        // The whole output is compared, so this line depends on the channel and rule counts of
        // policyA().
        QCOMPARE(onlyGood.out, QStringLiteral("%1: valid, 4 channels, 1 white-list and 1 black-list rules\n")
                                   .arg(good)
                                   .toUtf8());
    }

    // Each value goes through validate, write, read and diff: what the image
    // cannot carry is refused before any device is touched; FF is the
    // device's "any", said by a warning, and guarded as such.
    void valuesThroughValidateWriteReadDiff_data()
    {
        // Index into a rule's seven fields: 3 with "046D" gives *, *, *, 046D, *, *, *.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem"); // empty: valid
        QTest::addColumn<QString>("held");    // what the device gives back for the field

        QTest::newRow("class-ff") << 0 << "ff" << QString() << "*";
        QTest::newRow("class-1ff") << 0 << "1ff" << "does not fit in 2 hexadecimal digits" << QString();
        QTest::newRow("class-minus-one") << 0 << "-1" << "is negative" << QString();
        QTest::newRow("vendor-12345") << 3 << "12345" << "does not fit in 4 hexadecimal digits" << QString();
        QTest::newRow("product-1ffff") << 4 << "1ffff" << "does not fit in 4 hexadecimal digits" << QString();
        // One byte past the limit of 32.
        QTest::newRow("serial-33-bytes") << 6 << QString(33, QLatin1Char('S'))
                                         << "is 33 bytes long; a serial number holds at most 32" << QString();
        QTest::newRow("vendor-046D") << 3 << "046D" << QString() << "046d";
    }

    void valuesThroughValidateWriteReadDiff()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, problem);
        QFETCH(QString, held);
        // A black-list rule with the value, and a white list that admits everything else.
        policy::Policy p;
        p.channelCount = 4;
        p.whiteList << rule({"*", "*", "*", "*", "*", "*", "*"}, {true, true, true, true});
        QStringList fields{"*", "*", "*", "*", "*", "*", "*"};
        fields[column] = text;
        p.blackList << rule(fields);
        const QString file = policyFile(QStringLiteral("value.xrl"), p);
        SimDevice* sim = startSim(5);
        QVERIFY(sim);

        const Run validate = xrlctl({"validate", file});
        // With --force the lock-out guard cannot end the write, so a refusal here comes from the
        // value itself. The ff row needs it too, as its rule matches every device.
        const Run write = xrlctl({"write", file, "--port", "5", "--force"});
        if (!problem.isEmpty()) {
            const QString why = QStringLiteral("Black-list rule 1, %1 \"%2\": %3")
                                    .arg(policy::fieldName(column), text, problem);
            QVERIFY2(validate.exitCode == 1 && validate.err.contains(why.toUtf8()), qPrintable(validate.describe()));
            QVERIFY2(write.exitCode == 1 && write.err.contains(why.toUtf8()), qPrintable(write.describe()));
            QCOMPARE(sim->policyBlock(), erased());
            // An empty trail shows that the refusal came before even a started entry was recorded.
            QVERIFY(audit::readAll(auditFile()).isEmpty());
            return;
        }
        QVERIFY2(validate.exitCode == 0, qPrintable(validate.describe()));
        // Compares two booleans, so the warning must appear for ff and must be absent for 046D.
        QCOMPARE(validate.err.contains("means any"), text.compare("ff", Qt::CaseInsensitive) == 0);
        QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        const Run read = xrlctl({"read", "--port", "5", "-o", path(QStringLiteral("back.xrl"))});
        QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
        policy::Policy back;
        QString reason;
        QVERIFY2(policy::readFile(path(QStringLiteral("back.xrl")), back, reason), qPrintable(reason));
        // value() gives an empty default for a missing index, so a lost rule fails the comparison
        // instead of reading out of range.
        QCOMPARE(back.blackList.value(0).fields.value(column), held);
        // Compares the original file, not back.xrl: ff against the device's * and 046D against
        // 046d must count as no difference.
        const Run diff = xrlctl({"diff", file, "--port", "5"});
        QVERIFY2(diff.exitCode == 0, qPrintable(diff.describe()));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlValidate)
#include "tst_xrlctl_validate.moc"
