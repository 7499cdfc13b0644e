/*
 * Checks which texts the rule dialog's input validators let through and which vendor and product
 * parts are read out of a hardware ID. Both checks are table driven: a _data function adds named
 * rows, and the function of the same name runs once for each row. Under Qt 5 the results are also
 * held against QRegExp patterns, for the fields over the strings that allStrings builds from small
 * alphabets. Under Qt 6 that comparison is compiled out, together with its helpers.
 */
#include "platform/serialdeviceenumerator.h"
#include "ui/wlruleeditdialog.h"
#include "uitestsupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QValidator>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QRegExp>
#include <QRegExpValidator>
#endif

// Lets QValidator::State travel through a test table column; addColumn and QFETCH need the type
// known to the meta-type system, and the macro has to stand at global scope ahead of its first
// use.
Q_DECLARE_METATYPE(QValidator::State)

namespace {

// Puts a NUL between two pieces of text. fromLatin1 on a plain char pointer stops at the first
// NUL, so the character has to be added as a QChar: withNul("", "1") gives two characters, NUL and
// 1.
QString withNul(const char* before, const char* after = "")
{
    return QString::fromLatin1(before) + QChar(0) + QString::fromLatin1(after);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// The rule editor's numeric fields and the hexadecimal digits each holds.
const struct
{
    // Object name passed to findChild; a name the dialog does not have yields a null validator and
    // fails the test.
    const char* name;
    // Counts the first character too, so the pattern allows digits - 1 further ones.
    int digits;
} kNumericFields[] = {{"lineEditClass", 2}, {"lineEditSubclass", 2}, {"lineEditProtocol", 2},
                      {"lineEditVid", 4},   {"lineEditPid", 4},      {"lineEditBCD", 4}};

// Every string of up to `length` characters over `alphabet`, the empty one first.
QStringList allStrings(const QString& alphabet, int length)
{
    // Starts from the one string of length zero. For the alphabet "ab" and length 2 the result is
    // "", a, b, aa, ab, ba, bb.
    QStringList out{QString()};
    QStringList previous = out;
    for (int n = 1; n <= length; ++n) {
        QStringList next;
        // Extends only the strings of the previous length, so each round yields the next length
        // without producing a string twice.
        for (const QString& stem : previous) {
            for (const QChar c : alphabet)
                next << stem + c;
        }
        out += next;
        previous = next;
    }
    return out;
}

// Control characters, the first-character range's ends and its neighbours,
// hexadecimal digits of both cases, G and letters beyond ASCII.
QString testAlphabet()
{
    // Nineteen characters in all. Adding one multiplies the work: strings of exactly four
    // characters already number 19^4 = 130321.
    QString alphabet;
    alphabet += QChar(0);
    alphabet += QChar(0x01);
    alphabet += QStringLiteral("\t\n");
    alphabet += QChar(0x1f);
    alphabet += QStringLiteral(" *09:aAfFGg");
    alphabet += QChar(0x00e9); // é
    alphabet += QChar(0xff21); // fullwidth A
    alphabet += QChar(0x0661); // Arabic-Indic digit one
    return alphabet;
}
#endif

} // namespace

// The rule editor's field patterns and the hardware-ID pattern: the verdicts
// they give on control characters, wildcards, hexadecimal digits and text
// beyond ASCII, at and past the length limit.
class TestPatterns : public QObject
{
    Q_OBJECT

private:
    // Returns null when the field is missing or has no validator, which callers check before use.
    // The dialog must stay alive while the pointer is used.
    static const QValidator* validatorOf(WLRuleEditDialog& dialog, const char* name)
    {
        auto* field = dialog.findChild<QLineEdit*>(QLatin1String(name));
        return field ? field->validator() : nullptr;
    }

private slots:
    void fieldVerdicts_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QValidator::State>("verdict");
        const auto row = [](const char* tag, const char* field, const QString& text,
                            QValidator::State verdict) {
            // The streaming order has to match the order of the addColumn calls: field, text,
            // verdict.
            QTest::newRow(tag) << QString::fromLatin1(field) << text << verdict;
        };
        // Empty text is Intermediate rather than Invalid because typing one more character can
        // still complete it.
        row("empty-is-unfinished", "lineEditClass", QString(), QValidator::Intermediate);
        row("wildcard-alone", "lineEditClass", QStringLiteral("*"), QValidator::Acceptable);
        // The first position takes the whole range from NUL to 9, and the asterisk (0x2a) lies
        // inside it; the later positions take hexadecimal digits only. That is why *3 passes while
        // 3* and ** do not.
        row("wildcard-then-digit", "lineEditClass", QStringLiteral("*3"), QValidator::Acceptable);
        row("digit-then-wildcard", "lineEditClass", QStringLiteral("3*"), QValidator::Invalid);
        row("two-wildcards", "lineEditSubclass", QStringLiteral("**"), QValidator::Invalid);
        row("lower-case-hex", "lineEditSubclass", QStringLiteral("fe"), QValidator::Acceptable);
        row("upper-case-hex", "lineEditProtocol", QStringLiteral("FE"), QValidator::Acceptable);
        row("G-first", "lineEditClass", QStringLiteral("G"), QValidator::Invalid);
        row("G-second", "lineEditClass", QStringLiteral("1G"), QValidator::Invalid);
        // The colon is 0x3a, one past the 9 at 0x39, so it marks the upper end of the
        // first-character range.
        row("colon-just-past-nine", "lineEditClass", QStringLiteral(":"), QValidator::Invalid);
        // A blank (0x20), a NUL and a tab also fall into the range up to 9, so they pass in first
        // position and nowhere else.
        row("blank-first", "lineEditProtocol", QStringLiteral(" 1"), QValidator::Acceptable);
        row("nul-first", "lineEditClass", withNul("", "1"), QValidator::Acceptable);
        row("nul-second", "lineEditClass", withNul("1"), QValidator::Invalid);
        row("tab-first", "lineEditVid", QStringLiteral("\t123"), QValidator::Acceptable);
        row("line-break-after-digit", "lineEditVid", QStringLiteral("12\n"), QValidator::Invalid);
        row("e-acute", "lineEditClass", QString(QChar(0x00e9)), QValidator::Invalid);
        row("fullwidth-A", "lineEditPid", QString(QChar(0xff21)), QValidator::Invalid);
        row("arabic-indic-digit", "lineEditPid", QStringLiteral("1") + QChar(0x0661), QValidator::Invalid);
        row("class-at-limit", "lineEditClass", QStringLiteral("0a"), QValidator::Acceptable);
        // Two-digit fields refuse a third character and four-digit fields a fifth, even when it is
        // a valid digit.
        row("class-past-limit", "lineEditClass", QStringLiteral("0a1"), QValidator::Invalid);
        row("vid-at-limit", "lineEditVid", QStringLiteral("046D"), QValidator::Acceptable);
        row("vid-past-limit", "lineEditVid", QStringLiteral("046DA"), QValidator::Invalid);
        row("pid-wildcard-and-three", "lineEditPid", QStringLiteral("*FFF"), QValidator::Acceptable);
        row("bcd-letter-inside", "lineEditBCD", QStringLiteral("12x4"), QValidator::Invalid);
    }

