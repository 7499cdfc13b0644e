/*
 * Qt Test cases that put the policy library through its round trips: file text to Policy and back,
 * Policy to device image and back, and the judgements made on a Policy, such as comparison, write
 * refusal and lock-out. Most cases are driven by tables: a slot ending in _data fills rows, and
 * the slot of the same name without that ending runs once per row and fetches the columns. Static
 * helpers build rules and policies in one expression, so a row stays short. The slots share one
 * temporary folder, where each uses names of its own, so they do not depend on their order.
 */
#include "policy/fields.h"
#include "policy/hints.h"
#include "policy/policy.h"
#include "policy/policyfile.h"
#include "policy/printable.h"
#include "policy/usbperipheral.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace policy;

// Makes Policy usable as the type of a test column, since addColumn<Policy>() and QFETCH go
// through Qt's metatype system. The macro belongs at global scope, hence the qualified name in
// spite of the using directive above.
Q_DECLARE_METATYPE(policy::Policy)

// The policy value: its file text against what the window wrote before it
// existed (the files in data/ were saved by that window), the refusals of
// Open and Process, the device image and the comparison as the device sees it.
class tst_Policy : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object goes. Entries stay for the whole run, so a
    // new slot needs a name of its own: mkfifo() and QFile::link() fail on a name that is taken,
    // and failedWriteKeepsTheOldFile() lists everything that starts with kept.xrl.
    QTemporaryDir m_dir;

    // Gives an empty array when the file cannot be opened, with no error of its own. Callers have
    // to notice that themselves, by a check on the size or by a reason that empty content would
    // not give.
    static QByteArray dataFile(const QString& name)
    {
        // XRL_SOURCE_DIR has to be defined as a string literal, because it is joined to the path
        // by literal concatenation at compile time.
        QFile file(QStringLiteral(XRL_SOURCE_DIR "/tests/policy/data/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The bytes are copied into the result, so it is fine to pass the image of a temporary, as in
    // imageBytes(toImage(read).image).
    static QByteArray imageBytes(const PolicyImage& image)
    {
        return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
    }

    // Fields and flags go in as given, neither padded nor cut, so a row can make a rule of one
    // field, of eight fields or with too many flags. The flags are empty by default, which suits
    // black-list rules.
    static Rule rule(const QStringList& fields, const QVector<bool>& channels = {},
                     const QString& description = QString())
    {
        return Rule{fields, channels, description};
    }

    // One star for each field column, so the length has to stay equal to kRuleFieldCount.
    static QStringList any() { return QStringList{"*", "*", "*", "*", "*", "*", "*"}; }
    // The column has to lie within the seven that any() gives, because operator[] does not
    // lengthen a list. with(6, "a") gives six stars followed by "a", a rule on the serial number
    // alone.
    static QStringList with(int column, const QString& text)
    {
        QStringList fields = any();
        fields[column] = text;
        return fields;
    }

    // The channel count does not touch the flags of the rules, so the two may disagree on purpose:
    // a policy for 4 channels can hold a rule with six flags.
    static Policy make(int channels, const QList<Rule>& white, const QList<Rule>& black = {})
    {
        Policy p;
        p.channelCount = channels;
        p.whiteList = white;
        p.blackList = black;
        return p;
    }

    // "W1 Changed fields 3 channels 0,2", "B0 Missing", ...
    static QStringList describe(const QList<RuleDifference>& differences)
    {
        QStringList out;
        for (const RuleDifference& d : differences) {
            // The letter is a char, so arg() puts in the character and not its code. The index
            // counts from 0, unlike the library's messages, which count rules from 1: the second
            // white-list rule is "W1" here and "White-list rule 2" there.
            QString text = QStringLiteral("%1%2 ").arg(d.whiteList ? 'W' : 'B').arg(d.index);
            switch (d.kind) {
            case RuleDifference::Kind::Changed: {
                QStringList fields, channels;
                for (int c : d.fieldColumns)
                    fields << QString::number(c);
                for (int k : d.channelIndexes)
                    channels << QString::number(k);
                // Both lists are written even when empty, and the rows of compare_data() rely on
                // that. A difference in channel 1 alone reads "W0 Changed fields  channels 1" with
                // two blanks, and one in field 3 alone ends in a blank after "channels".
                text +=
                    QStringLiteral("Changed fields %1 channels %2").arg(fields.join(','), channels.join(','));
                break;
            }
            // Missing is a rule that the first policy has at this index and the second does not.
            // Extra is the reverse.
            case RuleDifference::Kind::Missing:
                text += QStringLiteral("Missing");
                break;
            case RuleDifference::Kind::Extra:
                text += QStringLiteral("Extra");
                break;
            }
            out << text;
        }
        return out;
    }

    // Shared by the file and the image test. A name stands for three files in the data folder: the
    // policy (.xrl), its saved form (.saved.xrl) and its image (.image), so a new row needs all
    // three.
    static void addFixtureRows()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("small-4-channels") << "small";
        QTest::newRow("empty-8-channels") << "empty8";
        QTest::newRow("five-full-rules-each-8-channels") << "full8";
        QTest::newRow("seven-black-rules") << "seven";
    }

private slots:
    // Qt Test runs this slot before the others and skips them if it fails. It also runs each
    // private slot as a test, so helpers have to stay in the plain private part above.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A file opened and saved again gives the bytes the window gave.
    void fileRoundTripMatchesTheWindow_data() { addFixtureRows(); }
    void fileRoundTripMatchesTheWindow()
    {
        QFETCH(QString, name);
        // A missing fixture comes back empty from dataFile(), so the check below names that cause
        // instead of leaving it to a failed comparison of texts.
        const QByteArray saved = dataFile(name + QStringLiteral(".saved.xrl"));
        QVERIFY(!saved.isEmpty());

        Policy read;
        QString reason;
        QVERIFY2(
            readFile(QStringLiteral(XRL_SOURCE_DIR "/tests/policy/data/") + name + QStringLiteral(".xrl"),
                     read, reason),
            qPrintable(reason));
        // Compared as strings, a mismatch shows up as readable text in the log. The exact bytes
        // are compared further down, on the file that writeFile() made.
        QCOMPARE(QString::fromUtf8(toJson(read)), QString::fromUtf8(saved));

        const QString out = m_dir.filePath(name + QStringLiteral(".xrl"));
        QVERIFY2(writeFile(out, read, reason), qPrintable(reason));
        // Read back with a plain QFile rather than readFile(), so that what counts is the bytes on
        // disk and not what the reader makes of them. A line end changed on the way would show
        // here.
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), saved);

        // The saved text reads back into the same value: a fixed point.
        Policy again;
        QVERIFY2(fromJson(saved, again, reason), qPrintable(reason));
        QCOMPARE(again, read);
    }

    // A file means one thing or is refused: what the format does not have is
    // never turned into something else (an empty list, a field 00, "any").
    void filesTheReaderRefuses_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A part of the reason is enough, because the slot looks for this text within the escaped
        // message. Rows that care about the place give the list, rule and field as well.
        QTest::addColumn<QString>("reason");
        // A complete and valid "values" member without the braces around it, so a row can put
        // further members of the rule behind it.
        const QByteArray seven = R"("values": ["03","*","*","*","*","*","*"])";
        // Puts the body behind a valid channel count, so that the refusal has to come from the
        // body. The text stays on one line unless the body has line breaks, which matters to the
        // rows that expect a line number.
        const auto file = [](const QByteArray& body) { return "{\"channelCount\": 4, " + body + "}"; };
        // Both keys are in the wrong letter case, and the reason has to name blackList although
        // whiteList stands first in the text.
        QTest::newRow("show-json-spelling-of-the-lists")
            << file(R"("whiteList": [], "blackList": [])") << "unknown key blackList: did you mean blacklist?";
        // The white list is in order here. If the near miss were passed over as an unknown key,
        // the policy would load without its black list and nobody would be told more than a
        // warning.
        QTest::newRow("good-whitelist-mistyped-blacklist")
            << file("\"whitelist\": [{" + seven + R"(, "channels": [true]}], "black_list": [{)" + seven + "}]")
            << "unknown key black_list: did you mean blacklist?";
        QTest::newRow("channel-count-letter-case")
            << QByteArray(R"({"channelcount": 4, "channelCount": 4})") << "unknown key channelcount: did you mean channelCount?";
        QTest::newRow("two-letters-off") << file(R"("whitlist": [])") << "did you mean whitelist?";
        QTest::newRow("rule-key-letter-case")
            << file(R"("blacklist": [{"Values": ["03","*","*","*","*","*","*"]}])")
            << "Black-list rule 1: unknown key Values: did you mean values?";
        QTest::newRow("rule-key-plural")
            << file(R"("whitelist": [{"values": ["03","*","*","*","*","*","*"], "channel": [true]}])")
            << "White-list rule 1: unknown key channel: did you mean channels?";
        QTest::newRow("list-is-an-object") << file(R"("whitelist": {})") << "\"whitelist\" is not an array of rules";
        QTest::newRow("list-is-a-text") << file(R"("blacklist": "x")") << "\"blacklist\" is not an array of rules";
        QTest::newRow("rule-is-a-text") << file(R"("blacklist": ["03"])") << "Black-list rule 1 is a text, not an object";
        QTest::newRow("values-missing") << file(R"("blacklist": [{"description": "d"}])")
                                        << "Black-list rule 1: \"values\" is missing";
        // The number of entries is tried on both sides of seven: one here, eight in the next row
        // and four in the file odd.xrl further down.
        QTest::newRow("one-value") << file(R"("blacklist": [{"values": ["04"]}])")
                                   << "Black-list rule 1: \"values\" holds 1 entries";
        QTest::newRow("eight-values")
            << file(R"("whitelist": [{"values": ["1","2","3","4","5","6","7","8"]}])")
            << "White-list rule 1: \"values\" holds 8 entries";
        // The place is given by the name of the field, not by its position. The number 3 stands in
        // column 0, so the reason says class, and the later numbers 1 and 2 are not what it names.
        QTest::newRow("values-are-numbers")
            << file(R"("blacklist": [{"values": [3, 1, 2, "*", "*", "*", "*"]}])")
            << "Black-list rule 1, class: is a number, not a text";
        QTest::newRow("value-null")
            << file(R"("blacklist": [{"values": ["03", null, "*", "*", "*", "*", "*"]}])")
            << "Black-list rule 1, subclass: is null, not a text";
        // Flags have to be true or false. A 1 is not taken for true, and the reason counts
        // channels from 1, so the flag at index 0 is "channel 1".
        QTest::newRow("channels-are-numbers")
            << file("\"whitelist\": [{" + seven + R"(, "channels": [1, 1, 1, 1]}])")
            << "White-list rule 1, channel 1: is a number, not true or false";
        QTest::newRow("channels-not-an-array")
            << file("\"whitelist\": [{" + seven + R"(, "channels": true}])")
            << "White-list rule 1: \"channels\" is true/false, not an array";
        QTest::newRow("star-inside-a-number")
            << file(R"("blacklist": [{"values": ["03", "*", "*", "12*4", "*", "*", "*"]}])")
            << "Black-list rule 1, vendor ID \"12*4\": holds * among other characters";
        // The serial number follows the same rule as the numbers: a star is a wildcard only as the
        // whole field, so AB*CD is refused rather than taken as a pattern or as plain text.
        QTest::newRow("star-inside-a-serial")
            << file(R"("blacklist": [{"values": ["03", "*", "*", "*", "*", "*", "AB*CD"]}])")
            << "Black-list rule 1, serial number \"AB*CD\": holds * among other characters";
        QTest::newRow("nul-inside-a-serial")
            << file(R"("blacklist": [{"values": ["03", "*", "*", "*", "*", "*", "AB\u0000CD"]}])")
            << "Black-list rule 1, serial number \"AB\\x00CD\": holds a control character";
        // The text is K, then the lone surrogate U+DCE9, then the digit 1. The escaped form shows
        // the surrogate as the byte \xe9, which is why the expected text runs on as \xe91.
        QTest::newRow("escaped-byte-inside-a-serial")
            << file(R"("blacklist": [{"values": ["03", "*", "*", "*", "*", "*", "K\udce91"]}])")
            << "Black-list rule 1, serial number \"K\\xe91\": holds bytes that are not UTF-8 text";
        QTest::newRow("description-a-number")
            << file("\"blacklist\": [{" + seven + R"(, "description": 5}])")
            << "Black-list rule 1: \"description\" is a number, not a text";
        QTest::newRow("short-rules-file") << dataFile(QStringLiteral("short8.xrl")) << "\"values\" holds 1 entries";
        QTest::newRow("odd-types-file") << dataFile(QStringLiteral("odd.xrl")) << "\"values\" holds 4 entries";

        // A key given twice would mean whichever came last.
        QTest::newRow("whitelist-twice-the-second-empty")
            << QByteArray("{\n  \"channelCount\": 4,\n  \"whitelist\": [{" + seven +
                          ", \"channels\": [true]}],\n  \"blacklist\": [],\n  \"whitelist\": []\n}")
            << "the key \"whitelist\" is given twice (line 5)";
        QTest::newRow("channel-count-8-then-4")
            << QByteArray("{\"channelCount\": 8,\n\"channelCount\": 4}") << "the key \"channelCount\" is given twice (line 2)";
        QTest::newRow("rule-channels-twice")
            << file("\"whitelist\": [{" + seven + R"(, "channels": [true], "channels": [false]}])")
            << "the key \"channels\" is given twice (line 1)";
        QTest::newRow("second-rule-values-twice")
            << file("\"blacklist\": [{" + seven + "}, {" + seven + ",\n" + seven + "}]")
            << "the key \"values\" is given twice (line 2)";
        QTest::newRow("unknown-key-twice")
            << file(R"("comment": "a", "blacklist": [], "comment": "b")") << "the key \"comment\" is given twice";
        QTest::newRow("escaped-spelling-of-the-same-key")
            << file(R"("blacklist": [], "bl\u0061cklist": [])") << "the key \"blacklist\" is given twice";
        // A key nobody knows is normally a matter for a warning, as the next table shows, but its
        // value is still searched: the repeated "b" sits two objects deep inside "extra".
        QTest::newRow("key-twice-in-a-nested-unknown-object")
            << file(R"("blacklist": [], "extra": [{"a": {"b": 1, "b": 2}}])") << "the key \"b\" is given twice";

        // An empty number would reach the device as 0: a rule that matches nothing meant.
        QTest::newRow("empty-vendor-id-in-a-black-rule")
            << file(R"("blacklist": [{"values": ["", "", "", "0781", "", "", ""]}])")
            << "Black-list rule 1, class \"\": is empty; write * for any class";
        QTest::newRow("empty-product-id")
            << file(R"("blacklist": [{"values": ["08", "*", "*", "0781", "", "*", "*"]}])")
            << "Black-list rule 1, product ID \"\": is empty; write * for any product ID";
        // Blanks alone count as empty, yet the reason quotes the two blanks as they were written.
        // The QByteArray around the raw string is needed because two plain literals cannot be
        // joined with +.
        QTest::newRow("blank-release")
            << file("\"whitelist\": [{" + QByteArray(R"("values": ["03","*","*","*","*","  ","*"])") + R"(, "channels": [true]}])")
            << "White-list rule 1, device release \"  \": is empty; write * for any device release";
    }
    void filesTheReaderRefuses()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        Policy policy;
        QString why;
        // When a file is accepted against expectation, the log shows its content, since there is
        // no reason to show.
        QVERIFY2(!fromJson(content, policy, why), content.constData());
        // Reasons keep the file's text; every face shows them escaped.
        QVERIFY2(printable(why).contains(reason), qPrintable(printable(why)));
    }

    // The counterpart of the refusals above. An unknown key that resembles no known one, such as
    // comment or owner, is left out with a warning, while a near miss such as channelcount makes
    // the whole file fail.
    void warningsOfAFileThatIsRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("unknown-top-level-key")
            << QByteArray(R"({"channelCount": 4, "comment": "lab", "blacklist": []})")
            << QStringList{"unknown key comment is ignored"};
        QTest::newRow("unknown-rule-key")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": ["03","*","*","*","*","*","*"], "owner": "it"}]})")
            << QStringList{"Black-list rule 1: unknown key owner is ignored"};
        // Both lists may be absent, and that is not worth a warning. The channel count has no such
        // default: a file without it is refused, see refusals_data().
        QTest::newRow("lists-left-out") << QByteArray(R"({"channelCount": 8})") << QStringList{};
        QTest::newRow("black-list-channels-ignored")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": ["03","*","*","*","*","*","*"], "channels": [true]}]})")
            << QStringList{"Black-list rule 1: \"channels\" is ignored; a black-list rule blocks on every channel"};
        // The key counts, whatever its value: even null is reported. The first rule has no
        // "channels" and gets no warning, so the single warning names rule 2.
        QTest::newRow("black-list-channels-of-no-flags")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": ["03","*","*","*","*","*","*"]}, {"values": ["08","*","*","*","*","*","*"], "channels": null}]})")
            << QStringList{"Black-list rule 2: \"channels\" is ignored; a black-list rule blocks on every channel"};
        // An empty text means any serial number and passes silently, whereas the six number fields
        // refuse it and ask for a star.
        QTest::newRow("empty-serial-is-any-serial")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": ["08","*","*","0781","*","*",""]}]})")
            << QStringList{};
    }
    void warningsOfAFileThatIsRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, warnings);
        Policy policy;
        QString why;
        QStringList said;
        // The accepted channel counts have to be spelled out here to reach the parameter behind
        // them, the list of warnings. They are the same 4 and 8 that the function returns for
        // other callers.
        QVERIFY2(fromJson(content, policy, why, acceptedChannelCounts(), &said), qPrintable(why));
        // The whole list is compared, so a warning too many fails as well as one too few.
        QCOMPARE(said, warnings);
    }

    void valueRoundTrip_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::newRow("empty-4") << make(4, {});
        QTest::newRow("one-white-rule") << make(4, {rule(any(), {true, false, false, true}, "mouse")});
        // The field texts come back as they were typed, with mixed case and without leading zeros:
        // "Ff" stays "Ff" and "46d" is not filled up to four digits. Values are brought into one
        // form by the image, not by the file.
        QTest::newRow("eight-channels-both-lists")
            << make(8,
                    {rule({"0e", "Ff", "1", "46d", "C07A", "0110", "SN-x"}, QVector<bool>(8, true), "a"),
                     rule(any(), QVector<bool>(8, false), QString())},
                    {rule({"08", "06", "50", "*", "*", "*", ""}, {}, "<b>not bold</b>")});
        // One flag on eight channels is a valid rule and has to come back equal. Fewer flags than
        // channels are fine in a file, more are refused.
        QTest::newRow("fewer-flags") << make(8, {rule({"04", "*", "*", "*", "*", "*", ""}, {true}, "short")});
        QTest::newRow("unicode-and-quotes")
            << make(4, {}, {rule({"*", "*", "*", "*", "*", "*", "Ünï \"q\" \\ \u00e9"}, {}, "Ünïcode \"quoted\"\t")});
        // Six rules in a list still make a valid file. The limit of five belongs to the device and
        // is applied by writeRefusal() and toImage(), not by the reader.
        QTest::newRow("more-than-five-rules")
            << make(4, QList<Rule>() << rule(any(), {true}) << rule(any(), {true}) << rule(any(), {true})
                                     << rule(any(), {true}) << rule(any(), {true}) << rule(any(), {true}));
    }
    void valueRoundTrip()
    {
        QFETCH(Policy, policy);
        Policy back;
        QString reason;
        QVERIFY2(fromJson(toJson(policy), back, reason), qPrintable(reason));
        QCOMPARE(back, policy);
    }

    // What Open would refuse is never written: extra values and flags are left out.
    void writtenFilesAreFilesOpenAccepts()
    {
        // Eight fields and six flags on a policy for 4 channels. Written as they are, both would
        // be refused on reading, so what comes back has to be cut to seven fields and four flags.
        const Policy tooMuch = make(4, {rule(any() << "eighth", {true, true, true, true, true, true}, "x")});
        Policy back;
        QString reason;
        QVERIFY2(fromJson(toJson(tooMuch), back, reason), qPrintable(reason));
        QCOMPARE(back.whiteList.first().fields, any());
        QCOMPARE(back.whiteList.first().channels, QVector<bool>(4, true));
    }

    // A JSON syntax error is named by its line and column (from 1; a column
    // in characters), at the character the parser stopped at.
    void jsonErrorsNameLineAndColumn_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("where");
        QTest::newRow("first-character")
            << QByteArray("channelCount = 4") << "illegal value at line 1, column 1";
        // Columns count from 1: the brace is 1, the quoted key takes 2 to 4, the blank is 5, and
        // the parser stops at the digit in column 6, where it wanted a colon.
        QTest::newRow("missing-colon")
            << QByteArray("{\"a\" 1}") << "missing name separator at line 1, column 6";
        // On the third line two blanks and the quoted key of eleven characters fill columns 1 to
        // 13. Colon, blank, the two brackets and another blank fill 14 to 18, and the quote that
        // should have followed a comma is in column 19.
        QTest::newRow("missing-comma-third-line")
            << QByteArray("{\n  \"channelCount\": 4,\n  \"whitelist\": [] \"blacklist\": []\n}\n")
            << "unterminated object at line 3, column 19";
        QTest::newRow("comma-before-the-end") << QByteArray("{\"a\": [1,]}") << "at line 1, column 10";
        // Two characters of two bytes each before the error: counted as two.
        QTest::newRow("after-utf8-text")
            << QByteArray("{\"s\": \"\xc3\xa9\xc3\xa9\" \"t\": 1}") << "at line 1, column 12";
        QTest::newRow("windows-line-ends")
            << QByteArray("{\r\n\"a\": 1,\r\n\"b\" 2}") << "missing name separator at line 3, column 5";
        QTest::newRow("garbage-after-the-document")
            << QByteArray("{}\n x") << "garbage at the end of the document at line 2, column 2";
    }
    void jsonErrorsNameLineAndColumn()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, where);
        Policy policy;
        QString why;
        QVERIFY(!fromJson(content, policy, why));
        // The place has to close the message. What stands before it is left open where a row gives
        // only the place.
        QVERIFY2(why.endsWith(where), qPrintable(why));
    }

    // A mistyped name is told the nearest one, only when it is close.
    void nearestNameOnlyWhenClose_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("nearest");
        QTest::newRow("swapped-letters") << "wirte"
                                         << "write";
        QTest::newRow("letter-left-out") << "expain"
                                         << "explain";
        QTest::newRow("letter-added") << "diffs"
                                      << "diff";
        QTest::newRow("capitals") << "SHOW"
                                  << "show";
        // A swap of neighbours counts as one edit here: exchange d and i, then add the e at the
        // end, and valdiat has become validate in two. Counted as single letters it would take
        // three, and the row three-edits shows that three are too many.
        QTest::newRow("two-edits-in-a-long-name") << "valdiat"
                                                  << "validate";
        QTest::newRow("option-dashes-ignored") << "--forse"
                                               << "--force";
        QTest::newRow("option-one-dash") << "-force"
                                         << "--force";
        // Read is two edits away, as in the long name above, but here that is as much as the whole
        // word. How far a name may be off depends on its length.
        QTest::newRow("two-edits-in-a-short-name-too-far") << "rd"
                                                           << "";
        QTest::newRow("far-from-all") << "frobnicate"
                                      << "";
        QTest::newRow("three-edits") << "wxyzte"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        // Nothing is left once the dashes are taken away, so this is the same case as the empty
        // text and must not be answered with some short option.
        QTest::newRow("dashes-alone") << "--"
                                      << "";
    }
    void nearestNameOnlyWhenClose()
    {
        QFETCH(QString, typed);
        QFETCH(QString, nearest);
        const QStringList names{"ports", "info", "read",    "write",   "diff",   "validate", "restore",
                                "audit", "show", "explain", "--force", "--port", "--json"};
        QCOMPARE(nearestName(typed, names), nearest);
        // With no near name the message has to come back unchanged, without a dangling question.
        // The quotes around the suggestion belong to this function. The file reader's own hints on
        // keys have none.
        QCOMPARE(withNearestName(QStringLiteral("unknown x"), typed, names),
                 nearest.isEmpty() ? QStringLiteral("unknown x")
                                   : QStringLiteral("unknown x: did you mean '%1'?").arg(nearest));
    }

    // The advice names the two counts crosswise: the policy to look for has the device's count,
    // and the device to look for has the policy's count. For 8 on 4 that is a policy for 4
    // channels or a device with 8.
    void channelMismatchSaysTheNextStep_data()
    {
        QTest::addColumn<int>("configured");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("advice");
        QTest::newRow("8-on-4")
            << 8 << 4 << "Open or make a policy for 4 channels, or choose a device with 8 channels.";
        QTest::newRow("4-on-8")
            << 4 << 8 << "Open or make a policy for 8 channels, or choose a device with 4 channels.";
        // No policy is made for 14 channels: only the other device helps.
        QTest::newRow("4-on-14") << 4 << 14
                                 << "A policy is for 4 or 8 channels: choose a device with 4 channels.";
    }
    void channelMismatchSaysTheNextStep()
    {
        QFETCH(int, configured);
        QFETCH(int, device);
        QFETCH(QString, advice);
        QCOMPARE(channelMismatchAdvice(configured, device), advice);
    }

    // Like filesTheReaderRefuses_data(), but these rows run further: through a file as well, and
    // with a check that the caller's policy is left alone.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not-json") << QByteArray("channelCount = 4") << "at line 1, column 1";
        QTest::newRow("empty-text") << QByteArray("") << "at line 1, column 1";
        QTest::newRow("json-array") << QByteArray("[1, 2]") << "the file does not hold a JSON object";
        // A lone text is stopped as a syntax error with a place, unlike the array above, which is
        // read and then refused for not being an object. The column itself is left open.
        QTest::newRow("json-string") << QByteArray("\"policy\"") << "at line 1, column";
        QTest::newRow("channel-count-missing") << QByteArray(R"({"whitelist": [], "blacklist": []})")
                                               << "unsupported channel count: the file gives none "
                                                  "(\"channelCount\"); a policy is for 4 or 8 channels";
        QTest::newRow("channel-count-6") << QByteArray(R"({"channelCount": 6})")
                                         << "unsupported channel count 6: a policy is for 4 or 8 channels";
        QTest::newRow("channel-count-0") << QByteArray(R"({"channelCount": 0})")
                                         << "unsupported channel count 0: a policy is for 4 or 8 channels";
        // The reason repeats the value in its quotes, which tells the text "8" from the number 8.
        // A text is not converted.
        QTest::newRow("channel-count-text")
            << QByteArray(R"({"channelCount": "8"})")
            << "unsupported channel count \"8\": a policy is for 4 or 8 channels";
        // A fraction is refused as it stands. Cut to a whole number it would be 4 and would pass.
        QTest::newRow("channel-count-fraction")
            << QByteArray(R"({"channelCount": 4.5})")
            << "unsupported channel count 4.5: a policy is for 4 or 8 channels";
        QTest::newRow("eight-values-white")
            << QByteArray(
                   R"({"channelCount": 4, "whitelist": [{"values": ["1","2","3","4","5","6","7","8"]}]})")
            << "White-list rule 1: \"values\" holds 8 entries";
        // The first rule has empty number fields, which are a reason for refusal by themselves.
        // The entry count of rule 2 has to be reported all the same, so this row fails if the
        // field texts are judged rule by rule before the counts.
        QTest::newRow("eight-values-second-black")
            << QByteArray(R"({"channelCount": 8, "blacklist": [{"values": ["1","","","","","",""]},)"
                          R"( {"values": ["1","2","3","4","5","6","7","8"]}]})")
            << "Black-list rule 2: \"values\" holds 8 entries";
        // Five flags for 4 channels are one too many. The field texts would be refused as well
        // because of the empty numbers, so the row also fixes that the flags are looked at before
        // them.
        QTest::newRow("five-channels-of-four")
            << QByteArray(R"({"channelCount": 4, "whitelist": [{"values": ["1","","","","","",""],)"
                          R"( "channels": [true,true,true,true,true]}]})")
            << "White-list rule 1 has more channels than the channel count 4";
        QTest::newRow("nine-channels-of-eight")
            << QByteArray(R"({"channelCount": 8, "whitelist": [{"values": ["1","","","","","",""],)"
                          R"( "channels": [true,true,true,true,true,true,true,true,true]}]})")
            << "White-list rule 1 has more channels than the channel count 8";
    }
    void refusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // Differs from a default Policy in its channel count, its rule and its description, so
        // that any part written before the refusal would show in the comparison.
        const Policy before = make(8, {rule(any(), QVector<bool>(8, true), "kept")});
        Policy policy = before;
        QString why;
        QVERIFY(!fromJson(content, policy, why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QCOMPARE(policy, before);

        // The same through a file.
        const QString path = m_dir.filePath(QStringLiteral("refused.xrl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Flushes the content to disk. readFile() opens the path on its own and could otherwise
        // find the file still empty.
        file.close();
        // Without this the reason left by fromJson() would satisfy the check below even if
        // readFile() gave none.
        why.clear();
        QVERIFY(!readFile(path, policy, why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QCOMPARE(policy, before);
    }

    // The list given by the caller replaces the usual 4 and 8 and is not added to them: with {4} a
    // file for 8 channels is refused, and with {6} a count passes that is refused elsewhere.
    void channelCountsAreTheCallersChoice()
    {
        Policy policy;
        QString reason;
        QVERIFY(!fromJson(R"({"channelCount": 8})", policy, reason, {4}));
        QVERIFY(fromJson(R"({"channelCount": 6})", policy, reason, {6}));
        QCOMPARE(policy.channelCount, 6);
        // The extra parentheses keep the preprocessor from splitting the braced list into two
        // macro arguments at its comma.
        QCOMPARE(acceptedChannelCounts(), (QList<int>{4, 8}));
    }

    void filesThatAreNoPolicy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Opening a FIFO for reading normally waits until somebody opens it for writing, and
        // /dev/zero in the next row never ends. A reader that took them for ordinary files would
        // hang or fill the memory instead of failing.
        QTest::newRow("fifo-without-writer") << "fifo"
                                             << "it is not a regular file";
        QTest::newRow("link-to-dev-zero") << "zero"
                                          << "it is not a regular file";
        QTest::newRow("folder") << "folder"
                                << "it is a folder, not a policy file";
        QTest::newRow("larger-than-1MiB") << "large"
                                          << "the file is larger than 1 MiB";
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
    }
    void filesThatAreNoPolicy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // The kind is part of the name, so the rows do not meet each other's entries. For
        // "missing" none of the branches below creates anything, and the path stays absent.
        const QString path = m_dir.filePath(QStringLiteral("odd-%1.xrl").arg(kind));
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "large") {
            // The file lives in this block, so its destructor closes and flushes it before
            // readFile() looks at its size.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The padding alone is as large as the limit, so the text around it pushes the file
            // over. The JSON is well formed, which leaves the size as the cause of the refusal.
            file.write("{\"channelCount\": 4, \"pad\": \"" + QByteArray(kMaxPolicyFileSize, 'x') + "\"}");
        }
        Policy policy;
        QString why;
        QVERIFY(!readFile(path, policy, why));
        QVERIFY2(why.contains(reason), qPrintable(why));
    }

    // Makes a write fail partway by lowering the size a file may reach, which behaves much like a
    // full disk. Afterwards the old content must still be there and nothing half written may lie
    // beside it.
    void failedWriteKeepsTheOldFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("kept.xrl"));
        QString reason;
        QVERIFY(writeFile(path, make(4, {rule(any(), {true})}), reason));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray old = file.readAll();
        file.close();

        // Five rules with full flags and descriptions need far more than ten bytes beyond the one
        // short rule in the old file, so the limit set below is certain to be hit.
        Policy larger = make(4, {});
        for (int i = 0; i < 5; ++i)
            larger.whiteList << rule(any(), {true, true, true, true}, QStringLiteral("a long description"));
        // Writes beyond the limit fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit before;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        // Copies the hard limit along and lowers only the soft one. A process may raise its soft
        // limit again up to the hard one without special rights, which is what allows the restore.
        rlimit small = before;
        small.rlim_cur = rlim_t(old.size() + 10);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = writeFile(path, larger, reason);
        // Restored before the first check: a failed QVERIFY leaves the slot at once, and the limit
        // would then hold for the slots that follow.
        setrlimit(RLIMIT_FSIZE, &before);

        QVERIFY(!written);
        QVERIFY(!reason.isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        // The star at the end and the hidden files take in temporary names derived from kept.xrl,
        // so a leftover of the failed write would be listed too.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("kept.xrl*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("kept.xrl")});
    }

    // An empty refusal means the policy may be written. Five rules in a list are the most that
    // pass, and with both lists too long the two sentences are joined, white list first.
    void writeRefusal_data()
    {
        QTest::addColumn<int>("whiteRules");
        QTest::addColumn<int>("blackRules");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("five-and-five") << 5 << 5 << "";
        QTest::newRow("none") << 0 << 0 << "";
        QTest::newRow("six-white")
            << 6 << 0 << "The white list holds 6 rules; a device accepts at most 5 rules per list.";
        QTest::newRow("seven-black")
            << 1 << 7 << "The black list holds 7 rules; a device accepts at most 5 rules per list.";
        QTest::newRow("both-lists")
            << 6 << 8
            << "The white list holds 6 rules; a device accepts at most 5 rules per list. "
               "The black list holds 8 rules; a device accepts at most 5 rules per list.";
    }
    // The expected refusal is checked in writeRefusal() and in toImage(), so the two cannot drift
    // apart.
    void writeRefusal()
    {
        QFETCH(int, whiteRules);
        QFETCH(int, blackRules);
        QFETCH(QString, refusal);
        Policy p = make(4, {});
        // Each rule gets its index as class, which tells later which rules were kept. The indexes
        // stay below 10, so the decimal text reads the same as hexadecimal.
        for (int i = 0; i < whiteRules; ++i)
            p.whiteList << rule(with(ColClass, QString::number(i)), {true});
        for (int i = 0; i < blackRules; ++i)
            p.blackList << rule(with(ColClass, QString::number(i)));
        // The namespace has to be written out, because within the class the plain name finds the
        // slot writeRefusal(). The same holds for compare() in the slots below.
        QCOMPARE(policy::writeRefusal(p), refusal);

        const PolicyImageBuild build = toImage(p);
        // An image is built even when the policy is refused, so callers have to look at ok()
        // before using it. The two counts are those of the policy, not of what went into the
        // image: seven black rules are reported as 7.
        QCOMPARE(build.ok(), refusal.isEmpty());
        QCOMPARE(build.error, refusal);
        QCOMPARE(build.whiteListRules, whiteRules);
        QCOMPARE(build.blackListRules, blackRules);
        // Only the first five of a list reach the image.
        const Policy held = fromImage(build.image, 4);
        QCOMPARE(held.whiteList.size(), qMin(whiteRules, 5));
        QCOMPARE(held.blackList.size(), qMin(blackRules, 5));
        // Shows that the start of the list was kept and not its end. Of seven rules with classes 0
        // to 6 five are held, so the last must have class 5 - 1 = 4, written "04".
        if (!held.blackList.isEmpty())
            QCOMPARE(held.blackList.last().fields.first(),
                     QStringLiteral("%1").arg(held.blackList.size() - 1, 2, 10, QLatin1Char('0')));
    }

    // The image of a file's policy is the one the window built from its tables.
    void imageMatchesTheWindow_data() { addFixtureRows(); }
    void imageMatchesTheWindow()
    {
        QFETCH(QString, name);
        Policy read;
        QString reason;
        QVERIFY2(fromJson(dataFile(name + QStringLiteral(".xrl")), read, reason), qPrintable(reason));
        const QByteArray expected = dataFile(name + QStringLiteral(".image"));
        // Also catches a missing fixture, which dataFile() gives as an empty array.
        QCOMPARE(expected.size(), kPolicyImageSize);
        QCOMPARE(imageBytes(toImage(read).image), expected);
        // The checksum taken over a finished image comes to the same value for every fixture,
        // whatever its rules.
        QCOMPARE(policyImageChecksum(toImage(read).image), quint16(0xFFFF));
    }

    void imageRoundTrip_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::newRow("empty") << make(4, {});
        QTest::newRow("wildcards") << make(4, {rule(any(), {true, true, true, true}, "all")}, {rule(any())});
        // Texts that change form on the way: "46D" needs a leading zero, " * " loses its blanks,
        // and "02345" has five digits but fits in four as a number. What limits a field is its
        // value, not the length of its text.
        QTest::newRow("texts-the-device-normalises")
            << make(8,
                    {rule({"3", "1", "2", "46D", "C52B", "1201", "ABC"}, {false, true}, "mouse"),
                     rule({" * ", "FF", "000", "02345", "*", "0", "*"}, QVector<bool>(8, true), "odd")},
                    {rule({"8", "6", "50", "*", "*", "*", ""}, {}, "storage")});
        // One field of seven, and none at all. In memory such short rules build an image without a
        // refusal, while a file whose "values" has too few entries is refused.
        QTest::newRow("missing-fields-and-flags") << make(8, {rule({"04"}, {true}, "short")}, {rule({})});
        // Fills every place of both lists, with a different class or serial in each rule, so a
        // rule that lands in the wrong place or list shows as a difference.
        QTest::newRow("five-rules-each") << make(
            4,
            QList<Rule>() << rule(with(0, "1"), {true}) << rule(with(0, "2"))
                          << rule(with(0, "3"), {false, true}) << rule(with(0, "4")) << rule(with(0, "5")),
            QList<Rule>() << rule(with(6, "a")) << rule(with(6, "b")) << rule(with(6, "c"))
                          << rule(with(6, "d")) << rule(with(6, "e")));
    }
    void imageRoundTrip()
    {
        QFETCH(Policy, policy);
        const PolicyImageBuild build = toImage(policy);
        QVERIFY(build.ok());
        const Policy held = fromImage(build.image, policy.channelCount);

        QCOMPARE(held.channelCount, policy.channelCount);
        QCOMPARE(held.whiteList.size(), policy.whiteList.size());
        QCOMPARE(held.blackList.size(), policy.blackList.size());
        // Plain equality would fail here, since the image carries no descriptions and brings the
        // texts into one form. compare() judges by what the device sees and has to find nothing.
        QVERIFY2(policy::compare(policy, held).isEmpty(),
                 qPrintable(describe(policy::compare(policy, held)).join("; ")));
        for (const Rule& r : held.whiteList + held.blackList) {
            QVERIFY(r.description.isEmpty());
            QCOMPARE(r.fields.size(), kRuleFieldCount);
        }
        // Flags that were left out come back as false, up to the channel count: {false, true} on 8
        // channels returns as eight flags.
        for (const Rule& r : held.whiteList)
            QCOMPARE(r.channels.size(), policy.channelCount);
        // Normalised once, a policy goes through the image unchanged.
        QCOMPARE(fromImage(toImage(held).image, held.channelCount), held);
        QCOMPARE(imageBytes(toImage(held).image), imageBytes(build.image));
    }

    void compare_data()
    {
        QTest::addColumn<Policy>("a");
        QTest::addColumn<Policy>("b");
        QTest::addColumn<QStringList>("differences");

        // The first rule is specific and the second takes any device, and they have no channel in
        // common, so the rows can tell which rule and which flag a difference came from.
        const QList<Rule> two{
            rule({"03", "01", "02", "046d", "c52b", "*", "SN1"}, {true, false, true, false}, "m"),
            rule(any(), {false, false, false, true}, "k")};
        const QList<Rule> black{rule({"08", "06", "50", "*", "*", "*", ""}, {}, "storage")};
        const Policy base = make(4, two, black);
        // Copies the base and changes one cell of its white list. Black-list rows make their
        // copies by hand further down.
        auto changed = [&](int index, int column, const QString& text) {
            Policy p = base;
            p.whiteList[index].fields[column] = text;
            return p;
        };

        QTest::newRow("same-policy") << base << base << QStringList();
        QTest::newRow("03-equals-3") << base << changed(0, ColClass, "3") << QStringList();
        QTest::newRow("046d-equals-46D") << base << changed(0, ColVendorId, "46D") << QStringList();
        QTest::newRow("star-equals-star-in-blanks") << base << changed(1, ColProductId, " * ") << QStringList();
        QTest::newRow("star-equals-ff-in-a-class") << base << changed(1, ColClass, "ff") << QStringList();
        QTest::newRow("serial-star-equals-empty") << base << changed(1, ColSerial, "") << QStringList();
        // The two serials have 33 characters and differ in the last, beyond the 32 bytes that
        // count. They compare as equal here, although fieldProblem() refuses a serial of that
        // length for writing.
        QTest::newRow("serial-cut-at-32-bytes")
            << changed(1, ColSerial, QString(32, 'x') + "a") << changed(1, ColSerial, QString(32, 'x') + "b")
            << QStringList();
        QTest::newRow("serial-differs")
            << base << changed(0, ColSerial, "SN2") << QStringList{"W0 Changed fields 6 channels "};
        QTest::newRow("vendor-differs")
            << base << changed(0, ColVendorId, "46e") << QStringList{"W0 Changed fields 3 channels "};
        // Each side was changed in another column: the class is 3 against *, the protocol *
        // against 1. Both columns are reported, in one difference for the rule.
        QTest::newRow("two-fields-differ") << changed(1, ColClass, "3") << changed(1, ColProtocol, "1")
                                           << QStringList{"W1 Changed fields 0,2 channels "};
        Policy described = base;
        described.whiteList[0].description = "another";
        described.blackList[0].description = QString();
        QTest::newRow("descriptions-ignored") << base << described << QStringList();
        // One field and one flag against a full row of seven and four. Cells that are absent count
        // as empty and flags that are absent as not mapped, so nothing differs.
        Policy shortRule = make(4, {rule({"04"}, {true}, "short")});
        Policy padded = make(4, {rule({"04", "", "", "", "", "", ""}, {true, false, false, false}, "")});
        QTest::newRow("missing-cells-equal-empty-ones") << shortRule << padded << QStringList();

        // The order of the arguments decides the kind: the same pair gives Missing with the longer
        // policy first and Extra with the shorter one first.
        Policy fewer = base;
        fewer.whiteList.removeLast();
        QTest::newRow("a-rule-fewer-is-missing") << base << fewer << QStringList{"W1 Missing"};
        QTest::newRow("a-rule-more-is-extra") << fewer << base << QStringList{"W1 Extra"};
        Policy moreBlack = base;
        moreBlack.blackList << rule(any());
        QTest::newRow("a-black-rule-more") << base << moreBlack << QStringList{"B1 Extra"};
        Policy otherBlack = base;
        otherBlack.blackList[0].fields[ColSubclass] = "05";
        QTest::newRow("black-rule-differs")
            << base << otherBlack << QStringList{"B0 Changed fields 1 channels "};

        Policy channels = base;
        // Against {true, false, true, false} of the base only the flag at index 1 has changed, and
        // flags are reported by index from 0.
        channels.whiteList[0].channels = {true, true, true, false};
        QTest::newRow("channels-differ") << base << channels << QStringList{"W0 Changed fields  channels 1"};
        // Six flags on 4 channels: the last two belong to no channel and must not be seen, though
        // both are true.
        Policy beyond = base;
        beyond.whiteList[0].channels << true << true;
        QTest::newRow("flags-beyond-the-count-ignored") << base << beyond << QStringList();
        Policy shortFlags = base;
        shortFlags.whiteList[1].channels = {false, false, false};
        QTest::newRow("missing-flag-is-not-mapped")
            << base << shortFlags << QStringList{"W1 Changed fields  channels 3"};

        // A channel that one policy does not have is a difference even when the other does not map
        // it: the flags 4 to 7 are false and are reported all the same. That is unlike a flag left
        // out within the channel count, as in the row before.
        Policy eight = base;
        eight.channelCount = 8;
        eight.whiteList[0].channels = {true, false, true, false, false, false, false, false};
        eight.whiteList[1].channels = {false, false, false, true, false, false, false, false};
        QTest::newRow("four-against-eight-channels")
            << base << eight
            << QStringList{"W0 Changed fields  channels 4,5,6,7", "W1 Changed fields  channels 4,5,6,7"};
        // Rules are compared place by place, so a swap gives two changes instead of none. Field 5
        // is absent from the list because it is * in both rules. The flags {1,0,1,0} and {0,0,0,1}
        // agree at index 1 alone.
        QTest::newRow("order-matters") << make(4, two) << make(4, {two.at(1), two.at(0)})
                                       << QStringList{"W0 Changed fields 0,1,2,3,4,6 channels 0,2,3",
                                                      "W1 Changed fields 0,1,2,3,4,6 channels 0,2,3"};
    }
    void compare()
    {
        QFETCH(Policy, a);
        QFETCH(Policy, b);
        QFETCH(QStringList, differences);
        const QList<RuleDifference> found = policy::compare(a, b);
        QCOMPARE(describe(found), differences);
        for (const RuleDifference& d : found) {
            const QList<Rule>& listA = d.whiteList ? a.whiteList : a.blackList;
            const QList<Rule>& listB = d.whiteList ? b.whiteList : b.blackList;
            // For an Extra rule the index lies beyond the end of the first list, and for a Missing
            // one beyond the second. The conditional evaluates just one side, so at() is not
            // called with such an index.
            QCOMPARE(d.first, d.kind == RuleDifference::Kind::Extra ? Rule() : listA.at(d.index));
            QCOMPARE(d.second, d.kind == RuleDifference::Kind::Missing ? Rule() : listB.at(d.index));
        }
    }

    // What a field may hold, decided in one place: values the device's image
    // cannot carry are refused by the file reader and by every write, with
    // the list, the rule, the field and why; FF / FFFF are the device's "any".
    void fieldValues_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem"); // empty: the device holds it as written
        QTest::addColumn<bool>("meansAny");

        // The column is declared as int, and a row's << wants exactly the declared type, hence the
        // cast of the enumerator here and below.
        QTest::newRow("class-ff") << int(ColClass) << "ff" << "" << true;
        QTest::newRow("class-FF-leading-zeros") << int(ColClass) << "00FF" << "" << true;
        QTest::newRow("class-fe") << int(ColClass) << "fe" << "" << false;
        // Wildcard and overflow are neighbours: 00FF is still FF because leading zeros do not
        // count, while 1ff is a larger number than two digits hold and is refused instead of being
        // cut down to ff.
        QTest::newRow("class-1ff") << int(ColClass) << "1ff" << "does not fit in 2 hexadecimal digits" << false;
        QTest::newRow("class-minus-one") << int(ColClass) << "-1" << "is negative" << false;
        QTest::newRow("class-not-hex") << int(ColClass) << "zz" << "is not a hexadecimal number" << false;
        QTest::newRow("vid-12345") << int(ColVendorId) << "12345" << "does not fit in 4 hexadecimal digits" << false;
        QTest::newRow("pid-1ffff") << int(ColProductId) << "1ffff" << "does not fit in 4 hexadecimal digits" << false;
        QTest::newRow("pid-ffff") << int(ColProductId) << "FFFF" << "" << true;
        // A star is no cause for a warning, as whoever wrote it meant any. The answer true is kept
        // for numbers that the device takes for any, such as FFFF.
        QTest::newRow("release-wildcard") << int(ColDeviceBcd) << "*" << "" << false;
        QTest::newRow("release-empty") << int(ColDeviceBcd) << "" << "is empty; write * for any device release" << false;
        QTest::newRow("class-blank") << int(ColClass) << " " << "is empty; write * for any class" << false;
        QTest::newRow("class-plus-3") << int(ColClass) << "+3"
                                      << "" << false;
        QTest::newRow("vid-plus-46D") << int(ColVendorId) << "+46D"
                                      << "" << false;
        QTest::newRow("class-plus-ff-means-any") << int(ColClass) << "+ff"
                                                 << "" << true;
        // The sign is no digit: behind it 1ff is still too large for two digits, just as without
        // it. The rows below allow one plus and refuse a second sign or a sign alone.
        QTest::newRow("class-plus-1ff") << int(ColClass) << "+1ff"
                                        << "does not fit in 2 hexadecimal digits" << false;
        QTest::newRow("class-plus-alone") << int(ColClass) << "+"
                                          << "is not a hexadecimal number" << false;
        QTest::newRow("class-plus-minus") << int(ColClass) << "+-3"
                                          << "is not a hexadecimal number" << false;
        QTest::newRow("class-two-signs") << int(ColClass) << "++3"
                                         << "is not a hexadecimal number" << false;
        QTest::newRow("class-hash") << int(ColClass) << "#3"
                                    << "is not a hexadecimal number" << false;
        QTest::newRow("vid-0x-prefix") << int(ColVendorId) << "0x046D"
                                       << "is not a hexadecimal number (write 046D, without 0x)" << false;
        QTest::newRow("class-star-then-digit")
            << int(ColClass) << "*3"
            << "holds * among other characters; * alone means any class" << false;
        QTest::newRow("serial-empty-is-any") << int(ColSerial) << "" << "" << false;
        QTest::newRow("serial-32-bytes") << int(ColSerial) << QString(32, QLatin1Char('s')) << "" << false;
        QTest::newRow("serial-33-bytes") << int(ColSerial) << QString(33, QLatin1Char('s'))
                                         << "is 33 bytes long; a serial number holds at most 32" << false;
        // The limit counts UTF-8 bytes, not letters. Seventeen letters of two bytes are 34 bytes
        // and too long, though 17 characters look well within 32.
        QTest::newRow("serial-17-two-byte-letters") << int(ColSerial) << QString(17, QChar(0x00e9))
                                                    << "is 34 bytes long; a serial number holds at most 32" << false;
    }

    void fieldValues()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, problem);
        QFETCH(bool, meansAny);
        QCOMPARE(fieldProblem(column, text), problem);
        QCOMPARE(meansAnyOnDevice(column, text), meansAny);

        // The same verdict from the file reader and from every write, naming where.
        QStringList fields{"*", "*", "*", "*", "*", "*", "*"};
        fields[column] = text;
        // The text under test stands in the black list, beside a white rule that has nothing wrong
        // with it, so the place in the message is always black-list rule 1.
        const Policy p = make(4, {rule(any(), {true})}, {rule(fields, {}, "b")});
        Policy read;
        QString reason;
        // toJson() has to write the bad text unchanged, or the reader would have nothing to
        // refuse.
        const bool accepted = fromJson(toJson(p), read, reason);
        QCOMPARE(accepted, problem.isEmpty());
        // The three texts go into one arg() call, which replaces the markers in a single pass, so
        // a percent sign in a field text could not be taken for a marker.
        const QString expected = problem.isEmpty() ? QString()
                                                   : QStringLiteral("Black-list rule 1, %1 \"%2\": %3")
                                                         .arg(fieldName(column), text, problem);
        QCOMPARE(reason, expected);
        QCOMPARE(policy::writeRefusal(p), expected);
        QCOMPARE(toImage(p).ok(), problem.isEmpty());
        // A number that means any is accepted and gives one warning, while a star or a refused
        // text gives none.
        QCOMPARE(wildcardWarnings(p).size(), meansAny ? 1 : 0);
    }

    // A number may be written with a leading "+": the device holds the
    // number, the file keeps the text as it was written.
    void signedNumbers_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("numberText"); // what show says beside the text

        // The number is shown at the full width of the field, in small letters: two digits for a
        // class, four for an ID or a release, so +46D becomes 046d.
        QTest::newRow("class-plus-3") << int(ColClass) << "+3" << 0x03 << "03";
        QTest::newRow("vendor-plus-46D") << int(ColVendorId) << "+46D" << 0x046D << "046d";
        QTest::newRow("release-plus-leading-zeros") << int(ColDeviceBcd) << "+0110" << 0x0110 << "0110";
        QTest::newRow("class-plus-with-blanks") << int(ColClass) << " +8 " << 0x08 << "08";
        // Without a sign there is nothing to explain, so the number text stays empty, although 46D
        // also differs from the four-digit form.
        QTest::newRow("vendor-without-sign") << int(ColVendorId) << "46D" << 0x046D << "";
        // The star of an eight-bit field is the number 0xFF, the same as a written FF.
        QTest::newRow("wildcard") << int(ColProtocol) << "*" << 0xFF << "";
    }

    void signedNumbers()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(int, number);
        QFETCH(QString, numberText);
        QCOMPARE(fieldProblem(column, text), QString());
        QCOMPARE(int(fieldToNumber(text, column)), number);
        QCOMPARE(fieldNumberText(column, text), numberText);

        QStringList fields = any();
        fields[column] = text;
        const Policy p = make(4, {rule(fields, {true}, "w")}, {});
        // Byte for byte: read and written again, the file is the same.
        const QByteArray file = toJson(p);
        Policy read;
        QString reason;
        QVERIFY2(fromJson(file, read, reason), qPrintable(reason));
        // Sign and surrounding blanks have to survive the file: " +8 " comes back with both
        // blanks. value() gives an empty rule or text when the list is too short, so the check
        // fails instead of stopping the program.
        QCOMPARE(read.whiteList.value(0).fields.value(column), text);
        QCOMPARE(toJson(read), file);
        // The image holds the number: the same image as the rule written plainly.
        QStringList plain = any();
        // The plain spelling of the same number, without sign, blanks or leading zeros: "+0110"
        // becomes "110". The wildcard is kept as it is.
        plain[column] = text.contains(QLatin1Char('*')) ? text : QString::number(number, 16);
        QCOMPARE(toImage(p).image, toImage(make(4, {rule(plain, {true}, "w")}, {})).image);
    }

    void wildcardWarningsNameTheRuleOnce()
    {
        // The white rule has two such fields, vendor and product, and the first black rule has
        // class and subclass. In both cases just the first field is named. The second black rule
        // has stars alone and gives no warning.
        const Policy p = make(4, {rule({"*", "*", "*", "ffff", "FFFF", "*", "*"}, {true}, "w")},
                              {rule({"ff", "ff", "*", "*", "*", "*", "*"}, {}, "b1"), rule(any(), {}, "b2")});
        QCOMPARE(wildcardWarnings(p), (QStringList{"White-list rule 1: vendor ID FFFF means any vendor ID on the device",
                                                   "Black-list rule 1: class FF means any class on the device"}));
    }

    // A black-list rule with class FF ("no vendor-specific devices", as one
    // reads it) blocks every device on the switch: the guard must see that,
    // and a white-list rule with it admits everything.
    void guardJudgesThePolicyAsTheDeviceHoldsIt()
    {
        UsbPeripheral keyboard;
        keyboard.present = true;
        keyboard.deviceClass = {0x03, 0x01, 0x01};
        keyboard.vendorId = 0x046d;
        keyboard.productId = 0xc31c;
        // The white rule admits the keyboard on channel 1, so the block can come from the black
        // list alone: a match there outweighs the white list. The reason quotes the fields as
        // written, with ff and not a star.
        const Policy blackFF = make(4, {rule(any(), {true})}, {rule({"ff", "*", "*", "*", "*", "*", "*"}, {}, "")});
        QCOMPARE(lockOutReason(blackFF, keyboard), QStringLiteral("it matches black-list rule 1 (ff * * * * * *)"));
        const Policy whiteFF = make(4, {rule({"ff", "*", "*", "*", "*", "*", "*"}, {true})}, {});
        QVERIFY(lockOutReason(whiteFF, keyboard).isEmpty());
        // FE is the largest class below the wildcard and an ordinary number, so a keyboard of
        // class 03 does not match it.
        const Policy whiteFE = make(4, {rule({"fe", "*", "*", "*", "*", "*", "*"}, {true})}, {});
        QCOMPARE(lockOutReason(whiteFE, keyboard), QStringLiteral("it matches no white-list rule"));
    }

    // The tool's reading of a policy, through the guard: a device is locked out
    // when it is admitted on no channel; an empty white list restricts nothing;
    // a white-list rule that maps no channel admits nothing; serial numbers are
    // judged by the bytes the device keeps.
    void guardReadsThePolicyAsTheDeviceDoes_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("lockOut");
        const Rule storage = rule({"08", "*", "*", "*", "*", "*", "*"}, {}, "storage");
        // This rule matches the keyboard of the test, which has class 03, and the storage rule
        // does not. That is why the row with both names black-list rule 2.
        const Rule keyboards = rule({"03", "*", "*", "*", "*", "*", "*"}, {}, "keyboards");
        QTest::newRow("black-list-only-blocking-storage") << make(4, {}, {storage}) << "K1" << "";
        QTest::newRow("empty-policy") << make(4, {}, {}) << "K1" << "";
        QTest::newRow("black-list-blocks-the-keyboard")
            << make(4, {}, {storage, keyboards}) << "K1" << "it matches black-list rule 2 (03 * * * * * *)";
        // The third flag is channel 3 as people count. One mapped channel is enough, and the
        // fourth flag, left out, counts as not mapped.
        QTest::newRow("white-rule-maps-channel-3") << make(4, {rule(any(), {false, false, true})}) << "K1" << "";
        // The rule matches but leads nowhere, which locks the keyboard out just as no match would.
        // The reason differs, so the user can tell which of the two to mend.
        QTest::newRow("white-rule-maps-no-channel")
            << make(4, {rule(any(), {false, false, false, false})}) << "K1"
            << "it matches white-list rule 1, which maps no channel";
        QTest::newRow("white-list-of-another-device")
            << make(4, {rule({"08", "*", "*", "*", "*", "*", "*"}, {true})}) << "K1" << "it matches no white-list rule";
        const QString e16 = QString(16, QChar(0xE9)); // 32 bytes in UTF-8
        // The device's serial has 20 letters of two bytes, 40 bytes in all. The first 32 bytes are
        // 16 letters, exactly the rule's text. A cut at 32 characters would leave all 20 and find
        // no match.
        QTest::newRow("serial-bytes-first-32-of-a-longer-serial")
            << make(4, {}, {rule({"*", "*", "*", "*", "*", "*", e16})}) << QString(20, QChar(0xE9))
            << QStringLiteral("it matches black-list rule 1 (* * * * * * %1)").arg(e16);
        QTest::newRow("serial-ascii-first-32-of-a-longer-serial")
            << make(4, {}, {rule({"*", "*", "*", "*", "*", "*", QString(32, 'e')})}) << QString(40, 'e')
            << QStringLiteral("it matches black-list rule 1 (* * * * * * %1)").arg(QString(32, 'e'));
        // Cutting long serials must not turn into matching by beginning: ABCD is shorter than the
        // limit, is compared whole and differs from ABC.
        QTest::newRow("serial-shorter-is-no-match")
            << make(4, {}, {rule({"*", "*", "*", "*", "*", "*", "ABC"})}) << "ABCD" << "";
    }
    // The keyboard is the same in every row apart from its serial number, so the policy and the
    // serial alone decide. An empty text means it is not locked out.
    void guardReadsThePolicyAsTheDeviceDoes()
    {
        QFETCH(Policy, policy);
        QFETCH(QString, serial);
        QFETCH(QString, lockOut);
        UsbPeripheral keyboard;
        keyboard.present = true;
        keyboard.deviceClass = {0x03, 0x01, 0x01};
        keyboard.vendorId = 0x046d;
        keyboard.productId = 0xc31c;
        keyboard.serial = serial;
        QCOMPARE(lockOutReason(policy, keyboard), lockOut);
    }

    // The guard keeps input devices: HID at the device or at any interface
    // the switch lists. What a device is, as the guard's words name it.
    void guardKnowsAnInputDevice_data()
    {
        QTest::addColumn<QString>("device"); // class triple, hex
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<bool>("input");
        QTest::addColumn<QString>("kind");
        QTest::newRow("boot-keyboard") << "030101" << QStringList{"030101"} << true << "keyboard";
        QTest::newRow("boot-mouse") << "030102" << QStringList() << true << "mouse";
        QTest::newRow("other-hid") << "030000" << QStringList() << true << "input device";
        // The device class 00 says nothing, so the interfaces decide, and a later one counts as
        // much as the first. The names are joined in the order of the interfaces.
        QTest::newRow("hid-at-the-second-interface-only")
            << "000000" << QStringList{"0e0100", "030000"} << true << "video + input device";
        QTest::newRow("composite-keyboard-and-storage")
            << "000000" << QStringList{"030101", "080650"} << true << "keyboard + mass storage";
        QTest::newRow("miscellaneous-class-leaves-it-to-interfaces")
            << "ef0201" << QStringList{"0e0100", "010100"} << false << "video + audio";
        // Device and interface have the same class here, which is named once and not as "mass
        // storage + mass storage".
        QTest::newRow("stick") << "080650" << QStringList{"080650"} << false << "mass storage";
        QTest::newRow("hub") << "090001" << QStringList() << false << "hub";
        // A class without a name is shown by its number in two hexadecimal digits. Class 00 is
        // shown that way too when no interface says more.
        QTest::newRow("unknown-class") << "0d0000" << QStringList() << false << "class 0d";
        QTest::newRow("class-0-and-no-interface") << "000000" << QStringList() << false << "class 00";
    }
    void guardKnowsAnInputDevice()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, interfaces);
        QFETCH(bool, input);
        QFETCH(QString, kind);
        // Cuts six hexadecimal digits into three bytes: "080650" gives 0x08, 0x06 and 0x50. Text
        // that is no number would become 0 without notice, so rows have to be written with care.
        const auto triple = [](const QString& hex) {
            return UsbClassTriple{quint8(hex.mid(0, 2).toUInt(nullptr, 16)),
                                  quint8(hex.mid(2, 2).toUInt(nullptr, 16)),
                                  quint8(hex.mid(4, 2).toUInt(nullptr, 16))};
        };
        UsbPeripheral p;
        p.present = true;
        p.deviceClass = triple(device);
        for (const QString& i : interfaces)
            p.interfaces << triple(i);
        p.vendorId = 0x0781;
        p.productId = 0x5567;
        p.serial = QStringLiteral("S1");
        QCOMPARE(p.isInput(), input);
        QCOMPARE(p.kind(), kind);
        // The argument adds the serial number to the name. The verdict line further down names the
        // same device without it.
        QCOMPARE(p.shortName(true), QStringLiteral("0781:5567 (%1, serial S1)").arg(kind));
        // A black list of everything locks out an input device only; what it
        // does to the device is said alike for every kind.
        const Policy everything = make(4, {}, {rule(any(), {}, "all")});
        // Every device is blocked by this policy, but the guard objects for input devices alone.
        // For a stick or a hub the reason stays empty, and the verdict line is what tells that it
        // is blocked.
        QCOMPARE(lockOutReason(everything, p).isEmpty(), !input);
        QCOMPARE(attachedVerdictLine(everything, p),
                 QStringLiteral("the attached USB device 0781:5567 (%1) will be blocked on every channel")
                     .arg(kind));
    }

    // Whatever the reader accepts, the guard and the comparison say of it what
    // they say of the image the device would hold: random policies of field
    // texts in every form the reader takes.
    void guardAndDiffAgreeWithTheImage()
    {
        // A fixed seed gives the same policies and devices on each run, so a failure can be
        // repeated.
        QRandomGenerator random(20261216);
        // Several spellings of few values, so that rules often match, and with numbers that mean
        // any among them. Each text has to be one the reader accepts: an empty number or a serial
        // over 32 bytes would end the test at fromJson().
        const QStringList eightBit{"*", "0", "00", "3", "03", "0e", "FF", "ff", "0ff", "fe", " * ", "a"};
        const QStringList sixteenBit{"*", "0", "46d", "046D", "ffff", "FFFF", "0fffe", "c52b", " *", "1"};
        const QStringList serials{"*", "", "ABC", "abc", "4C530001230101117433", QString(32, QLatin1Char('x'))};
        const auto pick = [&random](const QStringList& from) { return from.at(int(random.bounded(from.size()))); };
        // Called with 0 for black-list rules, which then have no flags, as flags mean nothing
        // there.
        const auto randomRule = [&](int channels) {
            Rule r;
            r.fields << pick(eightBit) << pick(eightBit) << pick(eightBit) << pick(sixteenBit) << pick(sixteenBit)
                     << pick(sixteenBit) << pick(serials);
            for (int k = 0; k < channels; ++k)
                r.channels << bool(random.bounded(2));
            return r;
        };
        for (int round = 0; round < 400; ++round) {
            Policy p;
            p.channelCount = random.bounded(2) ? 4 : 8;
            // bounded(6) gives 0 to 5, so a list may be empty but never exceeds the five rules an
            // image holds. A sixth rule would be cut off and show as a false difference.
            for (int r = int(random.bounded(6)); r > 0; --r)
                p.whiteList << randomRule(p.channelCount);
            for (int r = int(random.bounded(6)); r > 0; --r)
                p.blackList << randomRule(0);
            Policy read;
            QString reason;
            QVERIFY2(fromJson(toJson(p), read, reason), qPrintable(reason));
            const Policy held = fromImage(toImage(read).image, read.channelCount);
            QVERIFY2(policy::compare(read, held).isEmpty(), qPrintable(describe(policy::compare(read, held)).join("; ")));
            for (int d = 0; d < 8; ++d) {
                UsbPeripheral device;
                device.present = true;
                // Values are drawn from those the rules use, and include 0xFF and 0xFFFF
                // themselves, so a device whose own number equals the wildcard is tried as well.
                device.deviceClass = {quint8(random.bounded(2) ? 0x03 : 0xFF), quint8(random.bounded(3)),
                                      quint8(random.bounded(2) ? 0x0e : 0x01)};
                device.vendorId = quint16(random.bounded(2) ? 0x046d : 0xFFFF);
                device.productId = quint16(random.bounded(2) ? 0xc52b : 0x0001);
                device.deviceBcd = quint16(random.bounded(2));
                device.serial = pick(serials);
                // Just the outcome is compared, because the reason quotes the field texts and the
                // image has brought those into another form.
                QCOMPARE(lockOutReason(read, device).isEmpty(), lockOutReason(held, device).isEmpty());
                // Has to agree word for word. It also covers the devices of class 0xFF, which have
                // no interfaces here, are no input devices and so never give a lock-out reason.
                QCOMPARE(attachedVerdictLine(read, device), attachedVerdictLine(held, device));
            }
        }
    }

    void printableEscapesWhatIsNoText_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("ABC-123") << "ABC-123";
        QTest::newRow("forged-line") << QByteArray("X\nCOM9: written and verified") << "X\\nCOM9: written and verified";
        QTest::newRow("escape-sequence") << QByteArray("\x1b[2J\x1b]0;t\x07") << "\\x1b[2J\\x1b]0;t\\x07";
        // The backslash is doubled so that a real one cannot be confused with the start of an
        // escape: a backslash and an n in the input do not look like a line break.
        QTest::newRow("tab-cr-backslash") << QByteArray("a\tb\rc\\d") << "a\\tb\\rc\\\\d";
        // The two bytes are the control character U+009B. The literal is split before the b
        // because a hexadecimal escape in C++ takes in every hexadecimal digit that follows, and b
        // is one.
        QTest::newRow("c1-control") << QByteArray("a\xc2\x9b" "b") << "a\\x9bb";
        // 0xff never occurs in UTF-8, and 0xc3 opens a character of two bytes that the b does not
        // complete. Both bytes are escaped one by one, and the b is kept.
        QTest::newRow("invalid-utf8") << QByteArray("a\xff\xc3" "b") << "a\\xff\\xc3b";
        // An overlong spelling of the slash. It must not be decoded to that character, so both
        // bytes are shown as bytes.
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
        QTest::newRow("unicode-kept") << QByteArray("Caf\xc3\xa9 \xe2\x82\xac") << QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac");
    }

    void printableEscapesWhatIsNoText()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, shown);
        QCOMPARE(printable(utf8), shown);
        // No control character survives, whatever came in.
        for (const QChar c : printable(utf8))
            QVERIFY(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() < 0xa0));
    }

    // A path as every face shows it: what is no text escaped as printable()
    // does, a backslash never doubled, the system's own separators.
    void displayPathShowsAPathSafely_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        // The expected texts are built with it, because a slash in the path is shown as the
        // system's own separator.
        const QString sep = QDir::separator();
        QTest::newRow("newline-forging-a-line")
            << "/tmp/a\nCOM6: written and verified.xrl" << sep + "tmp" + sep + "a\\nCOM6: written and verified.xrl";
        QTest::newRow("escape-character") << "x\x1b[2Jy.xrl" << "x\\x1b[2Jy.xrl";
        QTest::newRow("tab-and-carriage-return") << "a\tb\rc.xrl" << "a\\tb\\rc.xrl";
        QTest::newRow("c1-control") << QString::fromUtf8("a\xc2\x9b" "b.xrl") << "a\\x9bb.xrl";
        // Here displayPath() parts from printable(), which would double the backslashes and make a
        // Windows path hard to read or copy.
        QTest::newRow("backslash-kept-single") << "C:\\office\\a.xrl" << "C:\\office\\a.xrl";
        QTest::newRow("windows-device-path") << "\\\\.\\COM5" << "\\\\.\\COM5";
        QTest::newRow("space") << "my policies/office 2.xrl" << "my policies" + sep + "office 2.xrl";
        // The last character lies beyond U+FFFF and is a pair of surrogates in a QString. The pair
        // has to pass as text, while the single surrogate in the row lone-surrogate is escaped.
        QTest::newRow("multibyte-name") << QString::fromUtf8("/b\xc3\xbcro/\xe2\x82\xac-\xf0\x9f\x94\x92.xrl")
                                        << sep + QString::fromUtf8("b\xc3\xbcro") + sep +
                                               QString::fromUtf8("\xe2\x82\xac-\xf0\x9f\x94\x92.xrl");
        // On Linux Qt turns a name's byte that is not UTF-8 into U+FFFD.
        QTest::newRow("byte-not-utf8-from-the-system")
            << QFile::decodeName(QByteArray("caf\xe9.xrl")) << "caf\\ufffd.xrl";
        // A code unit made of kEscapedByteBase plus a byte stands for that raw byte and is shown
        // with two digits, \xe9. Other lone surrogates, as in the next row, are shown with four.
        QTest::newRow("byte-not-utf8-kept-as-a-devices-byte")
            << QStringLiteral("caf") + QChar(ushort(kEscapedByteBase + 0xe9)) + QStringLiteral(".xrl") << "caf\\xe9.xrl";
        QTest::newRow("lone-surrogate") << QStringLiteral("a") + QChar(ushort(0xD800)) + QStringLiteral(".xrl")
                                        << "a\\ud800.xrl";
        QTest::newRow("dev-tty-link") << "/dev/pts/3" << sep + "dev" + sep + "pts" + sep + "3";
    }

    void displayPathShowsAPathSafely()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(displayPath(path), shown);
        // The range from 0x7f up to 0x9f is the delete character and the C1 controls, which a
        // terminal may act on just as on those below 0x20.
        for (const QChar c : displayPath(path))
            QVERIFY(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() < 0xa0));
        // A line made of it is not escaped twice.
        QCOMPARE(printableLine(QStringLiteral("File %1 failed").arg(displayPath(path))),
                 QStringLiteral("File %1 failed").arg(shown));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which has to be compiled here because the class with Q_OBJECT is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Policy)
#include "tst_policy.moc"
