// The window's default size, its names for screen readers and File > Export report.

#include "ui/xrlconfigtool.h"

#include "mgr/cqtconfigmgr.h"
#include "policy/policy.h"
#include "policy/report.h"
#include "ui/reportexport.h"
#include "ui/ruletablemodel.h"
#include "ui_xrlconfigtool.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>

namespace {

// The widest the window opens by itself: a 1280-pixel screen with room for its frame.
constexpr int kMaxDefaultWidth = 1264;
constexpr int kWidestChannelCount = 8;

QString trWindow(const char* text)
{
    return QCoreApplication::translate("MainWindowXRLConfigTool", text);
}

} // namespace

QSize XRLConfigTool::defaultWindowSize() const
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
    const int around = std::max(0, sizeHint().width() - ui->tableViewWhiteList->sizeHint().width());
    const int width = std::min(kMaxDefaultWidth, std::max(table + around, minimumSizeHint().width()));
    return QSize(width, std::max(height(), minimumHeight()));
}

void XRLConfigTool::fitMinimumHeight()
{
    // A larger desktop font makes the lists' buttons taller than the window's
    // floor leaves room for: the window then grows, it does not squeeze them.
    setMinimumHeight(std::max(m_minimumHeightFloor, minimumSizeHint().height()));
}

void XRLConfigTool::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The children learn of the change after the window; measure once they have.
        QMetaObject::invokeMethod(this, [this] { fitMinimumHeight(); }, Qt::QueuedConnection);
    }
}

void XRLConfigTool::setupAccessibleNames()
{
    const struct
    {
        QWidget* widget;
        const char* name;
    } names[] = {
        {ui->comboBoxPort, "Serial COM port"},
        {ui->comboBoxChannelCount, "Number of channels"},
        {ui->tabWidget, "Custom and device settings"},
        {ui->tableViewWhiteList, "White list rules"},
        {ui->tableViewBlackList, "Black list rules"},
        {ui->tableViewWhiteList_2, "Device white list rules"},
        {ui->tableViewBlackList_2, "Device black list rules"},
        {ui->pushButtonAddWl, "Add white-list rule"},
        {ui->pushButtonEditWl, "Edit white-list rule"},
        {ui->pushButtonDeleteWl, "Delete white-list rule"},
        {ui->pushButtonUpWl, "Move white-list rule up"},
        {ui->pushButtonDownWl, "Move white-list rule down"},
        {ui->pushButtonAddBl, "Add black-list rule"},
        {ui->pushButtonEditBl, "Edit black-list rule"},
        {ui->pushButtonDeleteBl, "Delete black-list rule"},
        {ui->pushButtonUpBl, "Move black-list rule up"},
        {ui->pushButtonDownBl, "Move black-list rule down"},
        {ui->textEditLog, "Status messages"},
        {ui->textEditLog_2, "Device status messages"},
        {ui->progress, "Process activity"},
        {ui->progress_2, "Upload activity"},
    };
    for (const auto& n : names) {
        if (n.widget && n.widget->accessibleName().isEmpty())
            n.widget->setAccessibleName(trWindow(n.name));
    }
    // The selectors' labels label them (a screen reader reads a combo box's
    // current item as its name over AT-SPI, and the label beside it).
    ui->label->setBuddy(ui->comboBoxPort);
    ui->label_2->setBuddy(ui->comboBoxChannelCount);
}

void XRLConfigTool::setupReportExport()
{
    auto* action = new QAction(trWindow("Ex&port report..."), this);
    action->setObjectName(QStringLiteral("actionExportReport"));
    action->setStatusTip(trWindow("Save a readable record of the policy as a PDF file"));
    connect(action, &QAction::triggered, this, &XRLConfigTool::handleExportReport);
    // Before Exit, with a separator of its own.
    QAction* exit = ui->actionExit;
    ui->menuFile->insertAction(exit, action);
    ui->menuFile->insertSeparator(exit);
}

void XRLConfigTool::handleExportReport()
{
    QString suggested;
    if (currentFile.isEmpty()) {
        const QString folder = CQTConfigMgr::openSavePath();
        suggested = QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(QStringLiteral("policy-report.pdf"));
    } else {
        const QFileInfo file(currentFile);
        suggested = file.dir().filePath(file.completeBaseName() + QStringLiteral("-report.pdf"));
    }
    const QString caption = trWindow("Export Report");
    const QString filter = trWindow("PDF document (*.pdf)");
    QString path = m_fileChooser ? m_fileChooser(this, true, caption, suggested, filter)
                                 : QFileDialog::getSaveFileName(this, caption, suggested, filter);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    exportReport(path);
}

bool XRLConfigTool::exportReport(const QString& path)
{
    const QString name = currentFile.isEmpty() ? QString() : QFileInfo(currentFile).fileName();
    const policy::Report report = policy::makeReport(editedPolicy(), name, QDateTime::currentDateTimeUtc());
    QString error;
    if (!writeReportPdf(report, path, error)) {
        m_statusLog.writeError(
            trWindow("Couldn't export the report to %1: %2").arg(path.toHtmlEscaped(), error.toHtmlEscaped()));
        return false;
    }
    m_statusLog.writeInfo(trWindow("Report of the policy saved in %1").arg(path.toHtmlEscaped()));
    return true;
}
