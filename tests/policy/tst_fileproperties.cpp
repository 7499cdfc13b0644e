/*
 * Takes policy files that the reader accepts, changes their JSON trees at random and compares what
 * the reader makes of each result with a second reading done here. The Mutator edits the tree and
 * turns it into text through Writer, fromJson reads that text, and check works out the expected
 * meaning from the tree with fileMeaning. RuleMeaning is the common form: rules from the file,
 * from image slots and from decoded texts are all brought to it and compared. Seeds must be loaded
 * in initTestCase first, and the changes must be finished before the text is written. All random
 * draws come from one generator with a fixed seed, so a failing mutant comes back under the same
 * number.
 */
#include "policy/policy.h"
#include "policy/fields.h"
#include "policy/policyimage.h"
#include "policy/printable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace policy;

namespace {

// ----- What a file means, read by this test on its own

// A number field: -1 for any, else its value. A serial: its bytes, empty for any.
struct RuleMeaning
{
    // ColSerial serves as the count of number columns too: columns 0 to ColSerial - 1 are numbers
    // and the serial comes after them. A number column placed behind the serial would break each
    // loop that relies on this.
    int numbers[ColSerial] = {};
    QByteArray serial;
    // Stays empty for a black-list rule, whichever source it is read from, so that comparing two
    // black rules does not depend on channels.
    QVector<bool> channels; // white list: exactly channelCount flags
    QString description;

    // The description is left out because slotMeaning and textMeaning do not fill it; check
    // compares descriptions separately, against the policy the reader returned.
    bool operator==(const RuleMeaning& o) const
    {
        return std::equal(numbers, numbers + ColSerial, o.numbers) && serial == o.serial &&
               channels == o.channels;
    }
};

struct FileMeaning
{
    // Either 4 or 8 once fileMeaning has succeeded; the 0 stands only until then.
    int channelCount = 0;
    QList<RuleMeaning> white;
    QList<RuleMeaning> black;
    // check adds 1 to each of these, since the reader's warning counts rules from 1.
    QList<int> blackWithChannels; // black-list rules that carry a "channels" key (0-based)
};

// One line for failure messages, with numbers and serial bytes in hexadecimal. Class 3, the other
// numbers any, serial "AB" and only the first of four channels on gives "3 any any any any any
// 4142 X...".
QString describe(const RuleMeaning& m)
{
    QStringList parts;
    for (int c = 0; c < ColSerial; ++c)
        parts << (m.numbers[c] < 0 ? QStringLiteral("any") : QString::number(m.numbers[c], 16));
    parts << (m.serial.isEmpty() ? QStringLiteral("any") : QString::fromLatin1(m.serial.toHex()));
    QString flags;
    for (bool on : m.channels)
        flags += on ? QLatin1Char('X') : QLatin1Char('.');
    return parts.join(QLatin1Char(' ')) + QLatin1Char(' ') + flags;
}

// A number field's meaning, or why it has none: "*" alone (blanks around it
// aside) is any; otherwise hexadecimal digits that fit the field.
bool numberMeaning(const QString& text, int column, int& value, QString& why)
{
    // Blanks around a number carry no meaning, so " 1f " is read as 1f, while a field of blanks
    // alone falls through to the empty-number refusal.
    const QString t = text.trimmed();
    if (t == QLatin1String("*")) {
        value = -1;
        return true;
    }
    if (t.isEmpty()) {
        why = QStringLiteral("empty number");
        return false;
    }
    // Leading zeros do not count against the width, because the value is tested and not the
    // length: "00ff" is 255 and fits a one-byte field.
    qulonglong v = 0;
    for (const QChar c : t) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0) {
            why = QStringLiteral("not hexadecimal: ") + text;
            return false;
        }
        v = v * 16 + qulonglong(digit);
        // Stopping here keeps v from overflowing on long input: v was at most 0xFFFF before this
        // digit, so it is at most 0xFFFFF now. The remaining digits go unread, which does no harm
        // since v is already too large for either width.
        if (v > 0xFFFF)
            break;
    }
    // Columns up to ColProtocol are one byte wide, the later ones two. So "FF" means any in the
    // first group but 255 in the second, where it takes "ffff" to mean any.
    const qulonglong max = column <= ColProtocol ? 0xFF : 0xFFFF;
    if (v > max) {
        why = QStringLiteral("too large: ") + text;
        return false;
    }
    // The device reads all ones as any, whether written "*" or not.
    value = v == max ? -1 : int(v);
    return true;
}

// A serial number's meaning: "*" alone or nothing is any; otherwise printable
// text of at most 32 UTF-8 bytes, no "*" in it.
bool serialMeaning(const QString& text, QByteArray& bytes, QString& why)
{
    // Only the star test trims. A text of two blanks is neither a star nor empty, so it goes on as
    // a serial made of two blanks, and blanks around other serials are kept as part of them.
    if (text.trimmed() == QLatin1String("*") || text.isEmpty()) {
        bytes.clear();
        return true;
    }
    if (text.contains(QLatin1Char('*'))) {
        why = QStringLiteral("a star in a serial");
        return false;
    }
    // This walks UTF-16 units. The two halves of a character outside the basic plane lie far above
    // 0xA0, so four-byte characters get through and are judged by length alone.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) {
            why = QStringLiteral("a control character in a serial");
            return false;
        }
    }
    // The limit is on bytes and not on characters: ten euro signs are 30 bytes and fit, eleven are
    // 33 and do not.
    bytes = text.toUtf8();
    if (bytes.size() > kSerialBytes) {
        why = QStringLiteral("serial of %1 bytes").arg(bytes.size());
        return false;
    }
    return true;
}

