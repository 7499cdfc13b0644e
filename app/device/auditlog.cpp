#include "device/auditlog.h"

#include "platform/clocktext.h"
#include "platform/files.h"
#include "platform/systemlog.h"
#include "policy/printable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace audit {

namespace {

// Names of the fields of a line; readers (and other tools) depend on them.
const QString kKeyTime = QStringLiteral("time");
const QString kKeyUser = QStringLiteral("user");
const QString kKeyHost = QStringLiteral("host");
const QString kKeyTool = QStringLiteral("tool");
const QString kKeyAction = QStringLiteral("action");
const QString kKeyPort = QStringLiteral("port");
const QString kKeyChannelCount = QStringLiteral("channelCount");
const QString kKeyImageSha256 = QStringLiteral("imageSha256");
const QString kKeyBeforeSha256 = QStringLiteral("beforeSha256");
const QString kKeyBackup = QStringLiteral("backup");
const QString kKeyOutcome = QStringLiteral("outcome");
const QString kKeyReason = QStringLiteral("reason");
const QString kKeyId = QStringLiteral("id");
const QString kKeyAfterSha256 = QStringLiteral("afterSha256");
const QString kKeyFile = QStringLiteral("file");

const QString kFileName = QStringLiteral("audit.jsonl");

} // namespace

