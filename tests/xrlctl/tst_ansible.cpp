// The Ansible collection norvane.xrl of contrib/ansible, built with
// ansible-galaxy and installed from its tarball into this test's folder, and
// the example playbook using its module norvane.xrl.xrl_policy, run by Debian's
// ansible-core on this machine against simulated devices.

#include "../support/simdevice.h"

#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// What playbook() reads out of one ansible-playbook run. The numbers start at -1, which no step
// expects, so a run that was killed or printed no recap line cannot pass for one with changed=0
// and failed=0.
struct Recap
{
    int exitCode = -1;
    int changed = -1;
    int failed = -1;
    QString output;
};

// One finished program with its two output streams kept apart: the documentation tests need stderr
// by itself to see that it stayed empty, and the JSON of ansible-doc and xrlctl is parsed from
// stdout alone.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A policy with one white-list rule and no black-list rule: any class 03 device of the given
// vendor, on channels 1 and 3 of 4. Two policies made here differ in the vendor alone, so going
// from "1234" to "046d" changes exactly one rule, which is what the diff test counts on. The
// fields stand in the order class, subclass, protocol, vendor, product, release, serial.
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

// The bytes a device must hold once it has taken the policy, for comparison with
// SimDevice::policyBlock(). The QByteArray constructor copies the data, so the result outlives the
// local build.
QByteArray imageOf(const policy::Policy& p)
{
    const PolicyImageBuild build = policy::toImage(p);
    return QByteArray(reinterpret_cast<const char*>(build.image.data()), int(build.image.size()));
}

// The sanity tests of ansible-test that run without a download here.
const char* const kOfflineSanityTests[] = {"action-plugin-docs",
                                           "changelog",
                                           "compile",
                                           "empty-init",
                                           "future-import-boilerplate",
                                           "ignores",
                                           "line-endings",
                                           "metaclass-boilerplate",
                                           "no-assert",
                                           "no-basestring",
                                           "no-dict-iteritems",
                                           "no-dict-iterkeys",
                                           "no-dict-itervalues",
                                           "no-get-exception",
                                           "no-illegal-filenames",
                                           "no-main-display",
                                           "no-smart-quotes",
                                           "no-unicode-literals",
                                           "replace-urlopen",
                                           "shebang",
                                           "shellcheck",
                                           "symlinks",
                                           "use-argspec-type-path",
                                           "use-compat-six"};

} // namespace

