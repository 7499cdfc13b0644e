// Nothing typed is lost: an unsaved policy is kept in the recovery file when the
// tool is ended without a question (the installer's close window, SIGTERM) and
// offered back at the next start; Help > User guide in the tool's own window.

#include "uitestsupport.h"

#include "mgr/recovery.h"
#include "platform/desktop/terminationwatch.h"
#include "policy/policy.h"
#include "policy/policydocument.h"
#include "policy/policyfile.h"
#include "ui/userguidewindow.h"
#include "ui/xrlconfigtool.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fixture most cases start from and compare against: four channels, one white rule with four
// channel flags and one black rule with an empty flag list. It is built afresh on each call, so a
// case may change its copy, as discardRemovesTheFile() does, without touching another's.
policy::Policy labPolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << policy::Rule{{"03", "*", "*", "046d", "c077", "*", "*"}, {true, false, true, false}, "Mouse"};
    p.blackList << policy::Rule{{"e0", "*", "*", "*", "*", "*", "*"}, {}, "Bluetooth radios"};
    return p;
}

// Looks through the application's top-level widgets, hidden ones included, for an exact title; the
// first match wins, and nullptr means none, which the caller has to check.
QWidget* topLevelTitled(const QString& title)
{
    const QList<QWidget*> widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets)
        if (widget->windowTitle() == title)
            return widget;
    return nullptr;
}

// The edit every case makes: the switch to 8 channels, a change of the policy.
void switchToEightChannels(XRLConfigTool& window)
{
    // The combo box is found by object name. A failed check here returns from this helper only, so
    // the calling case goes on to its own checks.
    auto* channels = window.findChild<QComboBox*>(QStringLiteral("comboBoxChannelCount"));
    QVERIFY(channels);
    // findText() gives -1 when there is no entry "8", and setting index -1 clears the choice; the
    // comparison with 8 below would then show it.
    channels->setCurrentIndex(channels->findText(QStringLiteral("8")));
    QVERIFY(window.isWindowModified());
    QCOMPARE(window.editedPolicy().channelCount, 8);
}

// Answers the next start's question with the button of that object name; the question's text in `asked`.
std::shared_ptr<bool> answerRecovery(const char* button, std::shared_ptr<QString> asked)
{
    // The text goes out through a shared pointer because the callback runs later, inside the
    // dialog's own event loop. A modal that is no message box is left alone, and the returned flag
    // lets the caller check that an answer was given.
    return uitest::whenModal([button, asked](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        *asked = box->text();
        if (auto* b = box->findChild<QAbstractButton*>(QLatin1String(button)))
            b->click();
    });
}

// The kept policies waiting in the data folder now; one null entry naming the
// error when the folder cannot be looked into.
QList<recovery::Entry> keptNow()
{
    QList<recovery::Entry> entries;
    QString reason;
    // A folder that cannot be listed must not pass for an empty one: the made-up entry differs
    // from the empty list, so a comparison with "nothing kept" fails and init() does not go on as
    // if all were clear.
    if (!recovery::waiting(entries, reason))
        return {recovery::Entry{QStringLiteral("cannot list: ") + reason, QString()}};
    return entries;
}

// True only when the whole of the data was taken: a failed open, an error (-1) or a short write
// gives false. The file is closed as the local QFile goes out of scope, so callers can read it
// back at once.
bool writeBytes(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// An absent or closed-off file gives a marker text and not an empty array. Without it, the check
// for an empty origin in recoveryFileIsOwnerOnly() would also pass with no origin file at all.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Uses lstat(), so for a symbolic link it is the link's own owner that counts. A failure gives
// uid_t(-1), which equals neither kOtherUid nor an ordinary user.
uid_t ownerOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// Another user, as the tests see one: a uid nobody on the machine has.
constexpr uid_t kOtherUid = 12345;

// Gives a file or folder to the other user, and back to this one at the end of the case.
class GivenAway
{
public:
    // Changes the owner of the path itself, not of what a link leads to; gid_t(-1) leaves the
    // group as it is. The path is noted only after the change succeeded, so the destructor touches
    // nothing that was not given away. Changing to another uid needs root, hence the skips in the
    // cases that use it.
    bool give(const QString& path)
    {
        if (::lchown(QFile::encodeName(path).constData(), kOtherUid, gid_t(-1)) != 0)
            return false;
        m_paths << path;
        return true;
    }
    // Done in the destructor because a failed QVERIFY leaves the case by an early return; the
    // files then still come back to this user and the next init() can clear them.
    ~GivenAway()
    {
        for (const QString& path : qAsConst(m_paths))
            (void)::lchown(QFile::encodeName(path).constData(), ::geteuid(), gid_t(-1));
    }

private:
    QStringList m_paths;
};

// Answers the questions as they show, one answer each in turn: a button's
// object name (the recovery question's) or a standard button's name ("Save",
// "Discard", "Cancel"); each question's text goes into `asked`.
std::shared_ptr<int> answerInTurn(const QStringList& answers, std::shared_ptr<QStringList> asked)
{
    // The counter is shared between the timer's callback and the caller, who compares it with the
    // number of answers once the call that asks has returned.
    auto done = std::make_shared<int>(0);
    // A timer polls for the box because the code that asks is blocked inside the modal dialog;
    // timer events are still delivered by the dialog's nested event loop. Nothing here stops the
    // timer after the last answer, so that a further question is still noticed.
    auto* timer = new QTimer(&uitest::driverRoot());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // The counter stays at answers.size() here while `asked` grows, so callers compare the
        // size of `asked` too. With two answers and three questions the counter reads 2 and the
        // list holds 3 texts, the last one marked.
        if (*done >= answers.size()) {
            // A question more than expected: named, and closed so the test goes on.
            *asked << QStringLiteral("UNEXPECTED: ") + box->text();
            box->reject();
            return;
        }
        // The answer is counted and the text noted before the click, since the click closes the
        // box and lets the waiting code go on, perhaps to the next question.
        const QString answer = answers.at((*done)++);
        *asked << box->text();
        // An object name is tried first; only when no child has it is the answer read as a
        // standard button. If neither is found the box is rejected, yet the answer counts as used.
        QAbstractButton* button = box->findChild<QAbstractButton*>(answer);
        if (!button && answer == QLatin1String("Save"))
            button = box->button(QMessageBox::Save);
        else if (!button && answer == QLatin1String("Discard"))
            button = box->button(QMessageBox::Discard);
        else if (!button && answer == QLatin1String("Cancel"))
            button = box->button(QMessageBox::Cancel);
        if (button)
            button->click();
        else
            box->reject();
    });
    timer->start();
    return done;
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each case and each data row, so a row that failed half-way leaves no kept policy
    // for the next. The earlier version's entry is discarded by name as well, whether or not it
    // was listed, and that must succeed even when its files are not there.
    void init()
    {
        QString reason;
        for (const recovery::Entry& entry : keptNow())
            QVERIFY2(recovery::discard(entry, reason), qPrintable(reason));
        QVERIFY2(recovery::discard(recovery::legacyEntry(), reason), qPrintable(reason));
        QCOMPARE(keptNow(), QList<recovery::Entry>());
        QVERIFY(m_dir.isValid());
    }
    // Runs after failed cases too: a driver still waiting for its dialog would otherwise answer a
    // question of the next case.
    void cleanup() { uitest::cancelPendingModalDrivers(); }

    void installerCloseKeepsTheEdit_data();
    void installerCloseKeepsTheEdit();
    void discardRemovesTheFile();
    void terminationSignalKeepsTheEdit();
    void recoveryFileIsOwnerOnly();
    void documentIsKeptWhenModified_data();
    void documentIsKeptWhenModified();
    void eachWindowKeepsItsOwnPolicy_data();
    void eachWindowKeepsItsOwnPolicy();
    void entryNameSkipsEarlierRuns_data();
    void entryNameSkipsEarlierRuns();
    void earlierVersionsFileIsOffered();
    void unreadableKeptPolicyIsSaidAndKept_data();
    void unreadableKeptPolicyIsSaidAndKept();
    void anotherUsersKeptPolicyIsLeftAlone_data();
    void anotherUsersKeptPolicyIsLeftAlone();
    void originThroughALink_data();
    void originThroughALink();
    void userGuideShowsInItsOwnWindow();
    void userGuideLinksScrollWithinIt();
    void userGuideMissingSaysSo();

