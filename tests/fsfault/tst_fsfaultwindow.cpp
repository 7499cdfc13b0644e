// The window's own file writes with every counted file-system call failed in
// turn: File > Save of a policy and the recovery file of unsaved edits. The
// test preloads the shim (tests/support/fsfault.c) into itself (CTest sets
// LD_PRELOAD) and sets it up between cases through xrl_fsfault_configure.

#include "../ui/uitestsupport.h"
#include "fsfaultsupport.h"

#include "mgr/recovery.h"
#include "policy/policy.h"
#include "policy/policydocument.h"
#include "ui/palettecolours.h"
#include "ui/xrlconfigtool.h"

#include <QComboBox>
#include <QTextBlock>
#include <QTextEdit>

#include <dlfcn.h>

using fsfault::Step;

namespace {

using Configure = void (*)(const char* root, const char* fail, const char* log);

// The last line of the status pane, and whether it is in the error colour.
struct LastLine
{
    QString text;
    bool error = false;
};

// Returns an empty text with no error when the pane is missing or holds only blank lines, so a
// check on the wording fails instead of crashing.
LastLine lastLine(XRLConfigTool& window)
{
    LastLine line;
    auto* log = window.findChild<QTextEdit*>(QStringLiteral("textEditLog"));
    if (!log)
        return line;
    // Derived from the pane's own palette, because the shade that marks an error depends on it. A
    // fixed colour here would stop matching under another palette.
    const QColor errorColour(look::statusColours(log->palette()).error);
    QTextBlock block = log->document()->lastBlock();
    while (block.isValid() && block.text().trimmed().isEmpty())
        block = block.previous();
    // The pane's lines may share a block, parted by line separators.
    const QString text = block.text();
    // With no separator in the block, lastIndexOf gives -1 and mid(0) takes the whole block.
    // Writing | for the separator, "a|b|" gives start 3 with nothing after it, then start 1, so
    // the line is "b|". The search cannot wrap round through a start of 0: blank blocks were
    // skipped above, so some text always follows the first separator.
    int start = text.lastIndexOf(QChar::LineSeparator);
    while (start >= 0 && text.mid(start + 1).trimmed().isEmpty())
        start = text.lastIndexOf(QChar::LineSeparator, start - 1);
    line.text = text.mid(start + 1);
    // Document position of the line's first character; fragments report document positions, not
    // offsets in the block. A start of -1 gives the block's own position.
    const int from = block.position() + start + 1;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // A fragment that ends where the line starts belongs to an earlier line. With from at 12,
        // a fragment at 5 of length 7 is passed over, while one of length 8 reaches into the line
        // and counts.
        if (fragment.position() + fragment.length() <= from)
            continue;
        const QTextCharFormat format = fragment.charFormat();
        // Only a colour set explicitly counts, and coloured blanks do not. One fragment in the
        // error colour is enough to mark the line.
        if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().color() == errorColour &&
            !fragment.text().trimmed().isEmpty())
            line.error = true;
    }
    return line;
}

// A file that can't be opened reads as empty, just like an empty file. initTestCase() therefore
// insists that m_oldBytes is not empty, or a lost policy file could pass for an unchanged one.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Works in two passes. initTestCase() runs each action once with the shim only logging and keeps
// the calls as steps; Qt Test runs it before the _data functions, which turn the steps into one
// row per step and error. Each row then rebuilds the same starting state and repeats the action
// with that one call failing, so the step numbers hold only while both passes prepare the window
// alike.
class TestFsFaultWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void save_data();
    void save();
    void recoveryFile_data();
    void recoveryFile();
    void cleanupTestCase();

