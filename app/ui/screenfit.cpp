#include "ui/screenfit.h"

#include "policy/policy.h"
#include "ui/ruletablemodel.h"
#include "ui_xrlconfigtool.h"

#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {

// Makes the layouts from `widget` up to its window measure again now. A
// widget's change of size reaches its parents' layouts only through events,
// and not at all while the window has not been shown.
void remeasureUpFrom(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        w->updateGeometry(); // drops what the parent's layout remembers of it
        if (w->layout())
            w->layout()->invalidate();
    }
}

// The widest the window opens by itself: a 1280-pixel screen with room for its frame.
constexpr int kMaxDefaultWidth = 1264;
constexpr int kWidestChannelCount = 8;

} // namespace

void chooseInterfaceScaling(int argc, char** argv)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    for (const char* asked : {"QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
        if (qEnvironmentVariableIsSet(asked))
            return;
    }
    // The platform Qt will start: the -platform switch, else QT_QPA_PLATFORM,
    // else X11 unless this is a Wayland session.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        for (const QByteArray& name : {QByteArrayLiteral("-platform"), QByteArrayLiteral("--platform")}) {
            if (argument == name && i + 1 < argc)
                platform = argv[i + 1];
            else if (argument.startsWith(name + '='))
                platform = argument.mid(name.size() + 1);
        }
    }
    const bool x11 = platform.isEmpty()
                         ? qgetenv("XDG_SESSION_TYPE") != "wayland" && !qEnvironmentVariableIsEmpty("DISPLAY")
                         : platform.startsWith("xcb");
    if (x11)
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#else
    Q_UNUSED(argc)
    Q_UNUSED(argv)
#endif
}

ScreenFit::ScreenFit(QMainWindow* window, Ui::MainWindowXRLConfigTool* form)
    : QObject(window), m_window(window), ui(form)
{
    setupSelectorRow();
    setupListAreas();
}

void ScreenFit::keepMinimumHeightFloor()
{
    m_minimumHeightFloor = m_window->minimumHeight();
}

QSize ScreenFit::defaultWindowSize() const
{
    // An 8-channel white list with a rule of usual texts, measured as the window's table shows it.
    RuleTableModel sample(true, kWidestChannelCount);
    policy::Rule rule;
    rule.fields = QStringList{QStringLiteral("03"),   QStringLiteral("01"),   QStringLiteral("02"),
                              QStringLiteral("046d"), QStringLiteral("c077"), QStringLiteral("7200"),
                              QStringLiteral("A1B2C3D4")};
    rule.channels = QVector<bool>(kWidestChannelCount, true);
    rule.description = QStringLiteral("Logitech USB Optical Mouse");
    sample.appendRule(rule);
    QTableView probe;
    probe.setFont(ui->tableViewWhiteList->font());
    probe.setModel(&sample);
    probe.resizeColumnsToContents();
    int table = 2 * probe.frameWidth() + probe.verticalHeader()->sizeHint().width() +
                probe.verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < sample.columnCount(); ++column)
        table += probe.horizontalHeader()->sectionSize(column);

    // What the window puts beside the table: the list's buttons, frames and margins.
    const int around = std::max(0, m_window->sizeHint().width() - ui->tableViewWhiteList->sizeHint().width());
    const int width = std::min(kMaxDefaultWidth, std::max(table + around, m_window->minimumSizeHint().width()));
    return QSize(width, std::max(m_window->height(), m_window->minimumHeight()));
}

void ScreenFit::setupListAreas()
{
    // Each tab's two lists share a scrolling area: on a screen too short for
    // the window's controls they give up height first, and the command below
    // them and the status pane stay in view.
    const struct
    {
        QVBoxLayout* page;
        QWidget* whiteList;
        QWidget* blackList;
        const char* name;
    } pages[] = {{ui->customSettingsLayout, ui->groupBox, ui->groupBox_2, "scrollAreaLists"},
                 {ui->deviceSettingsLayout, ui->groupBox_3, ui->groupBox_4, "scrollAreaDeviceLists"}};
    for (const auto& p : pages) {
        auto* area = new QScrollArea;
        area->setObjectName(QString::fromLatin1(p.name));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        // Tab goes to the lists' own controls, not to the area around them.
        area->setFocusPolicy(Qt::NoFocus);
        auto* lists = new QWidget;
        lists->setObjectName(area->objectName() + QStringLiteral("Contents"));
        auto* column = new QVBoxLayout(lists);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(p.page->spacing());
        const int at = p.page->indexOf(p.whiteList);
        p.page->removeWidget(p.whiteList);
        p.page->removeWidget(p.blackList);
        column->addWidget(p.whiteList);
        column->addWidget(p.blackList);
        area->setWidget(lists);
        // The tab's own background shows through, as it did behind the lists.
        area->viewport()->setAutoFillBackground(false);
        lists->setAutoFillBackground(false);
        p.page->insertWidget(at, area, 1);
        m_listAreas << area;
    }
}

void ScreenFit::setupSelectorRow()
{
    // The port and channel selectors in a grid instead of a row, so that on a
    // narrow screen the channels can go under the port (arrangeSelectors).
    const QMargins margins = ui->selectorRowLayout->contentsMargins();
    const int spacing = ui->selectorRowLayout->spacing();
    delete ui->selectorRowLayout; // its widgets stay with their parent
    ui->selectorRowLayout = nullptr;
    m_selectorGrid = new QGridLayout(ui->widget);
    m_selectorGrid->setObjectName(QStringLiteral("gridLayoutSelectors"));
    m_selectorGrid->setContentsMargins(margins);
    m_selectorGrid->setSpacing(spacing);
    arrangeSelectors(false);
}