    void fieldVerdicts()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QValidator::State, verdict);
        WLRuleEditDialog dialog(4);
        const QValidator* validator = validatorOf(dialog, field.toLatin1().constData());
        QVERIFY(validator);
        // validate takes both arguments by non-const reference, so it gets a copy of the text and
        // a cursor placed at its end.
        QString input = text;
        int position = int(input.size());
        QCOMPARE(validator->validate(input, position), verdict);
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Every string up to four characters long (and five for the four-digit
    // fields, past their limit) gets the verdict the fields' former QRegExp
    // validators gave.
    void fieldVerdictsAsBefore()
    {
        WLRuleEditDialog dialog(4);
        const QString alphabet = testAlphabet();
        // With 19 characters this gives 1 + 19 + 361 + 6859 + 130321 = 137561 strings.
        const QStringList upToFour = allStrings(alphabet, 4);
        // Length five is needed to pass the limit of the four-digit fields. Six characters keep it
        // to 9331 strings, where the full alphabet would add 19^5, almost 2.5 million.
        const QStringList pastFourDigits = allStrings(QStringLiteral("*0FG") + QChar(0) + QChar(0x00e9), 5);
        for (const auto& f : kNumericFields) {
            const QValidator* validator = validatorOf(dialog, f.name);
            QVERIFY(validator);
            // For two digits the pattern reads [NUL-9A-Fa-f][0-9A-Fa-f]{0,1}, with a real NUL
            // character as the start of the range.
            QString pattern = QStringLiteral("[");
            pattern += QChar(0);
            pattern += QStringLiteral("-9A-Fa-f][0-9A-Fa-f]{0,%1}").arg(f.digits - 1);
            const QRegExpValidator before(QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp));
            int checked = 0;
            for (const QStringList* inputs : {&upToFour, &pastFourDigits}) {
                for (const QString& text : *inputs) {
                    // Each validator gets its own copies, so a change made by one cannot reach the
                    // other.
                    QString now = text, then = text;
                    int nowAt = int(now.size()), thenAt = int(then.size());
                    const QValidator::State expected = before.validate(then, thenAt);
                    // The text is reported as hexadecimal UTF-8 because control characters would
                    // not be readable in the message.
                    if (validator->validate(now, nowAt) != expected)
                        QFAIL(qPrintable(
                            QStringLiteral("%1: %2 (verdict before: %3)")
                                .arg(QLatin1String(f.name), QString::fromLatin1(text.toUtf8().toHex()))
                                .arg(int(expected))));
                    ++checked;
                }
            }
            // Guards against a loop that passes by checking almost nothing: both lists together
            // hold 146892 strings, and without the four-character ones the count would stay far
            // below the bound.
            QVERIFY(checked > 130000);
        }
    }
