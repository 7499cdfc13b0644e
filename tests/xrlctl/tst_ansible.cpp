// The Ansible module xrl_policy and the example playbook of contrib/ansible,
// run by Debian's ansible-playbook on this machine against simulated devices.

#include "../support/simdevice.h"

#include "policy.h"
#include "policyimage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

struct Recap
{
    int exitCode = -1;
    int changed = -1;
    int failed = -1;
    QString output;
};

policy::Policy policyWith(const QString& vendorId)
{
    policy::Policy p;
    p.channelCount = 4;
    policy::Rule r;
    r.fields = QStringList{"03", "*", "*", vendorId, "*", "*", "*"};
    r.channels = {true, false, true, false};
    p.whiteList << r;
    return p;
}

QByteArray imageOf(const policy::Policy& p)
{
    const PolicyImageBuild build = policy::toImage(p);
    return QByteArray(reinterpret_cast<const char*>(build.image.data()), int(build.image.size()));
}

} // namespace

class TestAnsible : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<SimDevice>> m_sims;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    Recap playbook(const QString& policyFile, const QStringList& ports, bool check)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XRL_PORTS_DIR", path("ports"));
        env.insert("XDG_DATA_HOME", path("data"));
        // Everything Ansible keeps goes into this test's folder.
        env.insert("ANSIBLE_HOME", path("ansible"));
        env.insert("ANSIBLE_LOCAL_TEMP", path("ansible/tmp"));
        env.insert("ANSIBLE_REMOTE_TEMP", path("ansible/remote"));
        env.insert("ANSIBLE_PYTHON_INTERPRETER", "/usr/bin/python3");
        env.insert("ANSIBLE_RETRY_FILES_ENABLED", "0");
        env.insert("ANSIBLE_NOCOLOR", "1");
        env.insert("ANSIBLE_LIBRARY", XRL_SOURCE_DIR "/contrib/ansible/library");

        QStringList quoted;
        for (const QString& port : ports)
            quoted << QStringLiteral("\"%1\"").arg(port);
        const QString vars = QStringLiteral(R"({"xrl_hosts": "localhost", "xrl_policy_file": "%1", )"
                                            R"("xrl_ports": [%2], "xrlctl_path": "%3"})")
                                 .arg(policyFile, quoted.join(", "), XRLCTL);
        QStringList args{"-i", "localhost,", "-c", "local", XRL_SOURCE_DIR "/contrib/ansible/site.yml",
                         "-e", vars};
        if (check)
            args << "--check";

        QProcess process;
        process.setProcessEnvironment(env);
        // No ansible.cfg of a working folder applies.
        process.setWorkingDirectory(m_dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ANSIBLE_PLAYBOOK), args);
        Recap recap;
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
        }
        recap.output = QString::fromUtf8(process.readAll());
        recap.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        const QRegularExpressionMatch match =
            QRegularExpression(R"(localhost\s*:\s*ok=\d+\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+))")
                .match(recap.output);
        if (match.hasMatch()) {
            recap.changed = match.captured(1).toInt();
            recap.failed = match.captured(2).toInt();
        }
        return recap;
    }

    int backupFiles() const
    {
        return QDir(path("data/xrl-config-tool/backups")).entryList(QDir::Files).size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral(ANSIBLE_PLAYBOOK)),
                 "ansible-playbook (Debian package ansible-core) is missing; run scripts/setup");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(path("ports")));
        for (int port : {5, 6}) {
            auto sim = std::make_unique<SimDevice>(path("ports"));
            // Nothing plugged into the switches: the play is about writing, not the lock-out guard.
            sim->setNoPeripheral();
            sim->setPort(port);
            QVERIFY(sim->preloadPolicyBlock(QByteArray(SimDevice::kPolicyBlockSize, char(0xFF))));
            QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
            m_sims.push_back(std::move(sim));
        }
    }

    void cleanupTestCase() { m_sims.clear(); }

    // One sequence: each step starts from what the one before left in the devices.
    void changedThenUnchangedAndCheckWritesNothing()
    {
        const QByteArray erased(SimDevice::kPolicyBlockSize, char(0xFF));
        const QString office = path("office.xrl");
        const QString lab = path("lab.xrl");
        QString reason;
        QVERIFY2(policy::writeFile(office, policyWith("046d"), reason), qPrintable(reason));
        QVERIFY2(policy::writeFile(lab, policyWith("1234"), reason), qPrintable(reason));
        const QStringList ports{"COM5", "6"};

        struct Step
        {
            const char* name;
            QString file;
            QStringList ports;
            bool check;
            int exitCode;
            int changed;
            QByteArray memory; // what both devices hold afterwards
            int backupFiles;
        };
        const Step steps[] = {
            {"check-mode-first", office, ports, true, 0, 1, erased, 0},
            {"first-run-writes", office, ports, false, 0, 1, imageOf(policyWith("046d")), 4},
            {"second-run-unchanged", office, ports, false, 0, 0, imageOf(policyWith("046d")), 4},
            {"check-mode-other-policy", lab, ports, true, 0, 1, imageOf(policyWith("046d")), 4},
            {"check-mode-same-policy", office, ports, true, 0, 0, imageOf(policyWith("046d")), 4},
            // COM9 is missing: the task fails, the devices that are there still take the policy.
            {"one-port-missing", lab, ports + QStringList{"COM9"}, false, 2, 0, imageOf(policyWith("1234")),
             8},
        };
        for (const Step& step : steps) {
            const Recap recap = playbook(step.file, step.ports, step.check);
            const QString context = QStringLiteral("step %1:\n%2").arg(step.name, recap.output);
            QVERIFY2(recap.exitCode == step.exitCode, qPrintable(context));
            QVERIFY2(recap.changed == step.changed, qPrintable(context));
            QVERIFY2(recap.failed == (step.exitCode == 0 ? 0 : 1), qPrintable(context));
            for (const auto& sim : m_sims)
                QVERIFY2(sim->policyBlock() == step.memory, qPrintable(context));
            QVERIFY2(backupFiles() == step.backupFiles, qPrintable(context));
            if (step.exitCode != 0)
                QVERIFY2(recap.output.contains("COM9: The port is not present"), qPrintable(context));
        }
    }
};

QTEST_GUILESS_MAIN(TestAnsible)
#include "tst_ansible.moc"
