#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

class QStandardItemModel;

// The policy file: a JSON object with "channelCount", "whitelist" and "blacklist",
// holding the rule texts exactly as the tables show them.
namespace policy {

// Longest "values" array a rule row can hold.
constexpr int kFileValueCount = 7;

// A parsed and checked policy file, ready to be put into the tables.
struct PolicyDocument
{
    int channelCount = 0;
    QJsonArray whitelist;
    QJsonArray blacklist;
};

// The indented JSON text of a policy: keys sorted, four-space indents, final line break.
QByteArray policyToJson(const QStandardItemModel* whiteList, const QStandardItemModel* blackList,
                        int channelCount);

// Parses a policy file and refuses what the tables cannot hold: text that is not
// a JSON object, a channel count outside acceptedChannelCounts, a "values" array
// longer than seven or a "channels" array longer than the channel count.
// On refusal, reason says why (plain text).
bool parsePolicy(const QByteArray& data, const QList<int>& acceptedChannelCounts, PolicyDocument& document,
                 QString& reason);

// Puts the entries of a parsed list into an emptied model that already has the
// header for the document's channel count.
void fillRuleList(QStandardItemModel* model, const QJsonArray& entries, bool whiteList);

// Policy files are a few kilobytes; anything larger is refused unread.
constexpr qint64 kMaxPolicyFileSize = 1024 * 1024;

// Reads a policy file without ever blocking: anything but a regular file (a FIFO,
// a device, a directory) and files over kMaxPolicyFileSize are refused.
// On refusal, reason says why (plain text).
bool readPolicyFile(const QString& path, QByteArray& data, QString& reason);

// Replaces the file at path with data so that the old content survives any failure:
// written to a temporary file, synced to disk, then renamed over the old one.
bool writeFileDurably(const QString& path, const QByteArray& data, QString& reason);

} // namespace policy
