/*
 * Builds message texts that name a likely way out: a near name for a mistyped one, the place of a
 * JSON error, or the channel counts that would work. withNearestName asks nearestName, which
 * strips leading dashes and case from both names before measuring their edit distance. The two
 * channel texts take their list of counts from channelCountChoices. Nothing is kept between calls.
 */
#include "policy/hints.h"

#include "policy/policy.h"

#include <QJsonParseError>
#include <QVector>

#include <algorithm>

namespace policy {

namespace {

// The edit distance of two texts, a swap of neighbours counted as one edit.
int editDistance(const QString& a, const QString& b)
{
    const int n = a.size();
    const int m = b.size();
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 stand for an empty text.
    QVector<QVector<int>> d(n + 1, QVector<int>(m + 1, 0));
    for (int i = 0; i <= n; ++i)
        d[i][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "wirte" against "write", at i = 3 and j = 3 the pairs "ir" and "ri" cross, so
            // d[1][1] + 1 = 1 beats the 2 of two replacements.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

QString compared(const QString& name)
{
    int at = 0;
    while (at < name.size() && name.at(at) == QLatin1Char('-'))
        ++at;
    return name.mid(at).toLower();
}

} // namespace

QString nearestName(const QString& typed, const QStringList& names)
{
    const QString core = compared(typed);
    if (core.isEmpty())
        return QString();
    QString best;
    int bestDistance = 0;
    for (const QString& name : names) {
        const QString other = compared(name);
        // The typed name itself is no suggestion, but one that differs just in case or leading
        // dashes is, at distance 0.
        if (name == typed || other.isEmpty())
            continue;
        const int distance = editDistance(core, other);
        const int close = std::min(core.size(), other.size()) <= 4 ? 1 : 2;
        if (distance > close)
            continue;
        // Only a strictly smaller distance replaces the best, so of equally near names the first
        // in the list wins.
        if (best.isEmpty() || distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

QString withNearestName(const QString& message, const QString& typed, const QStringList& names)
{
    const QString meant = nearestName(typed, names);
    return meant.isEmpty() ? message : QStringLiteral("%1: did you mean '%2'?").arg(message, meant);
}

QString jsonSyntaxText(const QByteArray& data, const QJsonParseError& error)
{
    // The parser gives the offset just past the character it stopped at (for
    // garbage after the document, of the garbage itself): name that character.
    int offset = error.offset;
    if (error.error != QJsonParseError::GarbageAtEnd && offset > 0)
        --offset;
    offset = qBound(0, offset, data.size());
    const QByteArray before = data.left(offset);
    // With newlines at bytes 3 and 7 and a final offset of 9, line is 3, lineStart 8 and, for
    // ASCII, column 2. Without a newline lastIndexOf gives -1, so lineStart is 0.
    const int line = before.count('\n') + 1;
    const int lineStart = before.lastIndexOf('\n') + 1;
    // Characters, not bytes: a UTF-8 serial number before the error counts once per character.
    const int column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QStringLiteral("%1 at line %2, column %3").arg(error.errorString()).arg(line).arg(column);
}

QString channelCountChoices(const QList<int>& counts)
{
    QStringList texts;
    for (int count : counts)
        texts << QString::number(count);
    // An empty list gives an empty text and {4} gives "4"; takeLast below needs a list that is not
    // empty.
    if (texts.size() <= 1)
        return texts.join(QString());
    const QString last = texts.takeLast();
    return texts.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString unsupportedChannelCountText(const QString& shown, const QList<int>& counts)
{
    const QString choices = channelCountChoices(counts);
    if (shown.isEmpty())
        return QStringLiteral(
                   "unsupported channel count: the file gives none (\"channelCount\"); a policy is for %1 "
                   "channels")
            .arg(choices);
    return QStringLiteral("unsupported channel count %1: a policy is for %2 channels").arg(shown, choices);
}

QString channelMismatchAdvice(int configured, int device)
{
    const QList<int>& counts = acceptedChannelCounts();
    // A device count that no policy can have, such as 6, leaves one way out: another device.
    if (counts.contains(device))
        return QStringLiteral("Open or make a policy for %1 channels, or choose a device with %2 channels.")
            .arg(device)
            .arg(configured);
    return QStringLiteral("A policy is for %1 channels: choose a device with %2 channels.")
        .arg(channelCountChoices(counts))
        .arg(configured);
}

} // namespace policy
