#pragma once

#include <QTableView>

// A table of rules as the window shows it: whole rows, one at a time; the last
// column (the description) always reaches the view's right edge, whatever
// sized the other columns; and the marks of a comparison stay visible in the
// selected row.
class RuleTableView : public QTableView
{
    Q_OBJECT

public:
    explicit RuleTableView(QWidget* parent = nullptr);

    // The frame a marked cell of the selected row shows in the selection's
    // colour, around the mark's own colour.
    static constexpr int kSelectedMarkFramePixels = 2;

protected:
    void updateGeometries() override;

private:
    // The last column as wide as the room the others leave, and never
    // narrower than its header and texts need (the view then scrolls).
    void fillWithLastColumn();

    void scheduleFill();

    bool m_filling = false;
    bool m_fillPending = false;
};
