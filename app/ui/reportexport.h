#pragma once

#include <QString>

namespace policy {
struct Report;
}

// The report of a policy (policy/report.h) printed into a PDF file: A4,
// landscape, so that a white list of eight channels fits across the page.
// False with a reason (plain text) when the file could not be written.
bool writeReportPdf(const policy::Report& report, const QString& path, QString& error);
