#include "policyfile.h"

#include "policylists.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardItem>
#include <QStandardItemModel>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace policy {

namespace {

const QString kKeyChannelCount = QStringLiteral("channelCount");
const QString kKeyWhitelist = QStringLiteral("whitelist");
const QString kKeyBlacklist = QStringLiteral("blacklist");
const QString kKeyValues = QStringLiteral("values");
const QString kKeyChannels = QStringLiteral("channels");
const QString kKeyDescription = QStringLiteral("description");

QJsonArray rulesToJson(const QStandardItemModel* model, bool whiteList)
{
    QJsonArray entries;
    const int lastColumn = model->columnCount() - 1;
    for (int r = 0; r < model->rowCount(); ++r) {
        QJsonArray values;
        QJsonArray channels;
        QString description;
        for (int c = 0; c <= lastColumn; ++c) {
            const QStandardItem* item = model->item(r, c);
            if (!item)
                continue;
            if (c == lastColumn)
                description = item->text();
            else if (c < kRuleFieldCount || !whiteList)
                values.append(item->text());
            else
                channels.append(item->checkState() == Qt::Checked);
        }
        QJsonObject entry;
        entry.insert(kKeyValues, values);
        entry.insert(kKeyDescription, description);
        if (whiteList)
            entry.insert(kKeyChannels, channels);
        entries.append(entry);
    }
    return entries;
}

bool checkList(const QJsonArray& entries, bool whiteList, int channelCount, const QString& name,
               QString& reason)
{
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (entry.value(kKeyValues).toArray().size() > kFileValueCount) {
            reason = QStringLiteral("%1 entry %2 has more than %3 values")
                         .arg(name)
                         .arg(i + 1)
                         .arg(kFileValueCount);
            return false;
        }
        if (whiteList && entry.value(kKeyChannels).toArray().size() > channelCount) {
            reason = QStringLiteral("%1 entry %2 has more channels than the channel count %3")
                         .arg(name)
                         .arg(i + 1)
                         .arg(channelCount);
            return false;
        }
    }
    return true;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QByteArray policyToJson(const QStandardItemModel* whiteList, const QStandardItemModel* blackList,
                        int channelCount)
{
    QJsonObject top;
    top.insert(kKeyChannelCount, channelCount);
    top.insert(kKeyWhitelist, rulesToJson(whiteList, true));
    top.insert(kKeyBlacklist, rulesToJson(blackList, false));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool parsePolicy(const QByteArray& data, const QList<int>& acceptedChannelCounts, PolicyDocument& document,
                 QString& reason)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset);
        return false;
    }
    if (!json.isObject()) {
        reason = QStringLiteral("the file does not hold a JSON object");
        return false;
    }
    const QJsonObject top = json.object();
    const int channelCount = top.value(kKeyChannelCount).toInt(0);
    if (!acceptedChannelCounts.contains(channelCount)) {
        reason = QStringLiteral("unsupported channel count");
        return false;
    }
    const QJsonArray whitelist = top.value(kKeyWhitelist).toArray();
    const QJsonArray blacklist = top.value(kKeyBlacklist).toArray();
    if (!checkList(whitelist, true, channelCount, QStringLiteral("white list"), reason) ||
        !checkList(blacklist, false, channelCount, QStringLiteral("black list"), reason))
        return false;

    document.channelCount = channelCount;
    document.whitelist = whitelist;
    document.blacklist = blacklist;
    return true;
}

void fillRuleList(QStandardItemModel* model, const QJsonArray& entries, bool whiteList)
{
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const QJsonArray values = entry.value(kKeyValues).toArray();
        for (int j = 0; j < values.size(); ++j)
            model->setItem(i, j, makeTextItem(values.at(j).toString()));
        if (whiteList) {
            const QJsonArray channels = entry.value(kKeyChannels).toArray();
            for (int k = 0; k < channels.size(); ++k)
                model->setItem(i, ColFirstMap + k, makeMapItem(channels.at(k).toBool(false)));
        }
        model->setItem(i, model->columnCount() - 1, makeTextItem(entry.value(kKeyDescription).toString()));
    }
}

bool readPolicyFile(const QString& path, QByteArray& data, QString& reason)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // what was opened is judged by the open descriptor, not by the name.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = systemError();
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
        reason = S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder, not a policy file")
                                       : QStringLiteral("it is not a regular file");
        return false;
    }
    if (info.st_size > kMaxPolicyFileSize) {
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    }

    // The file may grow while it is read: never take more than the limit.
    QByteArray buffer;
    buffer.resize(int(kMaxPolicyFileSize) + 1);
    qint64 total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + total, size_t(buffer.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            reason = systemError();
            return false;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > kMaxPolicyFileSize) {
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    }
    buffer.truncate(int(total));
    data = buffer;
    return true;
}

bool writeFileDurably(const QString& path, const QByteArray& data, QString& reason)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    if (file.write(data) != data.size() || !file.flush()) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    // QSaveFile renames without syncing: without this a crash could leave an
    // empty file in place of both the old and the new policy.
    if (::fsync(file.handle()) != 0) {
        reason = systemError();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    // Make the rename itself durable.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace policy
