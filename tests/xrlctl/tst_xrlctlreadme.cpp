// The session of the xrlctl reference (docs/xrlctl.md), run as printed: the
// simulated devices its sh block starts, the example policies of examples/ in the working folder, and
// every "$ xrlctl ..." of its output blocks run by the real program, stdout
// and stderr together, compared with the lines the reference shows. What differs
// from run to run is matched, not ignored: the pseudo-terminal's number, the
// backups' date-times (each one the same wherever the reference repeats it, a
// restore given the backup the write before it made), the audit's times and
// user@host.

#include "../support/sanitizer.h"
#include "../support/simdevice.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// One "$ xrlctl ..." of the reference and what it printed.
struct Step
{
    QString command; // after "xrlctl "
    QStringList expected;
    bool withExit = false; // the block shows "(exit N)" after the output
};

QStringList referenceLines()
{
    QFile file(QStringLiteral(XRL_SOURCE_DIR "/docs/xrlctl.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// The fenced blocks of `lines`, each with its info string ("sh", "" ...) first.
QList<QStringList> fencedBlocks(const QStringList& lines)
{
    QList<QStringList> blocks;
    QStringList current;
    bool in = false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("```"))) {
            if (in)
                blocks << current;
            else
                current = QStringList{line.mid(3).trimmed()};
            in = !in;
        } else if (in) {
            current << line;
        }
    }
    return blocks;
}

// Backslash-continued lines joined; one entry per command.
QStringList shellCommands(const QStringList& block)
{
    QStringList commands;
    QString pending;
    for (const QString& raw : block) {
        QString line = raw.trimmed();
        const bool continued = line.endsWith(QLatin1Char('\\'));
        if (continued)
            line.chop(1);
        pending += line + QLatin1Char(' ');
        if (!continued) {
            commands << pending.simplified();
            pending.clear();
        }
    }
    return commands;
}

// The regular expression of one expected line; `backups` maps a reference backup
// name (COM6-20261216-040346) to the one this run made, once known.
QString linePattern(const QString& line, const QHash<QString, QString>& backups)
{
    static const QRegularExpression variable(QStringLiteral(
        R"(/dev/pts/\d+|COM\d+-\d{8}-\d{6}|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ|(?<= )[a-z][a-z0-9_-]*@[A-Za-z0-9._-]+(?= ))"));
    QString pattern;
    int at = 0;
    for (auto it = variable.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pattern += QRegularExpression::escape(line.mid(at, m.capturedStart() - at));
        const QString token = m.captured();
        if (token.startsWith(QLatin1String("/dev/pts/")))
            pattern += QStringLiteral(R"(/dev/pts/\d+)");
        else if (token.startsWith(QLatin1String("COM")))
            pattern += backups.contains(token) ? QRegularExpression::escape(backups.value(token))
                                               : QStringLiteral(R"((COM\d+-\d{8}-\d{6}(?:-\d+)?))");
        else if (token.contains(QLatin1Char('@')))
            pattern += QStringLiteral(R"(\S+@\S+)");
        else
            pattern += QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
        at = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(line.mid(at));
    return QLatin1Char('^') + pattern + QLatin1Char('$');
}

QStringList backupTokens(const QString& line)
{
    static const QRegularExpression token(QStringLiteral(R"(COM\d+-\d{8}-\d{6})"));
    QStringList tokens;
    for (auto it = token.globalMatch(line); it.hasNext();)
        tokens << it.next().captured();
    return tokens;
}

} // namespace

