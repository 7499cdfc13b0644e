// The window in everyday use: its size at the first start, status lines and
// Compare marks in a dark palette, names for screen readers, and the exported
// report (checked through poppler's pdftotext and pdftoppm).

#include "uitestsupport.h"

#include "policy/policy.h"
#include "policy/report.h"
#include "ui/palettecolours.h"
#include "ui/ruletablemodel.h"
#include "ui/statuslog.h"
#include "ui/wlruleeditdialog.h"
#include "ui/xrlconfigtool.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

// Two white-list rules and one black-list rule for `channels` channels, with
// texts as long as rules usually have.
policy::Policy officePolicy(int channels)
{
    // Channel indexes count from 0. With 8 channels the first half is 0 to 3 and the second 4 to
    // 7; with 4 channels they are 0 to 1 and 2 to 3. No channel is in both halves, so each
    // white-list row shows a different pattern in the table and the report.
    policy::Policy p;
    p.channelCount = channels;
    QVector<bool> firstHalf(channels, false), secondHalf(channels, false);
    for (int c = 0; c < channels; ++c)
        (c < channels / 2 ? firstHalf : secondHalf)[c] = true;
    // The tests look these texts up literally: 046d and c077 pick out the first row in the
    // exported report, and A1B2C3D4 and the descriptions are searched for as they stand. Change
    // them here and there together.
    p.whiteList << policy::Rule{{"03", "*", "*", "046d", "c077", "*", "*"},
                                firstHalf,
                                "Logitech USB Optical Mouse"}
                << policy::Rule{{"08", "06", "50", "0951", "1666", "0110", "A1B2C3D4"},
                                secondHalf,
                                "Kingston DataTraveler 3.0"};
    // A black-list rule carries no channel choice, so its channel vector stays empty instead of
    // having `channels` entries.
    p.blackList << policy::Rule{{"e0", "*", "*", "*", "*", "*", "*"}, {}, "Bluetooth radios"};
    return p;
}

// The contrast checks measure against Window (#353535) and Base (#2a2a2a). The two differ, so a
// colour has to be readable on both.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

// Every colour="..." of a line's markup, in order.
QStringList fontColours(const QString& html)
{
    QStringList colours;
    // The capture stops at the next quote. A formatted status line has two font tags, the time
    // stamp's and then the text's, so the last entry of the result is the colour of the text
    // itself.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("color=\"([^\"]+)\"")).globalMatch(html);
    while (it.hasNext())
        colours << it.next().captured(1);
    return colours;
}

// Whether every column of the table is visible without scrolling sideways.
bool fitsAcross(QTableView* view)
{
    // The header's length is the sum of its section widths, which has to fit in the viewport. The
    // scroll bar's maximum is 0 only when there is nothing left to scroll to, so the two
    // conditions check the same thing from the view's two sides.
    return view->horizontalHeader()->length() <= view->viewport()->width() &&
           view->horizontalScrollBar()->maximum() == 0;
}

// Focusable elements without a name, by role and path.
void findUnnamed(QAccessibleInterface* iface, const QString& path, QStringList& unnamed, int depth = 0)
{
    // A child may come back as null, and the depth limit ends the walk even if the accessibility
    // tree is very deep or leads back into itself.
    if (!iface || depth > 40)
        return;
    const QString name = iface->text(QAccessible::Name);
    // The role is written in hexadecimal, followed by the object's name where there is a QObject
    // behind the element. The chain of these from the root is what identifies an element in the
    // failure message.
    const QString here = path + QLatin1Char('/') + QString::number(int(iface->role()), 16) +
                         (iface->object() ? QLatin1Char(':') + iface->object()->objectName() : QString());
    // A name made of blanks counts as missing, since it gives a screen reader nothing to say. The
    // children are visited whether or not their parent is focusable or named.
    if (iface->state().focusable && name.trimmed().isEmpty())
        unnamed << here;
    for (int i = 0; i < iface->childCount(); ++i)
        findUnnamed(iface->child(i), here, unnamed, depth + 1);
}

// The result is empty when the program is not on the PATH; the callers check for that before they
// start it.
QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

} // namespace

// Qt Test runs the private slots in the order declared, once for each row of the matching _data
// function. Each test builds its own window; what they share is m_dir and the application's global
// state (palette, font, environment), which has to be put back after use.
class TestEverydayUse : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name after each test function and after each data row, also when a
    // check failed and the test returned early.
    void cleanup();

    void defaultSizeShowsEveryColumn_data();
    void defaultSizeShowsEveryColumn();
    void smallestSizeCutsNoControl_data();
    void smallestSizeCutsNoControl();
    void firstWindowFitsTheScreen_data();
    void firstWindowFitsTheScreen();
    void interfaceScalingChoice_data();
    void interfaceScalingChoice();
    void lightPaletteMarkupUnchanged();
    void darkPaletteColoursAreReadable();
    void paletteChangeRecoloursLines();
    void everyFocusableElementHasAName();
    void ledStateIsText();
    void exportedReportReadsBack();
    void exportedReportMarksUnsavedChanges_data();
    void exportedReportMarksUnsavedChanges();

private:
    // Declared outside the slots section so that Qt Test does not take it for a test.
    void savePolicy(const policy::Policy& p, const QString& path);
    // Lives as long as the test object, so files stay from one test to the next and are removed at
    // the end. Tests that reuse a file name write the file again before they read it.
    QTemporaryDir m_dir;
};

void TestEverydayUse::cleanup()
{
    // A test that fails half way leaves its dark palette set; without this reset the tests after
    // it would start from dark colours.
    QApplication::setPalette(QApplication::style()->standardPalette());
    uitest::cancelPendingModalDrivers();
}

