/*
 * Checks the policy code in two ways: against a second reading of the rules, and by trying out
 * what its findings claim. explanationIsTheReading draws random policies and devices and compares
 * explain with readingOnChannel, channel by channel. The table tests pin the wording and the cases
 * of verdicts and covering rules, with a _data function filling the rows its test fetches.
 * findingsHoldForEveryDevice deletes the rules that coverFindings names and compares the verdicts
 * over boundaryDevices. The random tests use fixed seeds and count what they met, so a draw too
 * poor to prove anything fails.
 */
#include "policy/admission.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

using namespace policy;

// Lets a Policy be a column of a test table: addColumn and QFETCH need its type registered with
// Qt.
Q_DECLARE_METATYPE(policy::Policy)

// Who gets in: the explanation of a policy for a device, checked against a
// reading of the policy written here from the README's words alone, and the
// rules that can never change a verdict.
class tst_Admission : public QObject
{
    Q_OBJECT

private:
    // Black-list rules leave the channels out, since a black-list match blocks on all channels.
    static Rule rule(const QStringList& fields, const QVector<bool>& channels = {})
    {
        return Rule{fields, channels, QString()};
    }
    // One "*" for each field, in the order readingMatches takes them: class, subclass, protocol,
    // vendor, product, release, serial.
    static QStringList any() { return QStringList{"*", "*", "*", "*", "*", "*", "*"}; }
    // Channels are counted from 1 and flags from 0, so on({1, 3}) gives true, false, true, false.
    // A channel must lie between 1 and count.
    static QVector<bool> on(std::initializer_list<int> channels, int count = 4)
    {
        QVector<bool> flags(count, false);
        for (int c : channels)
            flags[c - 1] = true;
        return flags;
    }
    static Policy make(int channels, const QList<Rule>& white, const QList<Rule>& black = {})
    {
        Policy p;
        p.channelCount = channels;
        p.whiteList = white;
        p.blackList = black;
        return p;
    }
    // Sets the class triple on the device itself and adds no interfaces, so the triple given here
    // is the one readingMatches compares.
    static UsbPeripheral device(quint8 cls, quint8 sub, quint8 proto, quint16 vid, quint16 pid, quint16 bcd,
                                const QString& serial = QString())
    {
        UsbPeripheral d;
        d.present = true;
        d.deviceClass = {cls, sub, proto};
        d.vendorId = vid;
        d.productId = pid;
        d.deviceBcd = bcd;
        d.serial = serial;
        return d;
    }

    // ----- The reading of a policy, from the README ("Who gets in: the
    // reading of a policy"), on the field texts as typed.

