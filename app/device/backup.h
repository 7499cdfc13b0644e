#pragma once

#include "policy/policyimage.h"

#include <QDateTime>
#include <QString>

// Backups of what a device held before a write: the policy as a policy file
// and the raw 512-byte image, side by side, readable by the owner only.
namespace backup {

struct Paths
{
    QString policyFile; // COM<n>-<yyyyMMdd-hhmmss>[-k].xrl
    QString imageFile;  // the same name with .bin

    bool isEmpty() const { return policyFile.isEmpty() && imageFile.isEmpty(); }
};

// ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups
QString defaultFolder();

// Writes both files into `folder` (made owner-only when missing), named after
// the port and `when` (local time); a name already taken gets "-2", "-3"...
// The policy file reads the image for `channelCount` channels.
bool write(const QString& folder, int port, const PolicyImage& image, int channelCount, const QDateTime& when,
           Paths& paths, QString& error);

// What a backup (or any policy file) asks to be written: a ".bin" file is a
// raw image of exactly 512 bytes and carries no channel count (-1); anything
// else is read as a policy file. `refusal` is what Process would refuse the
// policy for. False with the reason (the window's "File ... failed to open").
bool load(const QString& path, PolicyImage& image, int& channelCount, QString& refusal, QString& error);

} // namespace backup