// Stops at the first fault with its reason in why, and m may then be half filled, so callers use m
// only on true. hasChannels is set once the values are in order; the caller gives it a starting
// value.
bool ruleMeaning(const QJsonValue& entry, bool white, int channelCount, RuleMeaning& m, bool& hasChannels,
                 QString& why)
{
    if (!entry.isObject()) {
        why = QStringLiteral("a rule that is no object");
        return false;
    }
    const QJsonObject o = entry.toObject();
    // A missing key gives an undefined value, which is no array, so "values" is required.
    // "channels" and "description" may be missing.
    const QJsonValue values = o.value(QStringLiteral("values"));
    if (!values.isArray() || values.toArray().size() != kRuleFieldCount) {
        why = QStringLiteral("values not seven");
        return false;
    }
    const QJsonArray texts = values.toArray();
    for (int c = 0; c < kRuleFieldCount; ++c) {
        if (!texts.at(c).isString()) {
            why = QStringLiteral("a value that is no text");
            return false;
        }
        const QString text = texts.at(c).toString();
        // Each column goes to its own reader, and numbers[c] stays inside its array because
        // ColSerial is the last of the kRuleFieldCount columns.
        if (c == ColSerial ? !serialMeaning(text, m.serial, why) : !numberMeaning(text, c, m.numbers[c], why))
            return false;
    }
    const QJsonValue channels = o.value(QStringLiteral("channels"));
    // The presence of the key is what counts, whatever its value: on a black rule even "channels":
    // null is reported here, and its type is not looked at.
    hasChannels = o.contains(QStringLiteral("channels"));
    if (white) {
        // Channels that the file does not mention are off. With a count of 4, [true] means on,
        // off, off, off, and a missing key means all four off.
        m.channels = QVector<bool>(channelCount, false);
        // A JSON null is not undefined, so "channels": null on a white rule reaches the type test
        // below and is refused, while leaving the key out is allowed.
        if (!channels.isUndefined()) {
            // Extra flags are refused even if they are false: five flags in a four-channel file
            // have no meaning.
            if (!channels.isArray() || channels.toArray().size() > channelCount) {
                why = QStringLiteral("channels not an array of at most the count");
                return false;
            }
            const QJsonArray flags = channels.toArray();
            for (int k = 0; k < flags.size(); ++k) {
                if (!flags.at(k).isBool()) {
                    why = QStringLiteral("a flag that is not true/false");
                    return false;
                }
                m.channels[k] = flags.at(k).toBool();
            }
        }
    }
    const QJsonValue description = o.value(QStringLiteral("description"));
    // As with channels, null is not the same as missing: only a missing description is read as an
    // empty one.
    if (!description.isUndefined() && !description.isString()) {
        why = QStringLiteral("a description that is no text");
        return false;
    }
    m.description = description.toString();
    return true;
}

// Looks at the channel count and the two lists and passes over other top-level keys. Keys spelled
// like known ones are judged apart, by hasTypoKey.
bool fileMeaning(const QJsonObject& top, FileMeaning& meaning, QString& why)
{
    const QJsonValue count = top.value(QStringLiteral("channelCount"));
    // The comparison is made on the double, before the cast. 4.0000001 would become 4 as an int,
    // but here it is refused.
    if (!count.isDouble() || (count.toDouble() != 4 && count.toDouble() != 8)) {
        why = QStringLiteral("channel count");
        return false;
    }
    // Set before the lists are read, as ruleMeaning needs it to size and limit the channel flags
    // of white rules.
    meaning.channelCount = int(count.toDouble());
    for (bool white : {true, false}) {
        const QJsonValue list = top.value(white ? QStringLiteral("whitelist") : QStringLiteral("blacklist"));
        // A missing list is an empty one, whereas null or a value of another type makes the file
        // meaningless.
        if (!list.isUndefined() && !list.isArray()) {
            why = QStringLiteral("a list that is no array");
            return false;
        }
        const QJsonArray entries = list.toArray();
        for (int i = 0; i < entries.size(); ++i) {
            RuleMeaning m;
            bool hasChannels = false;
            if (!ruleMeaning(entries.at(i), white, meaning.channelCount, m, hasChannels, why))
                return false;
            (white ? meaning.white : meaning.black) << m;
            // On a white rule the key is ordinary; on a black rule it is the case for which the
            // reader must give a warning.
            if (!white && hasChannels)
                meaning.blackWithChannels << i;
        }
    }
    return true;
}

// What the image's slot holds, read from its bytes.
RuleMeaning slotMeaning(const PolicyImage& image, int slotOffset, bool white, int channelCount)
{
    RuleMeaning m;
    // slotOffset counts bytes from the start of the image, not slots.
    const uchar* slot = image.data() + slotOffset;
    // In column order, so that bytes[c] is the place of numbers[c].
    const int bytes[ColSerial] = {kSlotClass, kSlotSubclass, kSlotProtocol,
                                  kSlotVendorId, kSlotProductId, kSlotDeviceBcd};
    for (int c = 0; c < ColSerial; ++c) {
        // Two-byte numbers are stored low byte first: the bytes 34 12 are read as 0x1234, whatever
        // the byte order of the machine that runs the test.
        const int v = c <= ColProtocol ? slot[bytes[c]] : qFromLittleEndian<quint16>(slot + bytes[c]);
        m.numbers[c] = v == (c <= ColProtocol ? 0xFF : 0xFFFF) ? -1 : v;
    }
    // A serial that fills the field has no zero byte after it, so the copy takes a fixed length
    // and the cut below looks no further than kSerialBytes. A field that begins with a zero byte
    // gives an empty serial, which means any.
    m.serial = QByteArray(reinterpret_cast<const char*>(slot + kSlotSerial), kSerialBytes);
    m.serial.truncate(int(qstrnlen(m.serial.constData(), kSerialBytes)));
    if (white) {
        // A set bit means the channel is off. With four channels, a mask whose low bits are 1110
        // gives on, off, off, off. Bits at channelCount and above are not looked at.
        const quint16 mask = qFromLittleEndian<quint16>(slot + kSlotChannelMask);
        for (int k = 0; k < channelCount; ++k)
            m.channels << !(mask & (1u << k));
    }
    return m;
}

// What the decoded texts (the window's device tables, show) say.
bool textMeaning(const QStringList& fields, const QVector<bool>& channels, bool white, int channelCount,
                 RuleMeaning& m, QString& why)
{
    // Tested first because the lines below index up to ColSerial without further checks.
    if (fields.size() != kRuleFieldCount) {
        why = QStringLiteral("%1 fields").arg(fields.size());
        return false;
    }
    for (int c = 0; c < ColSerial; ++c) {
        // The same reading as for the file, so an "any" shown as "*" and one shown as all ones
        // both become -1.
        if (!numberMeaning(fields.at(c), c, m.numbers[c], why))
            return false;
    }
    // Decoded text keeps a byte that is no UTF-8 as an escape: deviceBytes gives the bytes back.
    m.serial = isWildcard(fields.at(ColSerial)) ? QByteArray() : deviceBytes(fields.at(ColSerial));
    // The flags are brought to channelCount, missing ones being false, as ruleMeaning does for the
    // file. For a black rule the flags passed in are dropped and m.channels stays empty.
    if (white) {
        m.channels = channels;
        m.channels.resize(channelCount);
    }
    return true;
}