    // A number field matches when it is "*" (or empty), when its value is the
    // device's "any" (FF, FFFF), or when it equals the device's value.
    static bool numberMatches(const QString& text, int digits, quint16 value)
    {
        const QString t = text.trimmed();
        if (t.isEmpty() || t == QLatin1String("*"))
            return true;
        // Read as hexadecimal whatever the case or leading zeros: "3" and "03" are both 0x03,
        // "46D" and "046d" both 0x046d.
        const uint n = t.toUInt(nullptr, 16);
        // The "any" value depends on the width of the field: "ff" matches everything in a class
        // field, but in a vendor field it names only 0x00FF.
        const uint all = digits == 2 ? 0xFFu : 0xFFFFu;
        return n == all || n == value;
    }
    // The serial number: "*" or empty matches any; otherwise the device keeps
    // the first 32 bytes (UTF-8) of its serial and they must be the rule's.
    static bool serialMatches(const QString& text, const QString& serial)
    {
        if (text.isEmpty() || text == QLatin1String("*"))
            return true;
        // Only the device's serial is cut, and by bytes, not characters: a rule text longer than
        // 32 bytes matches no device. The comparison is exact, so "K1" meets neither "k1" nor
        // "K10".
        return serial.toUtf8().left(32) == text.toUtf8();
    }
    static bool readingMatches(const Rule& r, const UsbPeripheral& d)
    {
        const quint16 values[6] = {d.deviceClass.usbClass, d.deviceClass.usbSubclass, d.deviceClass.usbProtocol,
                                   d.vendorId, d.productId, d.deviceBcd};
        for (int c = 0; c < 6; ++c) {
            // The first three fields are two digits wide, the other three four.
            if (!numberMatches(r.fields.at(c), c < 3 ? 2 : 4, values[c]))
                return false;
        }
        return serialMatches(r.fields.at(6), d.serial);
    }
    // "B2", "W1", "W0" (admitted, white list empty), "-" (not admitted).
    static QString readingOnChannel(const Policy& p, const UsbPeripheral& d, int channel)
    {
        // The black list comes first and ignores the channel, so a device it names is blocked even
        // where a white-list rule would admit it.
        for (int i = 0; i < p.blackList.size(); ++i) {
            if (readingMatches(p.blackList.at(i), d))
                return QStringLiteral("B%1").arg(i + 1);
        }
        // Reached only when no black-list rule matched: an empty white list admits whatever the
        // black list left over.
        if (p.whiteList.isEmpty())
            return QStringLiteral("W0");
        for (int i = 0; i < p.whiteList.size(); ++i) {
            const Rule& r = p.whiteList.at(i);
            // value() gives false past the end of the vector, so a rule with too few flags does
            // not map the later channels. The first rule that maps the channel and matches
            // decides.
            if (r.channels.value(channel - 1) && readingMatches(r, d))
                return QStringLiteral("W%1").arg(i + 1);
        }
        return QStringLiteral("-");
    }
    // Writes a verdict in the same short form as readingOnChannel, so the two can be compared as
    // text. Rule 0 of an admitted verdict gives "W0", the empty white list.
    static QString explained(const ChannelVerdict& v)
    {
        switch (v.verdict) {
        case Verdict::Blocked:
            return QStringLiteral("B%1").arg(v.rule);
        case Verdict::Admitted:
            return QStringLiteral("W%1").arg(v.rule);
        case Verdict::NotAdmitted:
            break;
        }
        return QStringLiteral("-");
    }

