/*
 * Serves a list of policy rules to views as a read-only table and announces its changes through
 * Qt's model signals. m_rules and m_marks run in parallel: a call that adds, removes or moves a
 * rule must do the same to both between its begin and end calls. Incoming rules pass through
 * fitted(), so a row is never wider than the table. Notes are held by row number alone and do not
 * travel with a moved rule, so setNotes() has to follow a change of the list.
 */
#include "ui/ruletablemodel.h"

#include "policy/printable.h"

#include "policy/fields.h"
#include "ui/palettecolours.h"

#include <QBrush>
#include <QColor>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStyle>
#include <QPalette>

using policy::Rule;

RuleTableModel::RuleTableModel(bool whiteList, int channelCount, QObject* parent)
    : QAbstractTableModel(parent), m_whiteList(whiteList), m_channelCount(channelCount)
{
}

void RuleTableModel::setShowsDescriptions(bool shows)
{
    if (shows == m_showsDescriptions)
        return;
    beginResetModel();
    // Rules already held keep their description, merely hidden; fitted() drops it only from rules
    // that come in while this is off.
    m_showsDescriptions = shows;
    endResetModel();
}

int RuleTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : m_rules.size();
}

int RuleTableModel::columnCount(const QModelIndex& parent) const
{
    // The description is the last column, so its index plus one is the count: with seven fields
    // and 4 channels it is column 11 of 12.
    return parent.isValid() ? 0 : descriptionColumn() + 1;
}

QVariant RuleTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rules.size() || index.column() >= columnCount())
        return QVariant();
    const Rule& rule = m_rules.at(index.row());
    const int column = index.column();

    // A rule another rule covers: marked in its first cell.
    const QString note = column == 0 ? m_notes.value(index.row()) : QString();
    if (!note.isEmpty() && role == Qt::DecorationRole) {
        // The style's warning icon, where there is a style to ask.
        return qobject_cast<QApplication*>(QCoreApplication::instance())
                   ? QVariant(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning))
                   : QVariant();
    }
    if (!note.isEmpty() && role == Qt::AccessibleDescriptionRole)
        return note;
    if (role == Qt::BackgroundRole || role == Qt::ToolTipRole || role == Qt::ForegroundRole) {
        const auto tip = m_marks.at(index.row()).constFind(column);
        // An unmarked cell keeps the view's own colours, but a first cell with a note still shows
        // it as its tool tip.
        if (tip == m_marks.at(index.row()).constEnd())
            return role == Qt::ToolTipRole && !note.isEmpty() ? QVariant(note) : QVariant();
        if (role == Qt::ToolTipRole)
            return note.isEmpty() ? *tip : *tip + QLatin1Char('\n') + note;
        // The background of a cell that differs in a comparison, for the
        // palette in use now (a view asks again when it repaints).
        const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                     ? QGuiApplication::palette()
                                     : QPalette(QColor(Qt::white));
        if (role == Qt::BackgroundRole)
            return QBrush(look::markBackground(palette));
        const QColor text = look::markText(palette);
        // An invalid colour means no override, and the view draws the text in its usual one.
        return text.isValid() ? QVariant(QBrush(text)) : QVariant();
    }

    const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    // Shown with control characters escaped (a serial string taken from a
    // device is the device's choice); EditRole keeps the text as it is.
    const auto shown = [role](const QString& value) {
        return role == Qt::DisplayRole ? policy::printable(value) : value;
    };
    if (column < policy::kRuleFieldCount) {
        // A field the rule lacks gives an invalid QVariant, while an empty field gives a valid
        // empty text; mark() relies on that difference.
        if (text && column < rule.fields.size())
            return shown(rule.fields.at(column));
        return QVariant();
    }
    if (column == descriptionColumn()) {
        if (text && m_showsDescriptions)
            return shown(rule.description);
        return QVariant();
    }
    // Only map columns are left here. The index counts from 0: with seven field columns, column 9
    // is flag 2, which headerData() titles as channel 3.
    const int channel = column - policy::ColFirstMap;
    if (role == Qt::CheckStateRole && channel < rule.channels.size())
        return rule.channels.at(channel) ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

QVariant RuleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers are left to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= columnCount())
        return QVariant();
    if (section < policy::kRuleFieldCount)
        return policy::fieldHeaders().value(section);
    if (section == descriptionColumn())
        return policy::descriptionHeader();
    return policy::mapHeader(section - policy::ColFirstMap + 1);
}

Qt::ItemFlags RuleTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Read-only everywhere; the check boxes of the map are shown, not clickable.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

Rule RuleTableModel::fitted(const Rule& rule) const
{
    Rule out = rule;
    if (out.fields.size() > policy::kRuleFieldCount)
        out.fields = out.fields.mid(0, policy::kRuleFieldCount);
    // A black list has 0 map columns, so its rules lose any flags. In a white list of 4 channels,
    // a rule with 8 flags keeps the first 4 and one with 2 stays at 2.
    if (out.channels.size() > mapColumnCount())
        out.channels.resize(mapColumnCount());
    if (!m_showsDescriptions)
        out.description.clear();
    return out;
}

void RuleTableModel::setRules(const QList<Rule>& rules)
{
    beginResetModel();
    m_rules.clear();
    // Marks belong to the rules being replaced, so each new rule starts with an empty set; the
    // notes are left as they were.
    m_marks.clear();
    for (const Rule& rule : rules) {
        m_rules << fitted(rule);
        m_marks << QHash<int, QString>();
    }
    endResetModel();
}

void RuleTableModel::appendRule(const Rule& rule)
{
    const int row = m_rules.size();
    beginInsertRows(QModelIndex(), row, row);
    m_rules << fitted(rule);
    m_marks << QHash<int, QString>();
    endInsertRows();
}

