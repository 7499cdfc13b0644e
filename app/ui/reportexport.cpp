#include "ui/reportexport.h"

#include "policy/report.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

bool writeReportPdf(const policy::Report& report, const QString& path, QString& error)
{
    // QPrinter says nothing when it cannot write: the file is tried first.
    {
        QFile probe(path);
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
            error = probe.errorString();
            return false;
        }
        probe.close();
        if (!existed)
            probe.remove();
    }

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12),
                                      QPageLayout::Millimeter));
    printer.setDocName(QStringLiteral("XRL USB policy report"));
    printer.setCreator(QStringLiteral("XRL Configuration Tool"));

    QTextDocument document;
    // Letters kept apart (no "ffi" ligatures), so that text copied from the PDF reads as printed.
    QFont font = document.defaultFont();
    font.setPointSize(9);
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    // Laid out on the printer's own page, at its resolution.
    document.documentLayout()->setPaintDevice(&printer);
    document.setPageSize(printer.pageRect(QPrinter::DevicePixel).size());
    document.setHtml(policy::reportHtml(report));
    document.print(&printer);

    if (QFileInfo(path).size() <= 0) {
        error = QStringLiteral("the PDF could not be written");
        return false;
    }
    return true;
}