void TestEverydayUse::savePolicy(const policy::Policy& p, const QString& path)
{
    QString reason;
    // A failed QVERIFY2 returns from this helper only. The test is recorded as failed, with the
    // reason from writeFile, but the caller goes on to its next line.
    QVERIFY2(policy::writeFile(path, p, reason), qPrintable(reason));
}

void TestEverydayUse::defaultSizeShowsEveryColumn_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("8 channels") << 8;
    QTest::newRow("4 channels") << 4;
}

void TestEverydayUse::defaultSizeShowsEveryColumn()
{
    QFETCH(int, channels);
    // Outside Xvfb this run only starts a second one on a larger screen and passes on its result.
    // The child gets the function and the row as "function:tag", for example
    // "defaultSizeShowsEveryColumn:8 channels", and does the real work below.
    if (!uitest::onXvfb()) {
        // An 8-channel white list is wider than the offscreen platform's 800-pixel screen.
        QString output;
        QVERIFY2(uitest::runOnXvfb(QStringLiteral("1600x1000"),
                                   QStringLiteral("defaultSizeShowsEveryColumn:") + QString::fromUtf8(QTest::currentDataTag()),
                                   output),
                 qPrintable(output));
        return;
    }
    const QString path = m_dir.filePath(QStringLiteral("office%1.xrl").arg(channels));
    savePolicy(officePolicy(channels), path);

    // No geometry stored in this test's settings: the first start's size.
    XRLConfigTool window;
    // Asked before show(), so this is the size the window gives itself, before a window manager or
    // layout pass can change it.
    QVERIFY(window.width() <= 1280);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadPolicy(path));
    // Shows that the count came from the file and that the table really has the number of channel
    // columns this row is about.
    QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("comboBoxChannelCount"))->currentText().toInt(), channels);

    auto* white = window.findChild<QTableView*>(QStringLiteral("tableViewWhiteList"));
    auto* black = window.findChild<QTableView*>(QStringLiteral("tableViewBlackList"));
    // Column widths and the viewport settle through events after the load, so the condition is
    // polled instead of being checked once.
    QTRY_VERIFY2(fitsAcross(white), qPrintable(QStringLiteral("white list needs %1 pixels, has %2")
                                                   .arg(white->horizontalHeader()->length())
                                                   .arg(white->viewport()->width())));
    QTRY_VERIFY(fitsAcross(black));
    // The description takes what is left.
    auto* model = qobject_cast<RuleTableModel*>(white->model());
    // One column for each rule field, one for each channel and one for the description: going from
    // 4 to 8 channels adds exactly four columns.
    QCOMPARE(model->columnCount(), policy::kRuleFieldCount + channels + 1);
    const int description = model->descriptionColumn();
    QVERIFY(white->horizontalHeader()->sectionSize(description) >= white->horizontalHeader()->sectionSizeHint(description));
    // The description's left edge plus its width must land exactly on the viewport's right edge:
    // no empty strip beside the last column, and nothing pushed out of view.
    QTRY_COMPARE(white->horizontalHeader()->sectionViewportPosition(description) +
                     white->horizontalHeader()->sectionSize(description),
                 white->viewport()->width());
}

void TestEverydayUse::smallestSizeCutsNoControl_data()
{
    QTest::addColumn<qreal>("fontScale");
    // Decides whether the scaled font is set before the window is built or after it is shown. The
    // second case checks that an open window reacts to a font change.
    QTest::addColumn<bool>("whileOpen");
    QTest::newRow("desktop font") << 1.0 << false;
    // A desktop set to large text: the window grows with it rather than squeezing its buttons.
    QTest::newRow("large text") << 1.6 << false;
    QTest::newRow("large text set while open") << 1.6 << true;
}

void TestEverydayUse::smallestSizeCutsNoControl()
{
    QFETCH(qreal, fontScale);
    QFETCH(bool, whileOpen);
    const QFont desktop = QApplication::font();
    QFont font = desktop;
    font.setPointSizeF(desktop.pointSizeF() * fontScale);
    // The font belongs to the application and outlives this window. The guard restores it on every
    // way out, including the early return of a failed check.
    auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    if (!whileOpen)
        QApplication::setFont(font);

    XRLConfigTool window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window's own floor stays (never shorter than 700 pixels) where the screen has room for it.
    const int screenHeight = window.screen()->availableGeometry().height();
    // With 600 free pixels the floor asked for is min(700, 540) = 540; from 760 free pixels
    // upwards it is the full 700. The 60 pixels leave room for what surrounds the window's
    // content.
    QVERIFY(window.minimumHeight() >= std::min(700, screenHeight - 60));
    QVERIFY(window.minimumHeight() <= screenHeight);
    if (whileOpen) {
        // Taken after the window is shown and before the font changes, so that any growth seen
        // later comes from the font.
        const int before = window.minimumHeight();
        QApplication::setFont(font);
        // A larger font should raise the minimum height. Where the screen already limits it there
        // is no room to grow, so being within 60 pixels of the screen's height is accepted as
        // well.
        QTRY_VERIFY(window.minimumHeight() > before || window.minimumHeight() >= screenHeight - 60);
    }
    window.resize(window.minimumSize());
    // The resize may take effect only after events have passed. The processEvents() that follows
    // lets the layout give the controls their final heights before they are measured.
    QTRY_COMPARE(window.size(), window.minimumSize());
    QCoreApplication::processEvents();

    // Every control a user reads or clicks (on the tab shown) has at least the height its text needs.
    QStringList cut;
    const auto controls = window.findChildren<QWidget*>();
    for (QWidget* control : controls) {
        // Controls on the tabs not shown are invisible and may not have been laid out, so their
        // heights would say nothing.
        if (!control->isVisible() || !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control)))
            continue;
        // The minimum size hint follows the control's current font, so the same comparison holds
        // for the normal and the enlarged text. All controls that are too low are collected first,
        // so one run names them all.
        if (control->height() < control->minimumSizeHint().height())
            cut << QStringLiteral("%1 (%2 of %3 pixels)")
                       .arg(control->objectName())
                       .arg(control->height())
                       .arg(control->minimumSizeHint().height());
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