void ScreenFit::arrangeSelectors(bool stacked)
{
    if (!m_selectorGrid || (m_selectorsStacked == stacked && m_selectorGrid->count() > 0))
        return;
    m_selectorsStacked = stacked;
    const QList<QWidget*> selectors{ui->label, ui->comboBoxPort, ui->label_2, ui->comboBoxChannelCount};
    for (QWidget* selector : selectors)
        m_selectorGrid->removeWidget(selector);
    for (int column = 0; column < m_selectorGrid->columnCount(); ++column)
        m_selectorGrid->setColumnStretch(column, 0);
    m_selectorGrid->addWidget(ui->label, 0, 0);
    m_selectorGrid->addWidget(ui->comboBoxPort, 0, 1);
    if (stacked) {
        m_selectorGrid->addWidget(ui->label_2, 1, 0);
        m_selectorGrid->addWidget(ui->comboBoxChannelCount, 1, 1, Qt::AlignLeft);
        m_selectorGrid->setColumnStretch(2, 1);
    } else {
        // As the form has them: each selector followed by a stretch.
        m_selectorGrid->addWidget(ui->label_2, 0, 3);
        m_selectorGrid->addWidget(ui->comboBoxChannelCount, 0, 4);
        m_selectorGrid->setColumnStretch(2, 1);
        m_selectorGrid->setColumnStretch(5, 1);
    }
}

QMargins ScreenFit::expectedFrameMargins() const
{
    const QWindow* window = m_window->windowHandle();
    if (window && !window->frameMargins().isNull())
        return window->frameMargins();
    // Not known before the window system has framed the window (on X11 not
    // before it is shown): a title bar and thin borders.
    const int border = m_window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_window);
    return QMargins(border, m_window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, m_window) + border,
                    border, border);
}

QRect ScreenFit::roomOnScreen() const
{
    const QScreen* shownOn = m_window->screen();
    if (!shownOn)
        shownOn = QGuiApplication::primaryScreen();
    if (!shownOn)
        return QRect();
    return shownOn->availableGeometry().marginsRemoved(expectedFrameMargins());
}

void ScreenFit::fitMinimumHeight()
{
    // The selectors side by side when the screen is wide enough for them.
    const QRect screenRoom = roomOnScreen();
    arrangeSelectors(false);
    remeasureUpFrom(ui->widget);
    if (!screenRoom.isEmpty() && m_window->minimumSizeHint().width() > screenRoom.width()) {
        arrangeSelectors(true);
        remeasureUpFrom(ui->widget);
    }
    // The lists first ask for all they need to show without scrolling.
    for (QScrollArea* area : qAsConst(m_listAreas)) {
        area->setMinimumHeight(area->widget()->minimumSizeHint().height() + 2 * area->frameWidth());
        remeasureUpFrom(area);
    }
    const int needed = std::max(m_minimumHeightFloor, m_window->minimumSizeHint().height());
    const QRect room = roomOnScreen();
    if (room.isEmpty()) {
        m_window->setMinimumHeight(needed);
        return;
    }
    // A larger desktop font makes the lists' buttons taller than the window's
    // floor leaves room for: the window grows rather than squeezing them, up
    // to the screen's height. Beyond that the lists give up what is missing
    // and scroll; a window taller than the screen would hide Process.
    const int over = m_window->minimumSizeHint().height() - room.height();
    if (over > 0) {
        for (QScrollArea* area : qAsConst(m_listAreas)) {
            area->setMinimumHeight(std::max(area->minimumSizeHint().height(), area->minimumHeight() - over));
            remeasureUpFrom(area);
        }
    }
    m_window->setMinimumHeight(std::min(needed, room.height()));
    // The window's own minimum follows now, not at the next layout pass.
    if (m_window->layout())
        m_window->layout()->activate();
}

void ScreenFit::fitIntoScreen()
{
    fitMinimumHeight();
    const QRect room = roomOnScreen();
    if (room.isEmpty())
        return;
    const QSize fitted = m_window->size().boundedTo(room.size()).expandedTo(m_window->minimumSize());
    if (fitted != m_window->size())
        m_window->resize(fitted);
    // Where it goes is checked once shown, against the real frame (showEvent).
}

void ScreenFit::moveOntoScreen(const QRect& frame)
{
    const QScreen* shownOn = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!shownOn)
        return;
    const QRect available = shownOn->availableGeometry();
    const QPoint place(std::max(available.left(), std::min(frame.x(), available.right() + 1 - frame.width())),
                       std::max(available.top(), std::min(frame.y(), available.bottom() + 1 - frame.height())));
    if (place != frame.topLeft())
        m_window->move(place);
}

void ScreenFit::shown()
{
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Now the window system knows the screen and, on Windows, the frame.
    fitIntoScreen();
    // A stored place may stick out of the screen now, and the window system
    // may put a new window partly off it (Windows cascades new windows down
    // and to the right): moved back onto the screen.
    QMetaObject::invokeMethod(this, [this] { moveOntoScreen(m_window->frameGeometry()); }, Qt::QueuedConnection);
    if (QWindow* window = m_window->windowHandle())
        connect(window, &QWindow::screenChanged, this, [this]() { fitMinimumHeight(); });
}

void ScreenFit::changed(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The children learn of the change after the window; measure once they have.
        QMetaObject::invokeMethod(this, [this] { fitMinimumHeight(); }, Qt::QueuedConnection);
    }
}
