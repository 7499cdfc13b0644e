/*
 * Lists the stored backups as aligned text lines or as one JSON document, and changes nothing on
 * disk itself. BackupsCommand::run resolves the ports, fetches the whole list, drops the items of
 * other ports and then takes one of the two output paths. The helpers above it settle how a
 * missing file looks: null in JSON, a dash in text. An empty result is a normal answer on both
 * paths and exits with 0.
 */
#include "backups.h"

#include "options.h"
#include "portargs.h"

#include "device/auditlog.h"
#include "device/backup.h"
#include "policy/printable.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace cli {

namespace {

// A missing file becomes JSON null, so a reader of the document can tell it from a path without
// testing for empty text.
QJsonValue pathOrNull(const QString& path)
{
    return path.isEmpty() ? QJsonValue() : QJsonValue(path);
}

// The time of a backup's name with the offset it was local to.
QString isoTime(const QDateTime& local)
{
    // Qt writes no offset for a plain local time. Converting to the offset in force at that moment
    // keeps the clock reading and adds it: 14:00 local at two hours ahead of UTC gives
    // 2024-05-31T14:00:00+02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// Paths go in whole and unaltered here, unlike the text list, which shows the bare file name made
// printable.
QJsonObject itemObject(const backup::Item& item)
{
    QJsonObject object;
    object.insert(QStringLiteral("port"), portargs::portName(item.port));
    object.insert(QStringLiteral("number"), item.port);
    object.insert(QStringLiteral("time"), isoTime(item.time));
    object.insert(QStringLiteral("imageFile"), pathOrNull(item.imageFile));
    object.insert(QStringLiteral("policyFile"), pathOrNull(item.policyFile));
    object.insert(QStringLiteral("namedByTrail"), item.namedByTrail);
    return object;
}

// The dash keeps the column filled when a backup lacks this file.
QString fileName(const QString& path)
{
    return path.isEmpty() ? QStringLiteral("-") : policy::printable(QFileInfo(path).fileName());
}

} // namespace

QList<OptionSpec> BackupsCommand::options() const
{
    return {kPortOption};
}

const char* BackupsCommand::help() const
{
    return R"(Usage: xrlctl backups [--port P] [--json]

Lists the backups of what devices held before each write and restore, newest
first: the port, the time of the backup, its raw image (.bin, what restore
takes back exactly) and its policy file (.xrl; none for an erased device or a
block that is no policy). Of each device only the newest backups are kept:
XRL_BACKUP_KEEP of them (20 when it is not set; 0 keeps every one). The
backup the audit trail names for a port's last write (what the device held
before it) is never removed, beyond that number if it must be: it is marked
"named by the audit trail".

  --port P       only the backups of these ports (may repeat or hold a comma
                 list; the ports need not be present)

Exit codes: 0 listed (none is no failure), 1 a device path that leads to no
port, 2 usage.

Backups: ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups
)";
}

int BackupsCommand::run(const Arguments& args, Output& out)
{
    const QString unexpected = noPositional(args);
    if (!unexpected.isEmpty())
        return usageError(out, unexpected);
    QList<int> ports;
    if (args.has(kPortOption)) {
        QString error;
        // `ports` stays empty without --port, and the filter below then keeps every item.
        const portargs::Resolution resolution = portargs::resolveAll(args.all(kPortOption), ports, error);
        if (resolution == portargs::Resolution::BadSyntax)
            return usageError(out, error);
        if (resolution == portargs::Resolution::NotFound)
            return failure(out, error);
    }

    const QString folder = backup::defaultFolder();
    // remove_if keeps the order of the items that stay, so the filtered list has the same order as
    // the full one; erase then cuts off the leftover tail.
    QList<backup::Item> items = backup::list(folder, 0, audit::auditFilePath());
    if (!ports.isEmpty())
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&ports](const backup::Item& item) { return !ports.contains(item.port); }),
                    items.end());
    // Used only to tell the user the limit in force; no backup is removed in this method.
    const int keep = backup::keepCount();

    // With no backups the document still appears, with an empty "backups" array.
    if (out.json) {
        QJsonArray list;
        for (const backup::Item& item : qAsConst(items))
            list.append(itemObject(item));
        QJsonObject object;
        object.insert(QStringLiteral("folder"), folder);
        object.insert(QStringLiteral("keep"), keep);
        object.insert(QStringLiteral("backups"), list);
        out.document(object, name(), kExitOk);
        return kExitOk;
    }
    // A limit of 0 means no limit, so it needs its own wording instead of "the newest 0".
    const QString kept = keep > 0 ? QStringLiteral("the newest %1 of each device kept").arg(keep)
                                  : QStringLiteral("every backup kept");
    if (items.isEmpty()) {
        out.status(QStringLiteral("No backups in %1 (%2)").arg(policy::displayPath(folder), kept));
        return kExitOk;
    }
    out.status(QStringLiteral("Backups in %1, newest first (%2):").arg(policy::displayPath(folder), kept));
    // A first pass finds the longest image name, so that the second can pad to it: names of 20 and
    // 24 characters both take 24 columns, and the policy names line up.
    int imageWidth = 0;
    for (const backup::Item& item : qAsConst(items))
        imageWidth = std::max(imageWidth, int(fileName(item.imageFile).size()));
    for (const backup::Item& item : qAsConst(items)) {
        // All four texts go into one arg call, which fills the places in a single pass; with
        // chained calls a file name that contains %4 would itself be replaced. leftJustified pads
        // a short text and leaves a longer one whole.
        QString line =
            QStringLiteral("%1  %2  %3  %4")
                .arg(portargs::portName(item.port).leftJustified(6),
                     item.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                     fileName(item.imageFile).leftJustified(imageWidth), fileName(item.policyFile));
        if (item.namedByTrail)
            line += QStringLiteral("  named by the audit trail");
        out.line(line);
    }
    return kExitOk;
}

} // namespace cli
