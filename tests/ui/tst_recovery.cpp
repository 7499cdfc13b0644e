// Nothing typed is lost: an unsaved policy is kept in the recovery file when the
// tool is ended without a question (the installer's close window, SIGTERM) and
// offered back at the next start; Help > User guide in the tool's own window.

#include "uitestsupport.h"

#include "mgr/recovery.h"
#include "platform/terminationwatch.h"
#include "policy/policy.h"
#include "policy/policydocument.h"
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

namespace {

policy::Policy labPolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << policy::Rule{{"03", "*", "*", "046d", "c077", "*", "*"}, {true, false, true, false}, "Mouse"};
    p.blackList << policy::Rule{{"e0", "*", "*", "*", "*", "*", "*"}, {}, "Bluetooth radios"};
    return p;
}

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
    auto* channels = window.findChild<QComboBox*>(QStringLiteral("comboBoxChannelCount"));
    QVERIFY(channels);
    channels->setCurrentIndex(channels->findText(QStringLiteral("8")));
    QVERIFY(window.isWindowModified());
    QCOMPARE(window.editedPolicy().channelCount, 8);
}

// Answers the next start's question with the button of that object name; the question's text in `asked`.
std::shared_ptr<bool> answerRecovery(const char* button, std::shared_ptr<QString> asked)
{
    return uitest::whenModal([button, asked](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        *asked = box->text();
        if (auto* b = box->findChild<QAbstractButton*>(QLatin1String(button)))
            b->click();
    });
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QString reason;
        QVERIFY2(recovery::discard(reason), qPrintable(reason));
        QVERIFY(m_dir.isValid());
    }
    void cleanup() { uitest::cancelPendingModalDrivers(); }

    void installerCloseKeepsTheEdit_data();
    void installerCloseKeepsTheEdit();
    void discardRemovesTheFile();
    void terminationSignalKeepsTheEdit();
    void recoveryFileIsOwnerOnly();
    void documentIsKeptWhenModified_data();
    void documentIsKeptWhenModified();
    void userGuideShowsInItsOwnWindow();
    void userGuideLinksScrollWithinIt();
    void userGuideMissingSaysSo();

private:
    QTemporaryDir m_dir;
};

