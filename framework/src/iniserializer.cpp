/*
 * Keeps preferences in an INI file through QSettings, with section and group joined into one INI
 * group and the keys stored below it. Construction copies an existing file to a .bak beside it,
 * sync() replaces that copy after flushing, and the destructor syncs and then drops the copy
 * unless m_keepBackup is set. The methods that use m_settings check it first, and load() and
 * save() return -1 without it.
 */
#include "iniserializer.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace {
const char kBackupSuffix[] = ".bak";

// The preferences hold what the user typed (saved connection strings and
// passwords among them): the file and its copy are the user's alone. Where that
// cannot be made, the preferences are still kept; the log says why.
void keepOwnerOnly(const QString& path)
{
    QString reason;
    if (QFile::exists(path) && !files::makeFileOwnerOnly(path, reason))
        qWarning("Preferences: %s", qUtf8Printable(reason));
}
} // namespace

INISerializer::INISerializer()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QCoreApplication::organizationName(),
                                             QCoreApplication::applicationName()))
{
    makeOpeningBackup();
}

INISerializer::INISerializer(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    makeOpeningBackup();
}

INISerializer::~INISerializer()
{
    // sync() makes the backup anew, so the removal has to come after it.
    sync();
    if (!m_keepBackup)
        QFile::remove(backupFileName());
}

QString INISerializer::fileName() const
{
    return m_settings ? m_settings->fileName() : QString();
}

QString INISerializer::backupFileName() const
{
    return m_settings ? m_settings->fileName() + kBackupSuffix : QString();
}

QString INISerializer::composeKey(const QString& section, const QString& group, const QString& key)
{
    // Section "ui", group "main" and key "width" give "ui_main/width"; QSettings takes the slash
    // as the border between group and key.
    return QStringLiteral("%1_%2/%3").arg(section, group, key);
}

void INISerializer::makeOpeningBackup()
{
    // QFile::copy never overwrites, so an older backup survives.
    if (QFile::exists(fileName()) && QFile::copy(fileName(), backupFileName()))
        keepOwnerOnly(backupFileName());
}

int INISerializer::load(const QString& section, const QString& group, QStringList& keys,
                        QList<QVariant*>& values)
{
    if (!m_settings)
        return -1;
    // The closing slash keeps group "main2" out when "main" is asked for, and its length is cut
    // off below, so "ui_main/width" is returned as "width".
    const QString prefix = QStringLiteral("%1_%2/").arg(section, group);
    const QStringList all = m_settings->allKeys();
    for (const QString& fullKey : all) {
        if (!fullKey.startsWith(prefix, Qt::CaseSensitive))
            continue;
        keys.append(fullKey.mid(prefix.size()));
        // The caller owns these objects. keys and values grow in step, and what they held before
        // stays.
        values.append(new QVariant(m_settings->value(fullKey)));
    }
    return 0;
}

int INISerializer::save(const QString& section, const QString& group, const QString& key,
                        const QVariant& value)
{
    if (!m_settings)
        return -1;
    m_settings->setValue(composeKey(section, group, key), value);
    return 0;
}

QVariant INISerializer::value(const QString& section, const QString& group, const QString& key)
{
    if (!m_settings)
        return QVariant();
    return m_settings->value(composeKey(section, group, key), QVariant());
}

bool INISerializer::containsGroup(const SerializerGroup* group)
{
    if (!m_settings || !group)
        return false;
    return m_settings->childGroups().contains(QStringLiteral("%1_%2").arg(group->first, group->second),
                                              Qt::CaseSensitive);
}

void INISerializer::removeGroup(const SerializerGroup* group, const QStringList& keys)
{
    if (!m_settings || !group || keys.isEmpty())
        return;
    m_settings->remove(QStringLiteral("%1_%2").arg(group->first, group->second));
}

void INISerializer::sync()
{
    if (!m_settings)
        return;
    m_settings->sync();
    if (QFile::exists(fileName())) {
        keepOwnerOnly(fileName());
        // QFile::copy refuses an existing target, so without this removal the backup would keep
        // its earlier content.
        QFile::remove(backupFileName());
        QFile::copy(fileName(), backupFileName());
        keepOwnerOnly(backupFileName());
    }
}
