/*
 * Prints those entries of the audit trail that pass a port filter and a date filter.
 * AuditCommand::run checks the arguments before it opens the trail, then lets audit::forEachWrite
 * hand the entries one at a time to a lambda that filters and prints them at once. The JSON
 * document is therefore put together by hand as head, entries and tail, and these must be written
 * in that order. The reader is asked for its damaged lines after the walk, and they turn the exit
 * code of a trail that could be opened into 1.
 */
#include "audit.h"

#include "jsonview.h"
#include "options.h"
#include "portargs.h"
#include "textview.h"

#include "device/auditlog.h"
#include "policy/printable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace cli {

namespace {

const OptionSpec kSinceOption{QStringLiteral("--since"), {}, true};

// 2024-05-31 (local midnight) or an ISO date and time.
bool parseSince(const QString& text, QDateTime& since)
{
    // A longer text such as 2024-05-31T14:00:00 can also yield a valid QDate, so the length must
    // be exactly 10; without that test its time would be dropped and midnight used.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10) {
        since = QDateTime(date, QTime(0, 0), Qt::LocalTime);
        return true;
    }
    // A text without an offset is read as local time. On failure `since` is left invalid, not as
    // it was.
    since = QDateTime::fromString(text, Qt::ISODate);
    return since.isValid();
}

} // namespace

QList<OptionSpec> AuditCommand::options() const
{
    return {kPortOption, kSinceOption};
}

const char* AuditCommand::help() const
{
    return R"(Usage: xrlctl audit [--port P] [--since DATE] [--json]

Lists the audit trail of writes and restores into devices, by the window and
by xrlctl, in the order the writes ended. A write that began and never
recorded how it ended (the program was killed, the machine stopped) comes
last and shows as "outcome unknown: read the device". Lines that are not an
entry are named on stderr ("line 812 of ... is damaged"); the entries that
can be read are still listed, and the exit code is 1.

Exit codes: 0 the trail was read whole, 1 it cannot be read or has damaged
lines, 2 usage.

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
    if (args.has(kPortOption)) {
        QString error;
        // Bad syntax is a usage error, while a well-formed device path that leads to no port is a
        // failure, so the two get different exit codes.
        const portargs::Resolution resolution = portargs::resolveAll(args.all(kPortOption), ports, error);
        if (resolution == portargs::Resolution::BadSyntax)
            return usageError(out, error);
        if (resolution == portargs::Resolution::NotFound)
            return failure(out, error);
    }
    // Stays invalid without --since, which the filter below takes as no lower limit.
    QDateTime from;
    const QStringList sinceValues = args.all(kSinceOption);
    if (sinceValues.size() > 1)
        return usageError(out, QStringLiteral("--since may be given once"));
    if (!sinceValues.isEmpty() && !parseSince(sinceValues.first(), from))
        return usageError(out, QStringLiteral("--since %1 is not a date: give 2024-05-31 or 2024-05-31T14:00:00")
                                   .arg(sinceValues.first()));

    // The trail is read as a stream, entry by entry: memory stays the same
    // whatever its length, and a FIFO or a link in its place is refused.
    const QString file = audit::auditFilePath();
    audit::Reader reader(file);
    QString reason;
    if (!reader.open(reason))
        return failure(out, QStringLiteral("The audit trail cannot be read: %1").arg(reason));

    bool firstEntry = true;
    if (out.json) {
        // QJsonDocument holds an array or an object, not a bare string, so the path is wrapped in
        // an array and the brackets are cut off again: ["/a/b"] becomes "/a/b", with its quotes
        // and escapes in place.
        out.raw(QByteArray("{\n    \"command\": \"audit\",\n    \"file\": ") +
                QJsonDocument(QJsonArray{file}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                ",\n    \"entries\": [");
    }
    // An empty `ports` lets every port through. An entry whose time equals `from` is kept.
    const auto show = [&](const audit::Entry& e) {
        if (!ports.isEmpty() && !ports.contains(e.port))
            return;
        if (from.isValid() && e.time < from)
            return;
        if (!out.json) {
            out.line(textview::auditLine(e));
            return;
        }
        // The comma goes before an entry, not after it, because a stream can't tell which entry is
        // the last.
        out.raw((firstEntry ? QByteArray("\n        ") : QByteArray(",\n        ")) +
                QJsonDocument(jsonview::auditEntryObject(e)).toJson(QJsonDocument::Compact));
        // Reached only when an entry was printed, so entries the filters drop leave no stray
        // comma.
        firstEntry = false;
    };

    audit::forEachWrite(reader, show);

    QJsonArray damaged;
    // These are reported whatever --port and --since say.
    for (int line : reader.damagedLines()) {
        out.error(QStringLiteral("xrlctl: line %1 of %2 is damaged").arg(line).arg(policy::displayPath(file)));
        damaged.append(line);
    }
    // A damaged line may have been a write's entry: the trail is not whole.
    const int exitCode = damaged.isEmpty() ? kExitOk : kExitFailed;
    // With no entry printed, the bracket closes directly after the head and gives an empty [].
    if (out.json)
        out.raw(QByteArray(firstEntry ? "]" : "\n    ]") +
                ",\n    \"damagedLines\": " + QJsonDocument(damaged).toJson(QJsonDocument::Compact) +
                ",\n    \"exitCode\": " + QByteArray::number(exitCode) + "\n}\n");
    return exitCode;
}

} // namespace cli
