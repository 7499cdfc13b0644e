#include "deviceopssupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace e2e;

// A ports-folder entry that opens but is no serial line (a link to /dev/null,
// /dev/zero, /dev/full): the window's Upload and Process and xrlctl info all
// fail it with the same reason, naming the port and what its entry leads to.
class tst_NotSerialPorts : public QObject
{
    Q_OBJECT

public:
    explicit tst_NotSerialPorts(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

    QString entry(int port) const { return QDir(m_portsDir).filePath(QStringLiteral("COM%1").arg(port)); }

    // xrlctl info on one port: the port's error as its JSON says it.
    QString xrlctlError(int port, QString& output) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), m_portsDir);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(XRLCTL), {"info", "--port", QString::number(port), "--json"});
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        const QByteArray out = process.readAllStandardOutput();
        output = QStringLiteral("exit %1\n%2\n%3")
                     .arg(process.exitCode())
                     .arg(QString::fromUtf8(out), QString::fromUtf8(process.readAllStandardError()));
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 1)
            return QString();
        const QJsonArray ports = QJsonDocument::fromJson(out).object().value("ports").toArray();
        return ports.size() == 1 ? ports.first().toObject().value("error").toString() : QString();
    }

private slots:
    void init() { QVERIFY(QDir().mkpath(m_portsDir)); }
    void cleanup() { QFile::remove(entry(7)); }

    void windowAndXrlctlGiveTheSameReason_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("link to /dev/null") << QStringLiteral("/dev/null");
        QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero");
        QTest::newRow("link to /dev/full") << QStringLiteral("/dev/full");
    }
    void windowAndXrlctlGiveTheSameReason()
    {
        QFETCH(QString, target);
        QVERIFY(QFile::link(target, entry(7)));
        const QString reason =
            QStringLiteral("COM7 is not a serial line (%1 is a character device of another kind)")
                .arg(target);

        QString output;
        const QString cli = xrlctlError(7, output);
        QVERIFY2(cli.endsWith(reason), qPrintable(output));

        CQTConfigMgr::setDeviceCom(7);
        XRLConfigTool w;
        w.show();
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        const QStringList lines = log(w, "textEditLog_2").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // Each says the step that failed in its own words (xrlctl asks the
        // device's configuration first, Upload reads its memory), then the reason.
        QVERIFY2(lines.last().endsWith(QLatin1Char(' ') + reason), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.last().count(reason), 1);
        QCOMPARE(cli.count(reason), 1);
        QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), 0);

        // Process says the same of the port and writes nothing.
        addWhite(w, {"03", "*", "*", "*", "*", "*", "*"}, {true, false, false, false});
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        const QStringList processLines = log(w).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!processLines.isEmpty());
        QVERIFY2(processLines.last().endsWith(QLatin1Char(' ') + reason),
                 qPrintable(processLines.join('\n')));
        QVERIFY(!log(w).contains(QStringLiteral("successfully")));
    }
};

XRL_E2E_TEST_MAIN(tst_NotSerialPorts)
#include "tst_notserialports.moc"