    // Random policies and devices drawn from a few values, so that rules and
    // devices meet often.
    struct Random
    {
        // The same seed gives the same sequence, so a failing round can be run again. Adding or
        // removing a draw shifts all the draws after it.
        QRandomGenerator gen;
        explicit Random(quint32 seed) : gen(seed) {}
        int below(int n) { return int(gen.bounded(n)); }
        // An entry listed twice is drawn twice as often; the repeated "*" in the lists below makes
        // matches more likely.
        QString pick(const QStringList& from) { return from.at(below(from.size())); }
        Rule randomRule(int channels)
        {
            // Holds the same value in two spellings, "03" and "3", and both cases of the "any"
            // value, so that the comparison cannot rest on the text.
            static const QStringList classes{"*", "03", "3", "08", "ff", "FF", "*"};
            static const QStringList small{"*", "01", "1", "00", "*"};
            static const QStringList vendors{"*", "046d", "46D", "ffff", "1234", "*"};
            static const QStringList products{"*", "c52b", "0001", "*"};
            static const QStringList releases{"*", "0100", "100", "0000", "*"};
            static const QStringList serials{"*", "", "K1", "K2", "k1", "\u00e9t\u00e9"};
            Rule r;
            r.fields << pick(classes) << pick(small) << pick(small) << pick(vendors) << pick(products)
                     << pick(releases) << pick(serials);
            // A channel is mapped two times in three. With four channels, about one rule in 81
            // maps none.
            for (int k = 0; k < channels; ++k)
                r.channels << (below(3) != 0);
            return r;
        }
        Policy randomPolicy()
        {
            Policy p;
            p.channelCount = below(2) ? 4 : 8;
            // The start value is drawn once, giving 0 to 5 rules; 0 is needed to reach the empty
            // white list.
            for (int n = below(6); n > 0; --n)
                p.whiteList << randomRule(p.channelCount);
            // Zero channels leaves the flags empty, as a black-list rule does not use them.
            for (int n = below(4); n > 0; --n)
                p.blackList << randomRule(0);
            return p;
        }
        // One to three white-list rules, up to two black-list rules, fields
        // mostly "*", so that rules cover each other often.
        Rule smallRule(int channels)
        {
            static const QStringList classes{"*", "*", "*", "03", "3", "08", "FF"};
            static const QStringList small{"*", "*", "*", "01"};
            static const QStringList vendors{"*", "*", "046d", "46D", "1234"};
            static const QStringList releases{"*", "*", "*", "0100"};
            static const QStringList serials{"*", "*", "*", "", "K1"};
            Rule r;
            r.fields << pick(classes) << pick(small) << pick(small) << pick(vendors) << pick(small)
                     << pick(releases) << pick(serials);
            for (int k = 0; k < channels; ++k)
                r.channels << (below(3) != 0);
            return r;
        }
        Policy smallPolicy()
        {
            Policy p;
            p.channelCount = below(2) ? 4 : 8;
            // Half of the policies get a single white-list rule, the others two or three. The
            // single ones are what brings up the finding about the white list's only rule.
            for (int n = below(2) ? 1 : 2 + below(2); n > 0; --n)
                p.whiteList << smallRule(p.channelCount);
            for (int n = below(3); n > 0; --n)
                p.blackList << smallRule(0);
            return p;
        }
        UsbPeripheral randomDevice()
        {
            // The devices may themselves carry FF or FFFF, the values that mean "any" in a rule,
            // and must then be matched like other devices.
            static const quint8 classes[] = {0x03, 0x08, 0xFF, 0x00};
            static const quint16 vendors[] = {0x046d, 0x1234, 0xFFFF};
            static const quint16 products[] = {0xc52b, 0x0001};
            // Near neighbours on purpose: "K10" starts with "K1", and "k1" differs from it only in
            // case.
            static const QStringList serials{"", "K1", "K2", "k1", "K10", "\u00e9t\u00e9"};
            return device(classes[below(4)], quint8(below(2)), quint8(below(2)), vendors[below(3)],
                          products[below(2)], quint16(below(2) ? 0x0100 : 0x0000), pick(serials));
        }
    };

