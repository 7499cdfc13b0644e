// Windows: the owner is the file's owner SID, compared with the SID of the
// process's user; "owner-only" is a protected DACL that lets in the user and
// SYSTEM alone; a link is any reparse point (a symbolic link, a junction),
// told by the attributes of a handle opened on the name itself
// (FILE_FLAG_OPEN_REPARSE_POINT), so that the open never goes through one.
//
// SYSTEM stays in: it is the system itself (it can read any file whatever the
// DACL says, and backup and antivirus programs run as it); a folder without it
// breaks them and protects nothing. Administrators do not stay: an
// administrator can still take ownership, but has to do so on purpose.
#include "platform/files.h"

#include <QDir>
#include <QFile>

#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace files {

namespace win {

Kind kindOf(unsigned long attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Kind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return Kind::Other;
    return Kind::Regular;
}

bool ownedBy(void* securityDescriptor, void* user)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!securityDescriptor || !user ||
        !::GetSecurityDescriptorOwner(static_cast<PSECURITY_DESCRIPTOR>(securityDescriptor), &owner, &defaulted) ||
        !owner || !::IsValidSid(owner))
        return false;
    return ::EqualSid(owner, static_cast<PSID>(user)) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

namespace {

PSID systemSid()
{
    static std::vector<BYTE> sid = [] {
        std::vector<BYTE> buffer(SECURITY_MAX_SID_SIZE);
        DWORD size = DWORD(buffer.size());
        if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer.data(), &size))
            buffer.clear();
        return buffer;
    }();
    return sid.empty() ? nullptr : sid.data();
}

} // namespace

bool ownerOnly(void* dacl, void* user)
{
    const auto* acl = static_cast<PACL>(dacl);
    if (!acl || !user)
        return false; // a null DACL lets everyone in
    ACL_SIZE_INFORMATION size = {};
    if (!::GetAclInformation(const_cast<PACL>(acl), &size, sizeof size, AclSizeInformation))
        return false;
    const PSID system = systemSid();
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(const_cast<PACL>(acl), i, &ace))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false; // an object or callback ACE: who it lets in is not judged here
        // Inherit-only ACEs count too: they are what a new file in the folder gets.
        PSID sid = const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(ace)->SidStart);
        if (!::EqualSid(sid, static_cast<PSID>(user)) && !(system && ::EqualSid(sid, system)))
            return false;
    }
    return true;
}

} // namespace win

namespace {

QString systemError(DWORD code = ::GetLastError())
{
    return qt_error_string(int(code));
}

std::wstring nativeName(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The SID of the process's user (TokenUser), read once.
PSID currentUser()
{
    static std::vector<BYTE> token = [] {
        std::vector<BYTE> buffer;
        HANDLE process = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &process))
            return buffer;
        DWORD size = 0;
        ::GetTokenInformation(process, TokenUser, nullptr, 0, &size);
        buffer.resize(size);
        if (size == 0 || !::GetTokenInformation(process, TokenUser, buffer.data(), size, &size))
            buffer.clear();
        ::CloseHandle(process);
        return buffer;
    }();
    return token.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(token.data())->User.Sid;
}

struct LocalFreeAtEnd
{
    void* memory = nullptr;
    ~LocalFreeAtEnd()
    {
        if (memory)
            ::LocalFree(memory);
    }
};

struct CloseAtEnd
{
    HANDLE handle;
    ~CloseAtEnd()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};

// A DACL of full access for the user and SYSTEM; `inherited`: folders hand it
// to what is made in them. Null when it cannot be built.
PACL ownerOnlyAcl(bool inherited)
{
    const PSID user = currentUser();
    const PSID system = win::systemSid();
    if (!user || !system)
        return nullptr;
    EXPLICIT_ACCESSW access[2] = {};
    const PSID sids[2] = {user, system};
    for (int i = 0; i < 2; ++i) {
        access[i].grfAccessPermissions = GENERIC_ALL;
        access[i].grfAccessMode = SET_ACCESS;
        access[i].grfInheritance = inherited ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.TrusteeType = TRUSTEE_IS_USER;
        access[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    return ::SetEntriesInAclW(2, access, nullptr, &acl) == ERROR_SUCCESS ? acl : nullptr;
}

// Security attributes that make what CreateFileW / CreateDirectoryW creates
// owner-only from its first moment (nobody else has a moment to open it).
struct OwnerOnlyAttributes
{
    LocalFreeAtEnd acl;
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};

    explicit OwnerOnlyAttributes(bool folder) : acl{ownerOnlyAcl(folder)}
    {
        // The owner is the user, also in an elevated run (whose default owner
        // would be the Administrators group).
        if (acl.memory && ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            ::SetSecurityDescriptorOwner(&descriptor, currentUser(), FALSE) &&
            ::SetSecurityDescriptorDacl(&descriptor, TRUE, static_cast<PACL>(acl.memory), FALSE) &&
            ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            attributes.lpSecurityDescriptor = &descriptor;
    }
    SECURITY_ATTRIBUTES* get() { return attributes.lpSecurityDescriptor ? &attributes : nullptr; }
};

enum class Ownership { Ours, OthersMayUseIt, AnotherOwner, Unknown };

Ownership ownershipOf(HANDLE handle, QString& error)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalFreeAtEnd descriptor;
    const DWORD code = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor.memory);
    if (code != ERROR_SUCCESS) {
        error = systemError(code);
        return Ownership::Unknown;
    }
    const PSID user = currentUser();
    if (!user) {
        error = QStringLiteral("the user's SID cannot be read");
        return Ownership::Unknown;
    }
    if (!win::ownedBy(descriptor.memory, user))
        return Ownership::AnotherOwner;
    if (!win::ownerOnly(dacl, user)) {
        error = QStringLiteral("its ACL lets others in");
        return Ownership::OthersMayUseIt;
    }
    return Ownership::Ours;
}