private:
    // One folder for the whole run, not one per case: files of earlier cases and rows are still in
    // it. Cases therefore rewrite what they read, or use a subfolder named after the row.
    QTemporaryDir m_dir;
};

void TestRecovery::installerCloseKeepsTheEdit_data()
{
    // The two columns act separately: `edited` alone decides whether anything is kept, `fromFile`
    // which name the question and the restored window show.
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("edited");
    QTest::newRow("edited-file-restored-under-its-name") << true << true;
    QTest::newRow("edited-new-policy-restored-untitled") << false << true;
    QTest::newRow("unmodified-file-leaves-no-recovery") << true << false;
    QTest::newRow("untouched-new-policy-leaves-no-recovery") << false << false;
}

void TestRecovery::installerCloseKeepsTheEdit()
{
    QFETCH(bool, fromFile);
    QFETCH(bool, edited);
    const QString path = m_dir.filePath(QStringLiteral("lab.xrl"));
    QString reason;
    // Written anew for each row, because a restored row saves its 8-channel policy over lab.xrl at
    // the end.
    QVERIFY2(policy::writeFile(path, labPolicy(), reason), qPrintable(reason));

    policy::Policy expected;
    {
        // The inner scope destroys this window before the next start is played below; only
        // `expected` and the files on disk outlive it.
        XRLConfigTool window;
        window.show();
        if (fromFile)
            QVERIFY(window.loadPolicy(path));
        if (edited)
            switchToEightChannels(window);
        expected = window.editedPolicy();
        // The hidden-purpose window is found by its title alone; closing it, and not the main
        // window, is what has to end the tool.
        QWidget* trigger = topLevelTitled(QStringLiteral("NRVXRLTOOL_TRIGGER_WND"));
        QVERIFY(trigger);
        // As the installer's WM_CLOSE arrives: the tool ends at once, asking nothing.
        QTimer::singleShot(0, trigger, [trigger] { trigger->close(); });
        // A guard against hanging: if the close does not end the event loop within 20 seconds,
        // exec() returns 42 and the comparison with 0 fails.
        QTimer::singleShot(20000, this, [] { QCoreApplication::exit(42); });
        QCOMPARE(QCoreApplication::exec(), 0);
        // Ending the tool neither saves nor resets the document: an edited policy is still marked
        // as changed, an untouched one still is not.
        QVERIFY(window.isWindowModified() == edited);
    }
    QCOMPARE(keptNow().size(), edited ? 1 : 0);
    if (!edited)
        return;

    // A second window in the same process plays the next start; it shares nothing with the first
    // but the recovery folder and the files in it.
    XRLConfigTool next;
    next.show();
    auto asked = std::make_shared<QString>();
    auto answered = answerRecovery("buttonRestore", asked);
    QVERIFY(next.offerRecovery());
    QVERIFY(*answered);
    // The question has to tell the user which policy it is about: the file's name, or that it was
    // never saved.
    QVERIFY2(asked->contains(fromFile ? QStringLiteral("lab.xrl") : QStringLiteral("never saved")),
             qPrintable(*asked));
    QCOMPARE(next.editedPolicy(), expected);
    // Restored changes are in no policy file yet, so the window has to count as modified, and its
    // title has to show that together with the old name.
    QVERIFY(next.isWindowModified());
    QCOMPARE(uitest::shownTitle(next), uitest::titleFor(fromFile ? "lab.xrl" : "untitled.txt", true));
    QCOMPARE(keptNow(), QList<recovery::Entry>());
    // The folder itself is searched as well, so that a file left behind which is not listed as an
    // entry, such as an origin without its policy, would be found.
    QVERIFY(QDir(recovery::defaultFolder()).entryList({QStringLiteral("recovery*")}, QDir::AllEntries).isEmpty());
    // Saved, it goes into its old file.
    if (fromFile) {
        QVERIFY(next.handleSave());
        policy::Policy saved;
        QVERIFY2(policy::readFile(path, saved, reason), qPrintable(reason));
        QCOMPARE(saved, expected);
        QVERIFY(!next.isWindowModified());
    }
    // A start with nothing kept asks nothing.
    XRLConfigTool third;
    QVERIFY(!third.offerRecovery());
}

