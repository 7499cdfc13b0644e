#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QStandardItem;
class QStandardItemModel;

// The rule lists of a policy, held as table models: one row per rule, one
// cell per field, all cells read-only. These are the model-side operations
// behind the main window's table handling; they touch no view.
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

// A field text containing "*" anywhere matches any value.
bool isWildcard(const QString& text);

// Field text to device value: wildcard → all ones of the field's width,
// otherwise the text read as hexadecimal (0 when it is not a number), cut
// to the field's width.
quint16 fieldToNumber(const QString& text, int column);

// Device value to field text: all ones → "*", otherwise lower-case hex
// left-filled to 2 (8-bit) or 4 (16-bit) digits.
QString numberToFieldText(quint16 value, int column);

// Serial number text to its 32-byte device field (local 8-bit encoding, cut
// to 32 bytes, zero-filled; a wildcard is all zeros).
QByteArray serialToBytes(const QString& text);

// The 32-byte device field back to text: bytes up to the first zero, UTF-8.
QString serialFromBytes(const char* field);

// Header labels.
QStringList fieldHeaders();
QString mapHeader(int channel);
QString descriptionHeader();

// Clears the model and gives it the header of a white list (with
// channelCount map columns) or of a black list. No rows afterwards.
void initRuleListModel(QStandardItemModel* model, bool whiteList, int channelCount);

// Brings a white-list model's map columns to channelCount, keeping the
// flags of channels 1..min(old, new); new cells are unchecked.
void updateMapColumns(QStandardItemModel* model, int channelCount);

// Read-only cells of a rule row.
QStandardItem* makeTextItem(const QString& text);
QStandardItem* makeMapItem(bool checked);

// One row of items: seven fields, the channel flags (white list only; pass
// an empty vector for a black list) and the description. With
// withDescription false the row ends after the map cells.
QList<QStandardItem*> makeRuleRow(const QStringList& fields, const QVector<bool>& channels,
                                  const QString& description, bool withDescription = true);

enum class MoveDirection { Up, Down };

// Moves row `row` one place up or down when it is not already at that end.
// Returns the row that should be selected afterwards (row - 1 or row + 1),
// whether or not anything moved; it may lie outside the table.
int moveRow(QStandardItemModel* model, int row, MoveDirection direction);

} // namespace policy
