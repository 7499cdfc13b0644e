// xrlctl show: the report of a policy file as text and as JSON, run as the real program.

#include "policy/policy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The exit code starts at -1 and stays there after a time-out or a crash, so neither can pass for
// the 0, 1 or 2 a test expects.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program to its end with the test's own environment. Standard output and standard
// error are kept apart, so that a test can demand that one of them is empty. If the program does
// not start or takes longer than 60 seconds, the untouched Run comes back with both texts empty.
Run xrlctl(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(XRLCTL), args);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    // QProcess::exitCode() means something only after a normal exit, hence the check before it is
    // used.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The policy behind the expected texts below, so a change here must be repeated there. The seven
// fields of a rule follow the report's columns, from class to serial number. The first rule has
// channels 1 to 4 on and the second 5 to 8, which makes a shifted or reversed channel map show.
// The second has no description, to bring out "(none)".
policy::Policy office()
{
    policy::Policy p;
    p.channelCount = 8;
    p.whiteList << policy::Rule{{"03", "*", "*", "046d", "c077", "*", "*"},
                                {true, true, true, true, false, false, false, false},
                                "Logitech mouse"}
                << policy::Rule{{"08", "06", "50", "0951", "1666", "0110", "4C530001230101117433"},
                                {false, false, false, false, true, true, true, true},
                                ""};
    // The channel list is empty here: the text report prints no channel map for the black list,
    // and the JSON has no "channels" key.
    p.blackList << policy::Rule{{"e0", "01", "*", "*", "*", "*", "*"}, {}, "Bluetooth radios"};
    return p;
}

// Hashes the image that policy::toImage builds in the test itself, as lower-case hex. Comparing it
// with the printed hash ties the report to the image, but says nothing about whether the image's
// layout is right.
QString imageSha(const policy::Policy& p)
{
    const PolicyImageBuild build = policy::toImage(p);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(build.image.data()), kPolicyImageSize),
                                 QCryptographicHash::Sha256)
            .toHex());
}

} // namespace

// The three tests only read the one policy file that initTestCase writes, so they do not depend on
// each other's order.
class TestXrlctlShow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void text();
    void json();
    void failures();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestXrlctlShow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("office.xrl"));
    QString reason;
    // QtTest skips the test functions when initTestCase fails, so none of them runs without the
    // file.
    QVERIFY2(policy::writeFile(m_file, office(), reason), qPrintable(reason));
}

