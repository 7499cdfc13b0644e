/*
 * Converts a rule's fields between the text a person types and the numbers or bytes a device
 * holds, and says what is wrong with typed text. The column decides the treatment: the numeric
 * ones are 8 or 16 bits wide, while the serial number is a fixed-size run of bytes. The
 * conversions to device form are lenient and report nothing, so fieldProblem has to pass a text
 * before its converted value can be relied on. deviceText and deviceBytes are a pair that carries
 * bytes which are not UTF-8 through a QString and back.
 */
#include "policy/fields.h"

#include "policy/printable.h"

namespace policy {

// Relies on class, subclass and protocol coming first in the column order. The serial column would
// get 16 as well, which means nothing for it, so the checks below turn it away before asking.
int fieldBits(int column)
{
    return column <= ColProtocol ? 8 : 16;
}

bool isWildcard(const QString& text)
{
    return text.trimmed() == kWildcard;
}

// The wildcard becomes all ones, FF or FFFF by column. Text that does not parse becomes 0, and a
// value too wide loses its high bits: "103" as a class gives 03.
quint16 fieldToNumber(const QString& text, int column)
{
    const quint16 mask = fieldBits(column) == 8 ? 0xFF : 0xFFFF;
    if (isWildcard(text))
        return mask;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 16);
    return ok ? quint16(value & mask) : 0;
}

// All ones come back as the wildcard, so a typed "FF" class returns as "*". Other values are
// padded to the column's width: 3 becomes "03" as a class and "0003" as a vendor ID.
QString numberToFieldText(quint16 value, int column)
{
    const int bits = fieldBits(column);
    const quint16 mask = bits == 8 ? 0xFF : 0xFFFF;
    if ((value & mask) == mask)
        return kWildcard;
    return QStringLiteral("%1").arg(value & mask, bits / 4, 16, QLatin1Char('0'));
}

QString deviceText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (int at = 0; at < bytes.size();) {
        const int length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            // A byte that starts no valid sequence becomes one character of a reserved range, so
            // its value is kept instead of being lost to a replacement character.
            text += QChar(ushort(kEscapedByteBase + uchar(bytes.at(at))));
            ++at;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + at, length);
        at += length;
    }
    return text;
}

QByteArray deviceBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    int run = 0; // start of the stretch of ordinary text not yet encoded
    for (int i = 0; i < text.size(); ++i) {
        const ushort code = text.at(i).unicode();
        // Directly after a high surrogate, a code in this range is the second half of an ordinary
        // character, not an escaped byte.
        const bool escapedByte = code >= kEscapedByteFirst && code <= kEscapedByteLast &&
                                 (i == 0 || !text.at(i - 1).isHighSurrogate());
        if (!escapedByte)
            continue;
        // Ordinary text is encoded a stretch at a time, because a surrogate pair encoded half by
        // half would not give its character. For two letters, an escaped byte and two letters,
        // this adds the first two, then the raw byte; the last two are added after the loop.
        bytes += QStringView(text).mid(run, i - run).toUtf8();
        bytes += char(code - kEscapedByteBase);
        run = i + 1;
    }
    bytes += QStringView(text).mid(run).toUtf8();
    return bytes;
}

// Short serials are padded with zeros, and the wildcard leaves the field all zeros, which matches
// any device. Longer ones are cut by bytes, which can split a character: 31 ASCII letters and an
// "é" make 33 bytes, and only the first byte of the "é" is kept.
QByteArray serialToBytes(const QString& text)
{
    QByteArray field(kSerialBytes, '\0');
    if (isWildcard(text))
        return field;
    const QByteArray bytes = deviceBytes(text);
    const int n = qMin(bytes.size(), kSerialBytes);
    std::copy(bytes.constData(), bytes.constData() + n, field.data());
    return field;
}

QString serialFromBytes(const char* field)
{
    // A serial that fills the field has no terminating zero, so the length search must stop at the
    // field's end.
    return deviceText(QByteArray(field, int(qstrnlen(field, kSerialBytes))));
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
    // Indexed by column number, so the order must follow the column order.
    static const char* const kKeys[kRuleFieldCount] = {"class",     "subclass",      "protocol", "vendorId",
                                                       "productId", "deviceRelease", "serial"};
    return column >= 0 && column < kRuleFieldCount ? QLatin1String(kKeys[column]) : QString();
}

