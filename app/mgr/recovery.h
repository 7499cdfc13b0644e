#pragma once

#include "policy/policy.h"

#include <QString>

class PolicyDocument;

// The unsaved policy kept when the tool is ended without a question (an
// installer's close request, SIGTERM, the end of the desktop session), offered
// back at the next start: recovery.xrl in the tool's data folder, and beside it
// recovery.origin holding the path of the file the policy belonged to.
namespace recovery {

struct Kept
{
    policy::Policy policy;
    QString originalFile; // empty for a policy never saved
};

// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool (the audit trail's folder).
QString defaultFolder();
QString policyPath(const QString& folder = defaultFolder());
QString originPath(const QString& folder = defaultFolder());

// Writes the policy and its file's path durably into the folder, made
// owner-only first; false with the reason.
bool keep(const Kept& kept, QString& reason, const QString& folder = defaultFolder());

// Keeps the document's policy and file when it has unsaved changes (`kept`
// says whether it did); true when nothing is lost: unmodified, or kept.
// PolicyDocument::restoreUnsaved takes it back.
bool keepUnsaved(const PolicyDocument& document, QString& reason, bool* kept = nullptr,
                 const QString& folder = defaultFolder());

// Whether a kept policy waits in the folder.
bool exists(const QString& folder = defaultFolder());

// Reads what keep() wrote; false with the reason when it cannot be read.
bool read(Kept& kept, QString& reason, const QString& folder = defaultFolder());

// Removes both files; false with the reason when one stays.
bool discard(QString& reason, const QString& folder = defaultFolder());

} // namespace recovery
