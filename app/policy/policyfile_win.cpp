// Windows: a file of the file system (a disk file), never a device, pipe or
// console; the texts are Windows' own (FormatMessageW, through QFile).
#include "policy/policyfile.h"

#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace policy {

BoundedRead readRegularFile(const QString& path, qint64 limit)
{
    BoundedRead read;
    if (QFileInfo(path).isDir()) {
        read.outcome = BoundedRead::Folder;
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = file.errorString();
        return read;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
        read.outcome = BoundedRead::NotRegular;
        return read;
    }
    if (file.size() > limit) {
        read.outcome = BoundedRead::TooLarge;
        return read;
    }
    // The file may grow while it is read: never take more than the limit.
    const QByteArray buffer = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        read.error = file.errorString();
        return read;
    }
    if (buffer.size() > limit) {
        read.outcome = BoundedRead::TooLarge;
        return read;
    }
    read.outcome = BoundedRead::Read;
    read.bytes = buffer;
    return read;
}

bool syncToDisk(int fd, QString& reason)
{
    if (::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))))
        return true;
    reason = qt_error_string(int(::GetLastError()));
    return false;
}

void syncFolderOf(const QString&)
{
}

} // namespace policy
