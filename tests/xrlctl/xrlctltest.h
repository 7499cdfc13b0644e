#pragma once

// What the tests of xrlctl's commands share: a run of the real binary with
// the test's own folders, simulated devices on pseudo-terminals, the
// policies they write, and the holders of a port or of the trail's lock.

#include "../support/simdevice.h"

#include "policy/policy.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <memory>
#include <vector>

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    QString describe() const
    {
        return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
            .arg(exitCode)
            .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

policy::Rule rule(const QStringList& fields, const QVector<bool>& channels = {});

// Two different policies for four channels, one for eight.
policy::Policy policyA();
policy::Policy policyB();
policy::Policy policyEight();

QByteArray imageOf(const policy::Policy& p);
QByteArray erased();
bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
QStringList entryNames(const QString& folder);

// Holds a device the way another program would: open and an exclusive flock,
// as SerialLine takes it.
class PortHolder
{
public:
    explicit PortHolder(const QString& path);
    ~PortHolder();
    bool holds() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Holds the audit trail's lock the way another writer would (flock on the
// file), until released.
class TrailLock
{
public:
    explicit TrailLock(const QString& path);
    ~TrailLock();
    bool holds() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Whether the simulator's trace shows the read-back of a write begun: a
// GET_DATA after the second half arrived. The write is past its last step a
// signal can stop then.
bool readBackBegan(const QString& trace);

// Whether `signal` sent to the process `pid` waits to be taken by one of its
// threads (/proc's shared pending set); false once a handler has it.
bool signalPending(qint64 pid, int signal);

QList<QByteArray> trailLines(const QByteArray& content);

// The fixture of every xrlctl test: a folder of its own per test function
// (ports, data, files), the simulators it started, stopped after it.
class XrlctlTest : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<std::unique_ptr<SimDevice>> m_sims;

    QString portsDir() const { return m_dir->filePath(QStringLiteral("ports")); }
    QString dataDir() const { return m_dir->filePath(QStringLiteral("data")); }
    QString backupsDir() const { return dataDir() + QStringLiteral("/xrl-config-tool/backups"); }
    QString auditFile() const { return dataDir() + QStringLiteral("/xrl-config-tool/audit.jsonl"); }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // A simulator on COM<port>, started, holding `block` (erased when empty).
    SimDevice* startSim(int port, int channels = 4, const QByteArray& block = QByteArray(),
                        const QStringList& options = {});

    Run xrlctl(const QStringList& args) const { return runProgram(QStringLiteral(XRLCTL), args); }

    // xrlctl started with the test's folders, for a test that acts while it runs.
    void startXrlctl(QProcess& process, const QStringList& args) const;

    // xrlctl, or a launcher that starts it (prlimit, say), with the test's folders.
    Run runProgram(const QString& program, const QStringList& args) const;

    QString policyFile(const QString& name, const policy::Policy& p) const;

    static QJsonObject portResult(const QJsonObject& document, const QString& port);

private slots:
    void init();
    void cleanup();
};
