// Audit entries in the Event Log: each entry the trail takes is reported
// under the source "XRL Configuration Tool" with the outcome's event ID and
// type and the entry's fields as strings. The entry is appended by a child
// process (this program with --append), as a write's would be. On Windows the
// record is read back with OpenEventLogW / ReadEventLogW. Wine's Event Log
// keeps nothing (ReadEventLogW ends at once, the log holds no record): there
// the record is read back from Wine's own account of each ReportEventW call
// (WINEDEBUG: the type and event ID on the advapi line, each string on an
// eventlog line), which Wine writes to the Unix standard error of the whole
// run, not to the child's: scripts/test-windows names that file in
// XRL_WIN_WINE_LOG.

#include "device/auditlog.h"
#include "platform/threadexit.h"
#include "platform/systemlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <windows.h>

#include <vector>

namespace {

bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// What was reported for one entry: found, its type and event ID, its strings.
struct Reported
{
    bool found = false;
    int type = -1;
    int eventId = -1;
    QStringList strings;
};

// The record of the Application log whose strings hold "XRL_ID=<id>".
Reported fromEventLog(const QString& id)
{
    Reported reported;
    HANDLE log = ::OpenEventLogW(nullptr, L"Application");
    if (!log)
        return reported;
    std::vector<BYTE> buffer(256 * 1024);
    DWORD read = 0;
    DWORD needed = 0;
    const QString wanted = QStringLiteral("XRL_ID=") + id;
    while (!reported.found && ::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                                              buffer.data(), DWORD(buffer.size()), &read, &needed)) {
        for (DWORD at = 0; at < read && !reported.found;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            const auto* source = reinterpret_cast<const wchar_t*>(record + 1);
            QStringList strings;
            const auto* text = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(record) +
                                                                record->StringOffset);
            for (WORD i = 0; i < record->NumStrings; ++i) {
                const QString string = QString::fromWCharArray(text);
                strings << string;
                text += string.size() + 1;
            }
            if (QString::fromWCharArray(source) == systemlog::eventSource() && strings.contains(wanted)) {
                reported.found = true;
                reported.type = record->EventType;
                reported.eventId = int(record->EventID & 0xFFFF);
                reported.strings = strings;
            }
            at += record->Length;
        }
    }
    ::CloseEventLog(log);
    return reported;
}

// Wine's account of the ReportEventW calls on `err`: the one whose strings hold XRL_ID=<id>.
Reported fromWineAccount(const QByteArray& err, const QString& id)
{
    static const QRegularExpression call(
        QStringLiteral("^[0-9a-f]+:fixme:advapi:ReportEventW "
                       "\\([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),"));
    static const QRegularExpression string(
        QStringLiteral("^[0-9a-f]+:(trace|warn|err):eventlog:ReportEventW L\"(.*)\"$"));
    QList<Reported> calls;
    for (const QByteArray& rawLine : err.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        const QRegularExpressionMatch started = call.match(line);
        if (started.hasMatch()) {
            Reported next;
            next.type = started.captured(1).toInt(nullptr, 16);
            next.eventId = int(started.captured(2).toUInt(nullptr, 16) & 0xFFFF);
            calls << next;
            continue;
        }
        const QRegularExpressionMatch text = string.match(line);
        if (text.hasMatch() && !calls.isEmpty())
            calls.last().strings << text.captured(2).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    for (Reported& reported : calls) {
        if (reported.strings.contains(QStringLiteral("XRL_ID=") + id)) {
            reported.found = true;
            return reported;
        }
    }
    return Reported();
}

// The child: appends one entry of `outcome` with `id` to the trail `path`.
int appendEntry(const QString& outcome, const QString& id, const QString& path)
{
    audit::Entry entry = audit::newEntry();
    entry.id = id;
    entry.tool = QStringLiteral("xrlctl");
    entry.action = QStringLiteral("write");
    entry.port = 5;
    entry.channelCount = 8;
    entry.outcome = outcome;
    entry.imageSha256 = QByteArray(64, 'a');
    entry.file = QStringLiteral("C:\\policies\\office.xrl");
    if (outcome == QLatin1String("refused"))
        entry.reason = QStringLiteral("The device has 4 channels");
    QString reason;
    if (audit::append(entry, reason, path))
        return 0;
    // Said where the parent reads it.
    QFile err;
    if (err.open(stderr, QIODevice::WriteOnly))
        err.write("the trail took no entry: " + reason.toUtf8() + '\n');
    return 1;
}

} // namespace

