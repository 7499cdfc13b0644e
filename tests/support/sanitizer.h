#pragma once

#include <QString>

// In a sanitizer build every program ends with an exit code of its own when a
// sanitizer reports (XRL_SANITIZER_EXIT_CODE in the tests' environment): a
// test that runs a program and looks at its exit code asks here first, so that
// a crash after the expected message can never pass as the expected failure.
namespace sanitizer {

// The code a sanitizer report ends a program with; -1 outside sanitizer builds.
int exitCode();

// Whether a program that ended with `code` ended on a sanitizer report.
bool isReport(int code);

// "<program> ended on a sanitizer report (exit code 86): <what it wrote>" for the failure message.
QString describe(const QString& program, int code, const QString& errorOutput);

} // namespace sanitizer