bool RuleTableModel::setRule(int row, const Rule& rule)
{
    if (row < 0 || row >= m_rules.size())
        return false;
    m_rules[row] = fitted(rule);
    // A rule written anew carries no marks of an earlier comparison.
    m_marks[row].clear();
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return true;
}

bool RuleTableModel::removeRule(int row)
{
    if (row < 0 || row >= m_rules.size())
        return false;
    // Announced before the lists change, because views and persistent indexes need the old rows to
    // adjust themselves.
    beginRemoveRows(QModelIndex(), row, row);
    m_rules.removeAt(row);
    m_marks.removeAt(row);
    endRemoveRows();
    return true;
}

int RuleTableModel::moveRule(int row, MoveDirection direction)
{
    const int target = direction == MoveDirection::Up ? row - 1 : row + 1;
    if (row < 0 || row >= m_rules.size() || target < 0 || target >= m_rules.size())
        return target;
    // Qt counts the destination before the move: one further down when moving down.
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), direction == MoveDirection::Up ? target : target + 1);
    // QList::move() takes the final position: for row 1 going down that is 2, where
    // beginMoveRows() was given 3.
    m_rules.move(row, target);
    m_marks.move(row, target);
    endMoveRows();
    return target;
}

void RuleTableModel::setChannelCount(int channelCount)
{
    if (channelCount == m_channelCount || channelCount < 0)
        return;
    // A black list has no map columns, so the number is only remembered and no view needs to hear
    // of it.
    if (!m_whiteList) {
        m_channelCount = channelCount;
        return;
    }
    // Marks are keyed by column, so the old count is needed to find where the description's mark
    // was.
    const int old = m_channelCount;
    if (channelCount < old) {
        // The last map columns go; those of channels 1..N keep their flags.
        beginRemoveColumns(QModelIndex(), policy::ColFirstMap + channelCount, policy::ColFirstMap + old - 1);
        // Set between begin and end, so that columnCount() gives the old width before the removal
        // and the new one after it. Going from 8 channels to 4 with seven fields, columns 11 to 14
        // go with their marks, and a mark on the description moves from 15 to 11.
        m_channelCount = channelCount;
        for (int r = 0; r < m_rules.size(); ++r) {
            if (m_rules[r].channels.size() > channelCount)
                m_rules[r].channels.resize(channelCount);
            QHash<int, QString> kept;
            for (auto it = m_marks.at(r).cbegin(); it != m_marks.at(r).cend(); ++it) {
                if (it.key() < policy::ColFirstMap + channelCount)
                    kept.insert(it.key(), it.value());
                else if (it.key() == policy::ColFirstMap + old)
                    kept.insert(policy::ColFirstMap + channelCount, it.value()); // the description
            }
            m_marks[r] = kept;
        }
        endRemoveColumns();
        return;
    }
    // The new columns go in where the description stood. From 4 channels to 8, columns 11 to 14
    // are inserted, and a mark on the description moves from 11 to 15 while those further left
    // stay.
    const int first = policy::ColFirstMap + old;
    beginInsertColumns(QModelIndex(), first, policy::ColFirstMap + channelCount - 1);
    m_channelCount = channelCount;
    // Growing also fills up rules that were short of flags, which the other calls leave short.
    for (int r = 0; r < m_rules.size(); ++r) {
        // Every rule gets a flag for each new channel: not mapped.
        m_rules[r].channels.resize(channelCount);
        QHash<int, QString> moved;
        for (auto it = m_marks.at(r).cbegin(); it != m_marks.at(r).cend(); ++it)
            moved.insert(it.key() >= first ? it.key() + channelCount - old : it.key(), it.value());
        m_marks[r] = moved;
    }
    endInsertColumns();
    // The rules now hold flags they did not hold before.
    if (!m_rules.isEmpty())
        emit dataChanged(index(0, first), index(m_rules.size() - 1, policy::ColFirstMap + channelCount - 1),
                         {Qt::CheckStateRole});
}

void RuleTableModel::mark(int row, int column, const QString& tip)
{
    if (row < 0 || row >= m_rules.size() || column < 0 || column >= columnCount())
        return;
    // A cell a short rule leaves out has nothing to mark.
    const QModelIndex cell = index(row, column);
    // Both roles are asked because a text cell answers only the first and a map cell only the
    // second.
    if (!data(cell, Qt::DisplayRole).isValid() && !data(cell, Qt::CheckStateRole).isValid())
        return;
    // A second mark on the same cell replaces the tip of the first.
    m_marks[row].insert(column, tip);
    emit dataChanged(cell, cell, {Qt::BackgroundRole, Qt::ToolTipRole});
}

void RuleTableModel::clearMarks()
{
    for (int r = 0; r < m_marks.size(); ++r) {
        if (m_marks.at(r).isEmpty())
            continue;
        m_marks[r].clear();
        // The whole row is reported, which covers whichever of its cells were marked.
        emit dataChanged(index(r, 0), index(r, columnCount() - 1), {Qt::BackgroundRole, Qt::ToolTipRole});
    }
}

void RuleTableModel::setNotes(const QStringList& notes)
{
    // The longer of the two lists counts, so that rows losing their note are repainted too: going
    // from 5 notes to 2, rows 2 to 4 are compared with an empty text.
    const int rows = qMax(notes.size(), m_notes.size());
    const QStringList old = m_notes;
    // Replaced before any signal goes out, since a view may call data() at once; the old texts are
    // kept aside for the comparison.
    m_notes = notes;
    // There may be more notes than rules, and index() is only asked for rows that exist.
    for (int r = 0; r < qMin(rows, m_rules.size()); ++r) {
        if (old.value(r) != notes.value(r))
            emit dataChanged(index(r, 0), index(r, 0),
                             {Qt::DecorationRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
    }
}
