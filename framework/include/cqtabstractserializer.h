#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// A group of stored keys, named by its section (first) and group (second).
using SerializerGroup = QPair<QString, QString>;

// Where preferences are kept, addressed by section, group and key. The base
// class stores nothing.
class CQTAbstractSerializer
{
public:
    virtual ~CQTAbstractSerializer();

    // Appends every key of the group and a new value per key (owned by the
    // caller). 0 when done, -1 when failed.
    virtual int load(const QString& section, const QString& group, QStringList& keys,
                     QList<QVariant*>& values);
    virtual int save(const QString& section, const QString& group, const QString& key, const QVariant& value);
    virtual QVariant value(const QString& section, const QString& group, const QString& key);
    virtual bool containsGroup(const SerializerGroup* group);
    virtual void removeGroup(const SerializerGroup* group, const QStringList& keys);
    virtual void sync();
};