// Sets the protected owner-only DACL on an open handle and reads it back.
bool tighten(HANDLE handle, bool folder, QString& error)
{
    LocalFreeAtEnd acl{ownerOnlyAcl(folder)};
    if (!acl.memory) {
        error = QStringLiteral("no ACL for the user alone can be built");
        return false;
    }
    const DWORD code = ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, static_cast<PACL>(acl.memory), nullptr);
    if (code != ERROR_SUCCESS) {
        error = systemError(code);
        return false;
    }
    // What the system kept is what counts, not what was asked of it.
    switch (ownershipOf(handle, error)) {
    case Ownership::Ours:
        return true;
    case Ownership::OthersMayUseIt:
        error = QStringLiteral("its ACL still lets others in");
        return false;
    case Ownership::AnotherOwner:
        error = QStringLiteral("it belongs to another user");
        return false;
    default:
        return false;
    }
}

// A handle on the name itself (a link is opened, not followed), for its
// attributes and its security; folders need FILE_FLAG_BACKUP_SEMANTICS.
HANDLE openItself(const QString& path, DWORD access)
{
    return ::CreateFileW(nativeName(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

win::Kind kindOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(handle, &info))
        return win::Kind::Missing;
    return win::kindOf(info.dwFileAttributes);
}

} // namespace

namespace backend {

bool makeFolder(const QString& path, QString& error)
{
    OwnerOnlyAttributes ownerOnly(true);
    if (!ownerOnly.get()) {
        error = QStringLiteral("no ACL for the user alone can be built");
        return false;
    }
    if (::CreateDirectoryW(nativeName(path).c_str(), ownerOnly.get()))
        return true;
    const DWORD code = ::GetLastError();
    // A part that exists (what it is, is judged for the last folder alone);
    // a drive or share may answer "access denied" to being made again.
    if (code == ERROR_ALREADY_EXISTS ||
        (code == ERROR_ACCESS_DENIED && ::GetFileAttributesW(nativeName(path).c_str()) != INVALID_FILE_ATTRIBUTES))
        return true;
    error = systemError(code);
    return false;
}

Problem examineFolder(const QString& path, QString& error)
{
    const HANDLE handle = openItself(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemError();
        return Problem::System;
    }
    CloseAtEnd closer{handle};
    switch (kindOf(handle)) {
    case win::Kind::Folder:
        break;
    case win::Kind::Link:
        return Problem::Link;
    case win::Kind::Missing:
        error = systemError();
        return Problem::System;
    default:
        return Problem::NotFolder;
    }
    switch (ownershipOf(handle, error)) {
    case Ownership::Ours:
        return Problem::None;
    case Ownership::AnotherOwner:
        return Problem::OtherOwner;
    case Ownership::OthersMayUseIt:
        return Problem::Looser;
    default:
        return Problem::System;
    }
}

bool tightenFolder(const QString& path, QString& error)
{
    const HANDLE handle = openItself(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemError();
        return false;
    }
    CloseAtEnd closer{handle};
    if (kindOf(handle) != win::Kind::Folder) {
        error = QStringLiteral("it is no longer a folder");
        return false;
    }
    return tighten(handle, true, error);
}

// The trail's lock and reads are on a C runtime descriptor, whose Win32
// handle does what flock, pread and fdatasync do elsewhere.
Lock tryLockFile(int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return Lock::Failed;
    }
    // The whole file, as flock takes it.
    OVERLAPPED whole{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return Lock::Taken;
    if (::GetLastError() == ERROR_LOCK_VIOLATION)
        return Lock::Busy;
    errno = EINVAL;
    return Lock::Failed;
}

void unlockFile(int fd)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED whole{};
    ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
}

qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    // A positioned read moves the file pointer; an O_APPEND writer seeks to the end anyway.
    if (!::ReadFile(handle, buffer, DWORD(size), &got, &at))
        return -1;
    return qint64(got);
}

bool syncData(int fd)
{
    return ::_commit(fd) == 0;
}

} // namespace backend

namespace {

// Judges what was opened: a disk file, no reparse point; for writing also
// the user's own, with a looser DACL tightened; for ReadOwn the
// user's own, left as it is. Problem::None when it may be used.
Problem judgeOpened(HANDLE handle, const QString& path, Open how, QString& reason)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(handle, &info)) {
        reason = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return Problem::System;
    }
    switch (win::kindOf(info.dwFileAttributes)) {
    case win::Kind::Regular:
        break;
    case win::Kind::Link:
        reason = QStringLiteral("%1 is a symbolic link; it is not followed").arg(path);
        return Problem::Link;
    default:
        reason = QStringLiteral("%1 is not a regular file").arg(path);
        return Problem::NotRegular;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        reason = QStringLiteral("%1 is not a regular file").arg(path);
        return Problem::NotRegular;
    }
    if (how == Open::Read)
        return Problem::None;
    if (how == Open::Replace && info.nNumberOfLinks != 1) {
        reason = QStringLiteral("%1 has another name (a hard link)").arg(path);
        return Problem::NotRegular;
    }
    QString error;
    switch (ownershipOf(handle, error)) {
    case Ownership::Ours:
        return Problem::None;
    case Ownership::AnotherOwner:
        reason = QStringLiteral("%1 belongs to another user").arg(path);
        return Problem::OtherOwner;
    case Ownership::OthersMayUseIt:
        // Only read: what others may do to it changes nothing of whose it is.
        if (how == Open::ReadOwn || tighten(handle, false, error))
            return Problem::None;
        reason = QStringLiteral("cannot make %1 owner-only: %2").arg(path, error);
        return Problem::CannotTighten;
    default:
        reason = QStringLiteral("cannot open %1: %2").arg(path, error);
        return Problem::System;
    }
}

} // namespace

int openOwnFile(const QString& path, Open how, QString& reason, Problem* problem)
{
    Problem found = Problem::None;
    Problem& result = problem ? *problem : found;
    result = Problem::None;

    // Reading is binary, so that offsets are the file's own; appending keeps
    // the C runtime's text mode the trail has always been written in (lines
    // end in CR LF); Replace hands the descriptor to a QFile, which does its own.
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int crtFlags = _O_RDONLY | _O_BINARY;
    if (how == Open::Append) {
        access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
        disposition = OPEN_ALWAYS;
        crtFlags = _O_RDWR | _O_APPEND | _O_TEXT;
    } else if (how == Open::Replace) {
        access = GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
        disposition = OPEN_ALWAYS;
        crtFlags = _O_WRONLY | _O_BINARY;
    }
    // The name itself is opened, a reparse point too: it is then refused
    // by its attributes instead of being gone through.
    // A file made by the open is owner-only from the start; one that was
    // there is judged (and tightened) below.
    const std::wstring name = nativeName(path);
    const bool reads = how == Open::Read || how == Open::ReadOwn;
    OwnerOnlyAttributes ownerOnly(false);
    const HANDLE handle =
        ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      reads ? nullptr : ownerOnly.get(), disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        const win::Kind there = win::kindOf(::GetFileAttributesW(name.c_str()));
        if (reads && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
            reason.clear();
            result = Problem::Missing;
        } else if (there == win::Kind::Link) {
            reason = QStringLiteral("%1 is a symbolic link; it is not followed").arg(path);
            result = Problem::Link;
        } else if (there == win::Kind::Folder) {
            reason = QStringLiteral("%1 is not a regular file").arg(path);
            result = Problem::NotRegular;
        } else {
            reason = QStringLiteral("cannot open %1: %2").arg(path, systemError(code));
            result = Problem::System;
        }
        return -1;
    }
    result = judgeOpened(handle, path, how, reason);
    if (result == Problem::None && how == Open::Replace) {
        // Emptied only now that it is known to be ours.
        LARGE_INTEGER start = {};
        if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
            reason = QStringLiteral("cannot open %1: %2").arg(path, systemError());
            result = Problem::System;
        }
    }
    if (result != Problem::None) {
        ::CloseHandle(handle);
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        reason = QStringLiteral("cannot open %1: no descriptor for it").arg(path);
        result = Problem::System;
        ::CloseHandle(handle);
    }
    return fd;
}

