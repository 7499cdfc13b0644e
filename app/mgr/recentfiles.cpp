/*
 * Keeps a list of recently used files, newest first, without duplicates and at most kMaxFiles
 * long. Paths are made absolute and cleaned before they are added or removed, so different
 * spellings of one path match. load() and store() use the same serializer key.
 */
#include "mgr/recentfiles.h"

#include "cqtabstractserializer.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kSection = QStringLiteral("config");
const QString kGroup = QStringLiteral("window");
const QString kKey = QStringLiteral("recent_files");

QString normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

void RecentFiles::add(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString file = normalized(path);
    // Removing the old entry first moves a known file to the front instead of listing it twice.
    m_files.removeAll(file);
    m_files.prepend(file);
    while (m_files.size() > kMaxFiles)
        m_files.removeLast();
}

bool RecentFiles::remove(const QString& path)
{
    return m_files.removeAll(normalized(path)) > 0;
}

void RecentFiles::load(CQTAbstractSerializer* serializer)
{
    m_files.clear();
    if (!serializer)
        return;
    const QStringList stored = serializer->value(kSection, kGroup, kKey).toStringList();
    // The file is the user's to edit: take it as it comes, fixed up the way add() keeps it.
    for (auto it = stored.crbegin(); it != stored.crend(); ++it)
        add(*it);
}

void RecentFiles::store(CQTAbstractSerializer* serializer) const
{
    if (!serializer)
        return;
    serializer->save(kSection, kGroup, kKey, m_files);
    serializer->sync();
}