void TestEverydayUse::firstWindowFitsTheScreen_data()
{
    // Here on the offscreen platform's 800x600 screen, with the application's
    // font scaled; or in a child on an X server's screen, with the screen's
    // font resolution raised (QT_FONT_DPI) as a desktop set to large text or a
    // high-density screen does, or with a scale the user asks Qt for.
    QTest::addColumn<QString>("screen"); // empty: here, on the offscreen screen
    // Applied with setFont() in the process that shows the window. The next two columns work
    // differently: they become environment variables of the child process and have no effect in a
    // row without a screen.
    QTest::addColumn<qreal>("fontScale");
    QTest::addColumn<int>("fontDpi");
    QTest::addColumn<int>("userScale"); // QT_SCALE_FACTOR, 0: none
    // Whether the rule lists are expected to need their vertical scroll bar. A false is checked as
    // strictly as a true: there the lists must fit whole.
    QTest::addColumn<bool>("listsScroll");
    QTest::newRow("800x600, desktop font") << QString() << 1.0 << 0 << 0 << true;
    QTest::newRow("800x600, large text") << QString() << 1.6 << 0 << 0 << true;
    // As under Wine without the Windows fonts: the controls alone need more than the screen.
    QTest::newRow("800x600, very large text") << QString() << 2.5 << 0 << 0 << true;
    QTest::newRow("1600x1000, desktop font") << "1600x1000" << 1.0 << 0 << 0 << false;
    QTest::newRow("1600x1000, 240 dpi") << "1600x1000" << 1.0 << 240 << 0 << true;
    QTest::newRow("1024x600, 192 dpi") << "1024x600" << 1.0 << 192 << 0 << true;
    // The whole window twice as large, as asked: 800x500 to the window.
    QTest::newRow("1600x1000, scaled 2 by the user") << "1600x1000" << 1.0 << 0 << 2 << true;
}

void TestEverydayUse::firstWindowFitsTheScreen()
{
    QFETCH(QString, screen);
    QFETCH(qreal, fontScale);
    QFETCH(int, fontDpi);
    QFETCH(int, userScale);
    QFETCH(bool, listsScroll);
    // Rows with an empty screen skip this branch and run in this process. The others are started
    // again on an X server of the given size, where onXvfb() holds and the checks below are
    // reached.
    if (!screen.isEmpty() && !uitest::onXvfb()) {
        // Qt reads these variables while the application starts, so setting them in this process,
        // which is already running, would come too late. They go into the child's environment
        // instead.
        QStringList environment;
        if (fontDpi > 0)
            environment << QStringLiteral("QT_FONT_DPI=%1").arg(fontDpi);
        if (userScale > 0)
            environment << QStringLiteral("QT_SCALE_FACTOR=%1").arg(userScale);
        QString output;
        QVERIFY2(uitest::runOnXvfb(screen,
                                   QStringLiteral("firstWindowFitsTheScreen:") +
                                       QString::fromUtf8(QTest::currentDataTag()),
                                   output, environment),
                 qPrintable(output));
        return;
    }
    // On X11 the desktop's resolution scales the fonts only, with Qt 6 as
    // with Qt 5 (Qt 6 by itself would scale the whole window, and 1024x600 at
    // 192 dpi would be 512x300 to it); a scale the user asks for applies to
    // the whole window, which then fits the screen in its own pixels.
    if (!screen.isEmpty()) {
        const QScreen* shownOn = QGuiApplication::primaryScreen();
        QCOMPARE(shownOn->devicePixelRatio(), userScale > 0 ? qreal(userScale) : 1.0);
        // The screen's size is given in device-independent pixels. With a user scale of 2 it is
        // 800x500, and multiplied by the ratio 2 it must be the 1600x1000 of the row's text, split
        // here at the "x".
        QCOMPARE(shownOn->size() * shownOn->devicePixelRatio(),
                 QSize(screen.section(QLatin1Char('x'), 0, 0).toInt(),
                       screen.section(QLatin1Char('x'), 1).toInt()));
        if (fontDpi > 0)
            QCOMPARE(shownOn->logicalDotsPerInch(), qreal(fontDpi));
    }
    const QFont desktop = QApplication::font();
    QFont font = desktop;
    font.setPointSizeF(desktop.pointSizeF() * fontScale);
    auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    // Set before the window is constructed, so that the first size it chooses is already based on
    // the scaled font.
    QApplication::setFont(font);

    XRLConfigTool window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    // The available area leaves out what the desktop reserves for panels, so it can be smaller
    // than the screen.
    const QRect available = window.screen()->availableGeometry();
    const auto describe = [&] {
        return QStringLiteral("window %1x%2+%3+%4 (minimum height %5), screen's free area %6x%7")
            .arg(window.frameGeometry().width())
            .arg(window.frameGeometry().height())
            .arg(window.frameGeometry().x())
            .arg(window.frameGeometry().y())
            .arg(window.minimumHeight())
            .arg(available.width())
            .arg(available.height());
    };
    // The frame geometry includes the title bar and borders. A window whose content fits but whose
    // frame sticks out of the screen fails here.
    QVERIFY2(available.contains(window.frameGeometry()), qPrintable(describe()));
    // If the minimum were higher than the free area, the user could not make the window fit by
    // resizing it.
    QVERIFY2(window.minimumHeight() <= available.height(), qPrintable(describe()));

    // Process, the status pane and the status bar are whole in the window.
    const auto wholeInView = [&](const char* name) {
        auto* widget = window.findChild<QWidget*>(QLatin1String(name));
        // A missing widget counts as not in view, so a renamed object fails the check with its
        // name in the message instead of crashing the test.
        return widget && widget->isVisible() && uitest::wholeInWindow(widget);
    };
    for (const char* name : {"pushButtonProcess", "textEditLog", "statusBar", "comboBoxPort"})
        QVERIFY2(wholeInView(name), qPrintable(QString::fromLatin1(name) + QStringLiteral(": ") + describe()));

    // What does not fit is the lists' height: they scroll, their buttons keep their size.
    auto* lists = window.findChild<QScrollArea*>(QStringLiteral("scrollAreaLists"));
    QVERIFY(lists);
    // The lists fit when the viewport is at least as high as the smallest height their content
    // accepts. The scroll bar must be visible in exactly the other case.
    const bool listsFit = lists->viewport()->height() >= lists->widget()->minimumSizeHint().height();
    QCOMPARE(lists->verticalScrollBar()->isVisible(), !listsFit);
    // Both are booleans with opposite meanings, so "different" is the good case: a row that
    // expects scrolling needs listsFit to be false.
    QVERIFY2(listsFit != listsScroll, qPrintable(describe()));
    for (QAbstractButton* button : lists->widget()->findChildren<QAbstractButton*>())
        QVERIFY(button->height() >= button->minimumSizeHint().height());
    if (listsScroll) {
        // Reached by scrolling, as Tab does.
        auto* down = window.findChild<QAbstractButton*>(QStringLiteral("pushButtonDownBl"));
        // The button has to be out of view first, otherwise finding it in view after the scroll
        // would prove nothing.
        QVERIFY(!uitest::wholeInWindow(down));
        lists->ensureWidgetVisible(down);
        QCoreApplication::processEvents();
        QVERIFY(uitest::wholeInWindow(down));
    }
}