// Qt Test runs the private slots in the order they are declared, and the devices on ports 5 and 6
// keep their memory from one slot to the next. A slot therefore has to preload the devices itself
// (diffShowsTheDifferingRule), read their memory first and compare with that, or rely on its place
// in the order: changedThenUnchangedAndCheckWritesNothing needs the erased devices initTestCase
// leaves. Moving or adding a slot that writes can break a later one.
class TestAnsible : public QObject
{
    Q_OBJECT

private:
    // Holds everything the test creates, and is removed with the test object. It is declared
    // before m_sims so that the devices, destroyed in reverse order, go before the folder with
    // their ports.
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<SimDevice>> m_sims;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The environment for each Ansible and xrlctl run here. It starts from the system's, so
    // whatever a developer has set stays in force unless it is overridden or removed below.
    // XRL_PORTS_DIR names the folder the simulated devices on ports 5, 6 and 20 are created in,
    // and XDG_DATA_HOME the one under which backupFiles() counts.
    QProcessEnvironment ansibleEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XRL_PORTS_DIR", path("ports"));
        env.insert("XDG_DATA_HOME", path("data"));
        // Everything Ansible keeps goes into this test's folder.
        env.insert("ANSIBLE_HOME", path("ansible"));
        env.insert("ANSIBLE_LOCAL_TEMP", path("ansible/tmp"));
        env.insert("ANSIBLE_REMOTE_TEMP", path("ansible/remote"));
        // A fixed interpreter spares Ansible its search for one, which can add a warning of its
        // own to the output and the results.
        env.insert("ANSIBLE_PYTHON_INTERPRETER", "/usr/bin/python3");
        env.insert("ANSIBLE_RETRY_FILES_ENABLED", "0");
        // Colour codes would get between the words that the recap pattern and the whole-line
        // comparisons of the diff test look for.
        env.insert("ANSIBLE_NOCOLOR", "1");
        // The collection as installed from its tarball, and nothing else.
        env.insert("ANSIBLE_COLLECTIONS_PATH", path("collections"));
        env.insert("ANSIBLE_COLLECTIONS_SCAN_SYS_PATH", "0");
        env.remove("ANSIBLE_LIBRARY");
        return env;
    }

    // Runs a program to its end, or for five minutes at most, and returns what it wrote. A program
    // killed at the time limit has not exited normally, so its exit code becomes -1 and fails each
    // check of the callers, while the output it produced until then is still there for the failure
    // message.
    Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
            const QString& folder = QString()) const
    {
        QProcess process;
        process.setProcessEnvironment(env);
        // No ansible.cfg of a working folder applies (ansible-test runs in the collection's).
        process.setWorkingDirectory(folder.isEmpty() ? m_dir.path() : folder);
        process.start(program, args);
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
        }
        Run result;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    // Runs the shipped site.yml with a policy file on the target and returns the counts of its
    // recap. The inputs go in as extra variables, as a user would give them with -e; check and
    // diff add the options of the same name.
    Recap playbook(const QString& policyFile, const QStringList& ports, bool check, bool diff = false)
    {
        const QProcessEnvironment env = ansibleEnvironment();

        // Each port becomes a JSON string: COM5 and 6 turn into "COM5", "6" between the brackets
        // of xrl_ports, so that the bare number arrives as text and not as an integer.
        QStringList quoted;
        for (const QString& port : ports)
            quoted << QStringLiteral("\"%1\"").arg(port);
        const QString vars = QStringLiteral(R"({"xrl_hosts": "localhost", "xrl_policy_file": "%1", )"
                                            R"("xrl_ports": [%2], "xrlctl_path": "%3"})")
                                 .arg(policyFile, quoted.join(", "), XRLCTL);
        // The comma after localhost makes Ansible take the word as a list of hosts and not as the
        // name of an inventory file; with the local connection no SSH server is needed.
        QStringList args{"-i", "localhost,", "-c", "local", XRL_SOURCE_DIR "/contrib/ansible/site.yml",
                         "-e", vars};
        if (check)
            args << "--check";
        if (diff)
            args << "--diff";

        QProcess process;
        process.setProcessEnvironment(env);
        // No ansible.cfg of a working folder applies.
        process.setWorkingDirectory(m_dir.path());
        // One merged stream keeps error messages next to the task they belong to, and the recap
        // can be searched for in the same text that a failing check prints.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ANSIBLE_PLAYBOOK), args);
        Recap recap;
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
        }
        recap.output = QString::fromUtf8(process.readAll());
        recap.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Matches the recap line of the one host. From "localhost : ok=3 changed=1 unreachable=0
        // failed=0" it captures 1 and 0; the counts Ansible prints after failed are left unread.
        // Without a match both numbers stay -1.
        const QRegularExpressionMatch match =
            QRegularExpression(R"(localhost\s*:\s*ok=\d+\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+))")
                .match(recap.output);
        if (match.hasMatch()) {
            recap.changed = match.captured(1).toInt();
            recap.failed = match.captured(2).toInt();
        }
        return recap;
    }

    // Counts the files of all runs so far, as nothing here empties the folder. A folder that does
    // not exist yet lists as empty and gives 0, which the first check-mode step expects.
    int backupFiles() const
    {
        return QDir(path("data/xrl-config-tool/backups")).entryList(QDir::Files).size();
    }

    // A copy of contrib/ansible/norvane.xrl as <folder>/ansible_collections/norvane/xrl, where
    // ansible-test and python look for it; that path, or empty.
    QString collectionTree(const QString& folder) const
    {
        // The caller passes a folder name that no other test uses. cp -R names the copy xrl only
        // while that target does not exist; on a second call with the same name it would put
        // norvane.xrl inside the earlier copy.
        const QString parent = path(folder + "/ansible_collections/norvane");
        if (!QDir().mkpath(parent))
            return QString();
        QProcess copy;
        copy.start("cp", {"-R", XRL_SOURCE_DIR "/contrib/ansible/norvane.xrl", parent + "/xrl"});
        if (!copy.waitForFinished(60000) || copy.exitCode() != 0)
            return QString();
        // A repository of its own: ansible-test lists a collection's files through
        // git when it lies in a work tree, and this test's folder may lie in one
        // (the build folder's), whose listing leaves the copy out.
        QProcess git;
        git.setWorkingDirectory(parent + "/xrl");
        git.start("git", {"init", "-q"});
        if (!git.waitForFinished(60000) || git.exitCode() != 0)
            return QString();
        return parent + "/xrl";
    }

    // "3.11": the version of Debian's python, the one ansible-core runs on.
    static QString pythonVersion()
    {
        // Cuts the version to its first two numbers, the form the --python option of ansible-test
        // takes. If python cannot be run the result is empty.
        QProcess python;
        python.start("/usr/bin/python3", {"-c", "import sys; print('%d.%d' % sys.version_info[:2])"});
        python.waitForFinished(60000);
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    }

    // ansible-test finds Debian's python first in PATH, whatever else is installed.
    QProcessEnvironment ansibleTestEnvironment() const
    {
        // The two collection variables point at the installed collection, whereas ansible-test
        // works on the copied tree it is started in, so they are taken out again. Putting the
        // system folders first in PATH matches pythonVersion(), which asks /usr/bin/python3.
        QProcessEnvironment env = ansibleEnvironment();
        env.insert("PATH", "/usr/bin:/bin:" + env.value("PATH"));
        env.remove("ANSIBLE_COLLECTIONS_PATH");
        env.remove("ANSIBLE_COLLECTIONS_SCAN_SYS_PATH");
        return env;
    }

