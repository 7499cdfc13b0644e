#pragma once

#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Backups of what a device held before a write: the policy as a policy file
// and the raw 512-byte image, side by side, readable by the owner only.
namespace backup {

struct Paths
{
    QString policyFile; // COM<n>-<yyyyMMdd-hhmmss>[-k].xrl
    QString imageFile;  // the same name with .bin

    bool isEmpty() const { return policyFile.isEmpty() && imageFile.isEmpty(); }
    // The file to name to a person: the policy file, or the image when there is none.
    QString shownFile() const { return policyFile.isEmpty() ? imageFile : policyFile; }
};

// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups
QString defaultFolder();

// Writes both files into `folder` (made owner-only when missing), named after
// the port and `when` (local time); a name already taken gets "-2", "-3"...
// The policy file reads the image for `channelCount` channels; it is left out
// (policyFile empty) when the image is no policy (policy::classifyBlock: an
// erased device, say) or holds what a policy file cannot (a serial number
// whose bytes are not text): the raw image keeps it exactly.
bool write(const QString& folder, int port, const PolicyImage& image, int channelCount, const QDateTime& when,
           Paths& paths, QString& error);

// Whether a backup could be kept in `folder`: it is made owner-only when
// missing; a link, another user's folder or anything but a folder is refused.
bool checkFolder(const QString& folder, QString& error);

// What a backup (or any policy file) asks to be written: a ".bin" file is a
// raw image of exactly 512 bytes and carries no channel count (-1); anything
// else is read as a policy file (`policy` and `isPolicy` say so). False with
// the reason (the window's "File ... failed to open").
bool load(const QString& path, PolicyImage& image, int& channelCount, policy::Policy& policy, bool& isPolicy,
          QStringList& warnings, QString& error);

} // namespace backup
