#pragma once

#include "policy/policy.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The policy being edited, apart from any window: its file, whether it differs
// from what that file holds, and the history of its edits. Every state the
// history can go back to is a whole policy (five rules a list keep it small),
// so an undo is a copy, not a reversal. Qt Core only: the window shows a
// document, and nothing of the document needs the window.
//
// Modified means "not at the state last saved or opened": undoing back to it
// is unmodified again; an edit made after undoing past it makes it
// unreachable, and the document stays modified until it is saved.
class PolicyDocument : public QObject
{
    Q_OBJECT

public:
    explicit PolicyDocument(QObject* parent = nullptr);

    const policy::Policy& policy() const { return m_states.at(m_index).policy; }
    // Empty for a policy never saved.
    QString filePath() const { return m_filePath; }
    bool isModified() const { return m_index != m_savedIndex; }

    // Makes `after` the policy, as one step of the history named `label`
    // ("Add rule"). A change that changes nothing is no step: false.
    bool edit(const policy::Policy& after, const QString& label);

    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index + 1 < m_states.size(); }
    // The names of the steps Undo and Redo would take back or make again; empty when none.
    QString undoLabel() const;
    QString redoLabel() const;
    // The steps recorded, undone ones included.
    int stepCount() const { return m_states.size() - 1; }
    void undo();
    void redo();

    // An empty policy of the same channel count, never saved; a new history.
    void startNew();
    // Reads the file; it becomes the policy, saved, with a new history. On a
    // refusal (reason says why, plain text) the document stays as it was.
    // `warnings` gets what the file's reading noticed and what the policy
    // itself warns of (policy::policyWarnings).
    bool open(const QString& path, QString& reason, QStringList* warnings = nullptr);
    // Writes the policy into its own file (false with a reason when it has
    // none); the state written is the saved one.
    bool save(QString& reason);
    // Writes the policy into `path`, which becomes its file. A failure leaves
    // the file, the modified state and the history as they were.
    bool saveAs(const QString& path, QString& reason);
    // The policy as it now is counts as what `path` holds (empty: untitled).
    void markSaved(const QString& path);
    // A policy kept from an earlier run (the recovery file): shown under the
    // file it belonged to, modified until saved, with a new history.
    void restoreUnsaved(const policy::Policy& policy, const QString& originalFile);

signals:
    // The policy is another one: an edit, an undo or redo, open, new or restore.
    void policyChanged();
    // The document was opened, saved, made new or restored: it belongs to
    // `path` now (empty: untitled), even when that is the file it had.
    void fileChanged(const QString& path);
    void modifiedChanged(bool modified);
    // The steps, where the history stands, or the clean state moved.
    void historyChanged();

private:
    struct State
    {
        policy::Policy policy;
        QString label; // of the step that led here; empty for the first state
    };
    // Starts the history anew at `p`; saved at it or not.
    void reset(const policy::Policy& p, const QString& path, bool saved);
    // Moves to state `index` of the history.
    void moveTo(int index);
    // Says what changed since `wasModified` and the policy `before`.
    void announce(bool wasModified, const policy::Policy& before);

    QList<State> m_states;
    int m_index = 0;
    // The state the file holds; -1 when none of the history does.
    int m_savedIndex = 0;
    QString m_filePath;
};