void TestRecovery::installerCloseKeepsTheEdit_data()
{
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
    QVERIFY2(policy::writeFile(path, labPolicy(), reason), qPrintable(reason));

    policy::Policy expected;
    {
        XRLConfigTool window;
        window.show();
        if (fromFile)
            QVERIFY(window.loadPolicy(path));
        if (edited)
            switchToEightChannels(window);
        expected = window.editedPolicy();
        QWidget* trigger = topLevelTitled(QStringLiteral("NRVXRLTOOL_TRIGGER_WND"));
        QVERIFY(trigger);
        // As the installer's WM_CLOSE arrives: the tool ends at once, asking nothing.
        QTimer::singleShot(0, trigger, [trigger] { trigger->close(); });
        QTimer::singleShot(20000, this, [] { QCoreApplication::exit(42); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(window.isWindowModified() == edited);
    }
    QCOMPARE(QFileInfo::exists(recovery::policyPath()), edited);
    if (!edited)
        return;

    XRLConfigTool next;
    next.show();
    auto asked = std::make_shared<QString>();
    auto answered = answerRecovery("buttonRestore", asked);
    QVERIFY(next.offerRecovery());
    QVERIFY(*answered);
    QVERIFY2(asked->contains(fromFile ? QStringLiteral("lab.xrl") : QStringLiteral("never saved")),
             qPrintable(*asked));
    QCOMPARE(next.editedPolicy(), expected);
    QVERIFY(next.isWindowModified());
    QCOMPARE(uitest::shownTitle(next), uitest::titleFor(fromFile ? "lab.xrl" : "untitled.txt", true));
    QVERIFY(!QFileInfo::exists(recovery::policyPath()));
    QVERIFY(!QFileInfo::exists(recovery::originPath()));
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
    kept.whiteList[0].channels = QVector<bool>(8, true);
    QString reason;
    QVERIFY2(recovery::keep({kept, m_dir.filePath(QStringLiteral("lab.xrl"))}, reason), qPrintable(reason));
    QVERIFY(recovery::exists());

    XRLConfigTool window;
    window.show();
    const policy::Policy before = window.editedPolicy();
    auto asked = std::make_shared<QString>();
    auto answered = answerRecovery("buttonDiscard", asked);
    QVERIFY(!window.offerRecovery());
    QVERIFY(*answered);
    QVERIFY(!QFileInfo::exists(recovery::policyPath()));
    QVERIFY(!QFileInfo::exists(recovery::originPath()));
    QCOMPARE(window.editedPolicy(), before);
    QVERIFY(!window.isWindowModified());
}

void TestRecovery::terminationSignalKeepsTheEdit()
{
    XRLConfigTool window;
    window.show();
    QVERIFY(window.loadPolicy([this] {
        const QString path = m_dir.filePath(QStringLiteral("term.xrl"));
        QString reason;
        policy::writeFile(path, labPolicy(), reason);
        return path;
    }()));
    switchToEightChannels(window);
    TerminationWatch watch;
    QString reason;
    QVERIFY2(watch.start(reason), qPrintable(reason));
    connect(&watch, &TerminationWatch::terminationRequested, &window, &XRLConfigTool::endOnTermination);
    QSignalSpy requested(&watch, &TerminationWatch::terminationRequested);
    // The signal comes as kill(1) sends it, to the process, while the event loop runs.
    QTimer::singleShot(0, this, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(20000, this, [] { QCoreApplication::exit(42); });
    QCOMPARE(QCoreApplication::exec(), 128 + SIGTERM);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toInt(), int(SIGTERM));

    recovery::Kept kept;
    QVERIFY2(recovery::read(kept, reason), qPrintable(reason));
    QCOMPARE(kept.policy, window.editedPolicy());
    QCOMPARE(kept.originalFile, m_dir.filePath(QStringLiteral("term.xrl")));
}

void TestRecovery::recoveryFileIsOwnerOnly()
{
    QString reason;
    QVERIFY2(recovery::keep({labPolicy(), QString()}, reason), qPrintable(reason));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFileInfo(recovery::policyPath()).permissions() & others, QFileDevice::Permissions());
    const QFileInfo folder(recovery::defaultFolder());
    QCOMPARE(folder.permissions() & (others | QFileDevice::ExeGroup | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    // No origin: a policy never saved; an origin left from before is not taken for it.
    QVERIFY(!QFileInfo::exists(recovery::originPath()));
    QVERIFY2(recovery::keep({labPolicy(), QStringLiteral("/somewhere/old.xrl")}, reason), qPrintable(reason));
    QVERIFY2(recovery::keep({labPolicy(), QString()}, reason), qPrintable(reason));
    recovery::Kept kept;
    QVERIFY2(recovery::read(kept, reason), qPrintable(reason));
    QCOMPARE(kept.originalFile, QString());
    QCOMPARE(kept.policy, labPolicy());
}

void TestRecovery::documentIsKeptWhenModified_data()
{
    QTest::addColumn<QString>("history");
    QTest::addColumn<bool>("keeps");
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
    const QString folder = m_dir.filePath(QStringLiteral("kept-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString path = m_dir.filePath(QStringLiteral("doc.xrl"));
    QString reason;
    QVERIFY2(policy::writeFile(path, labPolicy(), reason), qPrintable(reason));
    PolicyDocument doc;
    policy::Policy edited = labPolicy();
    edited.channelCount = 8;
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

    bool kept = !keeps;
    QVERIFY2(recovery::keepUnsaved(doc, reason, &kept, folder), qPrintable(reason));
    QCOMPARE(kept, keeps);
    QCOMPARE(recovery::exists(folder), keeps);
    if (!keeps)
        return;
    recovery::Kept read;
    QVERIFY2(recovery::read(read, reason, folder), qPrintable(reason));
    QCOMPARE(read.policy, doc.policy());
    QCOMPARE(read.originalFile, doc.filePath());

    PolicyDocument next;
    next.restoreUnsaved(read.policy, read.originalFile);
    QCOMPARE(next.policy(), doc.policy());
    QCOMPARE(next.filePath(), doc.filePath());
    QVERIFY(next.isModified());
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
    // The README's first heading, as a heading.
    QTextBlock first = document->begin();
    while (first.isValid() && first.blockFormat().headingLevel() == 0)
        first = first.next();
    QVERIFY(first.isValid());
    QCOMPARE(first.text(), QStringLiteral("XRL Configuration Tool"));
    QCOMPARE(first.blockFormat().headingLevel(), 1);
    // A picture of the guide, laid out at its size: one that failed to load
    // would be a small placeholder.
    bool pictureShown = false;
    for (QTextBlock block = document->begin(); block.isValid() && !pictureShown; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat() || !format.toImageFormat().name().endsWith(QLatin1String(".png")))
                continue;
            const QVariant image = document->resource(QTextDocument::ImageResource,
                                                      QUrl(format.toImageFormat().name()));
            QVERIFY2(!image.value<QImage>().isNull() || !image.value<QPixmap>().isNull(),
                     qPrintable(format.toImageFormat().name()));
            QVERIFY(document->documentLayout()->blockBoundingRect(block).height() > 100);
            pictureShown = true;
            break;
        }
    }
    QVERIFY(pictureShown);
    // The whole guide, to its last section (a placeholder such as <prefix> is text, not markup).
    QVERIFY(document->toPlainText().contains(QStringLiteral("update-desktop-database <prefix>/share/applications")));
    QVERIFY(document->toPlainText().contains(QStringLiteral("CI (.ci/run) runs")));
    QVERIFY(!uitest::logText(window).contains(QStringLiteral("user guide")));
}

void TestRecovery::userGuideLinksScrollWithinIt()
{
    UserGuideWindow guide;
    const QString path = m_dir.filePath(QStringLiteral("guide.md"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray text = "# Guide\n\nSee [ports](#serial-ports-and-the-simulated-device).\n\n";
    for (int i = 0; i < 200; ++i)
        text += "Line " + QByteArray::number(i) + "\n\n";
    text += "## Serial ports and the simulated device\n\nThe end.\n";
    file.write(text);
    file.close();
    QString reason;
    QVERIFY2(guide.load(path, reason), qPrintable(reason));
    guide.show();
    QVERIFY(QTest::qWaitForWindowExposed(&guide));
    QScrollBar* bar = guide.browser()->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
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
        const QString copy = m_dir.filePath(QStringLiteral("bin/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        QFile::remove(copy);
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_TEST_WITHOUT_GUIDE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(copy, {QStringLiteral("userGuideMissingSaysSo")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestRecovery::userGuideMissingSaysSo()"), output.constData());
        return;
    }
    QVERIFY(XRLConfigTool::userGuidePath().isEmpty());
    XRLConfigTool window;
    window.show();
    window.findChild<QAction*>(QStringLiteral("actionUserGuide"))->trigger();
    QVERIFY(uitest::logText(window).contains(
        QStringLiteral("The user guide was not found: it is installed as share/doc/xrl-config-tool/README.md")));
    auto* guide = window.findChild<UserGuideWindow*>(QStringLiteral("userGuideWindow"));
    QVERIFY(!guide || !guide->isVisible());
}

XRL_UI_TEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
