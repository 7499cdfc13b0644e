/*
 * Keeps the images held by devices as files, reads them back and clears out old ones. A backup is
 * a raw .bin image and, when the content can be told as text, an .xrl policy file with the same
 * base name. That name, port then time then an optional number, is the only index: write builds it
 * and list parses it, so the two have to change together. The audit trail is the second source:
 * lastNamedByTrail finds the backup its newest fitting entry names, which list marks and prune
 * leaves in place.
 */
#include "device/backup.h"

#include "device/auditlog.h"
#include "device/deviceops.h"
#include "platform/clocktext.h"
#include "platform/files.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace backup {

namespace {

// Enough for any burst of writes to one port within a second.
constexpr int kMaxNameTries = 1000;

// Every missing folder of `path` owner-only, and the last one even when it
// exists, since backups hold what devices admit; never through a link.
bool makeFolder(const QString& path, QString& error)
{
    // Made absolute and cleaned first, so a relative path, a ".." or a trailing slash never
    // reaches makeOwnerFolder.
    return files::makeOwnerFolder(QDir::cleanPath(QDir(path).absolutePath()), error);
}

} // namespace

QString defaultFolder()
{
    return audit::dataFolder() + QStringLiteral("/backups");
}

// Success means at least the .bin exists; paths.policyFile stays empty when the image is kept
// alone. On failure paths is empty, so a caller can't pick up names from an earlier call.
bool write(const QString& folder, int port, const PolicyImage& image, int channelCount, const QDateTime& when,
           Paths& paths, QString& error)
{
    paths = Paths();
    if (!makeFolder(folder, error))
        return false;
    const QDir dir(folder);
    const QString stem =
        QStringLiteral("COM%1-%2").arg(port).arg(clocktext::localCompact(when.toMSecsSinceEpoch()));
    const QByteArray raw(reinterpret_cast<const char*>(image.data()), int(image.size()));

    // The raw image claims the name (O_EXCL), so two writers never share one.
    QString base;
    // The first try uses the plain stem, later ones add -2, -3 and so on, up to -1000. The loop
    // ends as soon as base is set.
    for (int attempt = 1; attempt <= kMaxNameTries && base.isEmpty(); ++attempt) {
        const QString name = attempt == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        // An .xrl without its .bin would not stop the exclusive create below, and this backup's
        // policy file would then land on a name already in use.
        if (QFileInfo::exists(dir.filePath(name + QStringLiteral(".xrl"))))
            continue;
        bool taken = false;
        // `taken` tells a name lost to another writer, where the next number is tried, from a real
        // failure such as a full disk, where more names would not help and error already has the
        // reason.
        if (files::createExclusive(dir.filePath(name + QStringLiteral(".bin")), raw, taken, error))
            base = name;
        else if (!taken)
            return false;
    }
    if (base.isEmpty()) {
        error = QStringLiteral("no free backup name for %1 in %2").arg(stem, folder);
        return false;
    }
    const QString imagePath = dir.filePath(base + QStringLiteral(".bin"));
    const QString policyPath = dir.filePath(base + QStringLiteral(".xrl"));
    // Set before the content is looked at, so both early returns below report success with the
    // image alone.
    paths.imageFile = imagePath;
    // A policy file holds a policy as text: an erased block, one that is no
    // policy, or one whose serial numbers are not text is kept as its exact
    // image alone (restore then says what it holds).
    const policy::DeviceContent content = policy::classifyBlock(image, channelCount);
    if (!content.isPolicy())
        return true;
    const policy::Policy& held = content.policy;
    if (!policy::fieldProblems(held).isEmpty())
        return true;
    QString reason;
    // A policy file that can't be written or made owner-only undoes the whole backup: both files
    // are removed, so no image is left behind that the caller was told had failed.
    if (!policy::writeFile(policyPath, held, reason) || !files::makeFileOwnerOnly(policyPath, reason)) {
        error = QStringLiteral("%1: %2").arg(policyPath, reason);
        QFile::remove(policyPath);
        QFile::remove(imagePath);
        paths = Paths();
        return false;
    }
    paths.policyFile = policyPath;
    return true;
}

// Not a mere test: a missing folder is created, just as write would do it.
bool checkFolder(const QString& folder, QString& error)
{
    return makeFolder(folder, error);
}