#endif

    void hardwareIdParts_data()
    {
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("product");
        QTest::newRow("usb-ids") << "USB\\VID_0403&PID_6001" << true << "0403"
                                 << "6001";
        QTest::newRow("serial-after-ids") << "USB\\VID_0403&PID_6001\\A1B2" << true << "0403"
                                          << "6001";
        QTest::newRow("revision-after-ids") << "USB\\VID_0403&PID_6001&REV_0600" << true << "0403"
                                            << "6001";
        // The underscore belongs to the part itself, so the vendor runs on to the ampersand and is
        // AB_CD, not AB.
        QTest::newRow("underscore-is-a-word-character") << "VID_AB_CD&PID_1" << true << "AB_CD"
                                                        << "1";
        QTest::newRow("letter-beyond-ascii") << QStringLiteral("VID_\u00e91&PID_\u00fc2") << true
                                             << QStringLiteral("\u00e91") << QStringLiteral("\u00fc2");
        QTest::newRow("digit-of-another-script")
            << QStringLiteral("VID_\u0661\u0662&PID_3") << true << QStringLiteral("\u0661\u0662") << "3";
        // A letter followed by a separate accent stays whole: the mark counts as a word character
        // and does not end the part.
        QTest::newRow("combining-mark")
            << QStringLiteral("VID_e\u0301&PID_1") << true << QStringLiteral("e\u0301") << "1";
        QTest::newRow("lower-case-keys") << "vid_0403&pid_6001" << false << QString() << QString();
        // Each part needs at least one character, so an empty vendor means no match at all, not a
        // match with an empty result.
        QTest::newRow("empty-vendor") << "VID_&PID_1" << false << QString() << QString();
        QTest::newRow("blank-inside") << "VID_04 03&PID_6001" << false << QString() << QString();
        QTest::newRow("plus-for-ampersand")
            << "FTDIBUS\\VID_0403+PID_6001" << false << QString() << QString();
        QTest::newRow("serial-number-only") << "A1B2C3" << false << QString() << QString();
    }

    void hardwareIdParts()
    {
        QFETCH(QString, hardwareId);
        QFETCH(bool, named);
        QFETCH(QString, vendor);
        QFETCH(QString, product);
        // A marker value shows whether the outputs were written: without a match both must keep
        // it.
        QString vendorId = QStringLiteral("unchanged");
        QString productId = QStringLiteral("unchanged");
        QCOMPARE(hardwareIdVendorProduct(hardwareId, vendorId, productId), named);
        QCOMPARE(vendorId, named ? vendor : QStringLiteral("unchanged"));
        QCOMPARE(productId, named ? product : QStringLiteral("unchanged"));
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // As the former QRegExp pattern read it.
        QRegExp before(QStringLiteral("VID_(\\w+)&PID_(\\w+)"));
        QCOMPARE(before.indexIn(hardwareId) >= 0, named);
        if (named) {
            QCOMPARE(before.cap(1), vendor);
            QCOMPARE(before.cap(2), product);
        }
#endif
    }
};

XRL_UI_TEST_MAIN(TestPatterns)
#include "tst_patterns.moc"
