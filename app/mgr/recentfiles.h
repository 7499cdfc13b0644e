#pragma once

#include <QStringList>

class CQTAbstractSerializer;

// The files last opened or saved, most recent first, as File > Open Recent lists them.
class RecentFiles
{
public:
    static constexpr int kMaxFiles = 8;

    QStringList files() const { return m_files; }
    // Puts the file first (absolute and cleaned), drops an older entry of it and
    // any beyond the eighth.
    void add(const QString& path);
    // False when the file was not in the list.
    bool remove(const QString& path);
    void clear() { m_files.clear(); }

    // Kept in the tool's preferences file, through its serializer.
    void load(CQTAbstractSerializer* serializer);
    void store(CQTAbstractSerializer* serializer) const;

    bool operator==(const RecentFiles& other) const { return m_files == other.m_files; }

private:
    QStringList m_files;
};
