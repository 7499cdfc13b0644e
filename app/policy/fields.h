#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The seven fields of a rule: their columns, widths and texts, and how a
// field text becomes the value the device stores.
namespace policy {

// Column layout of a rule row.
enum RuleColumn {
    ColClass = 0,
    ColSubclass = 1,
    ColProtocol = 2,
    ColVendorId = 3,
    ColProductId = 4,
    ColDeviceBcd = 5,
    ColSerial = 6,
    ColFirstMap = 7, // white list only: channels 1..N, then the description
};

constexpr int kRuleFieldCount = 7;
constexpr int kMaxRulesPerList = 5;
constexpr int kSerialBytes = 32;
constexpr int kDescriptionMaxChars = 40;
const QString kWildcard = QStringLiteral("*");

// Numeric fields are 8 bits wide (class, subclass, protocol) or 16 bits wide
// (vendor ID, product ID, device BCD).
int fieldBits(int column);

// The field text "*" (blanks around it aside) matches any value. A "*" among
// other characters is no wildcard: fieldProblem refuses it.
bool isWildcard(const QString& text);

// Field text to device value: wildcard → all ones of the field's width,
// otherwise the text read as hexadecimal (0 when it is not a number), cut
// to the field's width.
quint16 fieldToNumber(const QString& text, int column);

// Device value to field text: all ones → "*", otherwise lower-case hex
// left-filled to 2 (8-bit) or 4 (16-bit) digits.
QString numberToFieldText(quint16 value, int column);

// A device's text (a serial number) is UTF-8 on every system. deviceText reads
// bytes as UTF-8 and keeps a byte that is not part of valid UTF-8 as
// U+DC00 + byte (printable shows it as "\xNN"); deviceBytes turns such text
// back into exactly those bytes. So bytes -> text -> bytes never changes them.
QString deviceText(const QByteArray& bytes);
QByteArray deviceBytes(const QString& text);

// Serial number text to its 32-byte device field (UTF-8, cut to 32 bytes,
// zero-filled; a wildcard is all zeros).
QByteArray serialToBytes(const QString& text);

// The 32-byte device field back to text: bytes up to the first zero (deviceText).
QString serialFromBytes(const char* field);

// ----- What a field may hold: the one place that decides it

// The field's name in messages: "class", ..., "vendor ID", ..., "serial number".
QString fieldName(int column);
// The field's key in JSON: "class", "subclass", "protocol", "vendorId",
// "productId", "deviceRelease", "serial".
QString fieldKey(int column);

// Why the device cannot hold the text as written, or empty when it can. A
// numeric field takes "*" (any) or a hexadecimal number that fits its width
// (a leading "+" allowed, no "0x" prefix), never an empty text (the device
// would store 0); a serial number "*", an
// empty text (both are the device's all-zero "any serial") or printable UTF-8
// text of at most kSerialBytes bytes (no control character, no "*" among
// other characters, no byte that is not UTF-8).
QString fieldProblem(int column, const QString& text);

// Whether the one thing the device cannot hold in the text is its length (a
// serial number of more than kSerialBytes bytes of good text): such a field
// can be mended by shortening it.
bool isTooLong(int column, const QString& text);

// Whether the text stands for the field's all-ones value, which the device
// reads as "any" (FF for class, subclass and protocol; FFFF for the IDs and
// the release) although it was not written as "*".
bool meansAnyOnDevice(int column, const QString& text);

// The number a numeric field written with a leading "+" stands for, in the
// form the device's read-back gives ("03" for "+3", "046d" for "+46D"); empty
// for any other text.
QString fieldNumberText(int column, const QString& text);

// Header labels.
QStringList fieldHeaders();
QString mapHeader(int channel);
QString descriptionHeader();

} // namespace policy
