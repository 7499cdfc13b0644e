#include "device/backup.h"

#include "device/auditlog.h"
#include "device/deviceops.h"
#include "policy/policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include "platform/serialline.h"

#include <windows.h>
#endif

namespace backup {

namespace {

#ifdef _WIN32
// Enough for any burst of writes to one port within a second.
constexpr int kMaxNameTries = 1000;

// Windows: the backups live in the user's %LOCALAPPDATA%, private to the user
// already; no permission bits to set.
bool makeFolder(const QString& path, QString& error)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (!QDir().mkpath(clean) || !QFileInfo(clean).isDir()) {
        error = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(clean));
        return false;
    }
    return true;
}

// Creates `path` only when it does not exist yet (CREATE_NEW) and fills it.
bool createExclusive(const QString& path, const QByteArray& data, bool& taken, QString& error)
{
    taken = false;
    const QString native = QDir::toNativeSeparators(path);
    const auto* name = reinterpret_cast<const wchar_t*>(native.utf16());
    const HANDLE file =
        ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = QStringLiteral("%1: %2").arg(path, SerialLine::errorText(int(code)));
        return false;
    }
    DWORD written = 0;
    const bool ok = ::WriteFile(file, data.constData(), DWORD(data.size()), &written, nullptr) &&
                    written == DWORD(data.size()) && ::FlushFileBuffers(file);
    const DWORD code = ok ? 0 : ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
        error = QStringLiteral("%1: %2").arg(path, SerialLine::errorText(int(code ? code : ERROR_WRITE_FAULT)));
        ::DeleteFileW(name);
        return false;
    }
    return true;
}
#else
constexpr mode_t kFileMode = 0600;
// Enough for any burst of writes to one port within a second.
constexpr int kMaxNameTries = 1000;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Every missing folder of `path` owner-only, and the last one even when it
// exists, since backups hold what devices admit; never through a link.
bool makeFolder(const QString& path, QString& error)
{
    return audit::makeOwnerFolder(QDir::cleanPath(QDir(path).absolutePath()), error);
}

// Creates `path` only when it does not exist yet, owner-only, and fills it.
// `taken` tells a name already in use from a failure.
bool createExclusive(const QString& path, const QByteArray& data, bool& taken, QString& error)
{
    taken = false;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        taken = errno == EEXIST;
        error = QStringLiteral("%1: %2").arg(path, systemError());
        return false;
    }
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = QStringLiteral("%1: %2").arg(path, systemError());
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = QStringLiteral("%1: %2").arg(path, systemError());
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}
#endif

} // namespace

QString defaultFolder()
{
    return audit::dataFolder() + QStringLiteral("/backups");
}

bool write(const QString& folder, int port, const PolicyImage& image, int channelCount, const QDateTime& when,
           Paths& paths, QString& error)
{
    paths = Paths();
    if (!makeFolder(folder, error))
        return false;
    const QDir dir(folder);
    const QString stem = QStringLiteral("COM%1-%2")
                             .arg(port)
                             .arg(when.toLocalTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
    const QByteArray raw(reinterpret_cast<const char*>(image.data()), int(image.size()));

    // The raw image claims the name (O_EXCL), so two writers never share one.
    QString base;
    for (int attempt = 1; attempt <= kMaxNameTries && base.isEmpty(); ++attempt) {
        const QString name = attempt == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        if (QFileInfo::exists(dir.filePath(name + QStringLiteral(".xrl"))))
            continue;
        bool taken = false;
        if (createExclusive(dir.filePath(name + QStringLiteral(".bin")), raw, taken, error))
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
    paths.imageFile = imagePath;
    // A policy file holds text: a block whose serial numbers are not text (or
    // no policy at all) is kept as its exact image alone.
    const policy::Policy held = policy::fromImage(image, channelCount);
    if (!policy::fieldProblems(held).isEmpty())
        return true;
    QString reason;
#ifdef _WIN32
    if (!policy::writeFile(policyPath, policy::fromImage(image, channelCount), reason)) {
        error = QStringLiteral("%1: %2").arg(policyPath, reason);
#else
    if (!policy::writeFile(policyPath, policy::fromImage(image, channelCount), reason) ||
        ::chmod(QFile::encodeName(policyPath).constData(), kFileMode) != 0) {
        error = QStringLiteral("%1: %2").arg(policyPath, reason.isEmpty() ? systemError() : reason);
#endif
        QFile::remove(policyPath);
        QFile::remove(imagePath);
        paths = Paths();
        return false;
    }
    paths.policyFile = policyPath;
    return true;
}

bool checkFolder(const QString& folder, QString& error)
{
    return makeFolder(folder, error);
}

bool load(const QString& path, PolicyImage& image, int& channelCount, policy::Policy& loaded, bool& isPolicy,
          QStringList& warnings, QString& error)
{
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
        data = file.read(kPolicyImageSize + 1);
        if (data.size() != kPolicyImageSize)
            reason = QStringLiteral("the file changed while it was read");
    }
    if (!reason.isEmpty()) {
        error = deviceops::fileFailedText(path, reason);
        return false;
    }
    std::memcpy(image.data(), data.constData(), size_t(kPolicyImageSize));
    channelCount = -1;
    return true;
}

} // namespace backup
