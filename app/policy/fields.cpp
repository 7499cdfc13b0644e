/*
 * Converts the fields of a rule between the text a user writes and the value the device stores,
 * and judges whether a text can be stored at all. The conversions never fail: they mask, cut or
 * fall back to 0. A caller that must not lose anything therefore asks fieldProblem() first. The
 * column number selects the width, and all ones of that width stand for "any" in both directions.
 */
#include "policy/fields.h"

namespace policy {

int fieldBits(int column)
{
    // Relies on the 8-bit columns coming first in RuleColumn. The serial column would get 16 too,
    // so ask only for numeric columns.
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
    // For the class column "1234" is cut to 0x34, and "-1" would turn into 0xFF, the value for
    // "any".
    return ok ? quint16(value & mask) : 0;
}

QString numberToFieldText(quint16 value, int column)
{
    const int bits = fieldBits(column);
    const quint16 mask = bits == 8 ? 0xFF : 0xFFFF;
    // 0xFF is "*" in an 8-bit column but "00ff" in a 16-bit one, where only 0xFFFF is "*".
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
    // A serial of exactly 32 bytes fills the field and leaves no terminating zero.
    const int n = qMin(local.size(), kSerialBytes);
    std::copy(local.constData(), local.constData() + n, field.data());
    return field;
}

QString serialFromBytes(const char* field)
{
    // The length is bounded because a full field has no zero at its end.
    return QString::fromUtf8(field, int(qstrnlen(field, kSerialBytes)));
}

QString fieldName(int column)
{
    switch (column) {
    case ColClass:
        return QStringLiteral("class");
    case ColSubclass:
        return QStringLiteral("subclass");
    case ColProtocol:
        return QStringLiteral("protocol");
    case ColVendorId:
        return QStringLiteral("vendor ID");
    case ColProductId:
        return QStringLiteral("product ID");
    case ColDeviceBcd:
        return QStringLiteral("device release");
    default:
        return QStringLiteral("serial number");
    }
}

QString fieldKey(int column)
{
    // Indexed by column, so the order must follow RuleColumn; a column outside the table gives an
    // empty string.
    static const char* const kKeys[kRuleFieldCount] = {"class",     "subclass",      "protocol", "vendorId",
                                                       "productId", "deviceRelease", "serial"};
    return column >= 0 && column < kRuleFieldCount ? QLatin1String(kKeys[column]) : QString();
}

QString fieldProblem(int column, const QString& text)
{
    if (isWildcard(text))
        return QString();
    if (column == ColSerial) {
        const int bytes = text.toLocal8Bit().size();
        if (bytes > kSerialBytes)
            return QStringLiteral("is %1 bytes long; a serial number holds at most %2").arg(bytes).arg(kSerialBytes);
        return QString();
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    if (trimmed.startsWith(QLatin1Char('-')))
        return QStringLiteral("is negative");
    static const QString digits = QStringLiteral("0123456789abcdefABCDEF");
    for (const QChar c : trimmed) {
        if (!digits.contains(c))
            return QStringLiteral("is not a hexadecimal number");
    }
    const int width = fieldBits(column) / 4;
    // Leading zeros are fine: only the value has to fit.
    QString significant = trimmed;
    // In the class column "00FF" shrinks to "FF" and fits, while "100" keeps three digits and is
    // refused. The last digit always stays, so "000" becomes "0".
    while (significant.size() > 1 && significant.startsWith(QLatin1Char('0')))
        significant.remove(0, 1);
    if (significant.size() > width)
        return QStringLiteral("does not fit in %1 hexadecimal digits").arg(width);
    return QString();
}

bool meansAnyOnDevice(int column, const QString& text)
{
    // Texts with a problem are ruled out first, since masking would make "1FF" in the class column
    // look like FF.
    if (column == ColSerial || isWildcard(text) || !fieldProblem(column, text).isEmpty() ||
        text.trimmed().isEmpty())
        return false;
    const quint16 mask = fieldBits(column) == 8 ? 0xFF : 0xFFFF;
    return fieldToNumber(text, column) == mask;
}

QStringList fieldHeaders()
{
    // In the order of RuleColumn, from ColClass to ColSerial.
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