// ----- Mutating a file

const QStringList kTopTypos{QStringLiteral("whiteList"), QStringLiteral("black_list"),
                            QStringLiteral("channelcount"), QStringLiteral("whitlist")};
// Near misses of keys that a rule has. check demands the "did you mean" refusal for each, so an
// entry belongs here only if the reader takes that spelling for a typo.
const QStringList kRuleTypos{QStringLiteral("Values"), QStringLiteral("channel"), QStringLiteral("descripton"),
                             QStringLiteral("value")};

// One step down a JSON tree, either into an object by key or into an array by index. A Path is a
// list of these from the root, and the empty Path is the root itself.
struct Step
{
    // The functions that walk a path ask isNull, so an index step has to be made with QString()
    // and not with an empty literal.
    QString key; // empty: index
    int index = -1;
};
using Path = QList<Step>;

// Needed for comparing whole Paths, as Writer does to find the object with the duplicate and
// isReadRule does through contains.
bool operator==(const Step& a, const Step& b)
{
    return a.key == b.key && a.index == b.index;
}

// A path that leads nowhere gives an undefined value: a wrong type turns into an empty array or
// object, and a lookup in that finds nothing. Callers can therefore ask for a rule's "values"
// before they know that the rule is an object.
QJsonValue valueAt(const QJsonValue& root, const Path& path)
{
    QJsonValue v = root;
    for (const Step& s : path)
        v = s.key.isNull() ? v.toArray().at(s.index) : v.toObject().value(s.key);
    return v;
}

// root with the value at path replaced (remove: taken out of its object or array).
QJsonValue replaced(const QJsonValue& root, const Path& path, int depth, const QJsonValue& value, bool remove)
{
    // Each level copies its container, puts the changed child into the copy and returns it, so the
    // root passed in stays as it was. For $.whitelist[0].values the call at depth 3 returns the
    // new value, and depths 2, 1 and 0 rebuild the rule, the list and the file around it.
    if (depth == path.size())
        return value;
    const Step& s = path.at(depth);
    const bool last = depth + 1 == path.size();
    // An array step needs an index that exists. A key step does not: assigning to a missing key
    // adds it, and this is how mutate adds new keys and whole lists.
    if (s.key.isNull()) {
        QJsonArray a = root.toArray();
        // Removing happens one level above the target, in its container. Later elements of an
        // array move down by one, so paths collected earlier into that array no longer point to
        // the same elements.
        if (last && remove)
            a.removeAt(s.index);
        else
            a[s.index] = replaced(a.at(s.index), path, depth + 1, value, remove);
        return a;
    }
    QJsonObject o = root.toObject();
    if (last && remove)
        o.remove(s.key);
    else
        o[s.key] = replaced(o.value(s.key), path, depth + 1, value, remove);
    return o;
}

void collectPaths(const QJsonValue& v, const Path& at, QList<Path>& all)
{
    // A container comes before its contents, so the root is always the first entry, which mutate
    // relies on to leave it out. {"a": [1, 2]} gives $, $.a, $.a[0] and $.a[1].
    all << at;
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        for (int i = 0; i < a.size(); ++i)
            collectPaths(a.at(i), at + Path{Step{QString(), i}}, all);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            collectPaths(it.value(), at + Path{Step{it.key(), -1}}, all);
    }
}

// The rules of both lists where they are arrays: [list key, index].
QList<Path> rulePaths(const QJsonObject& top)
{
    QList<Path> rules;
    for (const QString& list : {QStringLiteral("whitelist"), QStringLiteral("blacklist")}) {
        // A list that is missing or no array counts as empty here. The entries themselves may be
        // of any type, so callers still have to ask whether a rule is an object.
        const QJsonArray entries = top.value(list).toArray();
        for (int i = 0; i < entries.size(); ++i)
            rules << Path{Step{list, -1}, Step{QString(), i}};
    }
    return rules;
}

// A rule object that the reader reads as one: where a typo of a rule key is refused.
bool isReadRule(const QJsonObject& top, const Path& path)
{
    // $.whitelist[0] qualifies if it is an object. An object placed deeper, or under an unknown
    // key, does not: near-miss keys there are not expected to be refused.
    return path.size() == 2 && rulePaths(top).contains(path) && valueAt(top, path).isObject();
}

QByteArray scalarText(const QJsonValue& v)
{
    // A QJsonDocument takes only an array or an object at its top, so the value is wrapped in an
    // array and the brackets are cut off again. This leaves quoting and escaping to Qt, and it
    // serves for whole arrays and objects too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// The file's text, each member on a line of its own. With a duplicate (an
// object's path and one of its keys), that key is given once more at the end
// of the object, with dupValue; dupLine is where.
struct Writer
{
    Path dupObject;
    QString dupKey;
    QJsonValue dupValue;
    bool wantDup = false;
    // Right only as long as each line break goes through newline(). The texts from scalarText are
    // compact, with line breaks inside strings escaped, so they add none.
    int line = 1;
    int dupLine = 0;
    QByteArray out;

    void newline()
    {
        out += '\n';
        ++line;
    }
    void member(const QString& key, const QJsonValue& v, const Path& at)
    {
        // The break comes before the key, so each key stands on a line that no other key shares
        // and the line number in the reader's reason can be checked exactly.
        newline();
        out += scalarText(key) + ": ";
        write(v, at);
    }
    // The path in at is carried along just to recognise dupObject; it has no influence on the text
    // otherwise.
    void write(const QJsonValue& v, const Path& at)
    {
        if (v.isArray()) {
            const QJsonArray a = v.toArray();
            out += '[';
            for (int i = 0; i < a.size(); ++i) {
                if (i)
                    out += ", ";
                // Elements of an array stay on one line, unless an element is an object, whose
                // members then start lines of their own.
                write(a.at(i), at + Path{Step{QString(), i}});
            }
            out += ']';
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            out += '{';
            bool first = true;
            for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
                if (!first)
                    out += ',';
                first = false;
                member(it.key(), it.value(), at + Path{Step{it.key(), -1}});
            }
            // The repeated key follows the object's own members, so it is the second of the two
            // and the one whose line is reported. The comma is correct because Mutator::write
            // picks only objects that have a member.
            if (wantDup && at == dupObject) {
                out += ',';
                dupLine = line + 1;
                member(dupKey, dupValue, at + Path{Step{dupKey, -1}});
            }
            newline();
            out += '}';
        } else {
            out += scalarText(v);
        }
    }
};

