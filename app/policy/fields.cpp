#include "policy/fields.h"

namespace policy {

int fieldBits(int column)
{
    return column <= ColProtocol ? 8 : 16;
}

bool isWildcard(const QString& text)
{
    return text.contains(QLatin1Char('*'));
}

quint16 fieldToNumber(const QString& text, int column)
{
    const quint16 mask = fieldBits(column) == 8 ? 0xFF : 0xFFFF;
    if (isWildcard(text))
        return mask;
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    return ok ? quint16(value & mask) : 0;
}

QString numberToFieldText(quint16 value, int column)
{
    const int bits = fieldBits(column);
    const quint16 mask = bits == 8 ? 0xFF : 0xFFFF;
    if ((value & mask) == mask)
        return kWildcard;
    return QStringLiteral("%1").arg(value & mask, bits / 4, 16, QLatin1Char('0'));
}

QByteArray serialToBytes(const QString& text)
{
    QByteArray field(kSerialBytes, '\0');
    if (isWildcard(text))
        return field;
    const QByteArray local = text.toLocal8Bit();
    const int n = qMin(local.size(), kSerialBytes);
    std::copy(local.constData(), local.constData() + n, field.data());
    return field;
}

QString serialFromBytes(const char* field)
{
    return QString::fromUtf8(field, int(qstrnlen(field, kSerialBytes)));
}

QStringList fieldHeaders()
{
    return {QStringLiteral("Class\n[h]"),   QStringLiteral("Subclass\n[h]"), QStringLiteral("Protocol\n[h]"),
            QStringLiteral("VID\n[h]"),     QStringLiteral("PID\n[h]"),      QStringLiteral("Device\nBCD [h]"),
            QStringLiteral("Serial\nNum[h]")};
}

QString mapHeader(int channel)
{
    return QStringLiteral("Map\nch%1").arg(channel);
}

QString descriptionHeader()
{
    return QStringLiteral("Description");
}

} // namespace policy