    // The devices at a policy's boundaries: in each field every value a rule
    // names (the "any" value among them), the value beside each, and one no
    // rule names; in the serial number every one named, one a byte longer,
    // one with its last byte changed, none, and one no rule names; every
    // combination of these.
    static QVector<UsbPeripheral> boundaryDevices(const PolicyImage& image)
    {
        // Taken from the image, not from the typed texts, so that "3" and "03" have already become
        // one value.
        QList<HeldRule> rules = heldRules(image, true) + heldRules(image, false);
        QVector<QVector<quint16>> values(ColSerial);
        QStringList serials{QString(), QStringLiteral("Q7")};
        for (int c = 0; c < ColSerial; ++c) {
            const quint16 any = fieldBits(c) == 8 ? 0xFF : 0xFFFF;
            QVector<quint16>& v = values[c];
            for (const HeldRule& r : rules) {
                // A rule's "any" names no boundary and is skipped. A named 0x046d adds 0x046d and
                // 0x046e.
                if (r.values[c] != any)
                    v << r.values[c] << quint16((r.values[c] + 1) & any);
            }
            // If no rule names a value in this field, no rule can tell devices apart by it, and
            // the single value added below is enough.
            if (!v.isEmpty())
                v << any;
            // Counts up from 0x5A until it finds a value not yet in the list.
            quint16 other = 0x5A;
            while (v.contains(other))
                ++other;
            v << other;
            // std::unique drops only equal neighbours, so the values must be sorted first. A
            // repeated value would multiply the combinations for nothing.
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        }
        for (const HeldRule& r : rules) {
            // Takes the bytes up to the first zero byte, or all of them if there is none. An empty
            // result names no serial, so there is nothing to vary.
            const QByteArray named = r.serial.left(int(qstrnlen(r.serial.constData(), r.serial.size())));
            if (named.isEmpty())
                continue;
            QByteArray changedLast = named;
            // Raises the last byte by one: "K1" gives "K2" here, and "K10" as the longer neighbour
            // below.
            changedLast[changedLast.size() - 1] = char(changedLast.at(changedLast.size() - 1) + 1);
            serials << QString::fromUtf8(named) << QString::fromUtf8(named + "0") << QString::fromUtf8(changedLast);
        }
        serials.removeDuplicates();
        QVector<UsbPeripheral> devices;
        // The size is the product of all the lists: a field where rules name 03 alone has four
        // values (03, 04, 5A, FF), so two such fields already give 16 combinations for each
        // serial.
        for (quint16 cls : values[0])
            for (quint16 sub : values[1])
                for (quint16 proto : values[2])
                    for (quint16 vid : values[3])
                        for (quint16 pid : values[4])
                            for (quint16 bcd : values[5])
                                for (const QString& serial : qAsConst(serials))
                                    devices << device(quint8(cls), quint8(sub), quint8(proto), vid, pid, bcd, serial);
        return devices;
    }

private slots:
    // The explanation is the README's reading, for any policy and device.
    void explanationIsTheReading()
    {
        // A fixed seed, so that the totals checked at the end are the same on each run.
        Random random(20240611);
        int blocked = 0, admitted = 0, notAdmitted = 0;
        for (int round = 0; round < 600; ++round) {
            const Policy p = random.randomPolicy();
            for (int d = 0; d < 6; ++d) {
                const UsbPeripheral dev = random.randomDevice();
                const QVector<ChannelVerdict> verdicts = explain(p, dev);
                // One verdict per channel of the policy, whatever the outcome.
                QCOMPARE(verdicts.size(), p.channelCount);
                for (const ChannelVerdict& v : verdicts) {
                    const QString expected = readingOnChannel(p, dev, v.channel);
                    QVERIFY2(explained(v) == expected,
                             qPrintable(QStringLiteral("round %1 channel %2: explained %3, read %4; policy %5")
                                            .arg(round)
                                            .arg(v.channel)
                                            .arg(explained(v), expected, QString::fromUtf8(toJson(p)))));
                    // The flag is set only when a white-list rule decided. "W0" also starts with
                    // W, but its rule is 0, so there the flag must be false.
                    QCOMPARE(v.whiteList, expected.startsWith('W') && v.rule != 0);
                    blocked += v.verdict == Verdict::Blocked;
                    admitted += v.verdict == Verdict::Admitted;
                    notAdmitted += v.verdict == Verdict::NotAdmitted;
                }
            }
        }
        // The draw reaches every verdict often.
        QVERIFY(blocked > 500);
        // Without these floors the loop could pass while hardly ever comparing one of the
        // verdicts.
        QVERIFY(admitted > 500);
        QVERIFY(notAdmitted > 500);
    }