// Whether the file gives, where the reader reads keys (the top level, a rule of
// a list), a key like a known one: the reader refuses it as a typo.
bool hasTypoKey(const QJsonObject& top)
{
    for (const QString& key : top.keys()) {
        if (kTopTypos.contains(key))
            return true;
    }
    for (const Path& rule : rulePaths(top)) {
        // An entry that is no object turns into an empty one and so has no keys to look at.
        for (const QString& key : valueAt(top, rule).toObject().keys()) {
            if (kRuleTypos.contains(key))
                return true;
        }
    }
    return false;
}

// A mutant in two forms: the tree, from which the expected meaning is read, and the text, which
// the reader gets. A QJsonObject cannot hold a key twice, so a duplicate exists in the text alone
// and has to be noted in the flags beside it.
struct Mutant
{
    QJsonObject top;
    QStringList steps;        // what was done, for the failure message
    bool duplicate = false;
    QString duplicateReason;  // what the reader must say of it
    QByteArray text;
};

class Mutator
{
public:
    // Every draw moves the generator on, so adding, removing or reordering draws anywhere in this
    // class changes all the mutants that follow.
    explicit Mutator(quint32 seed) : m_random(seed) {}

    // Gives 0 to n - 1, and 0 without a draw when there is nothing to choose from.
    int below(int n) { return n <= 0 ? 0 : int(m_random.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // The list must not be empty: below(0) gives 0, and there would be no element 0 to take.
    template <typename T> T pick(const QList<T>& from) { return from.at(below(from.size())); }

    QString hexText(int column)
    {
        const int width = column <= ColProtocol ? 2 : 4;
        QString digits;
        // Normally 1 to width digits. One time in ten the range is a digit longer, which can give
        // a number too large for the field: 1 to 3 digits for a one-byte column, 1 to 5 for the
        // others.
        for (int n = 1 + below(width + (chance(10) ? 1 : 0)); n > 0; --n)
            digits += QStringLiteral("0123456789abcdefABCDEF").at(below(22));
        // Zeros in front and blanks around the digits change the text but not the value, so the
        // reader must not count characters.
        if (chance(15))
            digits.prepend(QStringLiteral("00"));
        if (chance(10))
            digits = QStringLiteral(" ") + digits + QStringLiteral(" ");
        return digits;
    }

    QString serialText()
    {
        const QString ascii = QStringLiteral("ABCXYZabcxyz0123456789-_. ");
        QString s;
        switch (below(6)) {
        case 0: // 31, 32 or 33 bytes of ASCII
            // These lengths lie just below, at and just above the limit of 32 bytes, so the last
            // one must be refused.
            for (int n = 31 + below(3); n > 0; --n)
                s += ascii.at(below(ascii.size()));
            return s;
        case 1: { // a two-, three- or four-byte character across the 32-byte boundary
            // The third character needs two UTF-16 units, more than one QChar holds, and is
            // therefore given as UTF-8 bytes.
            const QString wide = pick(QList<QString>{QString(QChar(0x00e9)), QString(QChar(0x20ac)),
                                                     QString::fromUtf8("\xf0\x9f\x98\x80")});
            // 31, 32 or 33 bytes in all, the last character's bytes across the boundary.
            const int bytes = wide.toUtf8().size();
            // With the three-byte euro sign this makes 28, 29 or 30 letters, so 31, 32 or 33 bytes
            // in all. A reader that counted characters would see at most 31 and accept the last
            // case wrongly.
            s = QString(kSerialBytes - bytes + below(3) - 1, QLatin1Char('s'));
            return s + wide;
        }
        case 2:
            // The first three mean any, the two with a star among other characters must be
            // refused, and two blanks are a serial of their own.
            return pick(QList<QString>{QStringLiteral("*"), QStringLiteral(" * "), QString(),
                                       QStringLiteral("AB*CD"), QStringLiteral("*1"), QStringLiteral("  ")});
        // Three of the six draws end here, so that half of the serials are ordinary ones and
        // enough files stay acceptable.
        default:
            for (int n = 1 + below(20); n > 0; --n)
                s += ascii.at(below(ascii.size()));
            return s;
        }
    }

    QString fieldText(int column)
    {
        if (column == ColSerial)
            return serialText();
        switch (below(8)) {
        case 0:
            // The same text can mean different things by column: "FF" is any in a one-byte field
            // and 255 in a two-byte one, and "ffff" is too large for the first and any in the
            // second.
            return pick(QList<QString>{QStringLiteral("*"), QStringLiteral(" * "), QStringLiteral("FF"),
                                       QStringLiteral("ffff"), QStringLiteral("0")});
        case 1:
            return pick(QList<QString>{QString(), QStringLiteral(" ")});
        case 2:
            // Wrong in every number column, by a stray star, sign or letter, or by size: "1ffff"
            // is above 0xFFFF.
            return pick(QList<QString>{QStringLiteral("0*"), QStringLiteral("*1"), QStringLiteral("a*b"),
                                       QStringLiteral("**"), QStringLiteral("zz"), QStringLiteral("-1"),
                                       QStringLiteral("0x1f"), QStringLiteral("1ffff")});
        default:
            return hexText(column);
        }
    }

    QJsonValue anyValue()
    {
        switch (below(10)) {
        case 0:
            // Null is worth its own case because it differs from a missing key: an optional member
            // may be left out, but it may not be null.
            return QJsonValue::Null;
        case 1:
            return chance(50);
        case 2:
            // Among these are the two valid counts and numbers that only a careless cast would
            // make valid or overflow on, such as 4.0000001 and 1e20.
            return pick(QList<double>{4, 8, 0, -1, 3.5, 1e20, 4.0000001});
        case 3:
            return pick(QList<QString>{QString(), QStringLiteral("*"), QStringLiteral("03"), QStringLiteral("zz")});
        case 4:
            return QJsonArray();
        case 5:
            return QJsonArray{QStringLiteral("03")};
        case 6:
            return QJsonArray{true, false};
        case 7:
            return QJsonObject();
        case 8:
            // A complete rule that matches anything, so a replaced list entry can also leave a
            // file that is still valid.
            return QJsonObject{{QStringLiteral("values"), QJsonArray{"*", "*", "*", "*", "*", "*", "*"}}};
        default:
            return fieldText(below(kRuleFieldCount));
        }
    }

    // Works on a copy of the tree and stores it at the end. A case that finds no fitting target
    // returns early and leaves the mutant as it was, so a mutant can have fewer changes than were
    // asked for.
    void mutate(Mutant& m)
    {
        QJsonValue root = m.top;
        QList<Path> all;
        collectPaths(root, Path(), all);
        const QList<Path> rules = rulePaths(m.top);
        // Nine draws for eight kinds of change: a changed field has two of them, and a new rule
        // takes the last through default.
        switch (below(9)) {
        case 0: { // every type in every place
            // Starts at entry 1 because entry 0 is the root, which has to stay an object.
            const Path at = all.size() > 1 ? all.at(1 + below(all.size() - 1)) : Path();
            if (at.isEmpty())
                return;
            const QJsonValue v = anyValue();
            m.steps << QStringLiteral("type %1 = %2").arg(pathText(at), QString::fromUtf8(scalarText(v)));
            root = replaced(root, at, 0, v, false);
            break;
        }
        case 1:
        case 2: { // a field
            if (rules.isEmpty())
                return;
            const Path rule = pick(rules);
            const QJsonValue values = valueAt(root, rule + Path{Step{QStringLiteral("values"), -1}});
            // Earlier changes to the same mutant may have removed the values or given them another
            // type, and then there is no field to change.
            if (!values.isArray() || values.toArray().isEmpty())
                return;
            const int c = below(values.toArray().size());
            // Keeps the column in range should the array hold more than the usual seven entries.
            const QString text = fieldText(qMin(c, int(ColSerial)));
            const Path at = rule + Path{Step{QStringLiteral("values"), -1}, Step{QString(), c}};
            m.steps << QStringLiteral("field %1 = \"%2\"").arg(pathText(at), text);
            root = replaced(root, at, 0, text, false);
            break;
        }
        case 3: { // a rule of one list in the other
            if (rules.isEmpty())
                return;
            const Path from = pick(rules);
            const QString to = from.first().key == QLatin1String("whitelist") ? QStringLiteral("blacklist")
                                                                                : QStringLiteral("whitelist");
            // Fetched before the removal, after which the path would lead to the next rule or to
            // nothing. A white rule takes its "channels" along, which on the black list must bring
            // the warning; a black rule without them becomes a white one with all channels off.
            const QJsonValue rule = valueAt(root, from);
            root = replaced(root, from, 0, QJsonValue(), true);
            const QJsonValue target = root.toObject().value(to);
            // The removal so far touched only the local copy, so returning here drops the whole
            // move and loses no rule.
            if (!target.isUndefined() && !target.isArray())
                return;
            QJsonArray list = target.toArray();
            // One more than the size, so the rule can also go to the very end, and an empty list
            // has one place to offer.
            list.insert(below(list.size() + 1), rule);
            root = replaced(root, Path{Step{to, -1}}, 0, list, false);
            m.steps << QStringLiteral("moved %1 to %2").arg(pathText(from), to);
            break;
        }
        case 4: { // a key removed
            QList<Path> keys;
            for (const Path& p : qAsConst(all)) {
                // Members of objects only; elements of arrays are not removed here.
                if (!p.isEmpty() && !p.last().key.isNull())
                    keys << p;
            }
            if (keys.isEmpty())
                return;
            const Path at = pick(keys);
            m.steps << QStringLiteral("removed %1").arg(pathText(at));
            root = replaced(root, at, 0, QJsonValue(), true);
            break;
        }
        case 5: { // an extra key, unknown or like a known one
            QList<Path> objects;
            for (const Path& p : qAsConst(all)) {
                if (valueAt(root, p).isObject())
                    objects << p;
            }
            // There is at least one to pick, as the root is itself an object.
            const Path at = pick(objects);
            const bool top = at.isEmpty();
            const bool rule = isReadRule(m.top, at);
            // A near miss is added only where the reader looks for known keys. In other objects
            // only harmless keys are added, which must not make a file invalid.
            const bool typo = (top || rule) && chance(50);
            QString key;
            if (typo) {
                key = pick(top ? kTopTypos : kRuleTypos);
            } else {
                key = pick(QList<QString>{QStringLiteral("comment"), QStringLiteral("ownerTeam"),
                                          QStringLiteral("x-note")});
            }
            // Writing over an existing key would be a change of value and not an added key.
            if (valueAt(root, at).toObject().contains(key))
                return;
            const QJsonValue v = anyValue();
            m.steps << QStringLiteral("added %1.%2 = %3").arg(pathText(at), key, QString::fromUtf8(scalarText(v)));
            root = replaced(root, at + Path{Step{key, -1}}, 0, v, false);
            break;
        }
        case 6: { // the channel count
            // Mostly a valid count, because other values usually end in refusal. Going from 8 to 4
            // can still make a file invalid, when a white rule has more than four flags.
            const QJsonValue v = chance(70) ? QJsonValue(chance(50) ? 4 : 8) : anyValue();
            m.steps << QStringLiteral("channelCount = %1").arg(QString::fromUtf8(scalarText(v)));
            root = replaced(root, Path{Step{QStringLiteral("channelCount"), -1}}, 0, v, false);
            break;
        }
        case 7: { // a white rule's channels, short or long
            if (rules.isEmpty())
                return;
            // Taken from both lists: on a white rule this tests the number of flags, on a black
            // rule the warning that channels are ignored.
            const Path rule = pick(rules);
            if (!valueAt(root, rule).isObject())
                return;
            QJsonArray flags;
            // From 0 to 9 flags, so some lists are short for either count and nine are too many
            // even for 8.
            for (int k = below(10); k > 0; --k)
                flags.append(chance(50));
            m.steps << QStringLiteral("channels %1 = %2 flags").arg(pathText(rule)).arg(flags.size());
            root = replaced(root, rule + Path{Step{QStringLiteral("channels"), -1}}, 0, flags, false);
            break;
        }
        default: { // a whole new rule
            const QString list = chance(50) ? QStringLiteral("whitelist") : QStringLiteral("blacklist");
            const QJsonValue target = root.toObject().value(list);
            if (!target.isUndefined() && !target.isArray())
                return;
            QJsonArray values;
            // Mostly stars, since a single bad field is enough to have the whole file refused.
            for (int c = 0; c < kRuleFieldCount; ++c)
                values.append(chance(60) ? QStringLiteral("*") : fieldText(c));
            QJsonObject rule{{QStringLiteral("values"), values},
                             {QStringLiteral("description"), QStringLiteral("new")}};
            // A single flag, fewer than either channel count, so the rest must be read as off.
            if (list == QLatin1String("whitelist"))
                rule.insert(QStringLiteral("channels"), QJsonArray{true});
            QJsonArray entries = target.toArray();
            entries.append(rule);
            root = replaced(root, Path{Step{list, -1}}, 0, entries, false);
            m.steps << QStringLiteral("new rule in %1: %2")
                           .arg(list, QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
            break;
        }
        }
        // The only place where the changed tree is stored.
        m.top = root.toObject();
    }

    // The text, now and then with one key given twice.
    void write(Mutant& m)
    {
        Writer w;
        if (chance(15)) {
            QList<Path> all;
            collectPaths(m.top, Path(), all);
            QList<Path> objects;
            for (const Path& p : qAsConst(all)) {
                // An empty object has no key that could be repeated, and pick needs a non-empty
                // list of keys.
                if (valueAt(m.top, p).isObject() && !valueAt(m.top, p).toObject().isEmpty())
                    objects << p;
            }
            if (!objects.isEmpty()) {
                w.dupObject = pick(objects);
                w.dupKey = pick(valueAt(m.top, w.dupObject).toObject().keys());
                // Now the same value, now another: either way the file says it twice.
                w.dupValue = chance(50) ? valueAt(m.top, w.dupObject + Path{Step{w.dupKey, -1}}) : anyValue();
                // Object, key and value have to be in place before w.write, while dupLine is known
                // only after it.
                w.wantDup = true;
            }
        }
        w.write(m.top, Path());
        w.newline();
        m.text = w.out;
        if (w.wantDup) {
            m.duplicate = true;
            // check compares this with the reader's reason for equality, so the wording here has
            // to follow the reader's message to the letter.
            m.duplicateReason = QStringLiteral("the key \"%1\" is given twice (line %2)").arg(w.dupKey).arg(w.dupLine);
            m.steps << QStringLiteral("key %1 twice in %2").arg(w.dupKey, pathText(w.dupObject));
        }
    }

    // For the failure messages: the first vendor entry of a list reads like
    // $.whitelist[0].values[3].
    static QString pathText(const Path& path)
    {
        QString text = QStringLiteral("$");
        for (const Step& s : path)
            text += s.key.isNull() ? QStringLiteral("[%1]").arg(s.index) : QStringLiteral(".") + s.key;
        return text;
    }

private:
    QRandomGenerator m_random;
};

struct Run
{
    // Stays -1 if the program does not start, does not end in time or crashes. The checks expect 0
    // or 1, so each of these shows up as a fault.
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Run xrlctl(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(XRLCTL), args);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    // After a crash the exit code says nothing, so it is not passed on.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

// Policy files mutated a few thousand ways from the valid files of the project:
// each one is refused with a reason, or means to the device exactly what its
// text says. The text is read by this test on its own; the device's meaning is
// read from the image bytes and from the decoded texts; xrlctl validate and
// show are run on a sample and must decide as the reader does.
class tst_FileProperties : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // File name and parsed tree; the name opens the list of steps in a failure message.
    QList<QPair<QString, QJsonObject>> m_seeds;

    static constexpr quint32 kSeed = 0x5eed2027;
    static constexpr int kIterations = 4000;
    // 4000 mutants make 40 runs through the program, each starting it twice, for validate and for
    // show.
    static constexpr int kCliEvery = 100; // xrlctl runs on every 100th mutant

    // What one call of fromJson gave back. The policy is looked at only when accepted is set.
    struct Verdict
    {
        bool accepted = false;
        QString reason;
        QStringList warnings;
        Policy policy;
    };

    // What must hold of one mutant; empty when it does, else what went wrong.
    static QString check(const Mutant& m, const Verdict& v)
    {
        if (!v.accepted && v.reason.trimmed().isEmpty())
            return QStringLiteral("refused without a reason");
        // Comes before every other question because a duplicate must be reported as such even when
        // the file has further faults. The tree holds only one of the two values, so it could not
        // tell what the text means anyway.
        if (m.duplicate) {
            if (v.accepted)
                return QStringLiteral("a key given twice was accepted");
            if (v.reason != m.duplicateReason)
                return QStringLiteral("refused with \"%1\", not \"%2\"").arg(v.reason, m.duplicateReason);
            return QString();
        }
        FileMeaning meaning;
        QString why;
        const bool meaningful = fileMeaning(m.top, meaning, why);
        // Any reason will do here: the reader may come upon another of several faults first, so
        // the two reasons are not compared.
        if (!meaningful)
            return v.accepted ? QStringLiteral("accepted a file that means no policy (%1)").arg(why) : QString();
        // Asked only of files that are otherwise in order, since a file with a typo and another
        // fault may be refused for either.
        if (hasTypoKey(m.top))
            return v.accepted || !v.reason.contains(QLatin1String("did you mean"))
                       ? QStringLiteral("a key like a known one was not refused as a typo: %1").arg(v.reason)
                       : QString();
        if (!v.accepted)
            return QStringLiteral("refused a file that means one policy: %1").arg(v.reason);

        // Accepted: the reader's policy, its image and the image's decoding all mean the file.
        const Policy& p = v.policy;
        if (p.channelCount != meaning.channelCount)
            return QStringLiteral("channel count %1, the file says %2").arg(p.channelCount).arg(meaning.channelCount);
        for (int i : meaning.blackWithChannels) {
            const QString warning =
                QStringLiteral("Black-list rule %1: \"channels\" is ignored; a black-list rule blocks on every channel")
                    .arg(i + 1);
            if (!v.warnings.contains(warning))
                return QStringLiteral("no warning \"%1\" among %2").arg(warning, v.warnings.join(QLatin1String(" | ")));
        }
        // Lists that are too long make the build fail, yet the image is still expected to hold the
        // first kPolicySlotsPerList rules of each list, which the size check on held relies on.
        const PolicyImageBuild build = toImage(p);
        const Policy decoded = fromImage(build.image, p.channelCount);
        const bool fits = meaning.white.size() <= kPolicySlotsPerList && meaning.black.size() <= kPolicySlotsPerList;
        if (build.ok() != fits)
            return QStringLiteral("the image build says %1 for lists of %2 and %3 rules")
                .arg(build.ok() ? QStringLiteral("ok") : build.error)
                .arg(meaning.white.size())
                .arg(meaning.black.size());
        const bool empty = meaning.white.isEmpty() && meaning.black.isEmpty();
        // Stricter than the build: a policy without a single rule gives an image but must not be
        // judged fit for writing.
        if (judgeWrite(p).ok() != (fits && !empty))
            return QStringLiteral("write verdict %1").arg(judgeWrite(p).refusals.join(QLatin1Char(' ')));
        for (bool white : {true, false}) {
            const QList<RuleMeaning>& expected = white ? meaning.white : meaning.black;
            const QList<Rule>& read = white ? p.whiteList : p.blackList;
            const QList<Rule>& held = white ? decoded.whiteList : decoded.blackList;
            const QString list = white ? QStringLiteral("white") : QStringLiteral("black");
            if (read.size() != expected.size())
                return QStringLiteral("%1 list of %2 rules, the file has %3").arg(list).arg(read.size()).arg(expected.size());
            if (held.size() != qMin(expected.size(), kPolicySlotsPerList))
                return QStringLiteral("the image holds %1 %2 rules").arg(held.size()).arg(list);
            const int offset = white ? kWhiteListOffset : kBlackListOffset;
            for (int r = 0; r < expected.size(); ++r) {
                // Placed before the slot limit, so that rules which find no place in the image
                // still have their description checked.
                if (read.at(r).description != expected.at(r).description)
                    return QStringLiteral("%1 rule %2: description \"%3\"").arg(list).arg(r + 1).arg(read.at(r).description);
                if (r >= kPolicySlotsPerList)
                    continue;
                // Two ways to the same rule: here straight from the slot bytes, below through the
                // texts of fromImage. An error shared by toImage and fromImage would cancel out in
                // the second but shows in the first.
                const RuleMeaning inBytes = slotMeaning(build.image, offset + kPolicySlotSize * r, white, p.channelCount);
                if (!(inBytes == expected.at(r)))
                    return QStringLiteral("%1 rule %2: the image means %3, the file %4")
                        .arg(list).arg(r + 1).arg(describe(inBytes), describe(expected.at(r)));
                RuleMeaning shown;
                if (!textMeaning(held.at(r).fields, held.at(r).channels, white, p.channelCount, shown, why) ||
                    !(shown == expected.at(r)))
                    return QStringLiteral("%1 rule %2: decoded as %3 (%4), the file means %5")
                        .arg(list).arg(r + 1).arg(held.at(r).fields.join(QLatin1Char('|')), why,
                                                  describe(expected.at(r)));
            }
            // The slots behind the last rule must be marked empty. For a list that fills or
            // exceeds the image the loop does not run.
            for (int r = expected.size(); r < kPolicySlotsPerList; ++r) {
                if (build.image[offset + kPolicySlotSize * r + kSlotState] != kSlotEmpty)
                    return QStringLiteral("%1 slot %2 is not empty").arg(list).arg(r + 1);
            }
        }
        return QString();
    }

    // xrlctl validate and show --json decide as the reader did, and show prints what the file means.
    QString checkCli(const Mutant& m, const Verdict& v, int n)
    {
        // The mutant's number keeps the files of different runs apart.
        const QString path = m_dir.filePath(QStringLiteral("mutant-%1.xrl").arg(n));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(m.text) != m.text.size())
            return QStringLiteral("cannot write %1").arg(path);
        // Closed first, so that the whole text is on disk before another process reads it.
        file.close();

        // validate asks for more than a readable file: one with no rules or too many is accepted
        // by the reader, so validate must end with 1 while show still ends with 0.
        const bool valid = v.accepted && judgeWrite(v.policy).ok();
        const Run validate = xrlctl({QStringLiteral("validate"), path});
        if (validate.exitCode != (valid ? 0 : 1))
            return QStringLiteral("validate exit %1, the reader says %2: %3")
                .arg(validate.exitCode)
                .arg(valid ? QStringLiteral("valid") : QStringLiteral("not valid"), validate.err);
        // The program prints the reason through printable, so the same conversion is needed before
        // looking for it.
        if (!v.accepted && !validate.err.contains(printable(v.reason)))
            return QStringLiteral("validate does not give the reader's reason: %1").arg(validate.err);

        const Run show = xrlctl({QStringLiteral("show"), path, QStringLiteral("--json")});
        if (show.exitCode != (v.accepted ? 0 : 1))
            return QStringLiteral("show exit %1: %2").arg(show.exitCode).arg(show.err);
        if (!v.accepted)
            return show.err.contains(printable(v.reason)) ? QString()
                                                           : QStringLiteral("show does not give the reason: %1").arg(show.err);
        // Output that is no JSON gives an empty object, whose channel count is 0 and fails the
        // comparison with 4 or 8 below.
        const QJsonObject shown = QJsonDocument::fromJson(show.out).object();
        FileMeaning meaning;
        QString why;
        if (!fileMeaning(m.top, meaning, why))
            return QStringLiteral("accepted, yet no meaning: %1").arg(why);
        if (shown.value(QStringLiteral("channelCount")).toInt() != meaning.channelCount)
            return QStringLiteral("show's channel count");
        const QJsonValue sha = shown.value(QStringLiteral("imageSha256"));
        const PolicyImage image = toImage(v.policy).image;
        const QString expectedSha = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(image.data()), kPolicyImageSize),
                                     QCryptographicHash::Sha256)
                .toHex());
        const bool fits = meaning.white.size() <= kPolicySlotsPerList && meaning.black.size() <= kPolicySlotsPerList;
        // When the rules do not fit, the key must be there with null. A missing key is undefined
        // and not null, so it counts as a fault.
        if (fits ? sha.toString() != expectedSha : !sha.isNull())
            return QStringLiteral("show's image %1").arg(sha.toString());
        for (bool white : {true, false}) {
            // show spells these keys with a capital L, unlike the policy file. All rules are
            // expected here, including those beyond the image's slots.
            const QJsonArray rules = shown.value(white ? QStringLiteral("whiteList") : QStringLiteral("blackList")).toArray();
            const QList<RuleMeaning>& expected = white ? meaning.white : meaning.black;
            if (rules.size() != expected.size())
                return QStringLiteral("show lists %1 rules").arg(rules.size());
            for (int r = 0; r < rules.size(); ++r) {
                const QJsonObject rule = rules.at(r).toObject();
                QStringList fields;
                for (int c = 0; c < kRuleFieldCount; ++c)
                    fields << rule.value(fieldKey(c)).toString();
                QVector<bool> channels;
                for (const QJsonValue flag : rule.value(QStringLiteral("channels")).toArray())
                    channels << flag.toBool();
                RuleMeaning m2;
                if (!textMeaning(fields, channels, white, meaning.channelCount, m2, why) || !(m2 == expected.at(r)))
                    return QStringLiteral("show's rule %1 means %2 (%3), the file %4")
                        .arg(r + 1).arg(fields.join(QLatin1Char('|')), why, describe(expected.at(r)));
            }
        }
        return QString();
    }

