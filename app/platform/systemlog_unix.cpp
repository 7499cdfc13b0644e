// The journal's native protocol through libsystemd: one datagram of fields
// to /run/systemd/journal/socket. Without a journal (no socket) it fails at once.
// The library is loaded at the first entry, not at start: most runs of the
// tools write nothing, and loading it (with its own libraries) at every start
// costs more than a start of xrlctl may.

#include "platform/systemlog.h"

#include <dlfcn.h>

#include <sys/uio.h>
#include <syslog.h>

#include <cstring>
#include <vector>

namespace systemlog {

namespace {

int priority(Severity severity)
{
    switch (severity) {
    case Severity::Warning:
        return LOG_WARNING;
    case Severity::Error:
        return LOG_ERR;
    case Severity::Information:
        break;
    }
    return LOG_NOTICE;
}

using SendV = int (*)(const struct iovec*, int);

SendV journalSendV()
{
    static const SendV sendv = []() -> SendV {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        return library ? reinterpret_cast<SendV>(::dlsym(library, "sd_journal_sendv")) : nullptr;
    }();
    return sendv;
}

} // namespace

bool send(const Record& record, QString& reason)
{
    // Each field is NAME=value; sd_journal_sendv sends values with line breaks
    // in the protocol's binary-safe form.
    std::vector<QByteArray> items;
    items.reserve(size_t(record.fields.size()) + 3);
    items.push_back("MESSAGE=" + record.message.toUtf8());
    items.push_back("PRIORITY=" + QByteArray::number(priority(record.severity)));
    items.push_back("SYSLOG_IDENTIFIER=" + identifier().toUtf8());
    for (const Field& field : record.fields)
        items.push_back(field.name + '=' + field.value.toUtf8());
    std::vector<iovec> vector(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        vector[i].iov_base = items[i].data();
        vector[i].iov_len = size_t(items[i].size());
    }
    const SendV sendv = journalSendV();
    if (!sendv) {
        reason = QStringLiteral("the journal's library (libsystemd.so.0) could not be loaded");
        return false;
    }
    const int result = sendv(vector.data(), int(vector.size()));
    if (result < 0) {
        reason = QString::fromLocal8Bit(std::strerror(-result));
        return false;
    }
    return true;
}

} // namespace systemlog
