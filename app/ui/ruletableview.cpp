#include "ui/ruletableview.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// Paints a marked cell of the selected row in the mark's colours, framed by
// the selection's colour: the usual selection paint covers the mark's
// background, leaving only its tool tip.
class MarkKeepingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        if (!selected || !index.data(Qt::BackgroundRole).canConvert<QBrush>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem asMarked(option);
        asMarked.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, asMarked, index);

        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;
        const int frame = RuleTableView::kSelectedMarkFramePixels;
        const QRect cell = option.rect;
        const QColor highlight = option.palette.color(group, QPalette::Highlight);
        painter->save();
        painter->fillRect(QRect(cell.left(), cell.top(), cell.width(), frame), highlight);
        painter->fillRect(QRect(cell.left(), cell.bottom() - frame + 1, cell.width(), frame), highlight);
        painter->fillRect(QRect(cell.left(), cell.top(), frame, cell.height()), highlight);
        painter->fillRect(QRect(cell.right() - frame + 1, cell.top(), frame, cell.height()), highlight);
        painter->restore();
    }
};

} // namespace

RuleTableView::RuleTableView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new MarkKeepingDelegate(this));
    // The filling is done here: Qt's stretched last section is lost as soon
    // as the columns are sized to their contents.
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &RuleTableView::scheduleFill);
    connect(horizontalHeader(), &QHeaderView::sectionCountChanged, this, &RuleTableView::scheduleFill);
}

void RuleTableView::scheduleFill()
{
    // After the change that asked for it is complete: sizing the columns to
    // their contents reports each column while it still sets the others.
    if (m_fillPending)
        return;
    m_fillPending = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_fillPending = false;
            fillWithLastColumn();
        },
        Qt::QueuedConnection);
}

void RuleTableView::updateGeometries()
{
    QTableView::updateGeometries();
    fillWithLastColumn();
}

void RuleTableView::fillWithLastColumn()
{
    QHeaderView* header = horizontalHeader();
    const int last = header->logicalIndex(header->count() - 1);
    if (m_filling || last < 0 || !model())
        return;
    m_filling = true;
    int others = 0;
    for (int visual = 0; visual < header->count() - 1; ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            others += header->sectionSize(logical);
    }
    const int needed = std::max(header->sectionSizeHint(last), sizeHintForColumn(last));
    const int room = viewport()->width() - others;
    header->resizeSection(last, std::max(needed, room));
    m_filling = false;
}
