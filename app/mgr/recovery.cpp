#include "mgr/recovery.h"

#include "device/auditlog.h"
#include "platform/files.h"
#include "policy/policydocument.h"
#include "policy/policyfile.h"

#include <QFile>
#include <QFileInfo>

namespace recovery {

namespace {

const QString kPolicyName = QStringLiteral("recovery.xrl");
const QString kOriginName = QStringLiteral("recovery.origin");

bool removeIfThere(const QString& path, QString& reason)
{
    QFile file(path);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return true;
    if (file.remove())
        return true;
    reason = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

QString defaultFolder()
{
    return audit::dataFolder();
}

QString policyPath(const QString& folder)
{
    return folder + QLatin1Char('/') + kPolicyName;
}

QString originPath(const QString& folder)
{
    return folder + QLatin1Char('/') + kOriginName;
}

bool keep(const Kept& kept, QString& reason, const QString& folder)
{
    if (!files::makeOwnerFolder(folder, reason))
        return false;
    // The origin first: a policy without one reads as never saved, while an
    // origin left from an earlier run would name the wrong file.
    if (kept.originalFile.isEmpty()) {
        if (!removeIfThere(originPath(folder), reason))
            return false;
    } else if (!files::writeOwnerOnly(originPath(folder), kept.originalFile.toUtf8(), reason)) {
        return false;
    }
    // The folder is already owner-only; the files say so too, wherever they are copied.
    return policy::writeFile(policyPath(folder), kept.policy, reason) &&
           files::makeFileOwnerOnly(policyPath(folder), reason);
}

bool keepUnsaved(const PolicyDocument& document, QString& reason, bool* kept, const QString& folder)
{
    if (kept)
        *kept = false;
    if (!document.isModified())
        return true;
    if (!keep({document.policy(), document.filePath()}, reason, folder))
        return false;
    if (kept)
        *kept = true;
    return true;
}

bool exists(const QString& folder)
{
    return QFileInfo(policyPath(folder)).isFile();
}

bool read(Kept& kept, QString& reason, const QString& folder)
{
    kept = Kept();
    if (!policy::readFile(policyPath(folder), kept.policy, reason))
        return false;
    QByteArray origin;
    QString originReason;
    if (QFileInfo(originPath(folder)).isFile() && policy::readPolicyFile(originPath(folder), origin, originReason))
        kept.originalFile = QString::fromUtf8(origin);
    return true;
}

bool discard(QString& reason, const QString& folder)
{
    const bool policyGone = removeIfThere(policyPath(folder), reason);
    return removeIfThere(originPath(folder), reason) && policyGone;
}

} // namespace recovery