void TestEverydayUse::interfaceScalingChoice_data()
{
    // What is set when the program starts, and whether Qt 6's scaling of the
    // whole window is turned off for it (the fonts alone follow the resolution).
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value; the rest of these unset
    // True means that the call must set QT_ENABLE_HIGHDPI_SCALING to 0 under Qt 6. False means
    // that it must leave the variable as the row set it, or unset.
    QTest::addColumn<bool>("fontsOnly");
    const QString display = QStringLiteral("DISPLAY=:5");
    QTest::newRow("x11-by-default") << QStringList() << QStringList{display} << true;
    QTest::newRow("x11-session") << QStringList() << QStringList{display, "XDG_SESSION_TYPE=x11"} << true;
    // Same DISPLAY as the row before; only the session type differs, and that alone turns the
    // expected choice round.
    QTest::newRow("wayland-session") << QStringList() << QStringList{display, "XDG_SESSION_TYPE=wayland"}
                                     << false;
    QTest::newRow("no-display") << QStringList() << QStringList() << false;
    QTest::newRow("xcb-asked-in-a-wayland-session")
        << QStringList() << QStringList{display, "XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM=xcb"} << true;
    QTest::newRow("platform-variable-offscreen")
        << QStringList() << QStringList{display, "QT_QPA_PLATFORM=offscreen"} << false;
    // The variable names offscreen and the switch names xcb. The switch wins, as it does in Qt
    // itself, so the fonts-only choice applies.
    QTest::newRow("platform-switch-overrides-variable")
        << QStringList{"-platform", "xcb"} << QStringList{"QT_QPA_PLATFORM=offscreen"} << true;
    // Covers the other spelling of the switch: two dashes, with the value after an equals sign in
    // the same argument.
    QTest::newRow("platform-switch-with-equals")
        << QStringList{"--platform=wayland"} << QStringList{display} << false;
    QTest::newRow("user-scale-kept") << QStringList() << QStringList{display, "QT_SCALE_FACTOR=2"} << false;
    QTest::newRow("user-screen-scales-kept")
        << QStringList() << QStringList{display, "QT_SCREEN_SCALE_FACTORS=2"} << false;
    // Here the variable that the call would write is already set by the user. It must still read 1
    // afterwards, not 0.
    QTest::newRow("user-scaling-choice-kept")
        << QStringList() << QStringList{display, "QT_ENABLE_HIGHDPI_SCALING=1"} << false;
}

void TestEverydayUse::interfaceScalingChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, fontsOnly);
    // All the variables that the rows use. They are cleared first, so that the desktop or build
    // machine the test runs on cannot change a row's outcome.
    const QList<QByteArray> names{"DISPLAY",         "XDG_SESSION_TYPE",        "QT_QPA_PLATFORM",
                                  "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"};
    QHash<QByteArray, QByteArray> saved;
    for (const QByteArray& name : names) {
        // Only variables that were set are stored. When restoring, a missing entry therefore means
        // "unset it again", which is not the same as setting it to an empty value.
        if (qEnvironmentVariableIsSet(name.constData()))
            saved.insert(name, qgetenv(name.constData()));
        qunsetenv(name.constData());
    }
    // Later tests and child processes read the same environment, so it is put back even if a
    // comparison below fails.
    auto restore = qScopeGuard([&] {
        for (const QByteArray& name : names) {
            if (saved.contains(name))
                qputenv(name.constData(), saved.value(name));
            else
                qunsetenv(name.constData());
        }
    });
    for (const QString& pair : environment)
        qputenv(pair.section(QLatin1Char('='), 0, 0).toLatin1().constData(),
                pair.section(QLatin1Char('='), 1).toLatin1());
    // Read after the row's variables are in place, so it holds the user's own choice where the row
    // has one and is empty otherwise.
    const QByteArray before = qgetenv("QT_ENABLE_HIGHDPI_SCALING");

    // Owns the bytes that argv points into, so it must outlive the call and be filled completely
    // before the pointers are taken. The program's name comes first, as in a real argument list.
    QList<QByteArray> storage{QByteArrayLiteral("xrl-config-tool")};
    for (const QString& argument : arguments)
        storage << argument.toLocal8Bit();
    QVector<char*> argv;
    for (QByteArray& argument : storage)
        argv << argument.data();
    // As for main(), the list ends with a null pointer that the count does not include:
    // storage.size() is passed, not argv.size().
    argv << nullptr;
    chooseInterfaceScaling(int(storage.size()), argv.data());

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QCOMPARE(qgetenv("QT_ENABLE_HIGHDPI_SCALING"), fontsOnly ? QByteArray("0") : before);
#else
    // Qt 5 scales the fonts only on X11 by itself: nothing to choose.
    Q_UNUSED(fontsOnly)
    QCOMPARE(qgetenv("QT_ENABLE_HIGHDPI_SCALING"), before);
