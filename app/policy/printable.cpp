/*
 * Turns outside text into a form that shows control characters and stray bytes as visible escapes.
 * UTF-16 text goes through escaped(), which walks it by code point, joins surrogate pairs and
 * hands ordinary characters to appendEscaped(). Raw bytes are first split by utf8SequenceLength(),
 * so a valid sequence takes the same route as text. The entry point chosen decides whether a
 * backslash is doubled, which should happen only once to a given part.
 */
#include "policy/printable.h"

#include <QDir>
#include <QVector>

namespace policy {

namespace {

// Doubled keeps a backslash typed in the text distinct from an escape made here; Kept suits paths
// and parts already escaped.
enum class Backslash
{
    Doubled,
    Kept
};

void appendEscaped(QString& out, uint code, Backslash backslash)
{
    switch (code) {
    case '\n':
        out += QLatin1String("\\n");
        return;
    case '\r':
        out += QLatin1String("\\r");
        return;
    case '\t':
        out += QLatin1String("\\t");
        return;
    case '\\':
        out += backslash == Backslash::Doubled ? QLatin1String("\\\\") : QLatin1String("\\");
        return;
    default:
        break;
    }
    if (code < 0x20 || (code >= 0x7F && code < 0xA0))
        out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
    else
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
}

} // namespace

// The position must lie inside the bytes, since the lead byte is read before the length is
// checked.
int utf8SequenceLength(const QByteArray& bytes, int at)
{
    const auto byte = [&bytes](int i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    int length = 0;
    uint code = 0;
    if (lead < 0x80)
        return 1;
    // Leads C0 and C1 could only begin overlong forms, and those above F4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

namespace {

QString escaped(const QString& text, Backslash backslash)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Pairs are tested first, since a low half can lie in the escaped-byte range: U+1F480 is
        // D83D DC80.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            appendEscaped(out, QChar::surrogateToUcs4(c, text.at(i + 1)), backslash);
            ++i;
        } else if (c.unicode() >= kEscapedByteFirst && c.unicode() <= kEscapedByteLast) {
            // A device's byte that is not UTF-8, kept as it came.
            out += QStringLiteral("\\x%1").arg(c.unicode() - kEscapedByteBase, 2, 16, QLatin1Char('0'));
        } else if (c.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            appendEscaped(out, c.unicode(), backslash);
        }
    }
    return out;
}

} // namespace

QString printable(const QString& text)
{
    return escaped(text, Backslash::Doubled);
}

QString printableLine(const QString& text)
{
    return escaped(text, Backslash::Kept);
}

QString displayPath(const QString& path)
{
    // A name that lost a byte to U+FFFD is shown as not being the name typed.
    QString shown = printableLine(QDir::toNativeSeparators(path));
    shown.replace(QChar(QChar::ReplacementCharacter), QLatin1String("\\ufffd"));
    return shown;
}

QString printable(const QByteArray& utf8)
{
    QString out;
    for (int at = 0; at < utf8.size();) {
        const int length = utf8SequenceLength(utf8, at);
        // Only one byte is skipped, so a valid sequence right after a bad byte is still found: FF
        // 41 gives \xff and then A.
        if (length == 0) {
            out += QStringLiteral("\\x%1").arg(uchar(utf8.at(at)), 2, 16, QLatin1Char('0'));
            ++at;
            continue;
        }
        out += printable(QString::fromUtf8(utf8.constData() + at, length));
        at += length;
    }
    return out;
}

} // namespace policy