void TestRecovery::discardRemovesTheFile()
{
    policy::Policy kept = labPolicy();
    kept.channelCount = 8;
    // The white rule gets eight flags to go with the eight channels, so that the kept policy
    // differs from the fixture in both places.
    kept.whiteList[0].channels = QVector<bool>(8, true);
    QString reason;
    // The keeper is used directly, without a window, to leave the files an earlier run would have
    // left. The local object stays, so its entry() can still name the two paths after the discard.
    recovery::Keeper keeper;
    QVERIFY2(keeper.keep({kept, m_dir.filePath(QStringLiteral("lab.xrl"))}, reason), qPrintable(reason));
    QCOMPARE(keptNow(), QList<recovery::Entry>{keeper.entry()});

    XRLConfigTool window;
    window.show();
    const policy::Policy before = window.editedPolicy();
    auto asked = std::make_shared<QString>();
    auto answered = answerRecovery("buttonDiscard", asked);
    // False although a question was asked and answered: the result says whether a policy was
    // restored. The checks below then make sure that the policy file and its origin file are both
    // gone and the window was not touched.
    QVERIFY(!window.offerRecovery());
    QVERIFY(*answered);
    QVERIFY(!QFileInfo::exists(keeper.entry().policyPath));
    QVERIFY(!QFileInfo::exists(keeper.entry().originPath));
    QCOMPARE(window.editedPolicy(), before);
    QVERIFY(!window.isWindowModified());
}

void TestRecovery::terminationSignalKeepsTheEdit()
{
    XRLConfigTool window;
    window.show();
    // The lambda is called on the spot and only supplies the path. Its write is not checked there;
    // a file that could not be written shows up as a failed load.
    QVERIFY(window.loadPolicy([this] {
        const QString path = m_dir.filePath(QStringLiteral("term.xrl"));
        QString reason;
        policy::writeFile(path, labPolicy(), reason);
        return path;
    }()));
    switchToEightChannels(window);
    TerminationWatch watch;
    QString reason;
    // Has to come before the signal is sent: with no handler in place, SIGTERM's default action
    // would end the test program itself.
    QVERIFY2(watch.start(reason), qPrintable(reason));
    connect(&watch, &TerminationWatch::terminationRequested, &window, &XRLConfigTool::endOnTermination);
    // The spy records the signal beside the real receiver, so the case can tell that it was raised
    // once and with the right signal number, and not only that the loop ended.
    QSignalSpy requested(&watch, &TerminationWatch::terminationRequested);
    // The signal comes as kill(1) sends it, to the process, while the event loop runs.
    QTimer::singleShot(0, this, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(20000, this, [] { QCoreApplication::exit(42); });
    // 128 plus the signal number is the status a shell reports for a process ended by a signal:
    // with SIGTERM as 15, 143. The guard timer's 42 would fail here.
    QCOMPARE(QCoreApplication::exec(), 128 + SIGTERM);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toInt(), int(SIGTERM));

    // The window still exists at this point, so the entry was written on the way through the
    // termination itself and not by the window's destructor.
    QCOMPARE(keptNow(), QList<recovery::Entry>{window.recoveryEntry()});
    recovery::Kept kept;
    QVERIFY2(recovery::read(window.recoveryEntry(), kept, reason), qPrintable(reason));
    QCOMPARE(kept.policy, window.editedPolicy());
    QCOMPARE(kept.originalFile, m_dir.filePath(QStringLiteral("term.xrl")));
}

