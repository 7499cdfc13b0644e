#include "audit.h"

#include "jsonview.h"
#include "portargs.h"
#include "textview.h"

#include "device/auditlog.h"

#include <QDateTime>
#include <QJsonArray>

namespace cli {

namespace {

// 2024-05-31 (local midnight) or an ISO date and time.
bool parseSince(const QString& text, QDateTime& since)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10) {
        since = QDateTime(date, QTime(0, 0), Qt::LocalTime);
        return true;
    }
    since = QDateTime::fromString(text, Qt::ISODate);
    return since.isValid();
}

} // namespace

QList<OptionSpec> AuditCommand::options() const
{
    return {{QStringLiteral("--port"), {}, true}, {QStringLiteral("--since"), {}, true}};
}

const char* AuditCommand::help() const
{
    return R"(Usage: xrlctl audit [--port P] [--since DATE] [--json]

Lists the audit trail of writes and restores into devices, by the window and
by xrlctl, oldest first.

  --port P       only entries of these ports (may repeat or hold a comma list)
  --since DATE   only entries from DATE on: 2024-05-31 (local midnight) or
                 2024-05-31T14:00:00 (local time; add Z or +02:00 for others)
)";
}

int AuditCommand::run(const Arguments& args, Output& out)
{
    const QString unexpected = noPositional(args);
    if (!unexpected.isEmpty())
        return usageError(out, unexpected);
    // Ports of the trail need not be present.
    QList<int> ports;
    if (args.has(QStringLiteral("--port"))) {
        QString error;
        const portargs::Resolution resolution =
            portargs::resolveAll(args.all(QStringLiteral("--port")), ports, error);
        if (resolution == portargs::Resolution::BadSyntax)
            return usageError(out, error);
        if (resolution == portargs::Resolution::NotFound)
            return failure(out, error);
    }
    QDateTime from;
    const QStringList sinceValues = args.all(QStringLiteral("--since"));
    if (sinceValues.size() > 1)
        return usageError(out, QStringLiteral("--since may be given once"));
    if (!sinceValues.isEmpty() && !parseSince(sinceValues.first(), from))
        return usageError(out, QStringLiteral("--since %1 is not a date: give 2024-05-31 or 2024-05-31T14:00:00")
                                   .arg(sinceValues.first()));

    QJsonArray list;
    const QList<audit::Entry> entries = audit::readAll();
    for (const audit::Entry& e : entries) {
        if (!ports.isEmpty() && !ports.contains(e.port))
            continue;
        if (from.isValid() && e.time < from)
            continue;
        list.append(jsonview::auditEntryObject(e));
        if (!out.json)
            out.line(textview::auditLine(e));
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("file"), audit::auditFilePath());
        object.insert(QStringLiteral("entries"), list);
        out.document(object, name(), kExitOk);
    }
    return kExitOk;
}

} // namespace cli
