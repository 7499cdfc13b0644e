/*
 * Tells a sanitizer report from an ordinary failure by comparing exit codes with one set in the
 * environment.
 */
#include "sanitizer.h"

namespace sanitizer {

int exitCode()
{
    bool ok = false;
    const int code = qEnvironmentVariableIntValue("XRL_SANITIZER_EXIT_CODE", &ok);
    return ok ? code : -1;
}

bool isReport(int code)
{
    // Without the sign check, code -1 would match an unset variable.
    return exitCode() >= 0 && code == exitCode();
}

QString describe(const QString& program, int code, const QString& errorOutput)
{
    return QStringLiteral("%1 ended on a sanitizer report (exit code %2), a crash:\n%3")
        .arg(program)
        .arg(code)
        .arg(errorOutput);
}

} // namespace sanitizer
