#include "device/auditlog.h"

#include "platform/clocktext.h"
#include "platform/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMultiHash>
#include <QVector>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
// flock, pread and fdatasync on a C runtime descriptor, which mingw lacks.
#include "platform/posix_win/posixio.h"
#else
#include <sys/file.h>
#endif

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

const QString kFolderName = QStringLiteral("xrl-config-tool");
const QString kFileName = QStringLiteral("audit.jsonl");
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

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
    read.outcome = object.value(kKeyOutcome).toString();
    read.reason = object.value(kKeyReason).toString();
    entry = read;
    return true;
}

QString dataFolder()
{
    return files::userDataHome() + QLatin1Char('/') + kFolderName;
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
        reason = QStringLiteral("%1 is a symbolic link; the audit trail is not written through one").arg(path);
    return fd;
}

} // namespace

bool canAppend(QString& reason, const QString& path)
{
    const int fd = openForAppend(path, reason);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool append(const Entry& entry, QString& reason, const QString& path, const std::function<bool()>& stop)
{
    const int fd = openForAppend(path, reason);
    if (fd < 0)
        return false;
    struct CloseFd
    {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closer{fd};

    // An entry starts on a line of its own: after a line torn by a full disk
    // or a crash, the next one must not be glued to it. Writers hold the lock
    // while they look at the last byte and append, so a line another writer
    // is in the middle of is never taken for a torn one.
    QByteArray line = entry.toJsonLine() + '\n';
    QElapsedTimer waited;
    waited.start();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR) {
            reason = QStringLiteral("cannot lock %1: %2").arg(path, systemError());
            return false;
        }
        if (waited.elapsed() >= kLockWaitWhenStoppedMs && stop && stop()) {
            reason = QStringLiteral("interrupted while waiting for the lock of %1").arg(path);
            return false;
        }
        if (waited.elapsed() >= kLockWaitMs) {
            reason = QStringLiteral("another program has held the lock of %1 for %2 s").arg(path).arg(kLockWaitMs / 1000);
            return false;
        }
        // Another writer holds it for the time of one line: look again shortly.
        QThread::msleep(20);
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = QStringLiteral("cannot write to %1: %2").arg(path, systemError());
        return false;
    }
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
            line.prepend('\n');
    }

    // One write of the whole line on an O_APPEND descriptor: writers in other
    // threads and processes never interleave within a line. A short write (a
    // full disk, a file-size limit) is followed by one for the rest, whose
    // error says why; a line that did not arrive whole, or whose bytes the
    // disk did not take, is cut off again, so the trail never keeps a torn
    // entry for the next one to follow.
    const auto failed = [&](const QString& why) {
        reason = why;
        if (::ftruncate(fd, info.st_size) != 0)
            reason += QStringLiteral("; the torn entry could not be cut off: %1").arg(systemError());
        return false;
    };
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString error = written < 0 ? systemError() : QStringLiteral("nothing was written");
            return failed(done > 0 ? QStringLiteral("only part of the entry reached %1: %2").arg(path, error)
                                   : QStringLiteral("cannot write to %1: %2").arg(path, error));
        }
        done += written;
    }
    if (::fdatasync(fd) != 0)
        return failed(QStringLiteral("cannot write to %1: %2").arg(path, systemError()));
    return true;
}

Reader::Reader(const QString& path) : m_path(path) {}

Reader::~Reader()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
        reason = QStringLiteral("%1 is a symbolic link; the audit trail is not read through one").arg(m_path);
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
            ssize_t got;
            do {
                got = ::read(m_fd, m_buffer, sizeof m_buffer);
            } while (got < 0 && errno == EINTR);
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
        ssize_t got;
        do {
            got = ::pread(m_fd, chunk, sizeof chunk, off_t(offset + line.size()));
        } while (got < 0 && errno == EINTR);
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

void forEachWrite(Reader& reader, const std::function<void(const Entry&)>& write)
{
    // Writes in flight: where each started line is, by the digest of its id.
    QMultiHash<quint64, qint64> pending;
    Entry entry;
    while (reader.next(entry)) {
        if (!entry.id.isEmpty() && entry.outcome == QLatin1String("started")) {
            pending.insert(idDigest(entry.id), reader.entryOffset());
            continue;
        }
        if (!entry.id.isEmpty()) {
            const quint64 digest = idDigest(entry.id);
            const auto [first, last] = pending.equal_range(digest);
            if (first != last && std::next(first) == last) {
                pending.erase(first);
            } else if (first != last) {
                // Several writes in flight under this digest (an id started
                // twice, or two ids of one digest): the oldest of this id ends.
                auto oldest = pending.end();
                Entry started;
                for (auto it = first; it != last; ++it) {
                    if ((oldest == pending.end() || it.value() < oldest.value()) &&
                        reader.entryAt(it.value(), started) && started.id == entry.id)
                        oldest = it;
                }
                if (oldest != pending.end())
                    pending.erase(oldest);
            }
        }
        write(entry);
    }
    // What never ended, in the order the writes began.
    QVector<qint64> cutOff;
    cutOff.reserve(pending.size());
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        cutOff << it.value();
    std::sort(cutOff.begin(), cutOff.end());
    for (qint64 offset : qAsConst(cutOff)) {
        if (reader.entryAt(offset, entry))
            write(entry);
    }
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