private slots:
    // Qt Test runs this before the test functions, and if it fails they are not run, so they can
    // count on seeds being there.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStringList files;
        for (const QString& folder : {QStringLiteral(XRL_SOURCE_DIR "/tests/policy/data"),
                                      QStringLiteral(XRL_SOURCE_DIR "/examples")}) {
            // The order is fixed by name because the generator picks seeds by index: another order
            // would give other mutants for the same kSeed.
            for (const QString& name : QDir(folder).entryList({QStringLiteral("*.xrl")}, QDir::Files, QDir::Name))
                files << QDir(folder).filePath(name);
        }
        for (const QString& path : qAsConst(files)) {
            Policy read;
            QString reason;
            // The reader under test chooses the seeds, so each seed is a file it accepts, and
            // changes start from valid ground.
            if (!readFile(path, read, reason))
                continue; // the files kept to be refused
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            m_seeds << qMakePair(QFileInfo(path).fileName(), QJsonDocument::fromJson(file.readAll()).object());
        }
        // The fixtures and both examples; a lost seed narrows every case below.
        QVERIFY2(m_seeds.size() >= 10, qPrintable(QString::number(m_seeds.size())));
    }

    // The seeds themselves, unchanged, mean what they say.
    void seedsMeanWhatTheySay()
    {
        // Shows a fault in the reader or in this test's own reading without any change to the file
        // being involved.
        for (const auto& seed : qAsConst(m_seeds)) {
            Mutant m;
            m.top = seed.second;
            m.text = QJsonDocument(m.top).toJson();
            Verdict v;
            v.accepted = fromJson(m.text, v.policy, v.reason, acceptedChannelCounts(), &v.warnings);
            QVERIFY2(v.accepted, qPrintable(seed.first + QStringLiteral(": ") + v.reason));
            const QString fault = check(m, v);
            QVERIFY2(fault.isEmpty(), qPrintable(seed.first + QStringLiteral(": ") + fault));
        }
    }

    void mutantsAreRefusedOrMeanWhatTheySay()
    {
        Mutator mutator(kSeed);
        int accepted = 0, refused = 0, duplicates = 0, cliRuns = 0;
        for (int n = 0; n < kIterations; ++n) {
            Mutant m;
            const auto& seed = m_seeds.at(mutator.below(m_seeds.size()));
            m.top = seed.second;
            m.steps << seed.first;
            // One to three changes on top of each other, so later ones also meet trees that are
            // already invalid.
            for (int k = 1 + mutator.below(3); k > 0; --k)
                mutator.mutate(m);
            mutator.write(m);

            Verdict v;
            v.accepted = fromJson(m.text, v.policy, v.reason, acceptedChannelCounts(), &v.warnings);
            const QString fault = check(m, v);
            // The texts go in through a single arg call, so a "%1" inside the file or a step is
            // not taken for a place to fill.
            const QString story = QStringLiteral("mutant %1 (%2): %3\n--- file ---\n%4")
                                      .arg(n)
                                      .arg(m.steps.join(QStringLiteral("; ")), fault, QString::fromUtf8(m.text));
            QVERIFY2(fault.isEmpty(), qPrintable(story));
            (v.accepted ? accepted : refused)++;
            // Duplicates are counted in addition: each of them is among the refused as well.
            duplicates += m.duplicate ? 1 : 0;

            if (n % kCliEvery == 0) {
                const QString cliFault = checkCli(m, v, n);
                QVERIFY2(cliFault.isEmpty(), qPrintable(QStringLiteral("xrlctl: ") + cliFault + QLatin1Char('\n') + story));
                ++cliRuns;
            }
        }
        qInfo("%d accepted, %d refused (%d with a key given twice), %d run through xrlctl", accepted, refused,
              duplicates, cliRuns);
        // Both sides are reached often, or the property says little.
        QVERIFY(accepted > kIterations / 5);
        // More than 800 of the 4000 on each side.
        QVERIFY(refused > kIterations / 5);
        // Duplicates are drawn for about 15 percent, some 600 mutants, so the limit of 200 leaves
        // wide room for chance.
        QVERIFY(duplicates > kIterations / 20);
    }
};

// Runs without a display, as only the core application object is needed. The moc output is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FileProperties)
#include "tst_fileproperties.moc"