// Fills `loaded` and `warnings` only for a policy file; for a raw image they are left as they
// came, so look at isPolicy first.
bool load(const QString& path, PolicyImage& image, int& channelCount, policy::Policy& loaded, bool& isPolicy,
          QStringList& warnings, QString& error)
{
    // Only the suffix decides, in either case: "a.BIN" is a raw image, while a name with another
    // suffix or none is read as a policy.
    isPolicy = QFileInfo(path).suffix().compare(QStringLiteral("bin"), Qt::CaseInsensitive) != 0;
    if (isPolicy) {
        QString reason;
        if (!policy::readFile(path, loaded, reason, &warnings)) {
            error = deviceops::fileFailedText(path, reason);
            return false;
        }
        image = policy::toImage(loaded).image;
        channelCount = loaded.channelCount;
        return true;
    }

    // Checked before opening, so a FIFO or a device never blocks the open.
    const QFileInfo info(path);
    QString reason;
    // The first fault found fills `reason`, and each later step runs only while it is empty, so
    // all failures leave through the one exit below.
    if (!info.exists())
        reason = QStringLiteral("No such file or directory");
    else if (info.isDir())
        reason = QStringLiteral("it is a folder, not a backup");
    else if (!info.isFile())
        reason = QStringLiteral("it is not a regular file");
    else if (info.size() != kPolicyImageSize)
        reason = QStringLiteral("a raw image holds exactly %1 bytes, this file %2")
                     .arg(kPolicyImageSize)
                     .arg(info.size());
    QFile file(path);
    QByteArray data;
    if (reason.isEmpty() && !file.open(QIODevice::ReadOnly))
        reason = file.errorString();
    if (reason.isEmpty()) {
        // One byte more than an image is asked for, so a file that grew since the size check shows
        // up as too long instead of being cut to a fitting length.
        data = file.read(kPolicyImageSize + 1);
        if (data.size() != kPolicyImageSize)
            reason = QStringLiteral("the file changed while it was read");
    }
    if (!reason.isEmpty()) {
        error = deviceops::fileFailedText(path, reason);
        return false;
    }
    std::memcpy(image.data(), data.constData(), size_t(kPolicyImageSize));
    // Raw bytes come without a channel count, so it is given as unknown.
    channelCount = -1;
    return true;
}

// Unset, empty, "abc" and "-1" all give kDefaultKeep, while " 5 " gives 5. Zero is accepted, and
// prune takes it as keeping everything.
int keepCount()
{
    bool ok = false;
    const int value = qEnvironmentVariable("XRL_BACKUP_KEEP").trimmed().toInt(&ok);
    return ok && value >= 0 ? value : kDefaultKeep;
}