    // Qt calls this before verdictTexts, which then runs once per row.
    void verdictTexts_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<QStringList>("texts");
        // The device under test has class 03, so the black-list rule for 08 passes it over and the
        // empty white list decides.
        QTest::newRow("empty-white-list-admits")
            << make(4, {}, {rule({"08", "*", "*", "*", "*", "*", "*"})})
            << QStringList(QVector<QString>(4, "admitted: the white list is empty").toList());
        // The device is not of class 08 but has vendor 046d, so the second rule blocks it,
        // although a white-list rule admits everything on all four channels.
        QTest::newRow("black-rule-2-blocks")
            << make(4, {rule(any(), on({1, 2, 3, 4}))},
                    {rule({"08", "*", "*", "*", "*", "*", "*"}), rule({"*", "*", "*", "46d", "*", "*", "*"})})
            << QStringList(QVector<QString>(4, "blocked by black-list rule 2").toList());
        // Both rules match the device. On channel 1 the first one is named, on channel 3 only the
        // second is mapped, and channels 2 and 4 have none.
        QTest::newRow("white-rule-per-channel")
            << make(4, {rule({"03", "*", "*", "*", "*", "*", "*"}, on({1})), rule({"*", "*", "*", "*", "*", "*", "K1"}, on({1, 3}))})
            << QStringList{"admitted by white-list rule 1", "not admitted: no white-list rule admits it on this channel",
                           "admitted by white-list rule 2", "not admitted: no white-list rule admits it on this channel"};
    }
    void verdictTexts()
    {
        QFETCH(Policy, policy);
        QFETCH(QStringList, texts);
        QStringList got;
        // The same device serves all rows; only the policy changes.
        for (const ChannelVerdict& v : explain(policy, device(0x03, 0x01, 0x01, 0x046d, 0xc31c, 0x0100, "K1")))
            got << verdictText(v);
        QCOMPARE(got, texts);
    }

    // Rules another rule covers. Findings as "W3 shadowed by B1",
    // "W2 duplicate of W1", "B2 covered by B1".
    void coverCases_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<QStringList>("findings");
        const Rule keyboard = rule({"03", "01", "01", "046d", "c31c", "0100", "K1"}, on({1, 2}));
        // The same rule as keyboard with short numbers and other letter case; both must count as
        // equal once held.
        Rule keyboardAsTyped = rule({"3", "1", "1", "46D", "C31C", "100", "K1"}, on({1, 2}));
        const Rule logitech = rule({"*", "*", "*", "046d", "*", "*", "*"}, on({1, 2, 3}));
        // Equal in effect to logitech: "ff", "ffff" and the empty serial stand for "any" just as
        // "*" does.
        const Rule logitechFF = rule({"ff", "FF", "*", "046d", "ffff", "*", ""}, on({1, 2, 3}));
        QTest::newRow("duplicate-as-typed-differently")
            << make(4, {keyboard, keyboardAsTyped}) << QStringList{"W2 duplicate of W1"};
        QTest::newRow("duplicate-black-rules")
            << make(4, {}, {rule({"08", "*", "*", "*", "*", "*", "*"}), rule({"08", "*", "*", "*", "*", "*", "*"})})
            << QStringList{"B2 duplicate of B1"};
        // The third copy points at rule 1 and not at rule 2, which is itself a duplicate.
        QTest::newRow("three-copies-keep-the-first")
            << make(4, {keyboard, keyboard, keyboard}) << QStringList{"W2 duplicate of W1", "W3 duplicate of W1"};
        // The wider rule stands second: position does not matter for covering, since either rule
        // would admit the device.
        QTest::newRow("covered-by-a-wildcard-rule-after-it")
            << make(4, {keyboard, logitech}) << QStringList{"W1 covered by W2"};
        QTest::newRow("covered-by-ff-as-any")
            << make(4, {keyboard, logitechFF}) << QStringList{"W1 covered by W2"};
        // Covering needs the channels to fit as well: {3} lies within {1, 2, 3}.
        QTest::newRow("covered-with-fewer-channels")
            << make(4, {logitech, rule({"03", "*", "*", "046d", "*", "*", "*"}, on({3}))})
            << QStringList{"W2 covered by W1"};
        QTest::newRow("black-rule-covered-by-a-wider-one")
            << make(4, {}, {rule({"03", "*", "*", "*", "*", "*", "*"}), rule({"03", "01", "*", "046d", "*", "*", "K9"})})
            << QStringList{"B2 covered by B1"};
        // The black-list rule blocks vendor 046d, which is all that keyboard names. The wildcard
        // rule still admits other vendors and so is not reported.
        QTest::newRow("shadowed-by-a-black-rule")
            << make(4, {rule(any(), on({4})), keyboard}, {rule({"*", "*", "*", "046d", "*", "*", "*"})})
            << QStringList{"W2 shadowed by B1"};
        // keyboard also fits inside logitech on channels 1 and 2, but a shadowed rule gets that
        // one finding only. logitech is not shadowed, as it names classes other than 03 too.
        QTest::newRow("shadowed-not-also-covered")
            << make(4, {logitech, keyboard}, {rule({"03", "*", "*", "*", "*", "*", "*"})})
            << QStringList{"W2 shadowed by B1"};
        QTest::newRow("every-white-rule-shadowed-by-a-black-wildcard")
            << make(4, {keyboard, logitech}, {rule(any())})
            << QStringList{"W1 shadowed by B1", "W2 shadowed by B1"};
        // Near misses: one field, one channel or one serial byte away.
        QTest::newRow("near-miss-more-channels-than-the-wider-rule")
            << make(4, {logitech, rule({"03", "*", "*", "046d", "*", "*", "*"}, on({3, 4}))}) << QStringList{};
        QTest::newRow("near-miss-another-vendor")
            << make(4, {logitech, rule({"03", "*", "*", "046e", "*", "*", "*"}, on({1}))}) << QStringList{};
        // Neither rule holds the other: the first is wider in the subclass, the second in the
        // vendor.
        QTest::newRow("near-miss-the-inner-rule-is-wider-in-one-field")
            << make(4, {rule({"03", "*", "*", "046d", "*", "*", "*"}, on({1})), rule({"03", "01", "*", "*", "*", "*", "*"}, on({1}))})
            << QStringList{};
        // Serials are compared whole, so "K1" does not take in "K10".
        QTest::newRow("near-miss-serial-prefix")
            << make(4, {rule({"*", "*", "*", "*", "*", "*", "K1"}, on({1})), rule({"*", "*", "*", "*", "*", "*", "K10"}, on({1}))})
            << QStringList{};
        QTest::newRow("near-miss-serial-case")
            << make(4, {}, {rule({"*", "*", "*", "*", "*", "*", "k1"}), rule({"*", "*", "*", "*", "*", "*", "K1"})})
            << QStringList{};
        // The black-list rule blocks only class 03 of the vendor, so logitech still admits its
        // other devices.
        QTest::newRow("near-miss-black-rule-narrower-than-the-white-one")
            << make(4, {logitech}, {rule({"03", "*", "*", "046d", "*", "*", "*"})}) << QStringList{};
        // The policy has four channels, so the flags for 5 and 6 are dropped. Both rules then map
        // channel 1 alone, and the wildcard covers the other.
        QTest::newRow("near-miss-channels-past-the-count-do-not-count")
            << make(4, {rule(any(), QVector<bool>{true, false, false, false, true, true}),
                        rule({"03", "*", "*", "*", "*", "*", "*"}, QVector<bool>{true, false, false, false})})
            << QStringList{"W2 covered by W1"};
        // A rule that maps no channel is said once, by policyWarnings.
        QTest::newRow("no-channel-rule-left-to-its-own-warning")
            << make(4, {logitech, rule({"03", "*", "*", "046d", "*", "*", "*"}, on({}))}) << QStringList{};
    }
    void coverCases()
    {
        QFETCH(Policy, policy);
        QFETCH(QStringList, findings);
        QStringList got;
        for (const CoverFinding& f : coverFindings(policy)) {
            const char* kind = f.kind == CoverFinding::Kind::Duplicate ? "duplicate of"
                               : f.kind == CoverFinding::Kind::Covered ? "covered by"
                                                                       : "shadowed by";
            got << QStringLiteral("%1%2 %3 %4%5")
                       .arg(f.whiteList ? 'W' : 'B')
                       .arg(f.rule)
                       .arg(QLatin1String(kind))
                       .arg(f.byWhiteList ? 'W' : 'B')
                       .arg(f.byRule);
            // Every warning names both rules.
            QVERIFY2(f.text.contains(listRuleName(f.whiteList, f.rule, true)), qPrintable(f.text));
            QVERIFY2(f.text.contains(listRuleName(f.byWhiteList, f.byRule, false)), qPrintable(f.text));
        }
        // Compares the order of the findings too, not just which ones there are.
        QCOMPARE(got, findings);
    }

    // The whole sentence of a finding, and whether deleting the rule would
    // change who gets in: a shadowed rule that alone keeps the white list from
    // being empty says what deleting it does.
    void coverTexts_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("changesVerdicts");
        const Rule keyboard = rule({"03", "01", "01", "046d", "c31c", "0100", "K1"}, on({1, 2}));
        const Rule logitech = rule({"*", "*", "*", "046d", "*", "*", "*"}, on({1, 2, 3}));
        const Rule noLogitech = rule({"*", "*", "*", "046d", "*", "*", "*"});
        // Keeps %1 open for the number of the rule. The rows below add the ending that fits their
        // case.
        const QString shadowed =
            QStringLiteral("White-list rule %1 can never admit anything: black-list rule 1 blocks every device it names");
        // Without keyboard the white list is empty, and an empty list admits whatever is not from
        // vendor 046d; hence true.
        QTest::newRow("the-only-white-rule-shadowed")
            << make(4, {keyboard}, {noLogitech})
            << QStringList{shadowed.arg(1) + "; it is the white list's only rule: deleting it would admit every device"}
            << true;
        // Deleting the rule empties the white list here too, but the black list blocks every
        // device, so no verdict changes and the extra ending is left out.
        QTest::newRow("the-only-white-rule-shadowed-by-a-rule-that-blocks-all")
            << make(4, {keyboard}, {rule(any())}) << QStringList{shadowed.arg(1)} << false;
        // Deleting one of the two leaves the other, so the list is not empty and nothing changes:
        // false for each. Only deleting both would open it.
        QTest::newRow("every-white-rule-shadowed")
            << make(4, {keyboard, logitech}, {noLogitech})
            << QStringList{shadowed.arg(1) + "; no other white-list rule admits anything either: deleting them all "
                                             "would admit every device",
                           shadowed.arg(2) + "; no other white-list rule admits anything either: deleting them all "
                                             "would admit every device"}
            << false;
        // The rule without channels admits nothing, yet it keeps the white list from being empty
        // once keyboard is gone.
        QTest::newRow("shadowed-beside-a-rule-that-maps-no-channel")
            << make(4, {keyboard, rule(any(), on({}))}, {noLogitech}) << QStringList{shadowed.arg(1)} << false;
        // The class 08 rule still admits other vendors' devices on channel 1, so there is no
        // ending about deleting all the rules.
        QTest::newRow("shadowed-beside-a-rule-that-admits")
            << make(4, {keyboard, rule({"08", "*", "*", "*", "*", "*", "*"}, on({1}))}, {noLogitech})
            << QStringList{shadowed.arg(1)} << false;
        QTest::newRow("a-duplicate-of-the-only-other-white-rule")
            << make(4, {keyboard, keyboard})
            << QStringList{"White-list rule 2 is the same as white-list rule 1 as the device holds them: it can never "
                           "change who gets in; delete one of them"}
            << false;
    }
    void coverTexts()
    {
        QFETCH(Policy, policy);
        QFETCH(QStringList, texts);
        QFETCH(bool, changesVerdicts);
        QCOMPARE(coverWarnings(policy), texts);
        // The column speaks for white-list findings; for a black-list finding the flag must be
        // false.
        for (const CoverFinding& f : coverFindings(policy))
            QCOMPARE(f.changesVerdicts, changesVerdicts && f.whiteList);
    }

    // The warnings reach every face through the one decision on a write.
    void warningsAreSaidWhereverAWriteIsJudged()
    {
        const Policy p = make(4, {rule(any(), on({4})), rule({"03", "*", "*", "*", "*", "*", "*"}, on({1})),
                                  rule({"03", "*", "*", "*", "*", "*", "*"}, on({1}))},
                              {rule({"03", "*", "*", "*", "*", "*", "*"})});
        const WriteVerdict verdict = judgeWrite(p);
        // Warnings do not stop a write: the verdict stays ok while it carries them.
        QVERIFY(verdict.ok());
        QVERIFY2(verdict.warnings.contains(
                     "White-list rule 2 can never admit anything: black-list rule 1 blocks every device it names"),
                 qPrintable(verdict.warnings.join('\n')));
        QCOMPARE(policyWarnings(p), verdict.warnings);
        // Rules 2 and 3 are equal, but the black-list rule shadows both, so they give two shadow
        // findings and none as duplicates. Rule 1 admits other classes and gives none.
        QCOMPARE(coverWarnings(p).size(), 2);
    }

    // What a finding says holds, for every device that meets the policy's
    // boundaries: a rule said to change no verdict, taken out, changes none;
    // one said to change verdicts (the white list's only rule) changes one; a
    // shadowed rule never decides; and where every white-list rule is said to
    // be shadowed, taking them all out changes a verdict.
    void findingsHoldForEveryDevice()
    {
        Random random(7);
        int unchanged = 0, changed = 0, all = 0;
        for (int round = 0; round < 2000; ++round) {
            const Policy p = random.smallPolicy();
            const PolicyImageBuild build = toImage(p);
            QVERIFY2(build.ok(), qPrintable(build.error));
            const QList<CoverFinding> findings = coverFindings(p);
            // A policy without findings claims nothing that could be tried out.
            if (findings.isEmpty())
                continue;
            const QVector<UsbPeripheral> devices = boundaryDevices(build.image);
            // One value named in all six number fields gives 4^6 = 4096 combinations, and at least
            // two serials make that 8192, over the limit.
            if (devices.size() > 6000)
                continue; // the few policies that name most fields: a second is enough for the rest
            // Lists the verdicts device by device and channel by channel, so two lists can be
            // compared place by place. Rule numbers are left out on purpose: a deletion shifts
            // them, and another rule may decide with the same verdict.
            const auto verdicts = [&](const Policy& policy) {
                const PolicyImage image = toImage(policy).image;
                QVector<Verdict> out;
                for (const UsbPeripheral& dev : devices) {
                    for (const ChannelVerdict& v : explain(image, policy.channelCount, dev))
                        out << v.verdict;
                }
                return out;
            };
            const QVector<Verdict> with = verdicts(p);
            for (const CoverFinding& f : findings) {
                const QString context = f.text + QStringLiteral(" / ") + QString::fromUtf8(toJson(p));
                // Works on a copy, so each finding is tried against the full policy. Findings
                // count rules from 1, the list from 0.
                Policy without = p;
                (f.whiteList ? without.whiteList : without.blackList).removeAt(f.rule - 1);
                // Holds both ways: a finding said to change verdicts must change at least one, and
                // one said to change none must leave the lists equal.
                QVERIFY2((verdicts(without) != with) == f.changesVerdicts, qPrintable(context));
                QCOMPARE(f.text.contains(QLatin1String("deleting it would admit every device")), f.changesVerdicts);
                if (f.kind == CoverFinding::Kind::Shadowed) {
                    for (const UsbPeripheral& dev : devices) {
                        // The whiteList flag is needed as well, since a black-list rule may have
                        // the same number and does decide.
                        for (const ChannelVerdict& v : explain(build.image, p.channelCount, dev))
                            QVERIFY2(!(v.whiteList && v.rule == f.rule), qPrintable(context));
                    }
                }
                // This ending claims something about all the white-list rules together, so the
                // whole list is emptied, not just this rule taken out.
                if (f.text.contains(QLatin1String("deleting them all"))) {
                    Policy emptied = p;
                    emptied.whiteList.clear();
                    QVERIFY2(verdicts(emptied) != with, qPrintable(context));
                    // Counts findings, not policies: two shadowed rules in one policy add two.
                    ++all;
                }
                ++(f.changesVerdicts ? changed : unchanged);
            }
        }
        // The draw reaches each kind of finding often.
        QVERIFY2(unchanged > 300, qPrintable(QString::number(unchanged)));
        // Rarer than the unchanged findings, since it takes a white list of one shadowed rule and
        // a black list that does not block everything; hence the lower floor.
        QVERIFY2(changed > 20, qPrintable(QString::number(changed)));
        QVERIFY2(all > 15, qPrintable(QString::number(all)));
    }
};

QTEST_APPLESS_MAIN(tst_Admission)
#include "tst_admission.moc"
