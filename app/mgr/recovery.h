#pragma once

#include "policy/policy.h"

#include <QList>
#include <QString>

class PolicyDocument;

// The unsaved policy kept when the tool is ended without a question (an
// installer's close request, SIGTERM, the end of the desktop session), offered
// back at the next start. Each run keeps its own in the tool's data folder:
// recovery-<host>-<pid>-<n>.xrl, and beside it recovery-<host>-<pid>-<n>.origin
// holding the path of the file the policy belonged to (empty: never saved), so
// that two windows sharing one home (two hosts) never replace each other's.
// An earlier version kept one: recovery.xrl with recovery.origin; it is still offered.
namespace recovery {

struct Kept
{
    policy::Policy policy;
    QString originalFile; // empty for a policy never saved
};

// One kept policy in the folder: its two files.
struct Entry
{
    QString policyPath;
    QString originPath;

    bool isNull() const { return policyPath.isEmpty(); }
    bool operator==(const Entry& other) const
    {
        return policyPath == other.policyPath && originPath == other.originPath;
    }
};

// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool (the audit trail's folder).
QString defaultFolder();

// The single entry of an earlier version of the tool.
Entry legacyEntry(const QString& folder = defaultFolder());

// "recovery-<host>-<pid>": this process's part of its entries' names, the
// host name kept to letters, digits, '.', '_' and '-'.
QString instanceName();

// Where one window keeps its unsaved policy: an entry of its own, named when it
// first keeps one (the first recovery-<instance>-<n> whose files are not there
// yet, taken by creating its origin exclusively) and used for every later keep.
class Keeper
{
public:
    explicit Keeper(const QString& folder = defaultFolder(), const QString& instance = instanceName());

    // Writes the policy and its file's path durably into this window's entry,
    // the folder made owner-only first; false with the reason.
    bool keep(const Kept& kept, QString& reason);

    // Keeps the document's policy and file when it has unsaved changes (`kept`
    // says whether it did); true when nothing is lost: unmodified, or kept.
    // PolicyDocument::restoreUnsaved takes it back.
    bool keepUnsaved(const PolicyDocument& document, QString& reason, bool* kept = nullptr);

    // Removes this window's entry, when it kept one; false with the reason when a file stays.
    bool discard(QString& reason);

    // The entry kept so far (null before the first keep).
    Entry entry() const { return m_entry; }
    QString folder() const { return m_folder; }

private:
    bool claim(const QByteArray& origin, QString& reason);

    QString m_folder;
    QString m_instance;
    Entry m_entry;
};

// The entries waiting in the folder, oldest first (an earlier version's among
// them). Only a folder of this user's own is looked into (as the audit trail
// and the backups are): another user's, or a link, gives false with the reason
// and no entries. A folder that is not there holds none.
bool waiting(QList<Entry>& entries, QString& reason, const QString& folder = defaultFolder());

// Reads an entry: only regular files of this user's own, never through a
// link; a policy the reader refuses, or another user's file, gives false with
// the reason (and the entry is left as it is).
bool read(const Entry& entry, Kept& kept, QString& reason);

// Removes both files of the entry; false with the reason when one stays.
bool discard(const Entry& entry, QString& reason);

} // namespace recovery
