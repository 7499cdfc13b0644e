#include "policy/jsonkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <vector>

namespace policy {

namespace {

// One open object or array while the text is walked.
struct Container
{
    bool object = false;
    bool expectKey = false; // in an object: the next string is a key
    QSet<QString> keys;
};

// The string token from its opening quote at `at` up to and including its
// closing quote; `at` is left on the closing quote.
QByteArray stringToken(const QByteArray& json, int& at)
{
    const int start = at;
    for (++at; at < json.size(); ++at) {
        if (json.at(at) == '\\')
            ++at;
        else if (json.at(at) == '"')
            break;
    }
    return json.mid(start, at - start + 1);
}

// A key as QJsonDocument reads it: escapes ("\u0077hitelist", "\/") decoded
// the parser's own way, so two spellings of one key are one key here too.
QString keyText(const QByteArray& token)
{
    if (!token.contains('\\'))
        return QString::fromUtf8(token.mid(1, token.size() - 2));
    const QJsonDocument decoded = QJsonDocument::fromJson(QByteArray("[") + token + QByteArray("]"));
    return decoded.array().at(0).toString();
}

} // namespace

DuplicateKey firstDuplicateKey(const QByteArray& json)
{
    std::vector<Container> open;
    int line = 1;
    for (int at = 0; at < json.size(); ++at) {
        const char c = json.at(at);
        switch (c) {
        case '\n':
            ++line;
            break;
        case '{':
            open.push_back(Container{true, true, {}});
            break;
        case '[':
            open.push_back(Container{false, false, {}});
            break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            break;
        case ',':
            if (!open.empty() && open.back().object)
                open.back().expectKey = true;
            break;
        case '"': {
            // A string cannot span lines in valid JSON: the line stays the same.
            const QByteArray token = stringToken(json, at);
            if (open.empty() || !open.back().object || !open.back().expectKey)
                break;
            Container& object = open.back();
            object.expectKey = false;
            const QString key = keyText(token);
            if (object.keys.contains(key))
                return DuplicateKey{key, line};
            object.keys.insert(key);
            break;
        }
        default:
            break;
        }
    }
    return DuplicateKey{};
}

QString duplicateKeyText(const DuplicateKey& duplicate)
{
    return QStringLiteral("the key \"%1\" is given twice (line %2)").arg(duplicate.key).arg(duplicate.line);
}

} // namespace policy