private slots:
    // Prepares what all the tests share, and each step needs the one before: the programs, the
    // folder, the tarball, the installed collection, then the devices. When a check fails here, Qt
    // Test runs none of the test slots.
    void initTestCase()
    {
        for (const char* program : {ANSIBLE_PLAYBOOK, ANSIBLE_GALAXY, ANSIBLE_DOC, ANSIBLE, ANSIBLE_TEST})
            QVERIFY2(QFile::exists(QString::fromUtf8(program)),
                     qPrintable(QStringLiteral("%1 (Debian package ansible-core) is missing; run scripts/setup")
                                    .arg(program)));
        QVERIFY(m_dir.isValid());

        // The collection as a user gets it: built into a tarball, installed from it.
        const QProcessEnvironment env = ansibleEnvironment();
        const Run build = run(ANSIBLE_GALAXY,
                              {"collection", "build", XRL_SOURCE_DIR "/contrib/ansible/norvane.xrl",
                               "--output-path", path("dist")},
                              env);
        QVERIFY2(build.exitCode == 0, qPrintable(build.out + build.err));
        // The version is part of the tarball's name, so a pattern finds it and a new version needs
        // no change here. Exactly one match is required because the install step takes the first.
        const QStringList tarballs = QDir(path("dist")).entryList({"norvane-xrl-*.tar.gz"}, QDir::Files);
        QVERIFY2(tarballs.size() == 1, qPrintable(build.out + tarballs.join(", ")));
        // The folder given with -p is the one ansibleEnvironment() names as
        // ANSIBLE_COLLECTIONS_PATH, so later runs find the module there. With --offline the
        // install does not ask a Galaxy server.
        const Run install = run(ANSIBLE_GALAXY,
                                {"collection", "install", "--offline", "-p", path("collections"),
                                 path("dist/" + tarballs.first())},
                                env);
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
        QVERIFY2(QFile::exists(path("collections/ansible_collections/norvane/xrl/plugins/modules/xrl_policy.py")),
                 qPrintable(install.out + install.err));
        QVERIFY(QDir().mkpath(path("ports")));
        // m_sims[0] is port 5 and m_sims[1] port 6. Memory, port and peripheral are set before
        // start(), and the memory is filled with 0xFF, the erased state the first test compares
        // with.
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

    // Ends the devices while their folder still exists, without waiting for the destructor of the
    // test object.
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
        // The two spellings of a port are mixed on purpose of coverage: "COM5" and the bare "6"
        // must both reach their device, and the output calls the second one COM6.
        const QStringList ports{"COM5", "6"};

        struct Step
        {
            const char* name;
            QString file;
            QStringList ports;
            bool check;
            // ansible-playbook returns 2 when a task failed on a host. In the last step changed is
            // 0 although both devices take the lab policy, because the recap counts the task as
            // failed and not as changed.
            int exitCode;
            int changed;
            QByteArray memory; // what both devices hold afterwards
            // The total after the step, not what the step adds. The first write backs up two
            // erased devices with one file each, making 2; the unchanged run and the check-mode
            // runs add none; the last write replaces a policy on both devices, two files each, so
            // 2 + 4 = 6.
            int backupFiles;
        };
        // The backup of an erased device is its raw image alone (it holds no
        // policy to keep as a policy file); that of a policy is both files.
        const Step steps[] = {
            {"check-mode-first", office, ports, true, 0, 1, erased, 0},
            {"first-run-writes", office, ports, false, 0, 1, imageOf(policyWith("046d")), 2},
            {"second-run-unchanged", office, ports, false, 0, 0, imageOf(policyWith("046d")), 2},
            {"check-mode-other-policy", lab, ports, true, 0, 1, imageOf(policyWith("046d")), 2},
            {"check-mode-same-policy", office, ports, true, 0, 0, imageOf(policyWith("046d")), 2},
            // COM9 is missing: the task fails, the devices that are there still take the policy.
            {"one-port-missing", lab, ports + QStringList{"COM9"}, false, 2, 0, imageOf(policyWith("1234")),
             6},
        };
        for (const Step& step : steps) {
            const Recap recap = playbook(step.file, step.ports, step.check);
            const QString context = QStringLiteral("step %1:\n%2").arg(step.name, recap.output);
            QVERIFY2(recap.exitCode == step.exitCode, qPrintable(context));
            QVERIFY2(recap.changed == step.changed, qPrintable(context));
            QVERIFY2(recap.failed == (step.exitCode == 0 ? 0 : 1), qPrintable(context));
            // Each device is compared, not just one, since a play that stopped after the first
            // port would otherwise go unnoticed.
            for (const auto& sim : m_sims)
                QVERIFY2(sim->policyBlock() == step.memory, qPrintable(context));
            QVERIFY2(backupFiles() == step.backupFiles, qPrintable(context));
            if (step.exitCode != 0)
                QVERIFY2(recap.output.contains("COM9: The port is not present"), qPrintable(context));
        }
    }

    // ansible-doc finds each module by its full name in the installed collection
    // and renders its documentation without a warning.
    void documentationRendersWithoutWarnings_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("diffMode"); // its diff_mode support
        // The keys that have to be documented. Further documented keys do not fail the test; the
        // opposite direction, returned but not documented, is checked for xrl_policy by
        // everyReturnedKeyIsDocumented.
        QTest::addColumn<QStringList>("returns");
        QTest::newRow("xrl_policy") << "xrl_policy"
                                    << "full" << QStringList{"changed",   "msg",    "ports",  "backups",
                                                             "xrlctl_rc", "stderr", "stdout", "diff"};
        QTest::newRow("xrl_policy_info")
            << "xrl_policy_info"
            << "none"
            << QStringList{"changed", "msg", "ports", "expect", "all_hold", "xrlctl_rc", "stderr", "stdout"};
    }

    void documentationRendersWithoutWarnings()
    {
        QFETCH(QString, module);
        QFETCH(QString, diffMode);
        QFETCH(QStringList, returns);
        const QString name = "norvane.xrl." + module;
        const QProcessEnvironment env = ansibleEnvironment();
        const Run text = run(ANSIBLE_DOC, {name}, env);
        const QString context = text.out + text.err;
        QVERIFY2(text.exitCode == 0, qPrintable(context));
        // Ansible sends its warnings to stderr, so anything there is a failure; the two markers
        // are looked for in stdout as well.
        QVERIFY2(text.err.trimmed().isEmpty(), qPrintable(context));
        QVERIFY2(!text.out.contains("[WARNING]") && !text.out.contains("[DEPRECATION"), qPrintable(context));
        // The text form names the file the documentation came from. Checking it shows that the
        // installed collection was read and not a copy from elsewhere on the machine.
        QVERIFY2(text.out.contains(
                     path("collections/ansible_collections/norvane/xrl/plugins/modules/" + module + ".py")),
                 qPrintable(context));

        const Run json = run(ANSIBLE_DOC, {"--json", name}, env);
        QVERIFY2(json.exitCode == 0 && json.err.trimmed().isEmpty(), qPrintable(json.out + json.err));
        // The JSON is keyed by the module's full name. A missing key or text that is not JSON
        // gives an empty object at each level and not an error, so such a case shows up as a
        // failure of the checks that follow.
        const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object().value(name).toObject();
        const QJsonObject attributes = doc.value("doc").toObject().value("attributes").toObject();
        QVERIFY2(attributes.value("check_mode").toObject().value("support").toString() == "full",
                 qPrintable(json.out));
        QVERIFY2(attributes.value("diff_mode").toObject().value("support").toString() == diffMode,
                 qPrintable(json.out));
        const QJsonObject returned = doc.value("return").toObject();
        for (const QString& key : returns)
            QVERIFY2(returned.contains(key), qPrintable(QStringLiteral("return value %1 undocumented").arg(key)));
    }

    // Every key the module returns is documented: a failing check-mode run in
    // diff mode returns them all but stdout (which comes only without JSON).
    void everyReturnedKeyIsDocumented()
    {
        // Vendor abcd is in neither device, so both ports that are there have a difference to
        // report, and the missing COM9 makes the same run fail. That way one result carries the
        // keys of both cases.
        QString reason;
        const QString other = path("other.xrl");
        QVERIFY2(policy::writeFile(other, policyWith("abcd"), reason), qPrintable(reason));
        // Taken before the run because the devices hold whatever the slots before this one left;
        // the end of the test compares with it to show that check mode wrote nothing.
        QByteArray before[2];
        for (int i = 0; i < 2; ++i)
            before[i] = m_sims[size_t(i)]->policyBlock();

        // The result as the module returned it: ad hoc, with the tree callback's file
        // per host (which keeps the diff from -vvv on).
        const QString moduleArgs =
            QStringLiteral(R"({"src": "%1", "ports": ["COM5", "6", "COM9"], "xrlctl": "%2"})").arg(other, XRLCTL);
        const Run adhoc = run(ANSIBLE, {"localhost", "-i", "localhost,", "-c", "local", "--check", "--diff", "-m",
                                        "norvane.xrl.xrl_policy", "-a", moduleArgs, "--tree", path("tree"), "-vvv"},
                              ansibleEnvironment());
        const QString context = adhoc.out + adhoc.err;
        QVERIFY2(adhoc.exitCode == 2, qPrintable(context)); // the task failed: COM9 is missing
        QFile tree(path("tree/localhost"));
        QVERIFY2(tree.open(QIODevice::ReadOnly), qPrintable(context));
        const QByteArray treeText = tree.readAll();
        const QJsonObject result = QJsonDocument::fromJson(treeText).object();
        QVERIFY2(result.value("msg").toString().contains("COM9: The port is not present"),
                 qPrintable(context + treeText));
        QCOMPARE(result.value("diff").toArray().size(), 2); // COM5 and COM6 differ; COM9 cannot be compared

        const Run json = run(ANSIBLE_DOC, {"--json", "norvane.xrl.xrl_policy"}, ansibleEnvironment());
        const QJsonObject returned = QJsonDocument::fromJson(json.out.toUtf8())
                                         .object()
                                         .value("norvane.xrl.xrl_policy").toObject()
                                         .value("return").toObject();
        // Without this, unreadable documentation would surface as the first returned key being
        // called undocumented, which points at the wrong cause.
        QVERIFY2(!returned.isEmpty(), qPrintable(json.out + json.err));
        // What Ansible itself adds to every result (the *_lines from stdout and stderr).
        const QStringList ansibleOwn{"invocation", "failed",       "action",
                                     "warnings",   "deprecations", "stdout_lines", "stderr_lines"};
        // Remembers which keys really were in the result. The loop alone would also pass for a
        // result with hardly any keys, so the list after it demands those that this run has to
        // bring.
        QStringList checked;
        for (const QString& key : result.keys()) {
            if (key.startsWith("_ansible") || ansibleOwn.contains(key))
                continue;
            QVERIFY2(returned.contains(key), qPrintable(QStringLiteral("%1 is returned, not documented").arg(key)));
            checked << key;
        }
        for (const char* key : {"changed", "msg", "ports", "backups", "xrlctl_rc", "stderr", "diff"})
            QVERIFY2(checked.contains(key), qPrintable(checked.join(", ")));
        // Ansible documents the fields of a list's entries under "contains". The first entry
        // stands for all of them here, so a key that only a later port returns is not looked at.
        const QJsonObject documentedPort = returned.value("ports").toObject().value("contains").toObject();
        for (const QString& key : result.value("ports").toArray().at(0).toObject().keys())
            QVERIFY2(documentedPort.contains(key),
                     qPrintable(QStringLiteral("ports[].%1 is returned, not documented").arg(key)));
        const QJsonObject documentedDiff = returned.value("diff").toObject().value("contains").toObject();
        for (const QString& key : result.value("diff").toArray().at(0).toObject().keys())
            QVERIFY2(documentedDiff.contains(key),
                     qPrintable(QStringLiteral("diff[].%1 is returned, not documented").arg(key)));
        // Check mode: nothing was written.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(m_sims[size_t(i)]->policyBlock() == before[i], qPrintable(context));
    }

    // What xrlctl says of a policy without refusing it is the task's warnings:
    // a white-list rule that a black-list rule blocks entirely, in check mode.
    void policyWarningsAreTheTasksWarnings()
    {
        policy::Policy shadowed = policyWith("046d");
        // The white rule names class 03 devices of vendor 046d, and this one names every device of
        // that vendor. Whatever the white rule matches is thus blocked, which makes it the rule
        // the expected warning calls number 1.
        policy::Rule blocker;
        blocker.fields = QStringList{"*", "*", "*", "046d", "*", "*", "*"};
        shadowed.blackList << blocker;
        const QString file = path("shadowed.xrl");
        QString reason;
        QVERIFY2(policy::writeFile(file, shadowed, reason), qPrintable(reason));
        const QString moduleArgs =
            QStringLiteral(R"({"src": "%1", "ports": ["COM5"], "xrlctl": "%2"})").arg(file, XRLCTL);
        const Run adhoc = run(ANSIBLE, {"localhost", "-i", "localhost,", "-c", "local", "--check", "-m",
                                        "norvane.xrl.xrl_policy", "-a", moduleArgs, "--tree", path("warned")},
                              ansibleEnvironment());
        const QString context = adhoc.out + adhoc.err;
        // A warning must not fail the task: the exit code stays 0, and the message is found only
        // in the result's list of warnings.
        QVERIFY2(adhoc.exitCode == 0, qPrintable(context));
        QFile tree(path("warned/localhost"));
        QVERIFY2(tree.open(QIODevice::ReadOnly), qPrintable(context));
        const QJsonObject result = QJsonDocument::fromJson(tree.readAll()).object();
        QStringList warnings;
        for (const QJsonValue& w : result.value("warnings").toArray())
            warnings << w.toString();
        // The list is searched for an entry equal to the whole sentence, so a change of wording in
        // the warning has to be made here too.
        QVERIFY2(warnings.contains("White-list rule 1 can never admit anything: black-list rule 1 blocks every "
                                   "device it names; it is the white list's only rule: deleting it would admit "
                                   "every device"),
                 qPrintable(context + warnings.join('\n')));
    }

    // --diff shows, port by port, the differing rule as the device holds it
    // (before) and as the file has it (after), in check mode as in a real run.
    void diffShowsTheDifferingRule()
    {
        // Both devices start with the lab policy.
        for (const auto& sim : m_sims) {
            // The devices are running since initTestCase. The block is set while a device is
            // stopped and takes effect with the next start, the same order of calls as there.
            QVERIFY(sim->stop());
            QVERIFY(sim->preloadPolicyBlock(imageOf(policyWith("1234"))));
            QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        }
        const QString office = path("office-diff.xrl");
        QString reason;
        QVERIFY2(policy::writeFile(office, policyWith("046d"), reason), qPrintable(reason));

        struct Step
        {
            const char* name;
            bool check;
            int changed;
            // Checked both ways: the lines must be there when it is true and must be absent when
            // it is false, so a run without changes has to print no diff at all.
            bool showsDiff;
            QByteArray memory; // what both devices hold afterwards
        };
        // The order matters. The check-mode step must leave vendor 1234 in place, or the writing
        // step after it would find nothing to change; the last two start from what that step
        // wrote.
        const Step steps[] = {
            {"check-mode", true, 1, true, imageOf(policyWith("1234"))},
            {"writes", false, 1, true, imageOf(policyWith("046d"))},
            {"same-policy", false, 0, false, imageOf(policyWith("046d"))},
            {"check-mode-same-policy", true, 0, false, imageOf(policyWith("046d"))},
        };
        // The rule as the diff words it, with the vendor left open. "channels 1, 3" is the list
        // true, false, true, false of policyWith(), counted from 1.
        const QString ruleLine = QStringLiteral("white list rule 1: class 03, subclass *, protocol *, vendor %1, "
                                                "product *, release *, serial *; channels 1, 3");
        for (const Step& step : steps) {
            const Recap recap = playbook(office, {"COM5", "6"}, step.check, true);
            const QString context = QStringLiteral("step %1:\n%2").arg(step.name, recap.output);
            QVERIFY2(recap.exitCode == 0 && recap.failed == 0, qPrintable(context));
            QVERIFY2(recap.changed == step.changed, qPrintable(context));
            for (const auto& sim : m_sims)
                QVERIFY2(sim->policyBlock() == step.memory, qPrintable(context));
            // Split so that complete lines are compared: a header or rule with anything before or
            // after it does not count.
            const QStringList lines = recap.output.split('\n');
            for (const QString& port : {QStringLiteral("COM5"), QStringLiteral("COM6")}) {
                const QStringList expected{
                    QStringLiteral("--- before: %1 (device)").arg(port),
                    QStringLiteral("+++ after: %1 (%2)").arg(port, office),
                };
                for (const QString& line : expected)
                    QVERIFY2(lines.contains(line) == step.showsDiff, qPrintable(line + "\n" + context));
            }
            // One line for each of the two devices, hence 2. The minus line is the rule the device
            // held, the plus line the one from the file.
            QVERIFY2(lines.count("-" + ruleLine.arg("1234")) == (step.showsDiff ? 2 : 0), qPrintable(context));
            QVERIFY2(lines.count("+" + ruleLine.arg("046d")) == (step.showsDiff ? 2 : 0), qPrintable(context));
        }
    }

    // The shipped playbook with the policy from the controller (content), in
    // check and diff mode first, then written, and the devices' state after.
    void playbookWithContent()
    {
        // Passed through text and parsed again so that the policy can sit in the variables as a
        // JSON object, the way it would stand in a playbook, and not as a quoted string.
        const QString policy = QString::fromUtf8(policy::toJson(policyWith("5678")));
        const QJsonObject content = QJsonDocument::fromJson(policy.toUtf8()).object();
        QVERIFY(!content.isEmpty());
        // The check-mode round comes first and proves itself twice: the memory is compared
        // afterwards, and the second round would print no diff if the first had already written
        // vendor 5678.
        for (const bool check : {true, false}) {
            QJsonObject vars{{"xrl_hosts", "localhost"},
                             {"xrl_ports", QJsonArray{"COM5", "6"}},
                             {"xrlctl_path", XRLCTL},
                             {"xrl_policy_content", content},
                             {"xrl_force", true}};
            QStringList args{"-i",
                             "localhost,",
                             "-c",
                             "local",
                             XRL_SOURCE_DIR "/contrib/ansible/site.yml",
                             "-e",
                             QString::fromUtf8(QJsonDocument(vars).toJson(QJsonDocument::Compact)),
                             "--diff"};
            if (check)
                args << "--check";
            // Read anew in each round; only the check-mode round compares with it, the writing
            // round expects the new image.
            QByteArray before[2];
            for (int i = 0; i < 2; ++i)
                before[i] = m_sims[size_t(i)]->policyBlock();
            const Run play = run(ANSIBLE_PLAYBOOK, args, ansibleEnvironment());
            const QString context = play.out + play.err;
            QVERIFY2(play.exitCode == 0, qPrintable(context));
            // The place where the other diff test sees a file name shows "(content)" here, because
            // the policy did not come from a file on the target.
            QVERIFY2(context.contains("+++ after: COM5 (content)"), qPrintable(context));
            for (int i = 0; i < 2; ++i)
                QVERIFY2(m_sims[size_t(i)]->policyBlock() ==
                             (check ? before[i] : imageOf(policyWith("5678"))),
                         qPrintable(context));
        }
    }

    // xrl_policy_info returns what xrlctl status says, port for port: one table
    // of devices through both faces.
    void infoModuleAgreesWithStatus_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("peripheral"); // empty: nothing attached
        QTest::addColumn<bool>("expect");        // expect the office policy
        QTest::addColumn<QStringList>("ports");
        // The exit code xrlctl status must give: 0 when there is nothing to object to, 3 when a
        // device does not hold the expected policy, 1 when a port is missing. The last row has
        // both faults and expects 1, so the missing port outranks the difference.
        QTest::addColumn<int>("exitCode");

        const QByteArray office = imageOf(policyWith("046d"));
        QByteArray random(SimDevice::kPolicyBlockSize, '\0');
        // A fixed formula gives the same bytes on each run: 0x11 for i = 0, 0xa8 for i = 1, and
        // 0xc8 for i = 8, where the shifted index first changes a bit.
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 151 + 17) ^ (i >> 3)); // no checksum a device would take
        // The order is that of a rule's fields, from class to release: class 03, subclass 01,
        // protocol 02, vendor 046d, product c077, release 7200.
        const QString mouse = "03:01:02:046d:c077:7200";
        QTest::newRow("a policy, a mouse attached") << office << mouse << false << QStringList{"COM20"} << 0;
        QTest::newRow("the policy expected") << office << QString() << true << QStringList{"COM20"} << 0;
        QTest::newRow("another policy expected")
            << imageOf(policyWith("1234")) << mouse << true << QStringList{"COM20"} << 3;
        QTest::newRow("erased, expected") << QByteArray(SimDevice::kPolicyBlockSize, char(0xFF)) << QString()
                                          << true << QStringList{"COM20"} << 3;
        // Content that is no valid policy is not an error while nothing is expected of it, hence
        // exit code 0.
        QTest::newRow("random bytes") << random << mouse << false << QStringList{"COM20"} << 0;
        QTest::newRow("a port not there, another differs")
            << imageOf(policyWith("1234")) << QString() << true << QStringList{"COM20", "COM29"} << 1;
    }

    void infoModuleAgreesWithStatus()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, peripheral);
        QFETCH(bool, expect);
        QFETCH(QStringList, ports);
        QFETCH(int, exitCode);

        // A device of its own for each row, in the same ports folder as 5 and 6. It goes out of
        // scope with the slot, which frees port 20 for the next row.
        SimDevice sim(path("ports"));
        sim.setPort(20);
        if (peripheral.isEmpty())
            sim.setNoPeripheral();
        else
            sim.setPeripheral(peripheral);
        QVERIFY(sim.preloadPolicyBlock(block));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        const QString office = path("expected-office.xrl");
        QString reason;
        QVERIFY2(policy::writeFile(office, policyWith("046d"), reason), qPrintable(reason));

        // The command line and the module's arguments are built from the same row side by side. An
        // option added to one has to be added to the other, or the comparison below no longer asks
        // both the same question.
        QStringList statusArgs{"status", "--json"};
        QJsonObject moduleArgs{{"ports", QJsonArray::fromStringList(ports)}, {"xrlctl", XRLCTL}};
        for (const QString& port : ports)
            statusArgs << "--port" << port;
        if (expect) {
            statusArgs << "--expect" << office;
            moduleArgs.insert("expect", office);
        }
        const Run status = run(XRLCTL, statusArgs, ansibleEnvironment());
        QVERIFY2(status.exitCode == exitCode, qPrintable(status.out + status.err));
        const QJsonObject document = QJsonDocument::fromJson(status.out.toUtf8()).object();

        // A folder for each row, so that a run which wrote no result cannot be mistaken for a good
        // one by reading an earlier row's file. The tag "random bytes" gives agree-random-bytes.
        const QString tree = path(QStringLiteral("agree-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const Run adhoc =
            run(ANSIBLE,
                {"localhost", "-i", "localhost,", "-c", "local", "--check", "-m",
                 "norvane.xrl.xrl_policy_info", "-a",
                 QString::fromUtf8(QJsonDocument(moduleArgs).toJson(QJsonDocument::Compact)), "--tree", tree},
                ansibleEnvironment());
        const QString context = adhoc.out + adhoc.err;
        // Only a port that cannot be read fails the task: exit code 1 becomes Ansible's 2. A
        // device with another policy (3) is an answer and not a failure, so the run ends with 0
        // and all_hold tells the difference.
        QVERIFY2(adhoc.exitCode == (exitCode == 1 ? 2 : 0), qPrintable(context));
        QFile file(tree + "/localhost");
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(context));
        const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
        // Compared as whole JSON values, so a field that only one side has, or a number given as
        // text, fails as well.
        QVERIFY2(result.value("ports") == document.value("ports"),
                 qPrintable(QJsonDocument(result).toJson() + "\n" + status.out));
        QCOMPARE(result.value("xrlctl_rc").toInt(), exitCode);
        // A failed task (the exit code of ansible said so) names the missing port, in xrlctl's words.
        QString failure;
        for (const QJsonValue& port : document.value("ports").toArray())
            if (!port.toObject().value("ok").toBool())
                failure = port.toObject().value("port").toString() + ": " + port.toObject().value("error").toString();
        if (exitCode == 1)
            QVERIFY2(failure.startsWith("COM29: The port is not present"), qPrintable(failure));
        // The message is the failing port and its error joined as "COM29: ..."; in each other row
        // it must be empty, also when a device does not hold the expected policy.
        QCOMPARE(result.value("msg").toString(), exitCode == 1 ? failure : QString());
        QCOMPARE(result.value("changed").toBool(), false);
        QCOMPARE(result.value("expect"), document.value("expect"));
        // True or false only when a policy was expected and each port could be read. Otherwise the
        // key must still be there with a JSON null: a missing key is undefined, for which isNull()
        // is false.
        const QJsonValue allHold = result.value("all_hold");
        if (expect && exitCode != 1)
            QCOMPARE(allHold, QJsonValue(exitCode == 0));
        else
            QVERIFY(allHold.isNull());
        // Asking for the state must leave the device as it was, including the erased one and the
        // one with random bytes.
        QCOMPARE(sim.policyBlock(), block);
    }

    // The collection as ansible-test finds it (ansible_collections/norvane/xrl
    // in a folder of this test), with the sanity tests that run without a
    // download: the others build a virtual environment with pip and cannot
    // fetch it here (the README names them).
    void sanityTestsThatRunHere()
    {
        const QString root = collectionTree("sanity");
        QVERIFY(!root.isEmpty());
        QStringList args{"sanity", "--python", pythonVersion()};
        for (const char* test : kOfflineSanityTests)
            args << "--test" << test;
        const Run sanity = run(ANSIBLE_TEST, args, ansibleTestEnvironment(), root);
        QVERIFY2(sanity.exitCode == 0, qPrintable(sanity.out + sanity.err));
        // The exit code alone would not show a test that was skipped or never started, so the line
        // announcing each one is required too.
        for (const char* test : kOfflineSanityTests)
            QVERIFY2(sanity.out.contains(QStringLiteral("Running sanity test \"%1\"").arg(test)),
                     qPrintable(QStringLiteral("%1 did not run\n%2").arg(test, sanity.out + sanity.err)));
    }

    // The unit tests of tests/unit/plugins/modules, with Debian's python and
    // its own unittest (ansible-test units would fetch pytest with pip).
    void unitTests()
    {
        const QString root = collectionTree("units");
        QVERIFY(!root.isEmpty());
        const QString tests = root + "/tests/unit/plugins/modules";
        QStringList modules;
        // Turns file names into module names: test_x.py loses its last three characters and
        // becomes the last part of the dotted path.
        for (const QString& file : QDir(tests).entryList({"test_*.py"}, QDir::Files))
            modules << "ansible_collections.norvane.xrl.tests.unit.plugins.modules." + file.chopped(3);
        // A guard against a pattern that silently finds too little; a further test file needs this
        // number raised.
        QCOMPARE(modules.size(), 2);
        QProcessEnvironment env = ansibleEnvironment();
        // The folder above ansible_collections, not the collection itself, since the imports start
        // with that name.
        env.insert("PYTHONPATH", path("units"));
        env.insert("PYTHONDONTWRITEBYTECODE", "1");
        const Run units = run("/usr/bin/python3", QStringList{"-m", "unittest", "-v"} + modules, env);
        const QString context = units.out + units.err;
        QVERIFY2(units.exitCode == 0, qPrintable(context));
        // unittest prints its "Ran N tests" line to stderr, which is why both streams are
        // searched. Without such a line the captured text is empty, reads as 0 and fails.
        QVERIFY2(QRegularExpression("Ran (\\d+) tests").match(context).captured(1).toInt() >= 8,
                 qPrintable(context));
    }

    // The integration targets of tests/integration/targets, run by
    // ansible-test on this machine against simulated devices of their own:
    // two erased with nothing attached, one with a mouse attached.
    void integrationTargets()
    {
        const QString root = collectionTree("integration");
        QVERIFY(!root.isEmpty());
        // A separate ports folder, so the targets do not see the devices on ports 5 and 6 and may
        // write as they like without disturbing the other tests.
        const QString ports = path("integration-ports");
        QVERIFY(QDir().mkpath(ports));
        std::vector<std::unique_ptr<SimDevice>> sims;
        for (int port : {15, 16, 17}) {
            auto sim = std::make_unique<SimDevice>(ports);
            sim->setPort(port);
            if (port == 17)
                sim->setPeripheral("03:01:02:046d:c077:7200");
            else
                sim->setNoPeripheral();
            QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
            sims.push_back(std::move(sim));
        }
        // ansible-test hands the variables of this file to the targets. It is written into the
        // copied collection, so the source tree stays unchanged, and has to exist before the run
        // starts.
        QFile config(root + "/tests/integration/integration_config.yml");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("xrlctl_program: %1\nxrl_ports_dir: %2\nxrl_ports: [COM15, COM16]\n"
                                    "xrl_mouse_port: COM17\n")
                         .arg(XRLCTL, ports)
                         .toUtf8());
        // Closing flushes the buffered text; ansible-test is another process and could otherwise
        // find the file empty.
        config.close();
        const Run integration = run(ANSIBLE_TEST, {"integration", "--local", "--python", pythonVersion()},
                                    ansibleTestEnvironment(), root);
        const QString context = integration.out + integration.err;
        QVERIFY2(integration.exitCode == 0, qPrintable(context));
        for (const char* target : {"xrl_policy", "xrl_policy_info"})
            QVERIFY2(context.contains(QStringLiteral("Running %1 integration test role").arg(target)),
                     qPrintable(context));
        QVERIFY2(!context.contains("failed=1"), qPrintable(context));
        // The targets' last writes: the office policy everywhere.
        policy::Policy office = policyWith("046d");
        // This includes COM17, the device with the mouse attached, so the targets must have
        // written to it as well.
        for (const auto& sim : sims)
            QVERIFY2(sim->policyBlock() == imageOf(office), qPrintable(context));
    }
};

// A main function with a QCoreApplication, so the test needs no display. The include after it
// brings in the code moc generates, because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestAnsible)
#include "tst_ansible.moc"
