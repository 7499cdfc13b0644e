// The Event Log: ReportEventW under the source "XRL Configuration Tool", in
// the Application log. The installer registers the source (its
// EventMessageFile is the program itself); an unregistered source still logs,
// and Event Viewer then shows the record's strings without a description.

#include "platform/systemlog.h"

#include <windows.h>

#include <string>
#include <vector>

namespace systemlog {

namespace {

WORD eventType(Severity severity)
{
    switch (severity) {
    case Severity::Warning:
        return EVENTLOG_WARNING_TYPE;
    case Severity::Error:
        return EVENTLOG_ERROR_TYPE;
    case Severity::Information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

QString lastErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result =
        length ? QString::fromWCharArray(text, int(length)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return result;
}

} // namespace

bool send(const Record& record, QString& reason)
{
    const std::wstring source = eventSource().toStdWString();
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (!log) {
        reason = lastErrorText(GetLastError());
        return false;
    }
    // The message first, then each field as NAME=value: a subscription's
    // filter or a reader of the record's strings finds them by their names.
    std::vector<std::wstring> texts;
    texts.push_back(record.message.toStdWString());
    for (const Field& field : record.fields)
        texts.push_back((QString::fromLatin1(field.name) + QLatin1Char('=') + field.value).toStdWString());
    std::vector<LPCWSTR> strings;
    for (const std::wstring& text : texts)
        strings.push_back(text.c_str());
    const BOOL reported = ReportEventW(log, eventType(record.severity), 0, DWORD(record.eventId), nullptr,
                                       WORD(strings.size()), 0, strings.data(), nullptr);
    const DWORD error = GetLastError();
    DeregisterEventSource(log);
    if (!reported) {
        reason = lastErrorText(error);
        return false;
    }
    return true;
}

} // namespace systemlog
