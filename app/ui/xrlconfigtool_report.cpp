// File > Export report...: a readable record of the edited policy as a PDF file.

#include "ui/xrlconfigtool.h"

#include "mgr/cqtconfigmgr.h"
#include "policy/policydocument.h"
#include "policy/report.h"
#include "ui/devicepane.h"
#include "ui/reportexport.h"
#include "ui/windowtext.h"
#include "ui_xrlconfigtool.h"
#include "policy/printable.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

// Only picks the destination; exportReport() does the writing. Its result is dropped here because
// it logs success and failure itself.
void XRLConfigTool::handleExportReport()
{
    QString suggested;
    const QString currentFile = m_document->filePath();
    if (currentFile.isEmpty()) {
        const QString folder = CQTConfigMgr::openSavePath();
        suggested = QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(QStringLiteral("policy-report.pdf"));
    } else {
        const QFileInfo file(currentFile);
        // completeBaseName() drops only the last suffix, so "site.v2.xml" suggests
        // "site.v2-report.pdf" in the policy's own folder.
        suggested = file.dir().filePath(file.completeBaseName() + QStringLiteral("-report.pdf"));
    }
    const QString caption = trWindow("Export Report");
    const QString filter = trWindow("PDF document (*.pdf)");
    // A chooser set in m_fileChooser replaces the native dialog; an empty path from either one
    // ends the export without a log entry.
    QString path = m_fileChooser ? m_fileChooser(this, true, caption, suggested, filter)
                                 : QFileDialog::getSaveFileName(this, caption, suggested, filter);
    if (path.isEmpty())
        return;
    // "report" becomes "report.pdf", while a name that already has a suffix, such as "report.txt",
    // is kept as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    exportReport(path);
}

bool XRLConfigTool::exportReport(const QString& path)
{
    const QString currentFile = m_document->filePath();
    const QString name = currentFile.isEmpty() ? QString() : QFileInfo(currentFile).fileName();
    // Built from the policy as edited, not from the file on disk, so unsavedChanges must tell the
    // reader when the named file may differ.
    policy::Report report = policy::makeReport(editedPolicy(), name, QDateTime::currentDateTimeUtc());
    report.unsavedChanges = m_document->isModified();
    report.attached = m_devicePane->uploadedAttached();
    report.device = m_devicePane->uploadedContent();
    QString error;
    if (!writeReportPdf(report, path, error)) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
        // replaced by the error text.
        m_statusLog.writeError(
            trWindow("Couldn't export the report to %1: %2").arg(policy::displayPath(path).toHtmlEscaped(), error.toHtmlEscaped()));
        return false;
    }
    m_statusLog.writeInfo(trWindow("Report of the policy saved in %1").arg(policy::displayPath(path).toHtmlEscaped()));
    return true;
}