class TestXrlctlReadme : public QObject
{
    Q_OBJECT

private slots:
    void sessionAsPrinted()
    {
        const QStringList section = referenceLines();
        QVERIFY2(!section.isEmpty(), "docs/xrlctl.md cannot be read");
        const QList<QStringList> blocks = fencedBlocks(section);

        // The simulators: the sh block that starts xrl-device-sim.
        QStringList simulators;
        for (const QStringList& block : blocks) {
            if (block.first() != QLatin1String("sh"))
                continue;
            for (const QString& command : shellCommands(block.mid(1))) {
                if (command.contains(QLatin1String("xrl-device-sim")))
                    simulators << command;
            }
            if (!simulators.isEmpty())
                break;
        }
        QCOMPARE(simulators.size(), 3);

        // The steps: every block of "$ xrlctl" commands and their output.
        QList<Step> steps;
        for (const QStringList& block : blocks) {
            const QStringList body = block.mid(1);
            if (body.isEmpty() || !body.first().startsWith(QLatin1String("$ xrlctl ")))
                continue;
            const bool withExit = body.join(QLatin1Char('\n')).contains(QLatin1String("\n(exit "));
            for (const QString& line : body) {
                if (line.startsWith(QLatin1String("$ "))) {
                    QVERIFY2(line.startsWith(QLatin1String("$ xrlctl ")), qPrintable(line));
                    Step step;
                    step.command = line.mid(9);
                    step.withExit = withExit;
                    steps << step;
                } else if (!steps.isEmpty()) {
                    steps.last().expected << line;
                }
            }
        }
        QVERIFY2(steps.size() >= 16, qPrintable(QString::number(steps.size())));

        QTemporaryDir demo;
        QVERIFY(demo.isValid());
        const QString ports = demo.filePath(QStringLiteral("ports"));
        QVERIFY(QDir().mkpath(ports));
        QVERIFY(QDir().mkpath(demo.filePath(QStringLiteral("home"))));
        for (const QString& example : {QStringLiteral("office.xrl"), QStringLiteral("office2.xrl")})
            QVERIFY2(QFile::copy(QStringLiteral(XRL_SOURCE_DIR "/examples/") + example, demo.filePath(example)),
                     qPrintable(example));

        std::vector<std::unique_ptr<SimDevice>> sims;
        for (const QString& command : simulators) {
            const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            auto sim = std::make_unique<SimDevice>(ports);
            for (int i = 1; i < words.size(); ++i) {
                const QString option = words.at(i);
                if (option == QLatin1String("&") || !option.startsWith(QLatin1String("--")))
                    continue;
                const bool hasValue = i + 1 < words.size() && !words.at(i + 1).startsWith(QLatin1String("--")) &&
                                      words.at(i + 1) != QLatin1String("&");
                const QString value = hasValue ? words.at(++i) : QString();
                if (option == QLatin1String("--port"))
                    sim->setPort(value.toInt());
                else if (option == QLatin1String("--channels"))
                    sim->setChannels(value.toInt());
                else if (option == QLatin1String("--memory"))
                    continue; // SimDevice keeps its memory in a folder of its own
                else if (option == QLatin1String("--peripheral"))
                    sim->setPeripheral(value);
                else if (option == QLatin1String("--no-peripheral"))
                    sim->setNoPeripheral();
                else if (option == QLatin1String("--interface"))
                    sim->addInterface(value);
                else
                    sim->addFault(option, value);
            }
            QVERIFY2(sim->start(), qPrintable(command + QLatin1Char('\n') + sim->errorOutput()));
            sims.push_back(std::move(sim));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), ports);
        env.insert(QStringLiteral("HOME"), demo.filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("XDG_DATA_HOME")); // the reference's HOME/.local/share
        const QString demoPath = QDir(demo.path()).canonicalPath();

        QHash<QString, QString> backups; // reference backup name -> this run's
        for (const Step& step : qAsConst(steps)) {
            // A backup the reference names in the command is the one this run made.
            QString command = step.command;
            for (const QString& token : backupTokens(command)) {
                QVERIFY2(backups.contains(token), qPrintable(QStringLiteral("%1: no backup %2 before").arg(command, token)));
                command.replace(token, backups.value(token));
            }
            QProcess process;
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(demoPath);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral(XRLCTL), command.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            QVERIFY2(process.waitForFinished(120000), qPrintable(command));
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QVERIFY2(!sanitizer::isReport(process.exitCode()),
                     qPrintable(sanitizer::describe(QStringLiteral("xrlctl"), process.exitCode(), QString())));
            QString output = QString::fromUtf8(process.readAll());
            output.replace(demoPath, QStringLiteral("/tmp/xrl-demo"));
            QStringList actual = output.split(QLatin1Char('\n'));
            if (actual.last().isEmpty())
                actual.removeLast();
            if (step.withExit)
                actual << QStringLiteral("(exit %1)").arg(process.exitCode());

            const QString shown = QStringLiteral("$ xrlctl %1\ndocs/xrlctl.md:\n%2\nprinted:\n%3")
                                      .arg(command, step.expected.join(QLatin1Char('\n')),
                                           actual.join(QLatin1Char('\n')));
            QVERIFY2(actual.size() == step.expected.size(), qPrintable(shown));
            for (int i = 0; i < actual.size(); ++i) {
                const QString& line = step.expected.at(i);
                const QRegularExpression pattern(linePattern(line, backups));
                QVERIFY2(pattern.isValid(), qPrintable(pattern.errorString()));
                const QRegularExpressionMatch m = pattern.match(actual.at(i));
                QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("line %1 differs\n").arg(i + 1) + shown));
                // The backups named here for the first time: what they are in this run.
                int group = 1;
                for (const QString& token : backupTokens(line)) {
                    if (backups.contains(token))
                        continue;
                    const QString made = m.captured(group++);
                    QVERIFY2(!backups.values().contains(made),
                             qPrintable(QStringLiteral("%1 and another backup are both %2").arg(token, made)));
                    backups.insert(token, made);
                }
            }
        }
        QVERIFY(!backups.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestXrlctlReadme)
#include "tst_xrlctlreadme.moc"
