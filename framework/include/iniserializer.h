#pragma once

#include "cqtabstractserializer.h"

#include <memory>

class QSettings;

// Keeps preferences in an INI file through QSettings, with a ".bak" copy of
// the file beside it.
class INISerializer : public CQTAbstractSerializer
{
public:
    // The user's INI file of the application's organization and name.
    INISerializer();
    explicit INISerializer(const QString& filePath);
    ~INISerializer() override;

    int load(const QString& section, const QString& group, QStringList& keys,
             QList<QVariant*>& values) override;
    int save(const QString& section, const QString& group, const QString& key,
             const QVariant& value) override;
    QVariant value(const QString& section, const QString& group, const QString& key) override;
    bool containsGroup(const SerializerGroup* group) override;
    void removeGroup(const SerializerGroup* group, const QStringList& keys) override;
    void sync() override;

    // At destruction the backup is removed, unless the serializer is told to
    // keep it (the process ends and the backup stays beside the INI file).
    void setKeepBackup(bool keep) { m_keepBackup = keep; }

    QString fileName() const;
    QString backupFileName() const;

    static QString composeKey(const QString& section, const QString& group, const QString& key);

private:
    void makeOpeningBackup();

    std::unique_ptr<QSettings> m_settings;
    bool m_keepBackup = false;
};
