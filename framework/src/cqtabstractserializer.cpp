/*
 * Gives a serializer that stores nothing: loading succeeds with the caller's lists untouched, a
 * lookup yields an invalid QVariant, no group exists, and saving reports failure with -1.
 */
#include "cqtabstractserializer.h"

CQTAbstractSerializer::~CQTAbstractSerializer() = default;

int CQTAbstractSerializer::load(const QString&, const QString&, QStringList&, QList<QVariant*>&)
{
    return 0;
}

int CQTAbstractSerializer::save(const QString&, const QString&, const QString&, const QVariant&)
{
    return -1;
}

QVariant CQTAbstractSerializer::value(const QString&, const QString&, const QString&)
{
    return QVariant();
}

bool CQTAbstractSerializer::containsGroup(const SerializerGroup*)
{
    return false;
}

void CQTAbstractSerializer::removeGroup(const SerializerGroup*, const QStringList&) {}

void CQTAbstractSerializer::sync() {}
