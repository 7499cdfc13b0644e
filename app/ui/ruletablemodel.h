#pragma once

#include "policy/fields.h"
#include "policy/policy.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One rule list of a policy as a table: seven field columns, for a white list
// one map column per channel, then the description. The rules are plain
// values (policy::Rule); the table shows them and changes only through the
// calls below, so what it shows is always the list it holds. Cells are
// read-only; the map cells show a check box the user cannot change (only the
// rule editor changes a rule).
//
// A rule read from a file may hold fewer fields or channel flags than the
// table has columns: those cells are empty (no text, no check box), and the
// rule comes back as short as it went in.
class RuleTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // A white list (with channelCount map columns) or a black list (none).
    // Both end with the Description column.
    RuleTableModel(bool whiteList, int channelCount, QObject* parent = nullptr);

    bool isWhiteList() const { return m_whiteList; }
    // The tables of Device Settings show what the device holds, which keeps no
    // descriptions: their Description column stays empty (no cells).
    void setShowsDescriptions(bool shows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int descriptionColumn() const { return policy::ColFirstMap + mapColumnCount(); }
    int mapColumnCount() const { return m_whiteList ? m_channelCount : 0; }

    const QList<policy::Rule>& rules() const { return m_rules; }
    policy::Rule rule(int row) const { return m_rules.value(row); }

    // Replaces every rule (a reset, not an edit).
    void setRules(const QList<policy::Rule>& rules);
    void clear() { setRules({}); }
    // Appends, replaces, removes: reported as rows inserted, data changed, rows removed.
    void appendRule(const policy::Rule& rule);
    bool setRule(int row, const policy::Rule& rule);
    bool removeRule(int row);

    enum class MoveDirection { Up, Down };
    // Moves rule `row` one place up or down when it is not already at that end.
    // Returns the row that should be selected afterwards (row - 1 or row + 1),
    // whether or not anything moved; it may lie outside the table.
    int moveRule(int row, MoveDirection direction);

    // Brings the map columns (white list only) to channelCount, keeping the
    // flags of channels 1..min(old, new); the new cells of every rule are
    // unchecked.
    void setChannelCount(int channelCount);

    // Marks of a comparison: a background and a tool tip on one cell, kept
    // with its rule. They change how a rule looks, not the rule: reported as a
    // change of Qt::BackgroundRole and Qt::ToolTipRole only.
    void mark(int row, int column, const QString& tip);
    void clearMarks();

    // Why another rule covers a rule (policy::coverFindings), one text
    // per rule, empty for none: a warning icon in the rule's first cell, the
    // text as that cell's tool tip and accessible description. They too change
    // how a rule looks, not the rule: reported as a change of
    // Qt::DecorationRole, Qt::ToolTipRole and Qt::AccessibleDescriptionRole only.
    void setNotes(const QStringList& notes);
    QString note(int row) const { return m_notes.value(row); }

private:
    // A rule as the table holds it: no more fields than field columns and no
    // more flags than map columns.
    policy::Rule fitted(const policy::Rule& rule) const;

    bool m_whiteList;
    int m_channelCount;
    bool m_showsDescriptions = true;
    QList<policy::Rule> m_rules;
    // Tool tips of the marked cells, by column, one entry per rule.
    QList<QHash<int, QString>> m_marks;
    // setNotes(): by row; may be shorter than the rules until set again.
    QStringList m_notes;
};
