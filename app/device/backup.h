#pragma once

#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QDateTime>
#include <QList>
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

// How many backups of one device are kept: $XRL_BACKUP_KEEP (a whole number;
// 0 keeps every backup), else kDefaultKeep. Read by xrlctl and the window alike.
constexpr int kDefaultKeep = 20;
int keepCount();

// One backup: the files of one name (COM<n>-<yyyyMMdd-hhmmss>[-k]).
struct Item
{
    int port = 0;
    QDateTime time;     // local time, from the name
    int sequence = 1;   // the k of "-k"; 1 without one
    QString policyFile; // empty when there is none
    QString imageFile;  // empty when there is none
    // The audit trail's last entry of this port that names a backup names
    // this one: what the device held before its last recorded write.
    bool namedByTrail = false;

    QString shownFile() const { return imageFile.isEmpty() ? policyFile : imageFile; }
};

// The backups in `folder`, newest first (by the date, time and number of
// their names); only those of `port` when it is above 0. `trailPath` (the
// audit trail) says which are namedByTrail; empty: none is looked for.
QList<Item> list(const QString& folder, int port = 0, const QString& trailPath = QString());

// The backup file the trail's last entry of `port` naming one names (its
// image, absolute); empty when none does or the trail cannot be read.
// Read from the trail's end: its last entries are what is looked for.
QString lastNamedByTrail(const QString& trailPath, int port);

// Removes the oldest backups of `port` beyond the newest `keep` (0: none is
// removed). The backup the trail names (lastNamedByTrail) is never removed:
// it stays, beyond `keep` if it must, and `keptByTrail` says which it is
// (empty when it was among the newest anyway). `removed` lists the files
// taken away. A file that cannot be removed is said in `error` (false); the
// rest are still removed.
bool prune(const QString& folder, int port, int keep, const QString& trailPath, QStringList& removed,
           QString& keptByTrail, QString& error);

} // namespace backup
