/*
 * Recomputes the notes of two rule tables whenever the rules of either change. The constructor
 * subscribes to both models through watch() and runs update() once for the rules already there.
 * update() judges the two lists together as one policy, so a change in one table renews the notes
 * of both.
 */
#include "ui/covermarks.h"

#include "policy/admission.h"
#include "policy/policy.h"
#include "ui/ruletablemodel.h"

#include <algorithm>

// Both models must exist, as they are used without a null check; they are not owned here.
CoverMarks::CoverMarks(RuleTableModel* whiteList, RuleTableModel* blackList, QObject* parent)
    : QObject(parent)
    , m_white(whiteList)
    , m_black(blackList)
{
    watch(m_white);
    watch(m_black);
    update();
}

void CoverMarks::watch(RuleTableModel* model)
{
    const auto changed = [this]() { update(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::rowsMoved, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::columnsInserted, this, changed);
    connect(model, &QAbstractItemModel::columnsRemoved, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) {
                // Marks (these and a comparison's) change no rule.
                static const QVector<int> kMarkRoles = {Qt::DecorationRole, Qt::ToolTipRole,
                                                        Qt::AccessibleDescriptionRole, Qt::BackgroundRole};
                // In Qt an empty role list means that anything may have changed, so it counts as a
                // rule change. A tooltip alone is skipped, a tooltip with Qt::EditRole is not.
                // Without this test, a dataChanged sent for notes would start update() again.
                const bool onlyMarks = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
                    return kMarkRoles.contains(role);
                });
                if (!onlyMarks)
                    update();
            });
}

void CoverMarks::update()
{
    policy::Policy p;
    p.channelCount = m_white->mapColumnCount();
    p.whiteList = m_white->rules();
    p.blackList = m_black->rules();
    QStringList white;
    QStringList black;
    // One empty text for each row keeps the notes in step with the rules; a rule without a finding
    // keeps the empty one.
    for (int r = 0; r < p.whiteList.size(); ++r)
        white << QString();
    for (int r = 0; r < p.blackList.size(); ++r)
        black << QString();
    for (const policy::CoverFinding& f : policy::coverFindings(p)) {
        QStringList& notes = f.whiteList ? white : black;
        // Findings count rules from 1: rule 1 fills notes[0], and with three rows a 0 or 4 is
        // ignored.
        if (f.rule >= 1 && f.rule <= notes.size())
            notes[f.rule - 1] = f.text;
    }
    m_white->setNotes(white);
    m_black->setNotes(black);
}
