#include "policylists.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace policy {

namespace {
// Columns a white list has besides its map columns: seven fields and the
// description.
constexpr int kFixedColumns = kRuleFieldCount + 1;
} // namespace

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

void initRuleListModel(QStandardItemModel* model, bool whiteList, int channelCount)
{
    model->clear();
    const QStringList headers = fieldHeaders();
    for (int c = 0; c < headers.size(); ++c)
        model->setHorizontalHeaderItem(c, new QStandardItem(headers.at(c)));
    int next = kRuleFieldCount;
    if (whiteList) {
        for (int k = 1; k <= channelCount; ++k)
            model->setHorizontalHeaderItem(next++, new QStandardItem(mapHeader(k)));
    }
    model->setHorizontalHeaderItem(next, new QStandardItem(descriptionHeader()));
}

void updateMapColumns(QStandardItemModel* model, int channelCount)
{
    const int columns = model->columnCount();
    if (columns < kFixedColumns)
        return; // not a white-list layout
    const int surplus = columns - channelCount - kFixedColumns;
    if (surplus > 0) {
        // The last map columns go; those of channels 1..N keep their flags.
        model->removeColumns(columns - surplus - 1, surplus);
    } else if (surplus < 0) {
        const int first = columns - 1;
        const int added = -surplus;
        model->insertColumns(first, added);
        for (int k = 1; k <= channelCount; ++k)
            model->setHorizontalHeaderItem(ColFirstMap + k - 1, new QStandardItem(mapHeader(k)));
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int c = first; c < first + added; ++c)
                model->setItem(row, c, makeMapItem(false));
        }
    }
}

QStandardItem* makeTextItem(const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

QStandardItem* makeMapItem(bool checked)
{
    auto* item = new QStandardItem;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // The box is shown but only the rule editor changes it.
    item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    return item;
}

QList<QStandardItem*> makeRuleRow(const QStringList& fields, const QVector<bool>& channels,
                                  const QString& description, bool withDescription)
{
    QList<QStandardItem*> row;
    for (int c = 0; c < kRuleFieldCount; ++c)
        row << makeTextItem(c < fields.size() ? fields.at(c) : kWildcard);
    for (bool mapped : channels)
        row << makeMapItem(mapped);
    if (withDescription)
        row << makeTextItem(description);
    return row;
}

int moveRow(QStandardItemModel* model, int row, MoveDirection direction)
{
    const int target = direction == MoveDirection::Up ? row - 1 : row + 1;
    if (row >= 0 && row < model->rowCount() && target >= 0 && target < model->rowCount())
        model->insertRow(target, model->takeRow(row));
    return target;
}

} // namespace policy
