#include "device/auditlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

const QString kFolderName = QStringLiteral("xrl-config-tool");
const QString kFileName = QStringLiteral("audit.jsonl");
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString userName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    const QString fromEnvironment = qEnvironmentVariable("USER");
    return fromEnvironment.isEmpty() ? QString::number(::geteuid()) : fromEnvironment;
}

// Creates the folder and any missing parent, each new one owner-only.
bool makeFolder(const QString& folder, QString& reason)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), kFolderMode) == 0 || errno == EEXIST)
            continue;
        reason = QStringLiteral("cannot create the folder %1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

} // namespace

QByteArray Entry::toJsonLine() const
{
    QJsonObject line;
    line.insert(kKeyTime, time.toUTC().toString(Qt::ISODateWithMs));
    line.insert(kKeyUser, user);
    line.insert(kKeyHost, host);
    line.insert(kKeyTool, tool);
    line.insert(kKeyAction, action);
    line.insert(kKeyPort, port > 0 ? QJsonValue(QStringLiteral("COM%1").arg(port)) : QJsonValue());
    line.insert(kKeyChannelCount, channelCount >= 0 ? QJsonValue(channelCount) : QJsonValue());
    line.insert(kKeyImageSha256, QString::fromLatin1(imageSha256));
    line.insert(kKeyBeforeSha256, QString::fromLatin1(beforeSha256));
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
    read.backupPath = object.value(kKeyBackup).toString();
    read.outcome = object.value(kKeyOutcome).toString();
    read.reason = object.value(kKeyReason).toString();
    entry = read;
    return true;
}

QString dataFolder()
{
#ifdef _WIN32
    // Windows: the user's local application data (%LOCALAPPDATA%), never roamed.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty() && !QDir::isRelativePath(local))
        return QDir::fromNativeSeparators(local) + QLatin1Char('/') + kFolderName;
#endif
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is not a place to keep data: fall back as if unset.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QLatin1Char('/') + kFolderName;
}

QString auditFilePath()
{
    return dataFolder() + QLatin1Char('/') + kFileName;
}

Entry newEntry()
{
    Entry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.user = userName();
    entry.host = QSysInfo::machineHostName();
    return entry;
}

bool append(const Entry& entry, QString& reason, const QString& path)
{
    if (!makeFolder(QFileInfo(path).absolutePath(), reason))
        return false;

    // Never through a symbolic link; non-blocking, so that a FIFO put in the
    // file's place cannot hang the writer (it is refused below as no regular file).
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, kFileMode);
    if (fd < 0) {
        reason = errno == ELOOP
                     ? QStringLiteral("%1 is a symbolic link; the audit trail is not written through one")
                           .arg(path)
                     : QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    struct CloseFd
    {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closer{fd};

    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = systemError();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        reason = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }

    // One write of the whole line on an O_APPEND descriptor: writers in other
    // threads and processes never interleave within a line.
    const QByteArray line = entry.toJsonLine() + '\n';
    ssize_t written;
    do {
        written = ::write(fd, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        reason = QStringLiteral("cannot write to %1: %2").arg(path, systemError());
        return false;
    }
    if (written != line.size()) {
        reason = QStringLiteral("only part of the entry reached %1").arg(path);
        return false;
    }
    if (::fdatasync(fd) != 0) {
        reason = QStringLiteral("cannot write to %1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

QList<Entry> readAll(const QString& path)
{
    QList<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray content = file.readAll();
    for (const QByteArray& line : content.split('\n')) {
        Entry entry;
        if (!line.trimmed().isEmpty() && Entry::fromJsonLine(line, entry))
            entries << entry;
    }
    return entries;
}

} // namespace audit
