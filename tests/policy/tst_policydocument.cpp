/*
 * Drives a PolicyDocument through opening, editing, undoing, saving, restoring and starting anew,
 * and checks its policy, path, modified flag, history and signals on the way. Input files are made
 * with written() and results checked with readBack(), which call policy::writeFile and
 * policy::readFile directly, so disk content is judged apart from the document. The files share
 * one temporary folder, so tests use their own names or rewrite a file first. A spy counts from
 * where it is created, so its place before or after a set-up step decides the expected count.
 */
#include "policy/policy.h"
#include "policy/policydocument.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using policy::Policy;
using policy::Rule;


// The document the window shows, without the window (this test links the core
// library only, so the document cannot lean on widgets): files in and out, the
// modified state, and the history with its labels.
class tst_PolicyDocument : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files left by one test or data row are still there for
    // the next.
    QTemporaryDir m_dir;

    // The vendor ID is what tells these rules apart. `mapped` is a zero-based index and must be
    // below `channels`: white("046d", 8, 0) gives eight flags with only the first one set.
    static Rule white(const QString& vid, int channels, int mapped)
    {
        QVector<bool> flags(channels, false);
        flags[mapped] = true;
        return Rule{{"03", "*", "*", vid, "*", "*", "*"}, flags, QStringLiteral("keyboard ") + vid};
    }
    // Eight channels rather than the default four, so a test can tell a channel count that was
    // carried over from one that was merely defaulted.
    static Policy sample()
    {
        Policy p;
        p.channelCount = 8;
        p.whiteList << white(QStringLiteral("046d"), 8, 0) << white(QStringLiteral("0781"), 8, 5);
        p.blackList << Rule{{"e0", "*", "*", "*", "*", "*", "*"}, {}, QStringLiteral("radio")};
        return p;
    }
    // Takes the policy by value, so the caller's copy stays usable as the earlier state. The flags
    // are sized by the policy's own channel count, which must be at least 2 because index 1 is
    // mapped.
    static Policy withWhite(Policy p, const QString& vid)
    {
        p.whiteList << white(vid, p.channelCount, 1);
        return p;
    }
    // Only warns on failure: QVERIFY returns without a value and so cannot be used in a function
    // that returns one. The caller's next check has to catch a file that was not written.
    QString written(const QString& name, const Policy& p)
    {
        const QString path = m_dir.filePath(name);
        QString reason;
        if (!policy::writeFile(path, p, reason))
            qWarning("%s", qPrintable(reason));
        return path;
    }
    static Policy readBack(const QString& path)
    {
        Policy p;
        QString reason;
        if (!policy::readFile(path, p, reason))
            qWarning("%s", qPrintable(reason));
        return p;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Comparing with Policy() alone would pass whatever the default channel count is, so the
    // number 4 is checked as well.
    void startsEmptyUntitledAndUnmodified()
    {
        PolicyDocument doc;
        QCOMPARE(doc.policy(), Policy());
        QCOMPARE(doc.policy().channelCount, 4);
        QVERIFY(doc.filePath().isEmpty());
        QVERIFY(!doc.isModified());
        QVERIFY(!doc.canUndo());
        QVERIFY(!doc.canRedo());
        QCOMPARE(doc.stepCount(), 0);
    }

    void undoBackToTheOpenedFileIsUnmodified()
    {
        const Policy opened = sample();
        const QString path = written(QStringLiteral("opened.xrl"), opened);
        PolicyDocument doc;
        // Both spies stand before open(). The later count of one modifiedChanged after two edits
        // therefore also shows that opening sent none.
        QSignalSpy modified(&doc, &PolicyDocument::modifiedChanged);
        QSignalSpy changed(&doc, &PolicyDocument::policyChanged);
        QString reason;
        QVERIFY2(doc.open(path, reason), qPrintable(reason));
        QCOMPARE(doc.policy(), opened);
        QCOMPARE(doc.filePath(), path);
        QVERIFY(!doc.isModified());
        QVERIFY(!doc.canUndo());
        QCOMPARE(changed.count(), 1);

        // The second state is built on the first, so each undo has to bring back one whole earlier
        // policy and not just drop the newest rule.
        const Policy one = withWhite(opened, QStringLiteral("1111"));
        const Policy two = withWhite(one, QStringLiteral("2222"));
        QVERIFY(doc.edit(one, QStringLiteral("Add rule")));
        QVERIFY(doc.edit(two, QStringLiteral("Add rule")));
        QVERIFY(doc.isModified());
        QCOMPARE(doc.stepCount(), 2);
        // Modified once, however many edits follow.
        QCOMPARE(modified.count(), 1);
        QCOMPARE(modified.at(0).at(0).toBool(), true);

        doc.undo();
        QCOMPARE(doc.policy(), one);
        QVERIFY(doc.isModified());
        doc.undo();
        QCOMPARE(doc.policy(), opened);
        QVERIFY(!doc.isModified());
        // The first undo stays within modified states and adds no signal; only the step back onto
        // the opened policy sends the second one, with false.
        QCOMPARE(modified.count(), 2);
        QCOMPARE(modified.at(1).at(0).toBool(), false);
        QVERIFY(!doc.canUndo());
        doc.undo(); // nothing left: nothing happens
        QCOMPARE(doc.policy(), opened);

        doc.redo();
        doc.redo();
        QCOMPARE(doc.policy(), two);
        QVERIFY(doc.isModified());
        QVERIFY(!doc.canRedo());
        // Undo and redo are no steps of their own; the file is left alone.
        QCOMPARE(doc.stepCount(), 2);
        // Read from disk, not from the document: edits, undo and redo work in memory until a save.
        QCOMPARE(readBack(path), opened);
        // One for open, two for the edits, two for the undos that moved and two for the redos, 7
        // together. The extra undo at the bottom of the history must not add an eighth.
        QCOMPARE(changed.count(), 1 + 2 + 2 + 2);
    }

    // sample() builds a new object each time, so the second edit is recognised as no change by its
    // value. The refused edit must leave the history, its label and the signals alone.
    void anEditThatChangesNothingIsNoStep()
    {
        PolicyDocument doc;
        QVERIFY(doc.edit(sample(), QStringLiteral("Add rule")));
        // Created after the first edit, so that a count of 0 speaks for the refused one only.
        QSignalSpy history(&doc, &PolicyDocument::historyChanged);
        QSignalSpy changed(&doc, &PolicyDocument::policyChanged);
        QVERIFY(!doc.edit(sample(), QStringLiteral("Edit rule")));
        QCOMPARE(doc.stepCount(), 1);
        QCOMPARE(doc.undoLabel(), QStringLiteral("Add rule"));
        QCOMPARE(history.count(), 0);
        QCOMPARE(changed.count(), 0);
    }

    void labelsNameTheStepsUndoAndRedoWouldTake()
    {
        PolicyDocument doc;
        Policy p;
        QStringList labels{"Add rule", "Edit rule", "Move rule", "Switch to 8 channels", "Delete rule"};
        // Holds one entry more than labels: states[i] is the policy before step i and states[i +
        // 1] the one after it.
        QList<Policy> states{p};
        for (const QString& label : labels) {
            // The first four letters of the label serve as a distinct vendor text per step
            // ("edit", "move", "swit"). They are no real IDs, which does not matter here because
            // these policies are never written to a file.
            p = withWhite(p, label.left(4).toLower());
            // Makes this step change the channel count as well as the rules, so undo has to
            // restore both.
            if (label.startsWith(QLatin1String("Switch")))
                p.channelCount = 8;
            QVERIFY(doc.edit(p, label));
            states << p;
        }
        QCOMPARE(doc.redoLabel(), QString());
        // Walks back from the newest step. At i = 4 the undo label is "Delete rule"; after the
        // undo the policy is states[4] and the same label has moved to the redo side. At i = 0 the
        // empty starting policy is reached.
        for (int i = labels.size() - 1; i >= 0; --i) {
            QCOMPARE(doc.undoLabel(), labels.at(i));
            doc.undo();
            QCOMPARE(doc.policy(), states.at(i));
            QCOMPARE(doc.redoLabel(), labels.at(i));
        }
        QCOMPARE(doc.undoLabel(), QString());
        QVERIFY(!doc.isModified());
    }

    // The fourth combination, a plain save of an untitled policy, has no path to write to and is a
    // row of aFailedSaveKeepsTheDocument.
    void saveAndSaveAs_data()
    {
        QTest::addColumn<bool>("titled");
        QTest::addColumn<bool>("saveAs");
        QTest::newRow("save into its own file") << true << false;
        QTest::newRow("save as another file") << true << true;
        QTest::newRow("save as of an untitled policy") << false << true;
    }

    void saveAndSaveAs()
    {
        QFETCH(bool, titled);
        QFETCH(bool, saveAs);
        // Written afresh for each row, because the first row saves the edited policy into this
        // same file.
        const QString own = written(QStringLiteral("own.xrl"), sample());
        // The row name becomes part of the file name with its spaces replaced, as in
        // other-save-as-another-file.xrl, so the rows do not find each other's output.
        const QString other = m_dir.filePath(QStringLiteral("other-%1.xrl").arg(QTest::currentDataTag()).replace(' ', '-'));
        PolicyDocument doc;
        QString reason;
        if (titled)
            QVERIFY2(doc.open(own, reason), qPrintable(reason));
        // For an untitled document this is the default four-channel policy, otherwise the
        // eight-channel sample; withWhite() sizes its flags to match either.
        const Policy before = doc.policy();
        const Policy edited = withWhite(before, QStringLiteral("abcd"));
        QVERIFY(doc.edit(edited, QStringLiteral("Add rule")));
        // Placed after the edit, so the single modifiedChanged expected below is the one that the
        // save sends.
        QSignalSpy file(&doc, &PolicyDocument::fileChanged);
        QSignalSpy modified(&doc, &PolicyDocument::modifiedChanged);

        const QString target = saveAs ? other : own;
        QVERIFY2(saveAs ? doc.saveAs(target, reason) : doc.save(reason), qPrintable(reason));
        QCOMPARE(readBack(target), edited);
        QCOMPARE(doc.filePath(), target);
        QVERIFY(!doc.isModified());
        // fileChanged is expected once even when saving into the document's own file, where the
        // path stays the same.
        QCOMPARE(file.count(), 1);
        QCOMPARE(file.at(0).at(0).toString(), target);
        QCOMPARE(modified.count(), 1);
        if (saveAs && titled)
            QCOMPARE(readBack(own), before); // the file it came from is left as it was

        // The history goes on across a save; the saved state is where it stands now.
        QVERIFY(doc.canUndo());
        doc.undo();
        QCOMPARE(doc.policy(), before);
        QVERIFY(doc.isModified());
        doc.redo();
        QVERIFY(!doc.isModified());
    }

    // After the undo the saved state exists only on the redo side, and the new edit discards that
    // side. A document that remembered the saved state merely as "step 1" would wrongly call the
    // new step 1 clean.
    void anEditAfterUndoingPastTheSavedStateStaysModified()
    {
        PolicyDocument doc;
        const QString path = m_dir.filePath(QStringLiteral("past.xrl"));
        const Policy saved = withWhite(Policy(), QStringLiteral("aaaa"));
        QVERIFY(doc.edit(saved, QStringLiteral("Add rule")));
        QString reason;
        QVERIFY2(doc.saveAs(path, reason), qPrintable(reason));
        doc.undo();
        QVERIFY(doc.isModified());
        QVERIFY(doc.edit(withWhite(Policy(), QStringLiteral("bbbb")), QStringLiteral("Add rule")));
        QVERIFY(!doc.canRedo());
        // No state of the history is what the file holds any more.
        QVERIFY(doc.isModified());
        // Step 0 is not the saved state either: the file holds the "aaaa" rule and this policy is
        // empty.
        doc.undo();
        QCOMPARE(doc.policy(), Policy());
        QVERIFY(doc.isModified());
    }

    // An empty target stands for a plain save() on a document without a path; the other rows go
    // through saveAs() on an opened one.
    void aFailedSaveKeepsTheDocument_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("folder missing") << "missing/folder/p.xrl";
        QTest::newRow("a folder in the way") << "in-the-way";
        QTest::newRow("untitled save") << "";
    }

    void aFailedSaveKeepsTheDocument()
    {
        QFETCH(QString, target);
        // mkpath also succeeds when the folder exists already, so repeating it for each row is
        // fine.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("in-the-way")));
        const QString own = written(QStringLiteral("kept.xrl"), sample());
        PolicyDocument doc;
        QString reason;
        if (!target.isEmpty())
            QVERIFY2(doc.open(own, reason), qPrintable(reason));
        const QString file = doc.filePath();
        const Policy edited = withWhite(sample(), QStringLiteral("cccc"));
        QVERIFY(doc.edit(edited, QStringLiteral("Add rule")));
        QSignalSpy fileSpy(&doc, &PolicyDocument::fileChanged);
        QSignalSpy modified(&doc, &PolicyDocument::modifiedChanged);

        // Cleared first, so a text found afterwards must come from the failed save.
        reason.clear();
        const bool ok = target.isEmpty() ? doc.save(reason) : doc.saveAs(m_dir.filePath(target), reason);
        QVERIFY(!ok);
        QVERIFY(!reason.isEmpty());
        QVERIFY(doc.isModified());
        QCOMPARE(doc.filePath(), file);
        QCOMPARE(doc.policy(), edited);
        QCOMPARE(doc.undoLabel(), QStringLiteral("Add rule"));
        QCOMPARE(fileSpy.count(), 0);
        QCOMPARE(modified.count(), 0);
        if (!target.isEmpty())
            QCOMPARE(readBack(own), sample());
    }

    // The malformed rows each break one thing. A misspelt list name has to be refused, while
    // openSaysWhatTheFileAndThePolicyWarnOf shows an unknown "comment" key that only earns a
    // warning.
    void aBadFileLeavesTheDocumentAsItWas_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<bool>("folder");
        QTest::newRow("no such file") << QByteArray() << false;
        QTest::newRow("a folder") << QByteArray() << true;
        QTest::newRow("not JSON") << QByteArray("whitelist: none") << false;
        QTest::newRow("channel count 5") << QByteArray(R"({"channelCount":5,"whitelist":[],"blacklist":[]})") << false;
        QTest::newRow("typo of a list") << QByteArray(R"({"channelCount":4,"whiteList":[]})") << false;
        // "g" is not a hexadecimal digit, so the class value "3g" has to be refused.
        QTest::newRow("value no device holds")
            << QByteArray(R"({"channelCount":4,"blacklist":[{"values":["3g","*","*","*","*","*","*"]}]})") << false;
    }

    void aBadFileLeavesTheDocumentAsItWas()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folder);
        const QString path = m_dir.filePath(QStringLiteral("bad-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        // When there is neither a folder nor content, nothing is created and the path stays
        // missing, which is the first row's case.
        if (folder) {
            QVERIFY(QDir(m_dir.path()).mkpath(QFileInfo(path).fileName()));
        } else if (!content.isEmpty()) {
            // The inner scope closes the file and so flushes its content before the document reads
            // it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        PolicyDocument doc;
        QString reason;
        const QString own = written(QStringLiteral("good.xrl"), sample());
        QVERIFY2(doc.open(own, reason), qPrintable(reason));
        // Gives the document something to lose: a path, an undo step and the modified flag, each
        // checked after the failed open.
        const Policy edited = withWhite(sample(), QStringLiteral("dddd"));
        QVERIFY(doc.edit(edited, QStringLiteral("Edit rule")));
        QSignalSpy changed(&doc, &PolicyDocument::policyChanged);
        QSignalSpy fileSpy(&doc, &PolicyDocument::fileChanged);
        QSignalSpy history(&doc, &PolicyDocument::historyChanged);

        reason.clear();
        QStringList warnings{QStringLiteral("left from before")};
        QVERIFY(!doc.open(path, reason, &warnings));
        QVERIFY(!reason.isEmpty());
        QCOMPARE(doc.policy(), edited);
        QCOMPARE(doc.filePath(), own);
        QVERIFY(doc.isModified());
        QCOMPARE(doc.undoLabel(), QStringLiteral("Edit rule"));
        // Undoing to a clean state shows that the failed open also kept the memory of which state
        // was saved.
        doc.undo();
        QCOMPARE(doc.policy(), sample());
        QVERIFY(!doc.isModified());
        QCOMPARE(changed.count(), 1); // the undo's
        QCOMPARE(fileSpy.count(), 0);
        // The spy covers the failed open and the undo together, so a count of 1 leaves none for
        // the failed open.
        QCOMPARE(history.count(), 1);
    }

    void openSaysWhatTheFileAndThePolicyWarnOf()
    {
        Policy p;
        // Four flags match the default channel count, so the rule is well formed and is warned of
        // only because none is set.
        p.whiteList << Rule{{"03", "*", "*", "046d", "*", "*", "*"}, {false, false, false, false}, "mapped nowhere"};
        const QString path = written(QStringLiteral("warned.xrl"), p);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.startsWith('{'));
        // Goes in at offset 1, just inside the opening brace; its trailing comma joins it to the
        // member that follows.
        text.insert(1, QByteArray("\"comment\":\"lab\","));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();

        PolicyDocument doc;
        QString reason;
        QStringList warnings;
        QVERIFY2(doc.open(path, reason, &warnings), qPrintable(reason));
        // The order counts: the warning about the file's unknown key comes first, then the one
        // about the policy's rule.
        QCOMPARE(warnings.size(), 2);
        QVERIFY2(warnings.at(0).contains(QStringLiteral("comment")), qPrintable(warnings.join('\n')));
        QVERIFY2(warnings.at(1).contains(QStringLiteral("maps no channel")), qPrintable(warnings.join('\n')));
    }

    // Starts from eight channels, since with four a kept count would look the same as a reset one.
    void newKeepsTheChannelCountAndForgetsTheRest()
    {
        PolicyDocument doc;
        QString reason;
        QVERIFY2(doc.open(written(QStringLiteral("eight.xrl"), sample()), reason), qPrintable(reason));
        QVERIFY(doc.edit(withWhite(sample(), QStringLiteral("eeee")), QStringLiteral("Add rule")));
        QSignalSpy file(&doc, &PolicyDocument::fileChanged);
        QSignalSpy modified(&doc, &PolicyDocument::modifiedChanged);
        doc.startNew();
        Policy empty;
        empty.channelCount = 8;
        QCOMPARE(doc.policy(), empty);
        QVERIFY(doc.filePath().isEmpty());
        QVERIFY(!doc.isModified());
        QVERIFY(!doc.canUndo());
        QCOMPARE(doc.stepCount(), 0);
        QCOMPARE(file.count(), 1);
        QCOMPARE(file.at(0).at(0).toString(), QString());
        QCOMPARE(modified.count(), 1);
    }

    void aRestoredPolicyIsUnsavedUnderItsFile()
    {
        // The file holds the default policy and the restored one is the sample, so the final read
        // can tell whether save() really wrote.
        const QString path = written(QStringLiteral("restored.xrl"), Policy());
        PolicyDocument doc;
        QSignalSpy modified(&doc, &PolicyDocument::modifiedChanged);
        doc.restoreUnsaved(sample(), path);
        QCOMPARE(doc.policy(), sample());
        QCOMPARE(doc.filePath(), path);
        QVERIFY(doc.isModified());
        QCOMPARE(modified.count(), 1);
        // Modified without a step to undo: the modified flag cannot be derived from the history
        // being non-empty.
        QVERIFY(!doc.canUndo());
        QString reason;
        QVERIFY2(doc.save(reason), qPrintable(reason));
        QVERIFY(!doc.isModified());
        QCOMPARE(readBack(path), sample());
    }

    // The caller states that the present policy is saved and under which path; unlike with save(),
    // no failure reason is passed.
    void markSavedMakesTheStateNowTheCleanOne()
    {
        PolicyDocument doc;
        QVERIFY(doc.edit(sample(), QStringLiteral("Add rule")));
        doc.markSaved(QStringLiteral("/elsewhere/p.xrl"));
        QVERIFY(!doc.isModified());
        QCOMPARE(doc.filePath(), QStringLiteral("/elsewhere/p.xrl"));
        // The history stays: undoing leaves the saved state.
        doc.undo();
        QVERIFY(doc.isModified());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_PolicyDocument)
#include "tst_policydocument.moc"