class TestWinSyslog : public QObject
{
    Q_OBJECT

private slots:
    void eachOutcomeIsReported_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("systemLog"); // XRL_SYSTEM_LOG on
        QTest::addColumn<int>("eventId");
        QTest::addColumn<int>("type");

        QTest::newRow("started-information") << "started" << true << 100 << int(EVENTLOG_INFORMATION_TYPE);
        QTest::newRow("verified-information") << "verified" << true << 101 << int(EVENTLOG_INFORMATION_TYPE);
        QTest::newRow("refused-warning") << "refused" << true << 102 << int(EVENTLOG_WARNING_TYPE);
        QTest::newRow("failed-error") << "failed" << true << 103 << int(EVENTLOG_ERROR_TYPE);
        QTest::newRow("unknown-error") << "unknown" << true << 104 << int(EVENTLOG_ERROR_TYPE);
        QTest::newRow("turned-off-reports-nothing") << "verified" << false << -1 << -1;
    }

    void eachOutcomeIsReported()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, systemLog);
        QFETCH(int, eventId);
        QFETCH(int, type);

        const bool wine = underWine();
        const QString wineLog = qEnvironmentVariable("XRL_WIN_WINE_LOG");
        if (wine && wineLog.isEmpty())
            QSKIP(
                "under Wine the record is read from Wine's account on the run's standard error: run through "
                "scripts/test-windows, which names that file in XRL_WIN_WINE_LOG");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // In a folder the trail makes itself, as %LOCALAPPDATA%\xrl-config-tool.
        const QString trail = dir.filePath(QStringLiteral("data/audit.jsonl"));
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_SYSTEM_LOG"), systemLog ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,+eventlog,fixme+advapi"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--append", outcome, id, trail});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("exit %1: %2").arg(child.exitCode()).arg(QString::fromUtf8(err))));

        // The trail is the tool's own record whether or not the log took it.
        QFile file(trail);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(id.toUtf8()));

        QByteArray account;
        if (wine) {
            QFile log(wineLog);
            QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(wineLog));
            account = log.readAll();
        }
        const Reported reported = wine ? fromWineAccount(account, id) : fromEventLog(id);
        if (!systemLog) {
            QVERIFY(!reported.found);
            if (wine)
                QVERIFY(!account.contains(id.toUtf8()));
            return;
        }
        QVERIFY2(reported.found, qPrintable(QStringLiteral("no record of %1 (%2); the child said:\n%3")
                                                .arg(id,
                                                     wine ? QStringLiteral("Wine's account")
                                                          : QStringLiteral("the Application log"),
                                                     QString::fromUtf8(wine ? account.right(4000) : err))));
        QCOMPARE(reported.eventId, eventId);
        QCOMPARE(reported.type, type);
        QVERIFY2(reported.strings.value(0).contains(QStringLiteral("COM5")),
                 qPrintable(reported.strings.join('\n')));
        QVERIFY(reported.strings.contains(QStringLiteral("XRL_PORT=COM5")));
        QVERIFY(reported.strings.contains(QStringLiteral("XRL_OUTCOME=") + outcome));
        QVERIFY(
            reported.strings.contains(QStringLiteral("XRL_IMAGE_SHA256=") + QString(64, QLatin1Char('a'))));
        QVERIFY(reported.strings.contains(QStringLiteral("XRL_FILE=C:\\policies\\office.xrl")));
        QVERIFY(reported.strings.contains(QStringLiteral("XRL_USER=") + audit::newEntry().user));
        QCOMPARE(reported.strings.contains(QStringLiteral("XRL_REASON=The device has 4 channels")),
                 outcome == QLatin1String("refused"));
    }
};

int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--append"))
        return appendEntry(args.at(2), args.at(3), args.at(4));
    TestWinSyslog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winsyslog.moc"