private:
    QString policyFolder() const { return m_dir.path() + QStringLiteral("/policies"); }
    QString policyPath() const { return policyFolder() + QStringLiteral("/lab.xrl"); }
    // Holds both the recovery file's folder and the policy file's.
    QString recoveryRoot() const
    {
        // Drops the last folder of the recovery path until what is left also contains the policy
        // folder: /tmp/data/rec against /tmp/t1/policies ends at /tmp. The slash added to both
        // sides keeps /tmp/pol from passing as a parent of /tmp/policies. If the two share only
        // the file-system root the result is empty, which configure() passes on as null.
        QString a = QDir::cleanPath(recovery::defaultFolder());
        const QString b = QDir::cleanPath(policyFolder());
        while (!a.isEmpty() && !(b + QLatin1Char('/')).startsWith(a + QLatin1Char('/')))
            a = a.section(QLatin1Char('/'), 0, -2);
        return a;
    }
    bool freshFile(QString& why);
    void newWindow()
    {
        // The old document is marked saved so that its window is not replaced with edits pending.
        // The new window is built before the assignment destroys the old one, so both exist for a
        // moment.
        if (m_window)
            m_window->document()->markSaved(policyPath());
        m_window = std::make_unique<XRLConfigTool>();
        m_window->show();
    }
    void edit();
    QVector<Step> enumerate(const QString& root, const std::function<void()>& action);
    void configure(const QString& root, const QString& fail = QString(), const QString& log = QString())
    {
        // The encoded strings are temporaries that live until the end of this statement, so the
        // pointers are good only during the call. An empty argument becomes null;
        // configure(QString()) therefore passes three nulls, which is how the tests end a faulted
        // stretch.
        m_configure(root.isEmpty() ? nullptr : QFile::encodeName(root).constData(),
                    fail.isEmpty() ? nullptr : fail.toLatin1().constData(),
                    log.isEmpty() ? nullptr : QFile::encodeName(log).constData());
    }

    QTemporaryDir m_dir;
    Configure m_configure = nullptr;
    std::unique_ptr<XRLConfigTool> m_window;
    // The example policy as read at the start. freshFile() writes it back before each case, and a
    // failed save must leave exactly these bytes.
    QByteArray m_oldBytes;
    // The index column of the data rows points into this list, so it must not change once the rows
    // are made.
    QVector<Step> m_saveSteps;
    QVector<Step> m_recoverySteps;
};

void TestFsFaultWindow::initTestCase()
{
    // Looks the function up among the objects already loaded in the process, so it is null without
    // the preload. Stopping here keeps the cases from running with no fault injected.
    m_configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "xrl_fsfault_configure"));
    QVERIFY2(m_configure, "the file-system fault shim is not preloaded (LD_PRELOAD)");
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(policyFolder()));
    m_oldBytes = readBytes(QStringLiteral(XRL_SOURCE_DIR "/examples/office.xrl"));
    QVERIFY(!m_oldBytes.isEmpty());
    newWindow();

    // A QVERIFY inside the lambda returns from the lambda only: the failure is recorded, and
    // enumerate() still resets the shim and reads its log.
    m_saveSteps = enumerate(policyFolder(), [this] { QVERIFY(m_window->handleSave()); });
    QVERIFY2(!m_saveSteps.isEmpty(), "the shim counted no call of the save");
    // The recovery file lives in the data folder; the policy file must stay as it is.
    // A window names its recovery entry at its first keep: each case starts with a new one.
    newWindow();
    m_recoverySteps = enumerate(recoveryRoot(), [this] { QVERIFY(m_window->keepUnsavedPolicy()); });
    QVERIFY2(!m_recoverySteps.isEmpty(), "the shim counted no call of the recovery file");
}

void TestFsFaultWindow::cleanupTestCase()
{
    // Reset first, so that tearing down the window and the temporary folder is not subject to a
    // fault.
    configure(QString());
    if (m_window)
        m_window->document()->markSaved(policyPath());
    m_window.reset();
}

bool TestFsFaultWindow::freshFile(QString& why)
{
    // The shim is reset before anything is touched, or the clean-up itself could be counted or
    // failed. Both folders are then emptied, because the cases check the exact files left behind
    // and would trip over those of the row before.
    configure(QString());
    QDir(policyFolder()).removeRecursively();
    QDir(recovery::defaultFolder()).removeRecursively();
    QFile file(policyPath());
    if (!QDir().mkpath(policyFolder()) || !file.open(QIODevice::WriteOnly) ||
        file.write(m_oldBytes) != m_oldBytes.size()) {
        why = QStringLiteral("cannot write %1").arg(policyPath());
        return false;
    }
    // Closing flushes the buffered bytes to disk; loadPolicy() opens the file by its path and
    // could otherwise see it incomplete.
    file.close();
    if (!m_window->loadPolicy(policyPath())) {
        why = QStringLiteral("cannot open %1").arg(policyPath());
        return false;
    }
    return true;
}