QByteArray Entry::toJsonLine() const
{
    QJsonObject line;
    line.insert(kKeyTime, clocktext::utcWithMs(time.toMSecsSinceEpoch()));
    line.insert(kKeyUser, user);
    line.insert(kKeyHost, host);
    line.insert(kKeyTool, tool);
    line.insert(kKeyAction, action);
    line.insert(kKeyPort, port > 0 ? QJsonValue(QStringLiteral("COM%1").arg(port)) : QJsonValue());
    line.insert(kKeyChannelCount, channelCount >= 0 ? QJsonValue(channelCount) : QJsonValue());
    line.insert(kKeyImageSha256, QString::fromLatin1(imageSha256));
    line.insert(kKeyBeforeSha256, QString::fromLatin1(beforeSha256));
    line.insert(kKeyAfterSha256, QString::fromLatin1(afterSha256));
    line.insert(kKeyId, id);
    line.insert(kKeyBackup, backupPath);
    if (!file.isEmpty())
        line.insert(kKeyFile, file);
    line.insert(kKeyOutcome, outcome);
    line.insert(kKeyReason, reason);
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

bool Entry::fromJsonLine(const QByteArray& line, Entry& entry)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return false;
    const QJsonObject object = json.object();
    const QDateTime time = QDateTime::fromString(object.value(kKeyTime).toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return false;

    Entry read;
    read.time = time.toUTC();
    read.user = object.value(kKeyUser).toString();
    read.host = object.value(kKeyHost).toString();
    read.tool = object.value(kKeyTool).toString();
    read.action = object.value(kKeyAction).toString();
    static const QRegularExpression portName(QStringLiteral("^COM([1-9][0-9]*)$"));
    const QRegularExpressionMatch port = portName.match(object.value(kKeyPort).toString());
    read.port = port.hasMatch() ? port.captured(1).toInt() : 0;
    read.channelCount = object.value(kKeyChannelCount).toInt(-1);
    read.imageSha256 = object.value(kKeyImageSha256).toString().toLatin1();
    read.beforeSha256 = object.value(kKeyBeforeSha256).toString().toLatin1();
    read.afterSha256 = object.value(kKeyAfterSha256).toString().toLatin1();
    read.id = object.value(kKeyId).toString();
    read.backupPath = object.value(kKeyBackup).toString();
    read.file = object.value(kKeyFile).toString();
    read.outcome = object.value(kKeyOutcome).toString();
    read.reason = object.value(kKeyReason).toString();
    entry = read;
    return true;
}

QString dataFolder()
{
    return files::dataFolder();
}

QString auditFilePath()
{
    return dataFolder() + QLatin1Char('/') + kFileName;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Entry newEntry()
{
    Entry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.user = files::userName();
    entry.host = QSysInfo::machineHostName();
    return entry;
}

namespace {

// Opens the trail for appending: never through a symbolic link, never blocking,
// a regular file of this user's alone (a looser mode is tightened). -1 with the reason.
int openForAppend(const QString& path, QString& reason)
{
    if (!files::makeOwnerFolder(QFileInfo(path).absolutePath(), reason))
        return -1;
    files::Problem problem = files::Problem::None;
    const int fd = files::openOwnFile(path, files::Open::Append, reason, &problem);
    if (problem == files::Problem::Link)
        reason = QStringLiteral("%1 is a symbolic link; the audit trail is not written through one")
                     .arg(policy::displayPath(path));
    return fd;
}

} // namespace

bool canAppend(QString& reason, const QString& path)
{
    const int fd = openForAppend(path, reason);
    if (fd < 0)
        return false;
    files::closeFile(fd);
    return true;
}

systemlog::Record systemRecord(const Entry& entry)
{
    struct Kind
    {
        const char* outcome;
        int eventId;
        systemlog::Severity severity;
    };
    static const Kind kKinds[] = {{"started", 100, systemlog::Severity::Information},
                                  {"verified", 101, systemlog::Severity::Information},
                                  {"refused", 102, systemlog::Severity::Warning},
                                  {"failed", 103, systemlog::Severity::Error},
                                  {"unknown", 104, systemlog::Severity::Error},
                                  {"interrupted", 105, systemlog::Severity::Warning}};
    systemlog::Record record;
    record.eventId = 199;
    record.severity = systemlog::Severity::Warning;
    for (const Kind& kind : kKinds) {
        if (entry.outcome == QLatin1String(kind.outcome)) {
            record.eventId = kind.eventId;
            record.severity = kind.severity;
        }
    }
    const QString port = entry.port > 0 ? QStringLiteral("COM%1").arg(entry.port) : QStringLiteral("no port");
    const QString tool = entry.tool.isEmpty() ? QStringLiteral("xrl-config-tool") : entry.tool;
    const QString action = entry.action.isEmpty() ? QStringLiteral("write") : entry.action;
    QString message = QStringLiteral("%1: %2 into %3 %4").arg(tool, action, port, entry.outcome);
    if (!entry.user.isEmpty())
        message += QStringLiteral(" (user %1)").arg(entry.user);
    if (!entry.imageSha256.isEmpty())
        message += QStringLiteral(", image %1").arg(QString::fromLatin1(entry.imageSha256.left(12)));
    if (!entry.file.isEmpty())
        message += QStringLiteral(", file %1").arg(entry.file);
    if (!entry.reason.isEmpty())
        message += QStringLiteral(": %1").arg(entry.reason);
    record.message = message;

    const QPair<const char*, QString> fields[] = {
        {"XRL_ID", entry.id},
        {"XRL_TOOL", entry.tool},
        {"XRL_ACTION", entry.action},
        {"XRL_PORT", entry.port > 0 ? port : QString()},
        {"XRL_OUTCOME", entry.outcome},
        {"XRL_CHANNEL_COUNT", entry.channelCount >= 0 ? QString::number(entry.channelCount) : QString()},
        {"XRL_IMAGE_SHA256", QString::fromLatin1(entry.imageSha256)},
        {"XRL_BEFORE_SHA256", QString::fromLatin1(entry.beforeSha256)},
        {"XRL_AFTER_SHA256", QString::fromLatin1(entry.afterSha256)},
        {"XRL_FILE", entry.file},
        {"XRL_BACKUP", entry.backupPath},
        {"XRL_USER", entry.user},
        {"XRL_HOST", entry.host},
        {"XRL_REASON", entry.reason}};
    for (const auto& [name, value] : fields) {
        if (!value.isEmpty())
            record.fields << systemlog::Field{QByteArray(name), value};
    }
    return record;
}

bool append(const Entry& entry, QString& reason, const QString& path, const std::function<bool()>& stop)
{
    const int fd = openForAppend(path, reason);
    if (fd < 0)
        return false;
    const bool appended =
        files::appendLine(fd, entry.toJsonLine() + '\n', path,
                          files::LockWait{kLockWaitMs, kLockWaitWhenStoppedMs, stop}, reason);
    files::closeFile(fd);
    // The system's log gets what the trail took; losing it there fails nothing.
    if (appended && systemlog::enabled()) {
        QString lost;
        systemlog::send(systemRecord(entry), lost);
    }
    return appended;
}

Reader::Reader(const QString& path) : m_path(path) {}

Reader::~Reader()
{
    if (m_fd >= 0)
        files::closeFile(m_fd);
}

bool Reader::open(QString& reason)
{
    // Never blocking (a FIFO in the trail's place), never through a link (to
    // /dev/zero, say): only a regular file is read.
    files::Problem problem = files::Problem::None;
    m_fd = files::openOwnFile(m_path, files::Open::Read, reason, &problem);
    if (problem == files::Problem::Missing)
        return true; // no write recorded yet
    if (problem == files::Problem::Link)
        reason = QStringLiteral("%1 is a symbolic link; the audit trail is not read through one")
                     .arg(policy::displayPath(m_path));
    return m_fd >= 0;
}

bool Reader::readLine(QByteArray& line)
{
    // Through a fixed buffer: memory stays the same whatever the trail's length.
    line.clear();
    bool tooLong = false;
    m_lineOffset = m_bufferOffset + m_pos;
    for (;;) {
        if (m_pos == m_end) {
            const qint64 got = files::readSome(m_fd, m_buffer, qint64(sizeof m_buffer));
            if (got <= 0) {
                if (line.isEmpty() && !tooLong)
                    return false;
                break; // a last line without its line break
            }
            m_bufferOffset += m_end;
            m_pos = 0;
            m_end = int(got);
        }
        const char* start = m_buffer + m_pos;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', size_t(m_end - m_pos)));
        const int n = newline ? int(newline - start) : m_end - m_pos;
        if (!tooLong) {
            if (line.size() + n > kMaxLineBytes) {
                tooLong = true;
                line = QByteArray("\x01", 1); // not JSON: reported as damaged
            } else {
                line.append(start, n);
            }
        }
        m_pos += n;
        if (newline) {
            ++m_pos;
            break;
        }
    }
    ++m_lineNumber;
    return true;
}

bool Reader::next(Entry& entry)
{
    if (m_fd < 0)
        return false;
    QByteArray line;
    while (readLine(line)) {
        if (line.trimmed().isEmpty())
            continue;
        if (Entry::fromJsonLine(line, entry))
            return true;
        m_damaged << m_lineNumber;
    }
    return false;
}

bool Reader::entryAt(qint64 offset, Entry& entry) const
{
    if (m_fd < 0 || offset < 0)
        return false;
    QByteArray line;
    char chunk[4096];
    for (;;) {
        const qint64 got = files::readAt(m_fd, chunk, qint64(sizeof chunk), offset + line.size());
        if (got <= 0)
            break;
        const char* newline = static_cast<const char*>(std::memchr(chunk, '\n', size_t(got)));
        line.append(chunk, newline ? int(newline - chunk) : int(got));
        if (newline || line.size() > kMaxLineBytes)
            break;
    }
    return line.size() <= kMaxLineBytes && Entry::fromJsonLine(line, entry);
}

namespace {

// A digest of a write's id (64 bits: ids are random UUIDs, so two writes in
// flight practically never share one), what the writes in flight are found by.
quint64 idDigest(const QString& id)
{
    const QByteArray bytes = id.toUtf8();
    const quint64 high = qHashBits(bytes.constData(), size_t(bytes.size()), 0x9e3779b9U);
    const quint64 low = qHashBits(bytes.constData(), size_t(bytes.size()), 0x85ebca6bU);
    return (high << 32) ^ low;
}

} // namespace

namespace {

// One part of the writes in flight: the digest of each one's id and where
// its started line is, 16 bytes a write (open addressing, linear probing; a
// removal moves the entries after it back, so no marks of removed ones pile
// up). At most 4 of 5 places are in use.
class InFlightTable
{
public:
    InFlightTable() : m_words(2 * kFirstSize, kFree) {}

    void insert(quint64 digest, qint64 offset)
    {
        if ((m_count + 1) * 5 > size() * 4)
            grow();
        place(digest, offset);
        ++m_count;
    }

    // The places of the writes under `digest` (usually one, or none).
    template <typename Visit> void forEachOf(quint64 digest, Visit visit) const
    {
        for (size_t i = home(digest); !isFree(i); i = (i + 1) & mask()) {
            if (digestAt(i) == digest)
                visit(i, offsetAt(i));
        }
    }

    void eraseAt(size_t at)
    {
        // Every entry after it up to the next free place that may move back does.
        size_t hole = at;
        for (size_t i = (at + 1) & mask(); !isFree(i); i = (i + 1) & mask()) {
            const size_t wanted = home(digestAt(i));
            // Stays when its own place lies after the hole, cyclically, up to i.
            const bool stays = hole <= i ? (hole < wanted && wanted <= i) : (hole < wanted || wanted <= i);
            if (!stays) {
                m_words[2 * hole] = m_words[2 * i];
                m_words[2 * hole + 1] = m_words[2 * i + 1];
                hole = i;
            }
        }
        m_words[2 * hole + 1] = kFree;
        --m_count;
    }

    // Where its writes started, sorted, packed at the front of the table's
    // own memory; nothing else may be asked of the table then.
    const qint64* sortOffsets(size_t& count)
    {
        size_t kept = 0;
        for (size_t i = 0; i < size(); ++i) {
            if (!isFree(i))
                m_words[kept++] = offsetAt(i); // kept <= i: never ahead of what is still to be read
        }
        std::sort(m_words.begin(), m_words.begin() + qptrdiff(kept));
        count = kept;
        return m_words.data();
    }

private:
    // Two words a place: the digest (as its bits), then the offset, kFree when free.
    static constexpr qint64 kFree = -1;
    static constexpr size_t kFirstSize = 64;

    size_t size() const { return m_words.size() / 2; }
    size_t mask() const { return size() - 1; }
    bool isFree(size_t i) const { return m_words[2 * i + 1] == kFree; }
    quint64 digestAt(size_t i) const { return quint64(m_words[2 * i]); }
    qint64 offsetAt(size_t i) const { return m_words[2 * i + 1]; }
    size_t home(quint64 digest) const { return size_t(digest ^ (digest >> 31)) & mask(); }

    void place(quint64 digest, qint64 offset)
    {
        size_t i = home(digest);
        while (!isFree(i))
            i = (i + 1) & mask();
        m_words[2 * i] = qint64(digest);
        m_words[2 * i + 1] = offset;
    }

    void grow()
    {
        std::vector<qint64> old(m_words.size() * 2, kFree);
        old.swap(m_words);
        for (size_t i = 0; i + 1 < old.size(); i += 2) {
            if (old[i + 1] != kFree)
                place(quint64(old[i]), old[i + 1]);
        }
    }

    std::vector<qint64> m_words; // a power of two of places
    size_t m_count = 0;
};

// The writes in flight in 32 tables by their digest, so that doubling one
// holds 1/32 of them twice for a moment, not all: 400,000 writes cut off take
// about 8 MB, however many there are about 20 to 40 bytes a write.
class WritesInFlight
{
public:
    InFlightTable& tableOf(quint64 digest) { return m_tables[size_t(digest >> 59)]; }

    // Where each write in flight started, in the order of the file; the
    // tables are used up.
    template <typename Visit> void drainInOrder(Visit visit)
    {
        struct Run
        {
            const qint64* at;
            const qint64* end;
        };
        std::vector<Run> runs;
        for (InFlightTable& table : m_tables) {
            size_t count = 0;
            const qint64* offsets = table.sortOffsets(count);
            if (count > 0)
                runs.push_back(Run{offsets, offsets + count});
        }
        // A merge of the sorted tables, the smallest first.
        while (!runs.empty()) {
            size_t smallest = 0;
            for (size_t i = 1; i < runs.size(); ++i) {
                if (*runs[i].at < *runs[smallest].at)
                    smallest = i;
            }
            visit(*runs[smallest].at);
            if (++runs[smallest].at == runs[smallest].end)
                runs.erase(runs.begin() + qptrdiff(smallest));
        }
        m_tables = std::array<InFlightTable, kTables>();
    }

private:
    static constexpr size_t kTables = 32;
    std::array<InFlightTable, kTables> m_tables;
};

} // namespace

void forEachWrite(Reader& reader, const std::function<void(const Entry&)>& write)
{
    WritesInFlight pending;
    Entry entry;
    while (reader.next(entry)) {
        if (!entry.id.isEmpty() && entry.outcome == QLatin1String("started")) {
            const quint64 digest = idDigest(entry.id);
            pending.tableOf(digest).insert(digest, reader.entryOffset());
            continue;
        }
        if (!entry.id.isEmpty()) {
            // The write this outcome ends: the only one under its digest, or
            // of several (an id started twice, or two ids of one digest) the
            // oldest of this id.
            const quint64 digest = idDigest(entry.id);
            InFlightTable& table = pending.tableOf(digest);
            int found = 0;
            size_t only = 0;
            table.forEachOf(digest, [&](size_t at, qint64) {
                ++found;
                only = at;
            });
            if (found == 1) {
                table.eraseAt(only);
            } else if (found > 1) {
                size_t oldest = 0;
                qint64 oldestOffset = -1;
                Entry started;
                table.forEachOf(digest, [&](size_t at, qint64 offset) {
                    if ((oldestOffset < 0 || offset < oldestOffset) && reader.entryAt(offset, started) &&
                        started.id == entry.id) {
                        oldest = at;
                        oldestOffset = offset;
                    }
                });
                if (oldestOffset >= 0)
                    table.eraseAt(oldest);
            }
        }
        write(entry);
    }
    // What never ended, in the order the writes began.
    pending.drainInOrder([&](qint64 offset) {
        if (reader.entryAt(offset, entry))
            write(entry);
    });
}

QList<Entry> readAll(const QString& path)
{
    QList<Entry> entries;
    Reader reader(path);
    QString reason;
    if (reader.open(reason))
        forEachWrite(reader, [&entries](const Entry& e) { entries << e; });
    return entries;
}

} // namespace audit