#endif
}

void TestEverydayUse::lightPaletteMarkupUnchanged()
{
    QApplication::setPalette(QApplication::style()->standardPalette());
    // The exact colour names below hold for a light palette only. If the style's standard palette
    // were dark, this line would say so before the comparisons fail.
    QVERIFY(!look::isDark(QApplication::palette()));
    StatusLog log;
    QTextEdit pane;
    log.setTarget(&pane);
    const QDateTime when(QDate(2026, 12, 16), QTime(4, 3, 46));
    // Ends inside the second font tag, just after the opening quote. Each expected line adds the
    // colour, the end of the tag and the text: blue">a completes the line for Info.
    const QString opening = QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
                                           "margin-right:10px; -qt-block-indent:0; text-indent:0px;\">"
                                           "<font color=\"gray\"> 16-Dec-26 04:03:46 </font><font color=\"");
    const QString close = QStringLiteral("</font><br></p>");
    QCOMPARE(log.formatLine(QStringLiteral("a"), StatusLog::Info, when), opening + QStringLiteral("blue\">a") + close);
    QCOMPARE(log.formatLine(QStringLiteral("b"), StatusLog::Plain, when), opening + QStringLiteral("black\">b") + close);
    QCOMPARE(log.formatLine(QStringLiteral("c"), StatusLog::Warning, when),
             opening + QStringLiteral("#C95757\">c") + close);
    QCOMPARE(log.formatLine(QStringLiteral("d"), StatusLog::Error, when),
             opening + QStringLiteral("firebrick\">d") + close);

    RuleTableModel model(true, 4);
    // The rule must come from a 4-channel policy, because the model is made for 4 channels.
    model.appendRule(officePolicy(4).whiteList.first());
    model.mark(0, policy::ColProductId, QStringLiteral("c078 on the device"));
    QCOMPARE(model.index(0, policy::ColProductId).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(255, 214, 140));
    // With no foreground of its own the marked cell is drawn in the view's normal text colour,
    // which suits the light mark.
    QVERIFY(!model.index(0, policy::ColProductId).data(Qt::ForegroundRole).isValid());
}

void TestEverydayUse::darkPaletteColoursAreReadable()
{
    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    QVERIFY(look::isDark(QApplication::palette()));
    StatusLog log;
    QTextEdit pane;
    log.setTarget(&pane);
    const QDateTime when = QDateTime::currentDateTime();
    QSet<QString> seen;
    for (int level : {StatusLog::Info, StatusLog::Plain, StatusLog::Warning, StatusLog::Error}) {
        const QStringList colours = fontColours(log.formatLine(QStringLiteral("x"), level, when));
        // The time stamp and the text each have a colour, and both have to be readable. Only the
        // text's colour tells the levels apart, so only that one goes into `seen`.
        QCOMPARE(colours.size(), 2);
        for (const QString& name : colours) {
            const QColor colour(name);
            QVERIFY2(colour.isValid(), qPrintable(name));
            for (QPalette::ColorRole background : {QPalette::Window, QPalette::Base}) {
                // 4.5:1 is the WCAG minimum for text of normal size. It is required on both
                // backgrounds, so a colour that passes on Base but not on the lighter Window is
                // rejected.
                const double contrast = look::contrastRatio(colour, dark.color(background));
                QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                         .arg(name, dark.color(background).name())
                                                         .arg(contrast)));
            }
        }
        seen << colours.last();
    }
    // Info, plain, warning and error stay apart.
    QCOMPARE(seen.size(), 4);

    RuleTableModel model(true, 4);
    model.appendRule(officePolicy(4).whiteList.first());
    model.mark(0, policy::ColProductId, QStringLiteral("c078 on the device"));
    const QColor mark = model.index(0, policy::ColProductId).data(Qt::BackgroundRole).value<QBrush>().color();
    const QColor text = model.index(0, policy::ColProductId).data(Qt::ForegroundRole).value<QBrush>().color();
    // The mark is a cell background, so it is compared twice over: with the surfaces around it, so
    // that it stands out, and with the text drawn on it, so that the text can be read.
    QVERIFY(look::contrastRatio(mark, dark.color(QPalette::Window)) >= 4.5);
    QVERIFY(look::contrastRatio(mark, dark.color(QPalette::Base)) >= 4.5);
    QVERIFY(look::contrastRatio(text, mark) >= 4.5);
    // Unmarked cells keep the view's own colours.
    QVERIFY(!model.index(0, policy::ColVendorId).data(Qt::ForegroundRole).isValid());

    // A background too light for any colour but white to reach 4.5:1 gets white, the most there is.
    QPalette grey = dark;
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    grey.setColor(QPalette::Base, QColor(0x80, 0x80, 0x80));
    // Mid grey still has to count as dark for this case to apply. White on #808080 reaches only
    // about 3.95:1, so the 4.5:1 asked for above is out of reach and plain white is the expected
    // answer.
    QVERIFY(look::isDark(grey));
    QCOMPARE(look::readableOnDark(QColor(0x8a, 0xb4, 0xf8), grey), QColor(Qt::white));

    // WCAG's own figures: black on white is 21:1, a colour on itself 1:1.
    QCOMPARE(qRound(look::contrastRatio(Qt::black, Qt::white) * 100), 2100);
    QCOMPARE(qRound(look::contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)) * 100), 100);
    // Ratios are compared in hundredths to keep rounding noise out: 4.542 becomes 454. This grey
    // is just above the 4.5:1 limit, where a small error in the formula would show.
    QCOMPARE(qRound(look::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) * 100), 454);
}

