/*
 * Carries a command's results to stdout and its reasons to stderr, as UTF-8 text or as a JSON
 * document. Text streams and direct fwrite calls reach the same two C files, so each write here
 * ends in a flush to keep the pieces in order. usageError() and failure() print the text, add a
 * document when `json` is set, and return the exit code for the caller to pass on.
 */
#include "output.h"

#include "policy/printable.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace cli {

Output::Output() : m_out(stdout), m_err(stderr)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    m_out.setEncoding(QStringConverter::Utf8);
    m_err.setEncoding(QStringConverter::Utf8);
#else
    m_out.setCodec("UTF-8");
    m_err.setCodec("UTF-8");
#endif
}

void Output::line(const QString& text)
{
    m_out << text << '\n';
    m_out.flush();
}

void Output::status(const QString& text)
{
    if (!quiet)
        line(text);
}

void Output::raw(const QByteArray& bytes)
{
    // Text still held in the stream's own buffer must reach stdout before bytes are written past
    // it, or the two would come out swapped.
    m_out.flush();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Output::error(const QString& text)
{
    m_err << text << '\n';
    m_err.flush();
}

void Output::errorFromAnyThread(const QString& text)
{
    static QMutex mutex;
    // The line and its newline go out in one fwrite under a lock all callers share, so lines of
    // two threads can't mix. m_err is left alone because a QTextStream must not be used from
    // several threads at once.
    const QByteArray bytes = text.toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void Output::document(QJsonObject object, const QString& command, int exitCode)
{
    // insert() replaces an existing key, so these two win over fields of the same name in
    // `object`. An empty command becomes null.
    object.insert(QStringLiteral("command"), command.isEmpty() ? QJsonValue() : QJsonValue(command));
    object.insert(QStringLiteral("exitCode"), exitCode);
    raw(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

int usageError(Output& out, const QString& command, const QString& text)
{
    out.error(QStringLiteral("xrlctl: %1").arg(text));
    if (command.isEmpty())
        out.error(QStringLiteral("Try 'xrlctl --help'."));
    else
        out.error(QStringLiteral("Try 'xrlctl %1 --help'.").arg(command));
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("error"), text);
        out.document(object, command, kExitUsage);
    }
    return kExitUsage;
}

int failure(Output& out, const QString& command, const QString& text)
{
    // A failure's text may carry a file's or a device's own (a serial number).
    out.error(policy::printableLine(text));
    if (out.json) {
        QJsonObject object;
        // The document gets the text as it came, not the printable form: JSON escapes control
        // characters itself.
        object.insert(QStringLiteral("error"), text);
        out.document(object, command, kExitFailed);
    }
    return kExitFailed;
}

} // namespace cli