// An unsaved edit: the policy for four channels instead of eight.
void TestFsFaultWindow::edit()
{
    auto* channels = m_window->findChild<QComboBox*>(QStringLiteral("comboBoxChannelCount"));
    QVERIFY(channels);
    // If the list has no "4", findText gives -1 and the selection is cleared. A failed check in
    // this function returns from edit() only, so the caller still runs on.
    channels->setCurrentIndex(channels->findText(QStringLiteral("4")));
    QVERIFY(m_window->document()->isModified());
}

// Runs the action once with a log but no fault, and returns the counted calls. If the preparation
// fails the list is empty, which the callers' isEmpty() checks turn into a test failure.
QVector<Step> TestFsFaultWindow::enumerate(const QString& root, const std::function<void()>& action)
{
    QString why;
    if (!freshFile(why)) {
        qWarning("%s", qPrintable(why));
        return {};
    }
    edit();
    const QString log = m_dir.path() + QStringLiteral("/enumerate.log");
    QFile::remove(log);
    configure(root, QString(), log);
    action();
    // Reset before the log is read, so that the test's own reading is not counted among the steps.
    configure(QString());
    const QVector<Step> steps = fsfault::readLog(log);
    QFile::remove(log);
    return steps;
}

void TestFsFaultWindow::save_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");
    // One row for each error a step can meet: two steps with two and three errors make five rows.
    for (int i = 0; i < m_saveSteps.size(); ++i) {
        for (const QString& error : fsfault::errorsFor(m_saveSteps.at(i)))
            QTest::newRow(qPrintable(fsfault::rowName(m_saveSteps.at(i), error, policyFolder())))
                << i << error;
    }
}

// The old file is kept whole on a failure, which a red line says; the
// document stays modified. A harmless failure saves as usual.
void TestFsFaultWindow::save()
{
    QFETCH(int, index);
    QFETCH(QString, error);
    const Step& step = m_saveSteps.at(index);
    // An empty answer means the step is not harmless, so the save is expected to fail.
    const bool fails = fsfault::harmlessInDurableWrite(step).isEmpty();
    QString why;
    QVERIFY2(freshFile(why), qPrintable(why));
    edit();
    // Taken before the fault is set, as the reference for what a successful save must contain.
    const policy::Policy edited = m_window->editedPolicy();

    // The fault is written as step number and error, so step 3 with error E gives "3:E". It hits
    // the intended call only because freshFile() and edit() have recreated the state in which the
    // steps were counted.
    configure(policyFolder(), QStringLiteral("%1:%2").arg(step.k).arg(error));
    const bool saved = m_window->handleSave();
    // Reset before the checks, which read the same folder and must not meet the fault themselves.
    configure(QString());

    QCOMPARE(saved, !fails);
    // Holds for success and failure alike: no temporary file may stay beside the policy.
    QCOMPARE(fsfault::filesBelow(policyFolder()), QStringList{QStringLiteral("lab.xrl")});
    const LastLine line = lastLine(*m_window);
    if (fails) {
        QCOMPARE(readBytes(policyPath()), m_oldBytes);
        QVERIFY2(line.text.contains(QStringLiteral("Couldn't save File %1").arg(policyPath())),
                 qPrintable(line.text));
        QVERIFY2(line.error, qPrintable(line.text));
        QVERIFY(m_window->document()->isModified());
    } else {
        // Reads the file back and compares policies, not bytes, so the check does not depend on
        // how the file is laid out.
        policy::Policy kept;
        QString reason;
        QVERIFY2(policy::readFile(policyPath(), kept, reason), qPrintable(reason));
        QCOMPARE(kept, edited);
        QVERIFY2(line.text.contains(QStringLiteral("saved successfuly")) && !line.error,
                 qPrintable(line.text));
        QVERIFY(!m_window->document()->isModified());
    }
}