void TestXrlctlShow::text()
{
    // The report's time has whole seconds only. A run begun at 12:00:05.6 may print 12:00:05,
    // which is earlier than its start; one second less gives 12:00:04.6 and the comparison holds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Run run = xrlctl({QStringLiteral("show"), m_file});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // value() gives an empty string past the end of the list, so a report that is too short fails
    // the comparison instead of stopping the program on a bad index.
    QCOMPARE(lines.value(0), QStringLiteral("XRL USB policy report"));
    QCOMPARE(lines.value(1), QStringLiteral("File: ") + m_file);
    const QRegularExpressionMatch date =
        QRegularExpression(QStringLiteral("^Date: (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) UTC$")).match(lines.value(2));
    QVERIFY2(date.hasMatch(), qPrintable(lines.value(2)));
    QDateTime printed = QDateTime::fromString(date.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // fromString() takes the text as local time. This relabels the same digits as UTC without
    // converting them; otherwise the check would be off by the machine's distance from UTC.
    printed.setTimeSpec(Qt::UTC);
    QVERIFY(printed >= before && printed <= QDateTime::currentDateTimeUtc());
    QCOMPARE(lines.value(3), QStringLiteral("Channels: 8"));
    QCOMPARE(lines.value(4), QStringLiteral("Image SHA-256: ") + imageSha(office()));

    // Everything after the date, as a grid: fields, channel map, descriptions.
    const QString expected = QStringLiteral(R"(
White list: 2 of 5 rules
  #  Class  Subclass  Protocol  Vendor ID  Product ID  Device release  Serial number
  1  03     *         *         046d       c077        *               *
  2  08     06        50        0951       1666        0110            4C530001230101117433

  Channel map (X = on, . = off)
  #  1  2  3  4  5  6  7  8
  1  X  X  X  X  .  .  .  .
  2  .  .  .  .  X  X  X  X

  Descriptions
  1  Logitech mouse
  2  (none)

Black list: 1 of 5 rules
  #  Class  Subclass  Protocol  Vendor ID  Product ID  Device release  Serial number
  1  e0     01        *         *          *           *               *

  Descriptions
  1  Bluetooth radios
)");
    // The raw string begins with a line break, which stands for the blank line after the image
    // hash, and ends with one, which stands for the output's last line break. Column widths and
    // spaces are compared exactly.
    QCOMPARE(QStringList(lines.mid(5)).join(QLatin1Char('\n')), expected);
}

void TestXrlctlShow::json()
{
    const Run run = xrlctl({QStringLiteral("show"), m_file, QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    const QJsonObject doc = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.value(QStringLiteral("command")).toString(), QStringLiteral("show"));
    // The default of -1 matters: without it a missing key would read as 0 and look like success.
    QCOMPARE(doc.value(QStringLiteral("exitCode")).toInt(-1), 0);
    QCOMPARE(doc.value(QStringLiteral("file")).toString(), m_file);
    QCOMPARE(doc.value(QStringLiteral("channelCount")).toInt(), 8);
    QCOMPARE(doc.value(QStringLiteral("imageSha256")).toString(), imageSha(office()));
    QVERIFY(QDateTime::fromString(doc.value(QStringLiteral("date")).toString(), Qt::ISODate).isValid());

    const QJsonArray white = doc.value(QStringLiteral("whiteList")).toArray();
    QCOMPARE(white.size(), 2);
    const QJsonObject second = white.at(1).toObject();
    QCOMPARE(second.value(QStringLiteral("number")).toInt(), 2);
    QCOMPARE(second.value(QStringLiteral("vendorId")).toString(), QStringLiteral("0951"));
    QCOMPARE(second.value(QStringLiteral("serial")).toString(), QStringLiteral("4C530001230101117433"));
    QCOMPARE(second.value(QStringLiteral("deviceRelease")).toString(), QStringLiteral("0110"));
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    QCOMPARE(second.value(QStringLiteral("channels")).toArray(),
             (QJsonArray{false, false, false, false, true, true, true, true}));
    QCOMPARE(white.at(0).toObject().value(QStringLiteral("description")).toString(), QStringLiteral("Logitech mouse"));

    const QJsonArray black = doc.value(QStringLiteral("blackList")).toArray();
    QCOMPARE(black.size(), 1);
    QCOMPARE(black.at(0).toObject().value(QStringLiteral("class")).toString(), QStringLiteral("e0"));
    QCOMPARE(black.at(0).toObject().value(QStringLiteral("subclass")).toString(), QStringLiteral("01"));
    QVERIFY(!black.at(0).toObject().contains(QStringLiteral("channels")));
}

// A file that cannot be opened ends with 1 and a wrong command line with 2, while help that was
// asked for is a success and goes to standard output.
void TestXrlctlShow::failures()
{
    const Run missing = xrlctl({QStringLiteral("show"), m_dir.filePath(QStringLiteral("none.xrl"))});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.out.isEmpty());
    QVERIFY2(missing.err.contains(QStringLiteral("failed to open")), qPrintable(missing.err));

    const Run none = xrlctl({QStringLiteral("show")});
    QCOMPARE(none.exitCode, 2);

    const Run help = xrlctl({QStringLiteral("show"), QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith(QStringLiteral("Usage: xrlctl show FILE")));
}

QTEST_GUILESS_MAIN(TestXrlctlShow)
#include "tst_xrlctlshow.moc"