namespace {

QString serialLengthProblem(const QString& text)
{
    // The limit is on encoded bytes, not characters: 17 letters "é" take 34 bytes and do not fit
    // in 32.
    const int bytes = deviceBytes(text).size();
    if (bytes > kSerialBytes)
        return QStringLiteral("is %1 bytes long; a serial number holds at most %2")
            .arg(bytes)
            .arg(kSerialBytes);
    return QString();
}

QString serialProblem(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is skipped whole, so that its second half is not mistaken for an escaped
        // byte or a stray surrogate.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const ushort code = c.unicode();
        if (code >= kEscapedByteFirst && code <= kEscapedByteLast)
            return QStringLiteral("holds bytes that are not UTF-8 text; a policy file holds text only");
        if (c.isSurrogate())
            return QStringLiteral("is not valid text");
        if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            return QStringLiteral("holds a control character");
    }
    return serialLengthProblem(text);
}

} // namespace

bool isTooLong(int column, const QString& text)
{
    if (column != ColSerial || isWildcard(text))
        return false;
    const QString problem = fieldProblem(column, text);
    // fieldProblem gives only the first problem, so a serial that is too long but also holds a
    // control character is not reported as too long here.
    return !problem.isEmpty() && problem == serialLengthProblem(text);
}

// Gives the first problem found, worded to follow the field's name, or an empty string when the
// text is acceptable.
QString fieldProblem(int column, const QString& text)
{
    if (isWildcard(text))
        return QString();
    if (text.contains(QLatin1Char('*')))
        return QStringLiteral("holds * among other characters; * alone means any %1").arg(fieldName(column));
    if (column == ColSerial)
        return serialProblem(text);
    const QString trimmed = text.trimmed();
    // An empty number would reach the device as 0, a rule meant for one maker's
    // sticks matching none of them.
    if (trimmed.isEmpty())
        return QStringLiteral("is empty; write * for any %1").arg(fieldName(column));
    if (trimmed.startsWith(QLatin1Char('-')))
        return QStringLiteral("is negative");
    // Numbers are written without a prefix; the rule editor cannot type an "x".
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && trimmed.size() > 2)
        return QStringLiteral("is not a hexadecimal number (write %1, without 0x)").arg(trimmed.mid(2));
    // A leading "+" is the sign the editor lets one type; the number is read
    // without it, the text kept as written.
    const QString number = trimmed.startsWith(QLatin1Char('+')) ? trimmed.mid(1) : trimmed;
    // A fixed set also refuses what is left of a second sign, as in "+-3", and spaces inside the
    // number.
    static const QString digits = QStringLiteral("0123456789abcdefABCDEF");
    if (number.isEmpty())
        return QStringLiteral("is not a hexadecimal number");
    for (const QChar c : number) {
        if (!digits.contains(c))
            return QStringLiteral("is not a hexadecimal number");
    }
    const int width = fieldBits(column) / 4;
    // Leading zeros are fine: only the value has to fit.
    QString significant = number;
    // Stops at one digit so that "000" remains "0". As a class, "0012" fits as "12", while "100"
    // keeps three digits and is refused.
    while (significant.size() > 1 && significant.startsWith(QLatin1Char('0')))
        significant.remove(0, 1);
    if (significant.size() > width)
        return QStringLiteral("does not fit in %1 hexadecimal digits").arg(width);
    return QString();
}

// True for a number that is not written as the wildcard but is stored as one: "FF" as a class,
// though not as a vendor ID, where it is 00FF. The fieldProblem test matters because a refused
// "1FF" would otherwise be cut to FF and pass.
bool meansAnyOnDevice(int column, const QString& text)
{
    if (column == ColSerial || isWildcard(text) || !fieldProblem(column, text).isEmpty() ||
        text.trimmed().isEmpty())
        return false;
    const quint16 mask = fieldBits(column) == 8 ? 0xFF : 0xFFFF;
    return fieldToNumber(text, column) == mask;
}

// Gives the plain number for text typed with a leading "+", such as "03" for "+3" as a class;
// otherwise empty. All ones stay digits here, unlike in numberToFieldText.
QString fieldNumberText(int column, const QString& text)
{
    if (column == ColSerial || isWildcard(text) || !fieldProblem(column, text).isEmpty())
        return QString();
    if (!text.trimmed().startsWith(QLatin1Char('+')))
        return QString();
    return QStringLiteral("%1").arg(fieldToNumber(text, column), fieldBits(column) / 4, 16, QLatin1Char('0'));
}

QStringList fieldHeaders()
{
    // Same order as the keys in fieldKey, so one column number fits both.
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
