/*
 * Keeps the edited policy as a line of whole snapshots, with one index for the current state and
 * another for the saved one. Edits append, undo and redo only move the current index, and opening,
 * starting anew or restoring replaces the line. Each change updates the members first and emits
 * signals last, so a connected slot sees the finished state.
 */
#include "policy/policydocument.h"

PolicyDocument::PolicyDocument(QObject* parent) : QObject(parent)
{
    // policy() reads the current entry unchecked, so the list must never be empty.
    m_states << State{policy::Policy(), QString()};
}

QString PolicyDocument::undoLabel() const
{
    return canUndo() ? m_states.at(m_index).label : QString();
}

QString PolicyDocument::redoLabel() const
{
    // A label belongs to the state its step led to, so redo reads the next one.
    return canRedo() ? m_states.at(m_index + 1).label : QString();
}

bool PolicyDocument::edit(const policy::Policy& after, const QString& label)
{
    if (after == policy())
        return false;
    const bool wasModified = isModified();
    // A copy, because policy() refers into the list changed below.
    const policy::Policy before = policy();
    // What was undone cannot be redone after another edit.
    while (m_states.size() > m_index + 1)
        m_states.removeLast();
    // Saved at state 3 and undone to 1, two new edits would reach index 3 again and wrongly look
    // saved.
    if (m_savedIndex > m_index)
        m_savedIndex = -1;
    m_states << State{after, label};
    ++m_index;
    announce(wasModified, before);
    return true;
}

void PolicyDocument::undo()
{
    if (canUndo())
        moveTo(m_index - 1);
}

void PolicyDocument::redo()
{
    if (canRedo())
        moveTo(m_index + 1);
}

void PolicyDocument::moveTo(int index)
{
    const bool wasModified = isModified();
    const policy::Policy before = policy();
    m_index = index;
    announce(wasModified, before);
}

void PolicyDocument::startNew()
{
    policy::Policy empty;
    // Read before reset() discards the old states.
    empty.channelCount = policy().channelCount;
    reset(empty, QString(), true);
}

bool PolicyDocument::open(const QString& path, QString& reason, QStringList* warnings)
{
    policy::Policy loaded;
    QStringList noticed;
    // Opened to be edited: a serial number too long for the device is kept, to be mended.
    if (!policy::readFile(path, loaded, reason, &noticed, policy::FieldReading::ToMend))
        return false;
    if (warnings)
        *warnings = noticed + policy::policyWarnings(loaded);
    reset(loaded, path, true);
    return true;
}

bool PolicyDocument::save(QString& reason)
{
    if (m_filePath.isEmpty()) {
        reason = QStringLiteral("the policy has no file yet");
        return false;
    }
    return saveAs(m_filePath, reason);
}

bool PolicyDocument::saveAs(const QString& path, QString& reason)
{
    if (!policy::writeNamedFile(path, policy(), reason))
        return false;
    // Reached only after a successful write, so a failure changes nothing here.
    markSaved(path);
    return true;
}

void PolicyDocument::markSaved(const QString& path)
{
    const bool wasModified = isModified();
    m_savedIndex = m_index;
    m_filePath = path;
    emit fileChanged(path);
    if (wasModified)
        emit modifiedChanged(false);
    emit historyChanged();
}

void PolicyDocument::restoreUnsaved(const policy::Policy& policy, const QString& originalFile)
{
    reset(policy, originalFile, false);
}

void PolicyDocument::reset(const policy::Policy& p, const QString& path, bool saved)
{
    const bool wasModified = isModified();
    m_states = {State{p, QString()}};
    m_index = 0;
    m_savedIndex = saved ? 0 : -1;
    m_filePath = path;
    emit policyChanged();
    emit fileChanged(path);
    if (wasModified != isModified())
        emit modifiedChanged(isModified());
    emit historyChanged();
}

void PolicyDocument::announce(bool wasModified, const policy::Policy& before)
{
    // Compared by value, so views are not told of a policy equal to the one they show.
    if (policy() != before)
        emit policyChanged();
    if (wasModified != isModified())
        emit modifiedChanged(isModified());
    emit historyChanged();
}