void TestEverydayUse::paletteChangeRecoloursLines()
{
    const QString path = m_dir.filePath(QStringLiteral("palette.xrl"));
    savePolicy(officePolicy(8), path);
    XRLConfigTool window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* pane = window.findChild<QTextEdit*>(QStringLiteral("textEditLog"));
    QVERIFY(window.loadPolicy(path));
    // The Device Settings pane has a log of its own: an Upload without a device writes its error there.
    auto* devicePane = window.findChild<QTextEdit*>(QStringLiteral("textEditLog_2"));
    // Created before the upload starts, so the signal is counted even if it is emitted during the
    // call itself.
    QSignalSpy finished(&window, &XRLConfigTool::operationFinished);
    // The slot is looked up by its name at run time. Renaming it in the window class still
    // compiles and shows up only as a failure here.
    QMetaObject::invokeMethod(&window, "onUploadClicked");
    QTRY_COMPARE(finished.count(), 1);
    // toHtml() writes colours as #rrggbb, so a named colour is turned into that form first: "blue"
    // becomes #0000ff. The other colours searched for below are converted the same way.
    const QString lightError = QColor(look::statusColours(devicePane->palette()).error).name();
    QVERIFY2(devicePane->toHtml().contains(lightError), qPrintable(devicePane->toHtml()));
    // The two panes must stay separate: the upload's error appears in the device pane and not in
    // the main one.
    QVERIFY(!pane->toPlainText().contains(devicePane->toPlainText().trimmed()));
    // A line that colours some of its own text keeps that colour.
    const QString own = QStringLiteral("#123456");
    QTextEdit other;
    StatusLog otherLog;
    otherLog.setTarget(&other);
    // One line with two kinds of colour: its own #123456 and the level's default. After the
    // palette change the first must remain and the second must follow.
    otherLog.writeInfo(QStringLiteral("<font color=\"%1\">own colour</font> and the usual").arg(own));
    const look::StatusColours light = look::statusColours(pane->palette());
    const QString lightInfo = QColor(Qt::blue).name();
    const QString lightStamp = QColor(light.timeStamp).name();
    QVERIFY2(pane->toHtml().contains(lightInfo), qPrintable(pane->toHtml()));
    QVERIFY(pane->toHtml().contains(lightStamp));

    // The desktop turns dark while the tool runs: the lines already written turn too.
    QApplication::setPalette(darkPalette());
    // The new palette reaches the widgets through events. The dark colours are read from the pane
    // only once it has the new palette; earlier they would still be the light ones.
    QTRY_VERIFY(look::isDark(pane->palette()));
    const look::StatusColours dark = look::statusColours(pane->palette());
    const QString darkInfo = QColor(dark.info).name();
    // If both palettes gave the same colour for Info, the checks that one replaces the other could
    // not tell anything.
    QVERIFY(darkInfo != lightInfo);
    QTRY_VERIFY2(pane->toHtml().contains(darkInfo), qPrintable(pane->toHtml()));
    // Finding the dark colour is not enough, because one recoloured line would satisfy that. The
    // light colour must be gone from the whole pane.
    QVERIFY2(!pane->toHtml().contains(lightInfo), qPrintable(pane->toHtml()));
    QVERIFY(!pane->toHtml().contains(lightStamp));
    QVERIFY(pane->toHtml().contains(QColor(dark.timeStamp).name()));
    QTRY_VERIFY2(other.toHtml().contains(darkInfo), qPrintable(other.toHtml()));
    QTRY_VERIFY2(devicePane->toHtml().contains(QColor(dark.error).name()), qPrintable(devicePane->toHtml()));
    QVERIFY(!devicePane->toHtml().contains(lightError));
    QVERIFY(other.toHtml().contains(own));
    // New lines are written in the dark colours, and back in a light palette everything is as before.
    QVERIFY(window.loadPolicy(path));
    // Two loads, one line each. The count also shows that recolouring neither doubled nor dropped
    // a line. The search text has to match the program's message letter for letter, its spelling
    // included.
    QCOMPARE(pane->toPlainText().count(QStringLiteral("successfuly")), 2);
    QApplication::setPalette(QApplication::style()->standardPalette());
    QTRY_VERIFY(!look::isDark(pane->palette()));
    // Going back to light and then to dark again shows that recolouring works repeatedly and does
    // not depend on the colours the lines were first written in.
    QTRY_VERIFY(!pane->toHtml().contains(darkInfo));
    QVERIFY(pane->toHtml().contains(lightInfo));
    QApplication::setPalette(darkPalette());
    QTRY_VERIFY(pane->toHtml().contains(darkInfo));

    const QString shots = qEnvironmentVariable("XRL_DOCSHOTS_DIR");
    // Pictures for the documentation are taken only when the variable names a folder. This comes
    // last because it changes the window's size.
    if (!shots.isEmpty()) {
        window.resize(window.width(), 640);
        QTest::qWait(0);
        QVERIFY(window.grab().save(shots + QStringLiteral("/screenshot-dark.png")));
    }
}

