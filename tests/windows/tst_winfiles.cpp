// The files service of the Windows build under Wine: the owner-only folder
// and the files in it end with a protected DACL that lets in the user (and
// SYSTEM) alone, read back from the system; another owner is refused; the
// decisions on attributes, owners and DACLs are tried on every value, also
// those Wine cannot produce (it shows a Unix symbolic link as a plain file,
// so no real reparse point is ever seen here).

#include "cqtlog.h"
#include "platform/threadexit.h"
#include "device/auditlog.h"
#include "platform/files.h"
#include "winconsolelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <io.h>
#include <vector>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

Q_DECLARE_METATYPE(files::win::Kind)
Q_DECLARE_METATYPE(files::Open)

namespace {

// Wine (ntdll exports wine_get_version) derives a file's DACL from its Unix
// mode bits and keeps no more of what is set: whether others can be taken
// out again depends on the bits (a folder of the temporary folder with group
// bits set stays open to them), so there a looser ACL may not be tightened.
bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

std::vector<BYTE> currentUserSid()
{
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return sid;
}

std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = DWORD(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.resize(size);
    return sid;
}

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("?");
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// What the system keeps for a path: its owner, whether its DACL is
// protected, and every ACE as "allow|deny <SID> <mask>".
struct Security
{
    bool read = false;
    QString owner;
    bool protectedDacl = false;
    QStringList aces;
};

Security securityOf(const QString& path)
{
    Security security;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(native(path).c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return security;
    security.read = true;
    security.owner = owner ? sidText(owner) : QString();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (::GetSecurityDescriptorControl(descriptor, &control, &revision))
        security.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    ACL_SIZE_INFORMATION size = {};
    if (dacl && ::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        for (DWORD i = 0; i < size.AceCount; ++i) {
            void* ace = nullptr;
            if (!::GetAce(dacl, i, &ace))
                continue;
            const auto* header = static_cast<ACE_HEADER*>(ace);
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            const QString kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? QStringLiteral("allow")
                                 : header->AceType == ACCESS_DENIED_ACE_TYPE ? QStringLiteral("deny")
                                                                            : QStringLiteral("other");
            security.aces << QStringLiteral("%1 %2 %3")
                                 .arg(kind, sidText(PSID(&allowed->SidStart)))
                                 .arg(allowed->Mask, 0, 16);
        }
    } else if (!dacl) {
        security.aces << QStringLiteral("null DACL");
    }
    ::LocalFree(descriptor);
    return security;
}

// Every ACE lets in the user or SYSTEM alone, and the user has full access.
void verifyUserAlone(const QString& path, const QString& user)
{
    const Security security = securityOf(path);
    QVERIFY2(security.read, qPrintable(path));
    QCOMPARE(security.owner, user);
    const QString system = QStringLiteral("S-1-5-18");
    bool userHasAll = false;
    for (const QString& ace : security.aces) {
        const QStringList parts = ace.split(QLatin1Char(' '));
        QVERIFY2(parts.size() == 3 && parts[0] == QLatin1String("allow") && (parts[1] == user || parts[1] == system),
                 qPrintable(path + QStringLiteral(": ") + security.aces.join(QStringLiteral(", "))));
        if (parts[1] == user && (parts[2].toUInt(nullptr, 16) & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
            userHasAll = true;
    }
    QVERIFY2(userHasAll, qPrintable(path + QStringLiteral(": ") + security.aces.join(QStringLiteral(", "))));
    // Wine makes a DACL from the Unix mode bits and keeps no protection flag.
    if (!underWine())
        QVERIFY2(security.protectedDacl, qPrintable(path));
}

// Whether anyone but the user and SYSTEM is let in.
bool othersLetIn(const QString& path, const QString& user)
{
    for (const QString& ace : securityOf(path).aces) {
        const QStringList parts = ace.split(QLatin1Char(' '));
        if (parts.value(0) != QLatin1String("deny") && parts.value(1) != user &&
            parts.value(1) != QLatin1String("S-1-5-18"))
            return true;
    }
    return false;
}

// Adds "Everyone may read" to what a path's DACL holds, as a folder made
// looser by hand would have it.
bool letEveryoneRead(const QString& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(native(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<BYTE> everyone = wellKnownSid(WinWorldSid);
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_READ;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone.data());
    PACL looser = nullptr;
    bool done = ::SetEntriesInAclW(1, &access, dacl, &looser) == ERROR_SUCCESS &&
                ::SetNamedSecurityInfoW(const_cast<LPWSTR>(native(path).c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, looser, nullptr) == ERROR_SUCCESS;
    ::LocalFree(looser);
    ::LocalFree(descriptor);
    return done;
}

// An ACL of allowing ACEs (SID, access, ACE flags) and denying ones, built in memory.
struct WantedAce
{
    bool allow;
    std::vector<BYTE> sid;
    BYTE flags;
};

std::vector<BYTE> aclOf(const std::vector<WantedAce>& aces)
{
    DWORD size = sizeof(ACL);
    for (const WantedAce& ace : aces)
        size += sizeof(ACCESS_ALLOWED_ACE) + DWORD(ace.sid.size());
    std::vector<BYTE> buffer(size);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    if (!::InitializeAcl(acl, size, ACL_REVISION))
        return {};
    for (const WantedAce& ace : aces) {
        auto* sid = const_cast<BYTE*>(ace.sid.data());
        const BOOL added = ace.allow ? ::AddAccessAllowedAceEx(acl, ACL_REVISION, ace.flags, GENERIC_ALL, sid)
                                     : ::AddAccessDeniedAceEx(acl, ACL_REVISION, ace.flags, GENERIC_ALL, sid);
        if (!added)
            return {};
    }
    return buffer;
}

} // namespace

class tst_WinFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::vector<BYTE> m_user;
    QString m_userText;
    int m_case = 0;

    QString freshPath(const QString& name)
    {
        return m_dir.filePath(QStringLiteral("case-%1/%2").arg(++m_case).arg(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_user = currentUserSid();
        QVERIFY(!m_user.empty());
        m_userText = sidText(m_user.data());
    }

    // The data folder and every part of its path made for it: a protected
    // DACL of the user alone, and what is made in it inherits that.
    void dataFolderIsTheUsersAlone()
    {
        const QString base = freshPath(QStringLiteral("Local"));
        const QString folder = base + QStringLiteral("/xrl-config-tool/backups");
        QString reason;
        QVERIFY2(files::makeOwnerFolder(folder, reason), qPrintable(reason));
        verifyUserAlone(base, m_userText);
        verifyUserAlone(folder, m_userText);

        bool taken = true;
        const QString image = folder + QStringLiteral("/COM5-20260101-000000.bin");
        QVERIFY2(files::createExclusive(image, QByteArray(512, 'i'), taken, reason), qPrintable(reason));
        QVERIFY(!taken);
        verifyUserAlone(image, m_userText);
        QCOMPARE(QFileInfo(image).size(), 512);

        // The name is claimed once: the second claim finds it taken and writes nothing.
        QVERIFY(!files::createExclusive(image, QByteArray("other"), taken, reason));
        QVERIFY(taken);
        QCOMPARE(QFileInfo(image).size(), 512);
    }

    // A folder or trail others may read, as a hand may make them, ends the
    // user's alone; where the system cannot take the others out again (Wine),
    // it is refused as such, never reported owner-only.
    void looserIsTightenedOrRefused_data()
    {
        QTest::addColumn<bool>("madeByTheService");
        QTest::newRow("folder-made-by-the-service") << true;
        QTest::newRow("a-temporary-folder") << false;
    }
    void looserIsTightenedOrRefused()
    {
        QFETCH(bool, madeByTheService);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const QString folder = madeByTheService ? freshPath(QStringLiteral("xrl-config-tool")) : temporary.path();
        QString reason;
        if (madeByTheService)
            QVERIFY2(files::makeOwnerFolder(folder, reason), qPrintable(reason));
        const QString trail = folder + QStringLiteral("/audit.jsonl");
        QFile plain(trail);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("{}\n");
        plain.close();

        QVERIFY(letEveryoneRead(trail));
        QVERIFY(letEveryoneRead(folder));
        QVERIFY2(othersLetIn(folder, m_userText), qPrintable(securityOf(folder).aces.join(QStringLiteral(", "))));
        QVERIFY(othersLetIn(trail, m_userText));
        const bool tightened = files::makeOwnerFolder(folder, reason);
        // A folder of the service's own can always be tightened again, also
        // under Wine; only a folder Wine keeps open to others may be refused.
        if (!underWine() || madeByTheService)
            QVERIFY2(tightened, qPrintable(reason));
        if (tightened) {
            verifyUserAlone(folder, m_userText);
        } else {
            QCOMPARE(reason, QStringLiteral("cannot make the folder %1 owner-only: its ACL still lets others in").arg(folder));
            QVERIFY(othersLetIn(folder, m_userText));
        }

        const int fd = files::openOwnFile(trail, files::Open::Append, reason);
        if (fd >= 0) {
            QCOMPARE(::_write(fd, "x", 1), 1);
            ::_close(fd);
        }
        if (!underWine() || madeByTheService)
            QVERIFY2(fd >= 0, qPrintable(reason));
        qInfo("folder %s, trail %s", tightened ? "tightened" : "refused", fd >= 0 ? "tightened" : "refused");
        if (fd >= 0) {
            verifyUserAlone(trail, m_userText);
        } else {
            QCOMPARE(reason, QStringLiteral("cannot make %1 owner-only: its ACL still lets others in").arg(trail));
            QVERIFY(othersLetIn(trail, m_userText));
        }
        QFile back(trail);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray(fd >= 0 ? "{}\nx" : "{}\n"));
    }

    // A file made in a folder others may use (the temporary folder, where
    // the log goes) is the user's alone from the start; Replace empties one
    // that was there, Append keeps it.
    void newFileInAnOpenFolderIsOwnerOnly_data()
    {
        QTest::addColumn<files::Open>("how");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("replace") << files::Open::Replace << QByteArray("new");
        QTest::newRow("append") << files::Open::Append << QByteArray("oldnew");
    }
    void newFileInAnOpenFolderIsOwnerOnly()
    {
        QFETCH(files::Open, how);
        QFETCH(QByteArray, after);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const QString path = temporary.filePath(QStringLiteral("own.log"));
        for (const QByteArray& text : {QByteArray("old"), QByteArray("new")}) {
            QString reason;
            const int fd = files::openOwnFile(path, how, reason);
            QVERIFY2(fd >= 0, qPrintable(reason));
            QCOMPARE(::_write(fd, text.constData(), unsigned(text.size())), text.size());
            ::_close(fd);
            verifyUserAlone(path, m_userText);
        }
        QFile back(path);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), after);
    }

    // The diagnostic log's HTML file, as the sink makes it in the temporary folder.
    void logFileIsTheUsersAlone()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        WinConsoleLog sink;
        sink.open(temporary.path() + QLatin1Char('/'), QStringLiteral("XRL Configuration Tool"), false, true);
        QVERIFY(sink.fileActive());
        sink.write(LogLevel::Warning, "a warning line");
        sink.close();
        verifyUserAlone(sink.logFilePath(), m_userText);
        QFile back(sink.logFilePath());
        QVERIFY(back.open(QIODevice::ReadOnly));
        // Line ends aside: the sink writes in text mode, which adds a '\r' of its own.
        const QByteArray html = back.readAll().replace('\r', "");
        QVERIFY(html.startsWith(WinConsoleLog::htmlHead().replace('\r', "")));
        QVERIFY(html.contains("a warning line</span></td></tr>"));
    }

    // The trail itself, appended under %LOCALAPPDATA% as the tool does it.
    void trailIsWrittenOwnerOnly()
    {
        const QString local = freshPath(QStringLiteral("AppData/Local"));
        const QByteArray oldLocal = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", QDir::toNativeSeparators(local).toLocal8Bit());
        const QString path = audit::auditFilePath();
        qputenv("LOCALAPPDATA", oldLocal);
        audit::Entry entry = audit::newEntry();
        entry.tool = QStringLiteral("xrlctl");
        entry.action = QStringLiteral("write");
        entry.outcome = QStringLiteral("written");
        QString reason;
        QVERIFY2(audit::append(entry, reason, path), qPrintable(reason));
        verifyUserAlone(QFileInfo(path).absolutePath(), m_userText);
        verifyUserAlone(path, m_userText);
        QList<audit::Entry> read = audit::readAll(path);
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().user, files::userName());
        QVERIFY(!read.first().user.isEmpty());

        // Lines end in CR LF, as the trail has always been written on Windows;
        // a write cut off (started, never ended) is found again by its offset
        // in the file, which a reader that dropped the CRs would miss.
        audit::Entry cutOff = entry;
        cutOff.id = audit::newId();
        cutOff.outcome = QStringLiteral("started");
        cutOff.port = 7;
        audit::Entry started = entry;
        started.id = audit::newId();
        started.outcome = QStringLiteral("started");
        audit::Entry ended = started;
        ended.outcome = QStringLiteral("verified");
        for (const audit::Entry& e : {cutOff, started, ended})
            QVERIFY2(audit::append(e, reason, path), qPrintable(reason));
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        QCOMPARE(bytes.count("\r\n"), 4);
        QCOMPARE(bytes.count('\n'), 4);
        read = audit::readAll(path);
        QCOMPARE(read.size(), 3);
        QCOMPARE(read.at(1).outcome, QStringLiteral("verified"));
        QCOMPARE(read.at(2).id, cutOff.id);
        QCOMPARE(read.at(2).outcome, QStringLiteral("started"));
        QCOMPARE(read.at(2).port, 7);
    }

    // What is no regular file is refused at the trail's name.
    void folderInTheFilesPlaceIsRefused()
    {
        const QString path = freshPath(QStringLiteral("audit.jsonl"));
        QVERIFY(QDir().mkpath(path));
        for (const files::Open how : {files::Open::Read, files::Open::Append, files::Open::Replace}) {
            QString reason;
            files::Problem problem = files::Problem::None;
            QCOMPARE(files::openOwnFile(path, how, reason, &problem), -1);
            QCOMPARE(problem, files::Problem::NotRegular);
            QVERIFY2(reason.contains(QStringLiteral("is not a regular file")), qPrintable(reason));
        }
    }

    void fileInTheFoldersPlaceIsRefused()
    {
        const QString path = freshPath(QStringLiteral("xrl-config-tool"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile plain(path);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QString reason;
        QVERIFY(!files::makeOwnerFolder(path, reason));
        QCOMPARE(reason, QStringLiteral("%1 is not a folder").arg(path));
    }

    // A file whose owner is another SID: refused as another user's, and left as it was.
    void anotherOwnerIsRefused()
    {
        const QString folder = freshPath(QStringLiteral("trail"));
        QString reason;
        QVERIFY2(files::makeOwnerFolder(folder, reason), qPrintable(reason));
        const QString path = folder + QStringLiteral("/audit.jsonl");
        int fd = files::openOwnFile(path, files::Open::Append, reason);
        QVERIFY2(fd >= 0, qPrintable(reason));
        ::_close(fd);
        // The user's own is read (what the recovery files are).
        QByteArray data;
        QVERIFY2(files::readOwnFile(path, 1024, data, reason), qPrintable(reason));

        std::vector<BYTE> other = wellKnownSid(WinLocalSystemSid);
        const DWORD set = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(native(path).c_str()), SE_FILE_OBJECT,
                                                  OWNER_SECURITY_INFORMATION, other.data(), nullptr, nullptr, nullptr);
        if (set != ERROR_SUCCESS || securityOf(path).owner != sidText(other.data()))
            QSKIP("Wine keeps the owner of a file as it is; ownedByDecision covers the refusal");
        files::Problem problem = files::Problem::None;
        fd = files::openOwnFile(path, files::Open::Append, reason, &problem);
        if (fd >= 0)
            ::_close(fd);
        QCOMPARE(fd, -1);
        QCOMPARE(problem, files::Problem::OtherOwner);
        QCOMPARE(reason, QStringLiteral("%1 belongs to another user").arg(path));
        QVERIFY2(!files::makeFileOwnerOnly(path, reason), "another user's file was made ours");
        // Nor is another user's read as one's own.
        problem = files::Problem::None;
        QVERIFY(!files::readOwnFile(path, 1024, data, reason, &problem));
        QCOMPARE(problem, files::Problem::OtherOwner);
        QCOMPARE(reason, QStringLiteral("%1 belongs to another user").arg(path));
        QCOMPARE(securityOf(path).owner, sidText(other.data()));

        // A folder as well, with the audit trail's words.
        const QString otherFolder = freshPath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(otherFolder));
        QCOMPARE(::SetNamedSecurityInfoW(const_cast<LPWSTR>(native(otherFolder).c_str()), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION, other.data(), nullptr, nullptr, nullptr),
                 DWORD(ERROR_SUCCESS));
        QVERIFY(!files::makeOwnerFolder(otherFolder, reason));
        QCOMPARE(reason, QStringLiteral("the folder %1 belongs to another user").arg(otherFolder));
    }

    // The owner decision on security descriptors built in memory.
    void ownedByDecision_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<bool>("ours");
        QTest::newRow("the-user") << 0 << true;
        QTest::newRow("administrators-an-elevated-run") << 1 << true;
        QTest::newRow("system") << 2 << false;
        QTest::newRow("everyone") << 3 << false;
        QTest::newRow("no-owner") << -1 << false;
    }
    void ownedByDecision()
    {
        QFETCH(int, owner);
        QFETCH(bool, ours);
        const std::vector<BYTE> sids[] = {m_user, wellKnownSid(WinBuiltinAdministratorsSid),
                                          wellKnownSid(WinLocalSystemSid), wellKnownSid(WinWorldSid)};
        SECURITY_DESCRIPTOR descriptor;
        QVERIFY(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        std::vector<BYTE> sid = owner >= 0 ? sids[owner] : std::vector<BYTE>();
        if (owner >= 0)
            QVERIFY(::SetSecurityDescriptorOwner(&descriptor, sid.data(), FALSE));
        std::vector<BYTE> user = m_user;
        QCOMPARE(files::win::ownedBy(&descriptor, user.data()), ours);
    }

    // The DACL decision on ACLs built in memory: only the user and SYSTEM
    // may be let in; a denial takes nothing from the owner.
    void ownerOnlyDecision_data()
    {
        QTest::addColumn<QString>("aces");
        QTest::addColumn<bool>("ownerOnly");
        // u: the user, s: SYSTEM, a: Administrators, e: Everyone; + allows,
        // - denies, i: inherit-only (what new files in a folder get).
        QTest::newRow("user-alone") << "+u" << true;
        QTest::newRow("user-and-system") << "+u +s" << true;
        QTest::newRow("nobody") << "" << true;
        QTest::newRow("everyone-denied") << "-e +u" << true;
        QTest::newRow("everyone-may-read") << "+u +e" << false;
        QTest::newRow("administrators") << "+u +s +a" << false;
        QTest::newRow("everyone-for-new-files") << "+u +ei" << false;
        QTest::newRow("null-dacl") << "null" << false;
    }
    void ownerOnlyDecision()
    {
        QFETCH(QString, aces);
        QFETCH(bool, ownerOnly);
        std::vector<BYTE> user = m_user;
        if (aces == QLatin1String("null")) {
            QCOMPARE(files::win::ownerOnly(nullptr, user.data()), ownerOnly);
            return;
        }
        std::vector<WantedAce> wanted;
        for (const QString& token : aces.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            WantedAce ace;
            ace.allow = token.at(0) == QLatin1Char('+');
            switch (token.at(1).toLatin1()) {
            case 'u':
                ace.sid = m_user;
                break;
            case 's':
                ace.sid = wellKnownSid(WinLocalSystemSid);
                break;
            case 'a':
                ace.sid = wellKnownSid(WinBuiltinAdministratorsSid);
                break;
            default:
                ace.sid = wellKnownSid(WinWorldSid);
                break;
            }
            ace.flags = token.endsWith(QLatin1Char('i')) ? BYTE(INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE) : BYTE(0);
            QVERIFY(!ace.sid.empty());
            wanted.push_back(ace);
        }
        std::vector<BYTE> acl = aclOf(wanted);
        QVERIFY(!acl.empty());
        QCOMPARE(files::win::ownerOnly(acl.data(), user.data()), ownerOnly);
    }

    // The reparse-point decision on the attribute values Windows reports:
    // a reparse point is a link whatever else it is.
    void kindOfAttributes_data()
    {
        using K = files::win::Kind;
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<K>("kind");
        QTest::newRow("normal") << quint32(FILE_ATTRIBUTE_NORMAL) << K::Regular;
        QTest::newRow("archive-hidden-readonly")
            << quint32(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY) << K::Regular;
        QTest::newRow("folder") << quint32(FILE_ATTRIBUTE_DIRECTORY) << K::Folder;
        QTest::newRow("junction") << quint32(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) << K::Link;
        QTest::newRow("file-symbolic-link") << quint32(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT)
                                            << K::Link;
        QTest::newRow("bare-reparse-point") << quint32(FILE_ATTRIBUTE_REPARSE_POINT) << K::Link;
        QTest::newRow("device") << quint32(FILE_ATTRIBUTE_DEVICE) << K::Other;
        QTest::newRow("invalid") << quint32(INVALID_FILE_ATTRIBUTES) << K::Missing;
    }
    void kindOfAttributes()
    {
        QFETCH(quint32, attributes);
        QFETCH(files::win::Kind, kind);
        QCOMPARE(files::win::kindOf(attributes), kind);
    }
};

int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    QCoreApplication app(argc, argv);
    tst_WinFiles test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_winfiles.moc"