namespace {

// Brings paths from the trail and from the folder listing into one form, since they are compared
// as plain text. Links are not resolved.
QString absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// Empty when there is no trail, it can't be opened, or no entry fits. The outcome of the entry
// plays no part.
QString lastNamedByTrail(const QString& trailPath, int port)
{
    if (trailPath.isEmpty())
        return QString();
    QString reason;
    files::Problem problem = files::Problem::None;
    const int fd = files::openOwnFile(trailPath, files::Open::Read, reason, &problem);
    if (fd < 0)
        return QString();
    // From the end backwards, a chunk at a time; `carry` is the start of a
    // line whose beginning lies in the chunk before.
    constexpr qint64 kChunk = 64 * 1024;
    qint64 end = QFileInfo(trailPath).size();
    QByteArray carry;
    QString found;
    QByteArray chunk;
    while (end > 0 && found.isEmpty()) {
        // A trail of 150 KB is read as 86 to 150, then 22 to 86, then 0 to 22, stopping early once
        // an entry fits.
        const qint64 start = std::max<qint64>(0, end - kChunk);
        chunk.resize(int(end - start));
        const qint64 got = files::readAt(fd, chunk.data(), end - start, start);
        if (got != end - start)
            break;
        QByteArray text = chunk + carry;
        int stop = text.size();
        for (;;) {
            const int newline = text.lastIndexOf('\n', stop - 1);
            if (newline < 0 && start > 0)
                break; // the line goes on in the chunk before
            const QByteArray line = text.mid(newline + 1, stop - newline - 1);
            audit::Entry entry;
            // Entries without a backup path are passed over, so a later write that made none
            // doesn't hide the last backup.
            if (audit::Entry::fromJsonLine(line, entry) && entry.port == port &&
                !entry.backupPath.isEmpty()) {
                found = absolute(entry.backupPath);
                break;
            }
            if (newline < 0)
                break;
            stop = newline;
        }
        carry = text.left(stop);
        // A line longer than any entry is no entry: never held whole.
        if (carry.size() > audit::Reader::kMaxLineBytes)
            carry.clear();
        end = start;
    }
    files::closeFile(fd);
    return found;
}

// Newest first. A port of 0 or less lists every port, and without a trailPath no item is marked.
QList<Item> list(const QString& folder, int port, const QString& trailPath)
{
    static const QRegularExpression name(
        QStringLiteral("^COM([1-9][0-9]*)-([0-9]{8}-[0-9]{6})(?:-([0-9]+))?\\.(xrl|bin)$"));
    QHash<QString, Item> byStem;
    // One port's names only, when one is asked for: a write's pruning then
    // looks at its own port's files, however many ports share the folder.
    const QStringList filter = port > 0 ? QStringList{QStringLiteral("COM%1-*").arg(port)} : QStringList();
    const QFileInfoList entries = QDir(folder).entryInfoList(filter, QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo& info : entries) {
        const QRegularExpressionMatch match = name.match(info.fileName());
        if (!match.hasMatch())
            continue;
        const int itemPort = match.captured(1).toInt();
        if (port > 0 && itemPort != port)
            continue;
        // Eight and six digits can still be no date, such as a month 13; such a file is not taken
        // for a backup.
        const QDateTime time = QDateTime::fromString(match.captured(2), QStringLiteral("yyyyMMdd-hhmmss"));
        if (!time.isValid())
            continue;
        // The .xrl and .bin of one backup share this stem and so fill the same Item, whichever is
        // met first; either one alone makes an item too.
        const QString stem = info.completeBaseName();
        Item& item = byStem[stem];
        item.port = itemPort;
        item.time = time;
        // An unnumbered name counts as 1, matching write's attempts, and numbers compare as
        // numbers, so -10 is newer than -2 within one second.
        item.sequence = match.captured(3).isEmpty() ? 1 : match.captured(3).toInt();
        (match.captured(4) == QLatin1String("bin") ? item.imageFile : item.policyFile) =
            absolute(info.filePath());
    }
    QList<Item> items = byStem.values();
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.time != b.time)
            return a.time > b.time;
        if (a.sequence != b.sequence)
            return a.sequence > b.sequence;
        return a.port < b.port;
    });
    if (!trailPath.isEmpty()) {
        QHash<int, QString> named;
        for (Item& item : items) {
            // The trail is searched once per port, and an empty result is remembered as well.
            if (!named.contains(item.port))
                named.insert(item.port, lastNamedByTrail(trailPath, item.port));
            const QString& file = named.value(item.port);
            // The empty check matters: an item with only one of its files has an empty path for
            // the other, which an empty `file` would match.
            item.namedByTrail = !file.isEmpty() && (file == item.imageFile || file == item.policyFile);
        }
    }
    return items;
}

// Needs a real port: with 0, list would return every port's backups and `keep` would count them
// together. `removed` holds the files that went even when the result is false.
bool prune(const QString& folder, int port, int keep, const QString& trailPath, QStringList& removed,
           QString& keptByTrail, QString& error)
{
    removed.clear();
    keptByTrail.clear();
    if (keep <= 0)
        return true;
    const QList<Item> items = list(folder, port);
    if (items.size() <= keep)
        return true;
    // Read only when something would go: the trail may be long.
    const QString named = lastNamedByTrail(trailPath, port);
    QStringList failed;
    // Items are newest first, so with keep 3 and 5 backups, indexes 3 and 4 are up for removal. If
    // the trail names index 4, only 3 goes and four backups remain.
    for (int i = keep; i < items.size(); ++i) {
        const Item& item = items.at(i);
        if (!named.isEmpty() && (named == item.imageFile || named == item.policyFile)) {
            keptByTrail = item.shownFile();
            continue;
        }
        // The policy file goes first: if the image then can't be removed, what is left is an image
        // alone, a form that write makes too.
        for (const QString& file : {item.policyFile, item.imageFile}) {
            if (file.isEmpty())
                continue;
            QFile remove(file);
            // A file that is already gone counts as removed, so another pruning at the same time
            // causes no error.
            if (remove.remove() || !remove.exists())
                removed << file;
            else
                failed << QStringLiteral("%1: %2").arg(file, remove.errorString());
        }
    }
    // Failures are gathered rather than ending the loop, so one stuck file doesn't keep the other
    // old backups from going.
    if (!failed.isEmpty()) {
        error = QStringLiteral("old backups could not be removed: %1").arg(failed.join(QStringLiteral("; ")));
        return false;
    }
    return true;
}

} // namespace backup