void TestEverydayUse::everyFocusableElementHasAName()
{
    XRLConfigTool window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root);
    QStringList unnamed;
    findUnnamed(root, QString(), unnamed);
    // A selector's drop-down list takes the focus once open. Qt 6 says so of
    // it at any time; Qt 5 does not, so its name is asked for here either way.
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(combo->view());
        QVERIFY(list);
        // A list that refuses the focus is skipped. The combo box's name is reported because the
        // view inside it may have no object name to recognise it by.
        if (combo->view()->focusPolicy() != Qt::NoFocus && list->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << combo->objectName() + QStringLiteral("'s list");
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));

    // The names a screen reader reads for the main controls.
    const struct
    {
        const char* object;
        const char* name;
    } expected[] = {{"pushButtonProcess", "Process"},
                    {"pushButtonUpload", "Upload"},
                    {"tableViewWhiteList", "White list rules"},
                    {"tableViewBlackList", "Black list rules"},
                    {"comboBoxPort", "Serial COM port"},
                    {"textEditLog", "Status messages"}};
    for (const auto& e : expected) {
        auto* widget = window.findChild<QWidget*>(QLatin1String(e.object));
        QVERIFY2(widget, e.object);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        // Compared in full, so a changed label or accessible name has to be changed in the table
        // above as well.
        QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(e.name));
    }

    // The editor is built for a given number of channels, so both counts are walked; a control
    // that only exists with 8 channels would otherwise go unchecked.
    for (int channels : {4, 8}) {
        WLRuleEditDialog editor(channels);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QStringList unnamedInEditor;
        findUnnamed(QAccessible::queryAccessibleInterface(&editor), QString(), unnamedInEditor);
        QVERIFY2(unnamedInEditor.isEmpty(), qPrintable(unnamedInEditor.join(QLatin1Char('\n'))));
    }
}

void TestEverydayUse::ledStateIsText()
{
    XRLConfigTool window;
    auto* led = window.findChild<QLabel*>(QStringLiteral("labelStatusLed"));
    // The LED is a label that shows its state as a picture or colour, so the accessible name and
    // description are the only places where its state can be read.
    QVERIFY(led);
    // No port in this test's ports folder: disconnected, said in words.
    QCOMPARE(QAccessible::queryAccessibleInterface(led)->text(QAccessible::Name), QStringLiteral("Device DISCONNECTED"));
    QVERIFY(led->accessibleDescription().contains(QStringLiteral("Device DISCONNECTED")));
}

void TestEverydayUse::exportedReportReadsBack()
{
    const QString pdftotext = tool("pdftotext");
    const QString pdftoppm = tool("pdftoppm");
    // Missing tools fail the test instead of skipping it, so a machine without them does not pass
    // without the report having been checked.
    QVERIFY2(!pdftotext.isEmpty() && !pdftoppm.isEmpty(), "poppler-utils missing: run scripts/setup");

    const policy::Policy office = officePolicy(8);
    const QString path = m_dir.filePath(QStringLiteral("office.xrl"));
    savePolicy(office, path);
    const QString pdf = m_dir.filePath(QStringLiteral("office-report.pdf"));

    XRLConfigTool window;
    QString offered;
    // Stands in for the file dialog, which would block the test. It records the path the window
    // suggests and answers only a request to save a PDF; any other request gets an empty path, and
    // the file check below then fails.
    window.setFileChooser([&](QWidget*, bool save, const QString&, const QString& dir, const QString& filter) {
        offered = dir;
        return save && filter.contains(QStringLiteral("*.pdf")) ? pdf : QString();
    });
    QVERIFY(window.loadPolicy(path));
    // Taken in UTC just before the export, because the report prints its time in UTC.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto* action = window.findChild<QAction*>(QStringLiteral("actionExportReport"));
    QVERIFY(action);
    action->trigger();
    QVERIFY(QFileInfo(pdf).size() > 0);
    // The suggestion is the policy's own folder and base name with "-report.pdf" added: office.xrl
    // gives office-report.pdf.
    QCOMPARE(offered, m_dir.filePath(QStringLiteral("office-report.pdf")));
    QVERIFY(uitest::logText(window).contains(QStringLiteral("Report of the policy saved in ") + pdf));

    QProcess text;
    // -layout keeps the cells of a table row on one line of text, which the channel map check
    // relies on; the final "-" sends the text to standard output.
    text.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(60000));
    QCOMPARE(text.exitCode(), 0);
    // Compatibility forms (a ligature a font may still use) read as their letters.
    const QString content =
        QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    // The checksum is worked out here from the policy in memory, not taken from the window. The
    // report must therefore print the SHA-256 of the same image, in lower-case hexadecimal, for
    // the text to match.
    const PolicyImageBuild build = policy::toImage(office);
    QVERIFY(build.ok());
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(build.image.data()), kPolicyImageSize),
                                 QCryptographicHash::Sha256)
            .toHex());
    const QStringList expected{QStringLiteral("XRL USB policy report"), QStringLiteral("office.xrl"), sha,
                               QStringLiteral("White list: 2 of 5 rules"), QStringLiteral("Black list: 1 of 5 rules"),
                               QStringLiteral("A1B2C3D4"), QStringLiteral("Kingston DataTraveler 3.0"),
                               QStringLiteral("Logitech USB Optical Mouse"), QStringLiteral("Bluetooth radios"),
                               QStringLiteral("Ch 8"), QStringLiteral("Serial number")};
    // A description may wrap in its cell: words are compared with the line breaks as spaces.
    const QString words = content.simplified();
    for (const QString& e : expected)
        QVERIFY2(words.contains(e), qPrintable(e + QStringLiteral(" not in:\n") + content));
    // The date of the export, to the second, between the moments around it.
    const QRegularExpressionMatch date =
        QRegularExpression(QStringLiteral("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) UTC")).match(content);
    QVERIFY(date.hasMatch());
    QDateTime printed = QDateTime::fromString(date.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // fromString() takes the text as local time. Setting the specification relabels it as UTC and
    // leaves the digits alone, so nothing is shifted by the time zone.
    printed.setTimeSpec(Qt::UTC);
    // The printed time has no milliseconds. An export that starts at 12.3 seconds and prints at
    // 12.9 shows 12, which is before the start; one second of slack covers that.
    QVERIFY(printed >= before.addSecs(-1) && printed <= QDateTime::currentDateTimeUtc());
    // The channel map: rule 1 on 1-4, rule 2 on 5-8.
    const QRegularExpression firstRow(QStringLiteral("046d\\s+c077.*X\\s+X\\s+X\\s+X\\s+\\.\\s+\\.\\s+\\.\\s+\\."));
    // Matched against the text with its line breaks, not the simplified words. The dot in the
    // pattern does not match a line break, so the four X and four dots must be on the same line as
    // 046d and c077.
    QVERIFY2(firstRow.match(content).hasMatch(), qPrintable(content));

    // The page as a picture: landscape, with ink on it.
    const QString prefix = m_dir.filePath(QStringLiteral("page"));
    QProcess render;
    // -singlefile writes one picture named page.png, without a page number. At 60 dots per inch it
    // is small, but enough to judge the shape and whether anything was drawn.
    render.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                            QStringLiteral("-singlefile"), pdf, prefix});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    QImage page(prefix + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    // Wider than high means landscape.
    QVERIFY(page.width() > page.height());
    int dark = 0;
    // Every second pixel in both directions is looked at, a quarter of the page. Each comparison
    // adds 1 for a pixel darker than mid grey, so an empty page would stay near 0, far from the
    // 500 asked for.
    for (int y = 0; y < page.height(); y += 2) {
        for (int x = 0; x < page.width(); x += 2)
            dark += qGray(page.pixel(x, y)) < 128;
    }
    QVERIFY(dark > 500);
    // Keeps the report beyond the temporary folder when asked. QFile::copy() does not overwrite,
    // so a file already at that place stays as it is.
    if (!qEnvironmentVariableIsEmpty("XRL_KEEP_REPORT"))
        QFile::copy(pdf, qEnvironmentVariable("XRL_KEEP_REPORT"));

    const QString shots = qEnvironmentVariable("XRL_DOCSHOTS_DIR");
    if (!shots.isEmpty()) {
        QProcess shot;
        shot.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                              QStringLiteral("-singlefile"), pdf, shots + QStringLiteral("/screenshot-report")});
        QVERIFY(shot.waitForFinished(60000));
        QCOMPARE(shot.exitCode(), 0);
    }

    // A folder that does not exist: the line says so and nothing is written.
    const QString nowhere = m_dir.filePath(QStringLiteral("missing/report.pdf"));
    // Replaces the first chooser. The same action now gets a path whose folder was not created, so
    // writing the file has to fail.
    window.setFileChooser([&](QWidget*, bool, const QString&, const QString&, const QString&) { return nowhere; });
    action->trigger();
    QVERIFY(!QFileInfo::exists(nowhere));
    QVERIFY(uitest::logText(window).contains(QStringLiteral("Couldn't export the report to ") + nowhere));
}