bool createExclusive(const QString& path, const QByteArray& data, bool& taken, QString& reason)
{
    taken = false;
    const std::wstring name = nativeName(path);
    // CREATE_NEW: only when nothing is there, not even a link; owner-only
    // from the start, and checked as made.
    OwnerOnlyAttributes ownerOnly(false);
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0, ownerOnly.get(),
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        reason = QStringLiteral("%1: %2").arg(path, systemError(code));
        return false;
    }
    QString error;
    bool ok = true;
    switch (ownershipOf(file, error)) {
    case Ownership::Ours:
        break;
    case Ownership::OthersMayUseIt:
        ok = tighten(file, false, error);
        break;
    case Ownership::AnotherOwner:
        error = QStringLiteral("it was made for another user");
        ok = false;
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) {
        reason = QStringLiteral("cannot make %1 owner-only: %2").arg(path, error);
    } else {
        DWORD written = 0;
        ok = ::WriteFile(file, data.constData(), DWORD(data.size()), &written, nullptr) &&
             written == DWORD(data.size()) && ::FlushFileBuffers(file);
        // A short write that WriteFile called a success leaves no error of its own.
        const DWORD code = ok ? 0 : ::GetLastError();
        if (!ok)
            reason = QStringLiteral("%1: %2").arg(path, systemError(code ? code : ERROR_WRITE_FAULT));
    }
    ::CloseHandle(file);
    if (!ok)
        ::DeleteFileW(name.c_str());
    return ok;
}

Problem linkedFileProblem(const QString& path, QString& reason)
{
    const HANDLE itself = openItself(path, FILE_READ_ATTRIBUTES);
    if (itself == INVALID_HANDLE_VALUE)
        return Problem::None;
    const bool link = kindOf(itself) == win::Kind::Link;
    ::CloseHandle(itself);
    if (!link)
        return Problem::None;
    // Opened through the link this time: the file it leads to.
    const HANDLE target = ::CreateFileW(nativeName(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Problem::Missing;
        reason = systemError(code);
        return Problem::System;
    }
    CloseAtEnd closer{target};
    QString error;
    switch (ownershipOf(target, error)) {
    case Ownership::AnotherOwner:
        return Problem::OtherOwner;
    case Ownership::Unknown:
        reason = error;
        return Problem::System;
    default:
        return Problem::None;
    }
}

bool makeFileOwnerOnly(const QString& path, QString& reason)
{
    const HANDLE handle = openItself(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = QStringLiteral("cannot make %1 owner-only: %2").arg(path, systemError());
        return false;
    }
    CloseAtEnd closer{handle};
    const win::Kind kind = kindOf(handle);
    if (kind != win::Kind::Regular) {
        reason = kind == win::Kind::Link ? QStringLiteral("%1 is a symbolic link; it is not followed").arg(path)
                                         : QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    QString error;
    switch (ownershipOf(handle, error)) {
    case Ownership::Ours:
        return true;
    case Ownership::AnotherOwner:
        reason = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    case Ownership::OthersMayUseIt:
        if (tighten(handle, false, error))
            return true;
        break;
    default:
        break;
    }
    reason = QStringLiteral("cannot make %1 owner-only: %2").arg(path, error);
    return false;
}

QString userName()
{
    wchar_t name[257] = {};
    DWORD size = DWORD(sizeof name / sizeof name[0]);
    if (::GetUserNameW(name, &size) && name[0])
        return QString::fromWCharArray(name);
    return qEnvironmentVariable("USERNAME");
}

struct InstanceLock::State
{
    HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock() : m_state(std::make_unique<State>()) {}

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::place(QString&)
{
    // One instance per logon session, told by the named mutex; the hand-over
    // pipe is named after the user.
    const QString user = userName();
    return QStringLiteral("XRLConfigTool-") + (user.isEmpty() ? QStringLiteral("user") : user);
}

singleinstance::Start InstanceLock::take(bool withFiles, QString& reason)
{
    // The session's own namespace; Windows closes the handle when the process
    // ends, however it ends.
    m_state->mutex = ::CreateMutexA(nullptr, FALSE, "XRLConfigTool");
    const DWORD error = ::GetLastError();
    const singleinstance::Start start = singleinstance::decide(m_state->mutex != nullptr, error, withFiles);
    if (start == singleinstance::Start::Refuse)
        reason = QStringLiteral("CreateMutex failed with error %1").arg(error);
    return start;
}

void InstanceLock::release()
{
    if (m_state->mutex)
        ::CloseHandle(m_state->mutex);
    m_state->mutex = nullptr;
}

QString userDataHome()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty() && !QDir::isRelativePath(local))
        return QDir::fromNativeSeparators(local);
    return backend::xdgDataHome();
}

} // namespace files
