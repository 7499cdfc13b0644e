#pragma once

#include <QByteArray>
#include <QString>

// What QJsonDocument cannot say about a text: it keeps one of two equal keys
// of an object and drops the other without a word, so a file that gives
// "whitelist" twice would mean whichever came last. This reads the raw text
// for such keys.
namespace policy {

struct DuplicateKey
{
    QString key;  // the key as the reader sees it (escapes decoded)
    int line = 0; // 1-based line of its second appearance; 0 when there is none

    bool found() const { return line > 0; }
};

// The first key (in text order) that an object of the JSON text gives a second
// time, at any depth. Any text may be given (it is asked before the parser):
// the walk stays within it, and keys it finds twice in one object are given
// twice whatever else may be wrong with the text.
DuplicateKey firstDuplicateKey(const QByteArray& json);

// The refusal of such a key: 'the key "whitelist" is given twice (line 7)'.
QString duplicateKeyText(const DuplicateKey& duplicate);

} // namespace policy