void TestEverydayUse::exportedReportMarksUnsavedChanges_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("fileLine");
    // The file's name stays in the line, and the note in brackets says that the rules printed
    // differ from it.
    const QString marked = QStringLiteral("File: lab.xrl (unsaved changes: the rules below are not the file's)");
    QTest::newRow("saved-file-named-alone") << true << false << QStringLiteral("File: lab.xrl");
    QTest::newRow("edited-file-marked-unsaved") << true << true << marked;
    // Without a file there is no name to print. The policy is edited all the same, so the report
    // is made from a window with changes.
    QTest::newRow("never-saved-policy") << false << true << QStringLiteral("File: (not saved)");
}

void TestEverydayUse::exportedReportMarksUnsavedChanges()
{
    QFETCH(bool, fromFile);
    QFETCH(bool, edited);
    QFETCH(QString, fileLine);
    const QString pdftotext = tool("pdftotext");
    QVERIFY2(!pdftotext.isEmpty(), "poppler-utils missing: run scripts/setup");
    // The same two names serve all rows: each row writes the policy again and replaces the report
    // of the row before.
    const QString path = m_dir.filePath(QStringLiteral("lab.xrl"));
    savePolicy(officePolicy(4), path);
    const QString pdf = m_dir.filePath(QStringLiteral("lab-report.pdf"));

    XRLConfigTool window;
    if (fromFile)
        QVERIFY(window.loadPolicy(path));
    if (edited) {
        auto* channels = window.findChild<QComboBox*>(QStringLiteral("comboBoxChannelCount"));
        // The saved file has 4 channels, so choosing 8 is a real change. The check that follows
        // makes sure that the window noticed it; without that the expected note could not appear.
        channels->setCurrentIndex(channels->findText(QStringLiteral("8")));
        QVERIFY(window.isWindowModified());
    }
    // Called directly with a path, so no file chooser takes part in this test.
    QVERIFY(window.exportReport(pdf));
    QProcess text;
    text.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(60000));
    QCOMPARE(text.exitCode(), 0);
    const QString words = QString::fromUtf8(text.readAllStandardOutput())
                              .normalized(QString::NormalizationForm_KC)
                              // pdftotext may print the apostrophe as a typographic one.
                              .replace(QChar(0x2019), QLatin1Char('\''))
                              .simplified();
    QVERIFY2(words.contains(fileLine), qPrintable(words));
    // "File: lab.xrl" is also the beginning of the line for an edited file, so the search above
    // would pass for either. Requiring that "unsaved" is absent tells the two apart.
    if (!edited)
        QVERIFY2(!words.contains(QStringLiteral("unsaved")), qPrintable(words));
}

// The .moc file is included after this because the class with Q_OBJECT is defined in this source
// file and not in a header; its generated code needs the full definition above it.
XRL_UI_TEST_MAIN(TestEverydayUse)
#include "tst_everydayuse.moc"