void TestRecovery::recoveryFileIsOwnerOnly()
{
    QString reason;
    recovery::Keeper keeper;
    QVERIFY2(keeper.keep({labPolicy(), QString()}, reason), qPrintable(reason));
    // The mask of rights that group and others must not have. Mode 0600 leaves nothing of it,
    // while 0640 would leave ReadGroup and fail.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFileInfo(keeper.entry().policyPath).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(keeper.entry().originPath).permissions() & others, QFileDevice::Permissions());
    const QFileInfo folder(recovery::defaultFolder());
    // For the folder the execute bits count as well, since on a directory they allow entering it
    // and reaching files by name.
    QCOMPARE(folder.permissions() & (others | QFileDevice::ExeGroup | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    // An empty origin: a policy never saved; an origin of an earlier keep is not taken for it.
    QCOMPARE(bytesOf(keeper.entry().originPath), QByteArray());
    const recovery::Entry first = keeper.entry();
    // Three keeps in a row: no origin, then an origin, then none again. The last one has to clear
    // the path the second wrote, or the restored policy would claim /somewhere/old.xrl as its
    // file.
    QVERIFY2(keeper.keep({labPolicy(), QStringLiteral("/somewhere/old.xrl")}, reason), qPrintable(reason));
    QVERIFY2(keeper.keep({labPolicy(), QString()}, reason), qPrintable(reason));
    // One window, one entry, however often it keeps.
    QCOMPARE(keeper.entry(), first);
    QCOMPARE(keptNow(), QList<recovery::Entry>{first});
    recovery::Kept kept;
    QVERIFY2(recovery::read(keeper.entry(), kept, reason), qPrintable(reason));
    QCOMPARE(kept.originalFile, QString());
    QCOMPARE(kept.policy, labPolicy());
}

void TestRecovery::documentIsKeptWhenModified_data()
{
    QTest::addColumn<QString>("history");
    QTest::addColumn<bool>("keeps");
    // Each history is a list of steps run in order by the case. What counts is the state at the
    // end: "open edit undo" is back at what the file holds and keeps nothing, though it was
    // modified on the way.
    QTest::newRow("opened, untouched") << "open" << false;
    QTest::newRow("opened, edited") << "open edit" << true;
    QTest::newRow("edited, undone to the file") << "open edit undo" << false;
    QTest::newRow("new, edited") << "edit" << true;
    QTest::newRow("edited, saved") << "open edit save" << false;
    QTest::newRow("restored, untouched") << "restore" << true;
}

// What the recovery file keeps is the document's: its policy and file, only
// while it differs from what that file holds; restored, it is unsaved again.
void TestRecovery::documentIsKeptWhenModified()
{
    QFETCH(QString, history);
    QFETCH(bool, keeps);
    // A folder for each row, named after its tag, so that what the earlier rows kept is not listed
    // among this row's entries.
    const QString folder = m_dir.filePath(QStringLiteral("kept-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString path = m_dir.filePath(QStringLiteral("doc.xrl"));
    QString reason;
    QVERIFY2(policy::writeFile(path, labPolicy(), reason), qPrintable(reason));
    PolicyDocument doc;
    policy::Policy edited = labPolicy();
    // Only the count is changed; the white rule stays with its four flags. The later checks
    // compare with doc.policy() and not with this value.
    edited.channelCount = 8;
    // The words are split at the blanks and applied to one document. The last branch takes any
    // other word as "restore", so a new step needs a branch of its own above it.
    for (const QString& step : history.split(QLatin1Char(' '))) {
        if (step == QLatin1String("open"))
            QVERIFY2(doc.open(path, reason), qPrintable(reason));
        else if (step == QLatin1String("edit"))
            QVERIFY(doc.edit(edited, QStringLiteral("Switch to 8 channels")));
        else if (step == QLatin1String("undo"))
            doc.undo();
        else if (step == QLatin1String("save"))
            QVERIFY2(doc.save(reason), qPrintable(reason));
        else
            doc.restoreUnsaved(edited, path);
    }

    // Starts as the opposite of what is expected, so a call that never sets it fails the
    // comparison: for a row with keeps = false it starts as true.
    bool kept = !keeps;
    recovery::Keeper keeper(folder);
    // Succeeding and keeping are two results: with nothing unsaved the call still returns true,
    // and only `kept` tells that no entry was written.
    QVERIFY2(keeper.keepUnsaved(doc, reason, &kept), qPrintable(reason));
    QCOMPARE(kept, keeps);
    QList<recovery::Entry> waiting;
    QVERIFY2(recovery::waiting(waiting, reason, folder), qPrintable(reason));
    QCOMPARE(waiting.size(), keeps ? 1 : 0);
    if (!keeps)
        return;
    QCOMPARE(waiting.first(), keeper.entry());
    recovery::Kept read;
    QVERIFY2(recovery::read(keeper.entry(), read, reason), qPrintable(reason));
    QCOMPARE(read.policy, doc.policy());
    QCOMPARE(read.originalFile, doc.filePath());

    // The full way round: what was read back goes into a fresh document, which must have the same
    // policy and file and count as modified, so that it would be kept again.
    PolicyDocument next;
    next.restoreUnsaved(read.policy, read.originalFile);
    QCOMPARE(next.policy(), doc.policy());
    QCOMPARE(next.filePath(), doc.filePath());
    QVERIFY(next.isModified());
}

void TestRecovery::eachWindowKeepsItsOwnPolicy_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("shown");  // whose policy the next start shows: 0 none, 1 the first window's, 2 the second's
    QTest::addColumn<int>("stays");  // whose entry is still kept afterwards: 0 none, 2 the second's
    // The answers follow the order of the questions, the first window's policy before the
    // second's. `shown` and `stays` are used as indexes into the arrays of the case, where 1 and 2
    // stand for the windows and 0 for none.
    QTest::newRow("both-discarded") << QStringList{"buttonDiscard", "buttonDiscard"} << 0 << 0;
    QTest::newRow("first-restored-second-discarded") << QStringList{"buttonRestore", "buttonDiscard"} << 1 << 0;
    QTest::newRow("first-discarded-second-restored") << QStringList{"buttonDiscard", "buttonRestore"} << 2 << 0;
    // A second restore over the first, not saved yet, asks about the first.
    QTest::newRow("second-restored-over-the-first-dropped")
        << QStringList{"buttonRestore", "buttonRestore", "Discard"} << 2 << 0;
    // Trace: the first policy is restored; restoring the second asks about the first, still
    // unsaved; Cancel leaves the first in the window (shown = 1) and the second's entry in the
    // folder (stays = 2).
    QTest::newRow("second-stays-kept-when-its-restore-is-cancelled")
        << QStringList{"buttonRestore", "buttonRestore", "Cancel"} << 1 << 2;
}

// Two windows with one data folder (one home on two hosts) both end with
// unsaved changes: each keeps its own, and the next start offers both.
void TestRecovery::eachWindowKeepsItsOwnPolicy()
{
    QFETCH(QStringList, answers);
    QFETCH(int, shown);
    QFETCH(int, stays);
    const QString path = m_dir.filePath(QStringLiteral("lab.xrl"));
    QString reason;
    QVERIFY2(policy::writeFile(path, labPolicy(), reason), qPrintable(reason));

    // Three places so that the windows' numbers 1 and 2 can be used directly as indexes; place 0
    // is not filled.
    policy::Policy edited[3];
    recovery::Entry entries[3];
    {
        XRLConfigTool first;
        XRLConfigTool second;
        // The first edits a policy never saved; the second one of lab.xrl.
        switchToEightChannels(first);
        QVERIFY(second.loadPolicy(path));
        // The second window is changed in another way than the first, through its black list, so
        // the two policies cannot be mistaken for each other.
        uitest::appendRule(uitest::modelOf(second, "tableViewBlackList"), {"09", "*", "*", "*", "*", "*", "*"}, {},
                           QStringLiteral("second's edit"));
        QVERIFY(second.isWindowModified());
        // The order of these two calls is what makes the first window's entry the older one; the
        // list checked below and the order of the questions depend on it.
        QVERIFY(first.keepUnsavedPolicy());
        QVERIFY(second.keepUnsavedPolicy());
        edited[1] = first.editedPolicy();
        edited[2] = second.editedPolicy();
        entries[1] = first.recoveryEntry();
        entries[2] = second.recoveryEntry();
        QVERIFY(edited[1] != edited[2]);
        QVERIFY(entries[1].policyPath != entries[2].policyPath);
        QCOMPARE(keptNow(), (QList<recovery::Entry>{entries[1], entries[2]}));
        // The tool is ended without asking: nothing is discarded on the way out.
        first.document()->markSaved(QString());
        second.document()->markSaved(path);
    }
    QCOMPARE(keptNow(), (QList<recovery::Entry>{entries[1], entries[2]}));

    XRLConfigTool next;
    // Stands in for the file dialog and always answers with an empty path, so a save that asks for
    // a name cannot stop the case in a dialog no one answers.
    next.setFileChooser([](QWidget*, bool, const QString&, const QString&, const QString&) { return QString(); });
    next.show();
    const policy::Policy before = next.editedPolicy();
    auto asked = std::make_shared<QStringList>();
    auto answered = answerInTurn(answers, asked);
    // True as soon as one policy was restored, even if a later restore was cancelled; false only
    // for the row that discards both.
    QCOMPARE(next.offerRecovery(), shown != 0);
    QCOMPARE(*answered, answers.size());
    // Compares the texts as well as the counter: a question beyond the expected ones is added to
    // `asked` without raising the counter.
    QVERIFY2(asked->size() == answers.size(), qPrintable(asked->join(QLatin1String(" | "))));
    // One question per kept policy, the older first.
    QVERIFY2(asked->at(0).contains(QStringLiteral("a policy never saved")), qPrintable(asked->at(0)));
    QVERIFY2(asked->at(1).contains(QStringLiteral("lab.xrl")), qPrintable(asked->at(1)));
    QCOMPARE(next.editedPolicy(), shown == 0 ? before : edited[shown]);
    QCOMPARE(next.isWindowModified(), shown != 0);
    QCOMPARE(keptNow(), stays == 0 ? QList<recovery::Entry>() : QList<recovery::Entry>{entries[stays]});
    // Nothing was saved over lab.xrl on the way.
    policy::Policy onDisk;
    QVERIFY2(policy::readFile(path, onDisk, reason), qPrintable(reason));
    // The file on disk must still hold the four-channel fixture, although the second window's
    // policy, which names this file, may have been restored or dropped.
    QCOMPARE(onDisk, labPolicy());
    next.document()->markSaved(QString());
}

void TestRecovery::entryNameSkipsEarlierRuns_data()
{
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<int>("number");
    // The expected number is the lowest one at which neither file exists. Half an entry takes its
    // number too: with 1.xrl and 2.origin present, 1 and 2 are both passed over and 3 is used.
    QTest::newRow("nothing-there-takes-1") << QStringList() << 1;
    QTest::newRow("an-earlier-runs-policy-at-1") << QStringList{"1.xrl", "1.origin"} << 2;
    QTest::newRow("a-policy-without-its-origin-at-1") << QStringList{"1.xrl"} << 2;
    QTest::newRow("an-origin-without-its-policy-at-1") << QStringList{"1.origin"} << 2;
    QTest::newRow("1-and-2-taken") << QStringList{"1.xrl", "2.origin"} << 3;
}

// The same host and process id as an earlier run (a reused pid, a restored
// home): its kept policy is no window's to replace.
void TestRecovery::entryNameSkipsEarlierRuns()
{
    QFETCH(QStringList, there);
    QFETCH(int, number);
    const QString folder = m_dir.filePath(QStringLiteral("names-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    // File names are this base, the number and the ending, so number 2 gives
    // recovery-lab-4242-2.xrl and recovery-lab-4242-2.origin.
    const QString base = folder + QStringLiteral("/recovery-lab-4242-");
    // Each file's content names the file itself, so the comparison after the keep shows an
    // overwritten one and also one swapped for another.
    for (const QString& name : there)
        QVERIFY(writeBytes(base + name, "earlier run " + name.toUtf8()));

    // Folder and name stem are both given, so the names to expect do not depend on the machine or
    // process the test runs in.
    recovery::Keeper keeper(folder, QStringLiteral("recovery-lab-4242"));
    QString reason;
    QVERIFY2(keeper.keep({labPolicy(), QStringLiteral("/srv/lab.xrl")}, reason), qPrintable(reason));
    QCOMPARE(keeper.entry().policyPath, base + QString::number(number) + QStringLiteral(".xrl"));
    QCOMPARE(keeper.entry().originPath, base + QString::number(number) + QStringLiteral(".origin"));
    for (const QString& name : there)
        QCOMPARE(bytesOf(base + name), "earlier run " + name.toUtf8());
    recovery::Kept kept;
    QVERIFY2(recovery::read(keeper.entry(), kept, reason), qPrintable(reason));
    QCOMPARE(kept.policy, labPolicy());
    QCOMPARE(kept.originalFile, QStringLiteral("/srv/lab.xrl"));
}

// The single recovery.xrl of an earlier version is offered beside the others.
void TestRecovery::earlierVersionsFileIsOffered()
{
    const recovery::Entry legacy = recovery::legacyEntry();
    QString reason;
    // The files are written by hand here, before any keeper has been at work, so the folder may
    // not exist yet.
    QVERIFY(QDir().mkpath(recovery::defaultFolder()));
    policy::Policy old = labPolicy();
    // The old policy gets eight channels to tell it from the four-channel one kept below; the
    // final check can then say which of the two ended up in the window.
    old.channelCount = 8;
    old.whiteList[0].channels = QVector<bool>(8, true);
    QVERIFY(writeBytes(legacy.policyPath, policy::toJson(old)));
    QVERIFY(writeBytes(legacy.originPath, m_dir.filePath(QStringLiteral("old.xrl")).toUtf8()));
    // Kept by the earlier version, before this one ran: the older of the two.
    {
        QFile file(legacy.policyPath);
        // ReadWrite and not WriteOnly, because WriteOnly alone would empty the file. The file has
        // to be open for its time to be set, and a full hour back makes the order certain even
        // where file times are coarse.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    recovery::Keeper keeper;
    QVERIFY2(keeper.keep({labPolicy(), QString()}, reason), qPrintable(reason));
    QCOMPARE(keptNow().size(), 2);
    QVERIFY(keptNow().contains(legacy));

    XRLConfigTool window;
    window.show();
    auto asked = std::make_shared<QStringList>();
    // Both restored, the second over the first, which is dropped when asked.
    auto answered = answerInTurn({"buttonRestore", "buttonRestore", "Discard"}, asked);
    QVERIFY(window.offerRecovery());
    QCOMPARE(*answered, 3);
    // The order shows in the texts: old.xrl, set an hour back, is asked about first. The third
    // question is the one about the unsaved first restore.
    QVERIFY2(asked->size() == 3 && asked->at(0).contains(QStringLiteral("old.xrl")) &&
                 asked->at(1).contains(QStringLiteral("never saved")),
             qPrintable(asked->join(QLatin1Char('|'))));
    QCOMPARE(window.editedPolicy(), labPolicy());
    QCOMPARE(keptNow(), QList<recovery::Entry>());
    QVERIFY(!QFileInfo::exists(legacy.policyPath));
    QVERIFY(!QFileInfo::exists(legacy.originPath));
    window.document()->markSaved(QString());
}

void TestRecovery::unreadableKeptPolicyIsSaidAndKept_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said");
    // The rows differ in where the reading has to stop: at the content, at a value in valid JSON,
    // at the kind of file, or at its size. `said` is the part of the log message that tells them
    // apart.
    QTest::newRow("not-json") << "garbage" << "";
    QTest::newRow("a-channel-count-no-device-has") << "channels" << "unsupported channel count";
    QTest::newRow("a-folder-in-its-place") << "folder" << "is not a regular file";
    QTest::newRow("a-link-in-its-place") << "link" << "is a symbolic link";
    QTest::newRow("larger-than-a-policy-file") << "large" << "is larger than";
}

// A kept policy that cannot be read is said and stays for another look; the
// others are still offered.
void TestRecovery::unreadableKeptPolicyIsSaidAndKept()
{
    QFETCH(QString, what);
    QFETCH(QString, said);
    QVERIFY(QDir().mkpath(recovery::defaultFolder()));
    // The name has the form of a kept entry from another host, so it is listed like a real one; no
    // origin file is put beside it.
    const QString bad = recovery::defaultFolder() + QStringLiteral("/recovery-elsewhere-77-1.xrl");
    const QString target = m_dir.filePath(QStringLiteral("link-target.xrl"));
    QString reason;
    if (what == "garbage") {
        QVERIFY(writeBytes(bad, "{ not a policy"));
    } else if (what == "channels") {
        QVERIFY(writeBytes(bad, R"({"channelCount": 5, "whitelist": [], "blacklist": []})"));
    } else if (what == "folder") {
        QVERIFY(QDir().mkpath(bad));
    } else if (what == "link") {
        // The link leads to a policy that is perfectly readable, so a refusal can only come from
        // its being a link. The target is read again at the end to show that nothing went through
        // the link.
        QVERIFY2(policy::writeFile(target, labPolicy(), reason), qPrintable(reason));
        QVERIFY(QFile::link(target, bad));
    } else {
        // One byte more than the limit, the smallest size that must be refused.
        QVERIFY(writeBytes(bad, QByteArray(int(policy::kMaxPolicyFileSize) + 1, ' ')));
    }
    // A readable entry beside the bad one: the bad one must not keep it from being offered.
    recovery::Keeper keeper;
    QVERIFY2(keeper.keep({labPolicy(), QString()}, reason), qPrintable(reason));

    XRLConfigTool window;
    window.show();
    auto asked = std::make_shared<QStringList>();
    auto answered = answerInTurn({"buttonDiscard"}, asked);
    QVERIFY(!window.offerRecovery());
    // Compares the list with one made of its own first text, which is equal only if there was
    // exactly one question. value(0) does not fail on an empty list, and a mismatch prints the
    // texts.
    QCOMPARE(*asked, QStringList{asked->value(0)});
    QVERIFY2(asked->value(0).contains(QStringLiteral("never saved")), qPrintable(asked->join(QLatin1Char('|'))));
    const QString log = uitest::logText(window);
    QVERIFY2(log.contains(QStringLiteral("was left where it is")) && log.contains(bad) && log.contains(said),
             qPrintable(log));
    // exists() follows links and is false for one whose target is gone, so the link itself is
    // asked about as well.
    QVERIFY(QFileInfo::exists(bad) || QFileInfo(bad).isSymLink());
    QCOMPARE(keptNow().size(), 1);
    QCOMPARE(keptNow().first().policyPath, bad);
    // The good entry was discarded by the one answer, so its file is gone while the bad one is now
    // the only entry left.
    QVERIFY(!QFileInfo::exists(keeper.entry().policyPath));
    if (what == "link") {
        policy::Policy untouched;
        QVERIFY2(policy::readFile(target, untouched, reason), qPrintable(reason));
        QCOMPARE(untouched, labPolicy());
    }
    QVERIFY(!window.isWindowModified());
    // Cleared for the next case.
    QVERIFY(QFileInfo(bad).isDir() ? QDir(bad).removeRecursively() : QFile::remove(bad));
}

void TestRecovery::anotherUsersKeptPolicyIsLeftAlone_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("said");
    QTest::newRow("own-files-are-offered") << "" << false << "";
    QTest::newRow("policy-file-of-another-user") << "policy" << false << "belongs to another user";
    QTest::newRow("origin-of-another-user") << "origin" << false << "belongs to another user";
    QTest::newRow("earlier-versions-file-of-another-user") << "policy" << true << "belongs to another user";
    QTest::newRow("earlier-versions-origin-of-another-user") << "origin" << true << "belongs to another user";
    QTest::newRow("data-folder-of-another-user") << "folder" << false << "belongs to another user";
}

// Run as root with another user's data folder (sudo -E keeps XDG_DATA_HOME):
// what that user's files say is not taken, nor is the file their origin names
// saved over; they are left as they are.
void TestRecovery::anotherUsersKeptPolicyIsLeftAlone()
{
    QFETCH(QString, given);
    QFETCH(bool, legacy);
    QFETCH(QString, said);
    // Only the row that gives nothing away runs without root. The skip ends the current row, not
    // the whole case.
    if (!given.isEmpty() && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // The file the planted origin names, which a Save would have replaced.
    const QString victim = m_dir.filePath(QStringLiteral("victim.conf"));
    QVERIFY(writeBytes(victim, "root's own\n"));
    QString reason;
    // Starts as the earlier version's entry; in the other branch it is replaced by the one the
    // keeper chose. The legacy files are written by hand because a keeper makes numbered names.
    recovery::Entry entry = recovery::legacyEntry();
    if (legacy) {
        QVERIFY(QDir().mkpath(recovery::defaultFolder()));
        QVERIFY(writeBytes(entry.policyPath, policy::toJson(labPolicy())));
        QVERIFY(writeBytes(entry.originPath, victim.toUtf8()));
    } else {
        recovery::Keeper keeper(recovery::defaultFolder(), QStringLiteral("recovery-their-host-99"));
        QVERIFY2(keeper.keep({labPolicy(), victim}, reason), qPrintable(reason));
        entry = keeper.entry();
    }
    // Taken before the owner changes, to compare with the files after the start was refused.
    const QByteArray policyBytes = bytesOf(entry.policyPath);
    const QByteArray originBytes = bytesOf(entry.originPath);
    // Declared before the window, so it is destroyed after it: the files belong to the other user
    // for as long as the window exists. The underscore keeps it apart from the fetched column
    // `given`.
    GivenAway given_;
    if (given == "policy")
        QVERIFY(given_.give(entry.policyPath));
    else if (given == "origin")
        QVERIFY(given_.give(entry.originPath));
    else if (given == "folder")
        QVERIFY(given_.give(recovery::defaultFolder()));

    XRLConfigTool window;
    window.show();
    auto asked = std::make_shared<QStringList>();
    // The answer is ready in the refusing rows too: if a question came up after all, it would be
    // restored and noted in `asked`, and the checks below would fail instead of the case hanging.
    auto answered = answerInTurn({"buttonRestore"}, asked);
    const bool restored = window.offerRecovery();
    const QString log = uitest::logText(window);
    if (given.isEmpty()) {
        // The control: one's own is offered, restored under the name its origin gives.
        QVERIFY(restored);
        QCOMPARE(asked->size(), 1);
        QCOMPARE(window.document()->filePath(), victim);
        QCOMPARE(keptNow(), QList<recovery::Entry>());
        window.document()->markSaved(QString());
        return;
    }
    QVERIFY(!restored);
    QVERIFY2(asked->isEmpty(), qPrintable(asked->join(QLatin1Char('|'))));
    QVERIFY2(log.contains(said), qPrintable(log));
    // The message has to name the very path that was refused: the folder, the policy file or the
    // origin file, depending on what was given away.
    QVERIFY2(log.contains(given == "folder" ? recovery::defaultFolder()
                                            : given == "policy" ? entry.policyPath : entry.originPath),
             qPrintable(log));
    QVERIFY(!window.isWindowModified());
    QVERIFY(window.document()->filePath().isEmpty());
    // Left as it was: there, its bytes and its owner unchanged.
    QCOMPARE(bytesOf(entry.policyPath), policyBytes);
    QCOMPARE(bytesOf(entry.originPath), originBytes);
    // Only the path given away is asked for its owner; a file rewritten or taken over at the start
    // would show this user again.
    if (given == "policy")
        QCOMPARE(ownerOf(entry.policyPath), kOtherUid);
    else if (given == "origin")
        QCOMPARE(ownerOf(entry.originPath), kOtherUid);
    else
        QCOMPARE(ownerOf(recovery::defaultFolder()), kOtherUid);
    // File > Save has nothing to write over: the window holds no file.
    QCOMPARE(bytesOf(victim), QByteArray("root's own\n"));
}

void TestRecovery::originThroughALink_data()
{
    QTest::addColumn<bool>("theirs");
    QTest::newRow("link-to-own-file-is-the-restored-name") << false;
    QTest::newRow("link-to-another-users-file-is-untitled") << true;
}

// The origin is the tool's own record: a link there that leads to someone
// else's file is not saved through; the changes come back untitled.
void TestRecovery::originThroughALink()
{
    QFETCH(bool, theirs);
    // Without root only the row with one's own file runs.
    if (theirs && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QString victim = m_dir.filePath(QStringLiteral("linked-victim.xrl"));
    const QString link = m_dir.filePath(QStringLiteral("linked-origin.xrl"));
    QVERIFY(writeBytes(victim, "theirs\n"));
    // The folder is shared by the rows and QFile::link() fails when the name is taken, so the link
    // of the row before goes first.
    QFile::remove(link);
    QVERIFY(QFile::link(victim, link));
    QString reason;
    recovery::Keeper keeper(recovery::defaultFolder(), QStringLiteral("recovery-link-host-7"));
    // The origin is recorded as the link's path and not its target, so it is the restore that has
    // to look where the link leads.
    QVERIFY2(keeper.keep({labPolicy(), link}, reason), qPrintable(reason));
    GivenAway given;
    if (theirs)
        QVERIFY(given.give(victim));

    XRLConfigTool window;
    window.show();
    auto asked = std::make_shared<QStringList>();
    auto answered = answerInTurn({"buttonRestore"}, asked);
    QVERIFY(window.offerRecovery());
    QCOMPARE(*answered, 1);
    // In both rows the changes themselves come back unsaved; only the file name they are tied to
    // depends on who owns the link's target.
    QCOMPARE(window.editedPolicy(), labPolicy());
    QVERIFY(window.isWindowModified());
    const QString log = uitest::logText(window);
    const QString warning = QStringLiteral("%1 is a symbolic link to another user's file").arg(link);
    if (theirs) {
        QVERIFY(window.document()->filePath().isEmpty());
        QVERIFY2(log.contains(warning), qPrintable(log));
    } else {
        // For one's own file the name stays the link's path and is not replaced by the target's.
        QCOMPARE(window.document()->filePath(), link);
        QVERIFY2(!log.contains(warning), qPrintable(log));
    }
    QCOMPARE(bytesOf(victim), QByteArray("theirs\n"));
    window.document()->markSaved(QString());
}

void TestRecovery::userGuideShowsInItsOwnWindow()
{
    XRLConfigTool window;
    window.show();
    auto* action = window.findChild<QAction*>(QStringLiteral("actionUserGuide"));
    QVERIFY(action);
    action->trigger();
    auto* guide = window.findChild<UserGuideWindow*>(QStringLiteral("userGuideWindow"));
    QVERIFY(guide);
    QVERIFY(QTest::qWaitForWindowExposed(guide));
    QTextDocument* document = guide->browser()->document();
    // The guide's first heading, as a heading.
    QTextBlock first = document->begin();
    // Heading level 0 is an ordinary paragraph, so the loop stops at the first heading. Running
    // past the end gives an invalid block, which the check below reports.
    while (first.isValid() && first.blockFormat().headingLevel() == 0)
        first = first.next();
    QVERIFY(first.isValid());
    QCOMPARE(first.text(), QStringLiteral("XRL Configuration Tool: administrator's guide"));
    QCOMPARE(first.blockFormat().headingLevel(), 1);
    // A picture of the guide, laid out at its size: one that failed to load
    // would be a small placeholder.
    bool pictureShown = false;
    for (QTextBlock block = document->begin(); block.isValid() && !pictureShown; block = block.next()) {
        // A picture is a fragment with an image format inside a text block, so each block's
        // fragments are looked at until the first .png is found; one is enough.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat() || !format.toImageFormat().name().endsWith(QLatin1String(".png")))
                continue;
            const QVariant image = document->resource(QTextDocument::ImageResource,
                                                      QUrl(format.toImageFormat().name()));
            // The document may hold the loaded picture as a QImage or as a QPixmap; either will
            // do, and only both being null means it was not loaded.
            QVERIFY2(!image.value<QImage>().isNull() || !image.value<QPixmap>().isNull(),
                     qPrintable(format.toImageFormat().name()));
            QVERIFY(document->documentLayout()->blockBoundingRect(block).height() > 100);
            pictureShown = true;
            break;
        }
    }
    QVERIFY(pictureShown);
    // The whole guide, to its last section (a placeholder such as <prefix> is text, not markup).
    QVERIFY(document->toPlainText().contains(QStringLiteral("recovery-<host>-<pid>-<n>.origin beside it")));
    QVERIFY(document->toPlainText().contains(QStringLiteral("%LOCALAPPDATA%\\xrl-config-tool\\backups\\COM<n>")));
    // The log must not mention the guide at all; the message for a missing one, checked in
    // userGuideMissingSaysSo(), would.
    QVERIFY(!uitest::logText(window).contains(QStringLiteral("user guide")));
}

void TestRecovery::userGuideLinksScrollWithinIt()
{
    UserGuideWindow guide;
    const QString path = m_dir.filePath(QStringLiteral("guide.md"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The link's target is the heading near the end in lower case with hyphens for blanks: "Serial
    // ports and the simulated device" becomes serial-ports-and-the-simulated-device.
    QByteArray text = "# Guide\n\nSee [ports](#serial-ports-and-the-simulated-device).\n\n";
    // Two hundred paragraphs push that heading well below the visible part; in a short text the
    // scroll bar would have nowhere to go and the check for a value above 0 would fail.
    for (int i = 0; i < 200; ++i)
        text += "Line " + QByteArray::number(i) + "\n\n";
    text += "## Serial ports and the simulated device\n\nThe end.\n";
    file.write(text);
    // Closed before loading, so that what QFile still holds in its buffer is on disk when the
    // guide is read.
    file.close();
    QString reason;
    QVERIFY2(guide.load(path, reason), qPrintable(reason));
    guide.show();
    QVERIFY(QTest::qWaitForWindowExposed(&guide));
    QScrollBar* bar = guide.browser()->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    // Raises the browser's own signal in place of a mouse click, so the case does not depend on
    // where the link is drawn.
    emit guide.browser()->anchorClicked(QUrl(QStringLiteral("#serial-ports-and-the-simulated-device")));
    QVERIFY(bar->value() > 0);
    QVERIFY(guide.browser()->textCursor().block().text().startsWith(QStringLiteral("Serial ports")));
    // The guide is still the one shown: the link did not replace it.
    QCOMPARE(guide.browser()->document()->begin().text(), QStringLiteral("Guide"));
    QVERIFY(!guide.scrollToHeading(QStringLiteral("no-such-heading")));
}

void TestRecovery::userGuideMissingSaysSo()
{
    // The guide is looked up beside the program: a copy of this test program in
    // a folder of its own has none, and runs this case there.
    if (!qEnvironmentVariableIsSet("XRL_TEST_WITHOUT_GUIDE")) {
        // The copy keeps the program's file name and only changes its folder, bin/ inside the
        // temporary directory, which holds nothing else the lookup could find beside it.
        const QString copy = m_dir.filePath(QStringLiteral("bin/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        QFile::remove(copy);
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Marks the child process: there the condition above is false, so it goes on to the real
        // checks and does not start a copy of its own.
        env.insert(QStringLiteral("XRL_TEST_WITHOUT_GUIDE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Both output channels are merged so that, when the child fails, its messages are printed
        // in full as the reason.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The case's name as argument makes the child run this one case and not the whole program
        // again.
        child.start(copy, {QStringLiteral("userGuideMissingSaysSo")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // An exit code of 0 alone is not enough, since a skipped case ends with 0 too; the PASS
        // line shows that the case ran to its end in the child.
        QVERIFY2(output.contains("PASS   : TestRecovery::userGuideMissingSaysSo()"), output.constData());
        return;
    }
    // From here on it is the child that runs: an empty path is how the lookup says that it found
    // no guide.
    QVERIFY(XRLConfigTool::userGuidePath().isEmpty());
    XRLConfigTool window;
    window.show();
    window.findChild<QAction*>(QStringLiteral("actionUserGuide"))->trigger();
    QVERIFY(uitest::logText(window).contains(
        QStringLiteral("The user guide was not found: it is installed as share/doc/xrl-config-tool/docs/user-guide.md")));
    // Either outcome is accepted, no guide window at all or one that was created but stays hidden;
    // an empty window on the screen is not.
    auto* guide = window.findChild<UserGuideWindow*>(QStringLiteral("userGuideWindow"));
    QVERIFY(!guide || !guide->isVisible());
}

XRL_UI_TEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