void TestFsFaultWindow::recoveryFile_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");
    for (int i = 0; i < m_recoverySteps.size(); ++i) {
        for (const QString& error : fsfault::errorsFor(m_recoverySteps.at(i)))
            QTest::newRow(qPrintable(fsfault::rowName(m_recoverySteps.at(i), error, recoveryRoot())))
                << i << error;
    }
}

// The unsaved edit kept for the next start: a failure is said (a red line),
// the policy file is never touched, and what is left is whole: the origin
// (written first) and the policy, each complete or absent.
void TestFsFaultWindow::recoveryFile()
{
    QFETCH(int, index);
    QFETCH(QString, error);
    const Step& step = m_recoverySteps.at(index);
    // The watched root also contains the policy folder, so this shows that keeping the edit made
    // no counted call on a path there.
    QVERIFY2(!step.path.startsWith(policyFolder()), qPrintable(step.path));
    const bool fails = fsfault::harmlessInDurableWrite(step).isEmpty();
    // Must come before freshFile(), which loads the policy into whatever window is current.
    newWindow();
    QString why;
    QVERIFY2(freshFile(why), qPrintable(why));
    edit();
    const policy::Policy edited = m_window->editedPolicy();

    configure(recoveryRoot(), QStringLiteral("%1:%2").arg(step.k).arg(error));
    const bool kept = m_window->keepUnsavedPolicy();
    configure(QString());

    QCOMPARE(kept, !fails);
    QCOMPARE(readBytes(policyPath()), m_oldBytes);
    QVERIFY(m_window->document()->isModified());
    const LastLine line = lastLine(*m_window);
    if (fails) {
        QVERIFY2(line.text.contains(QStringLiteral("The unsaved policy could not be kept in")),
                 qPrintable(line.text));
        QVERIFY2(line.error, qPrintable(line.text));
    }
    // Each file whole or absent; a policy kept only with its origin beside it.
    for (const QString& name : fsfault::filesBelow(recovery::defaultFolder())) {
        QVERIFY2(name.startsWith(recovery::instanceName() + QLatin1Char('-')), qPrintable(name));
        const QString path = recovery::defaultFolder() + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1String(".origin"))) {
            // The origin file holds the policy's path in UTF-8 and nothing else; even a final line
            // break would fail here.
            QCOMPARE(QString::fromUtf8(readBytes(path)), policyPath());
        } else {
            QVERIFY2(name.endsWith(QLatin1String(".xrl")), qPrintable(name));
            QString origin = path;
            // Swaps the four characters of ".xrl" for ".origin", so "a.xrl" looks for "a.origin".
            origin.replace(origin.size() - 4, 4, QStringLiteral(".origin"));
            QVERIFY2(QFileInfo::exists(origin), qPrintable(origin));
        }
    }
    QList<recovery::Entry> entries;
    QString reason;
    QVERIFY2(recovery::waiting(entries, reason), qPrintable(reason));
    for (const recovery::Entry& entry : qAsConst(entries)) {
        // A fault after the origin was written but before the policy was leaves an entry without a
        // policy file. That is an allowed outcome, so only entries whose policy exists must read
        // back complete.
        if (!QFileInfo::exists(entry.policyPath))
            continue;
        recovery::Kept read;
        QVERIFY2(recovery::read(entry, read, reason), qPrintable(reason));
        QCOMPARE(read.policy, edited);
        QCOMPARE(read.originalFile, policyPath());
    }
    if (!fails) {
        // The loop above also passes with no entries at all, so a successful run must show exactly
        // one, with its policy on disk.
        QCOMPARE(entries.size(), 1);
        QVERIFY(QFileInfo::exists(entries.first().policyPath));
    }
}

XRL_UI_TEST_MAIN(TestFsFaultWindow)
#include "tst_fsfaultwindow.moc"
