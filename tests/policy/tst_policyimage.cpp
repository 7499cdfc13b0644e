/*
 * Checks the device block in both directions: rules go in through toImage() or encodeRules(), the
 * bytes are compared at fixed offsets, and decodeRules() turns them back into rules. Images built
 * by hand or for a single list are first filled with 0xFF, because a slot counts as empty only
 * while its first byte is 0xFF. Multi-byte numbers are read low byte first, whatever the host. The
 * tests pin where encoding loses detail, such as cut values and texts that share one encoding, so
 * a decoded text may differ from the one entered.
 */
#include "policy/policyimage.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/policycodec.h"

#include <QtEndian>
#include <QtTest>

using namespace policy;

Q_DECLARE_METATYPE(PolicyImage)

// The 512-byte device policy block: layout, checksum, encoding of rule rows
// and decoding back into table texts.
class tst_PolicyImage : public QObject
{
    Q_OBJECT

private:
    // `offset` counts bytes, not words, and both it and the byte after it must lie inside the
    // image.
    static quint16 word(const PolicyImage& image, int offset)
    {
        return qFromLittleEndian<quint16>(image.data() + offset);
    }

    // Adds the words itself instead of calling policyImageChecksum(), so that the checksum is
    // tested against an independent sum. The cast keeps the low 16 bits, which makes the sum wrap
    // at 65536.
    static quint16 wordSum(const PolicyImage& image)
    {
        quint16 sum = 0;
        for (int i = 0; i < kPolicyImageSize; i += 2)
            sum = quint16(sum + word(image, i));
        return sum;
    }

    // Stores the texts just as given. Black-list rules leave `channels` empty, as they have no
    // channel map.
    static void addRule(QList<Rule>& list, const QStringList& fields, const QVector<bool>& channels = {},
                        const QString& description = QString())
    {
        list.append(Rule{fields, channels, description});
    }

    static PolicyImageBuild build(const QList<Rule>& white, const QList<Rule>& black, int channels)
    {
        Policy policy;
        policy.channelCount = channels;
        policy.whiteList = white;
        policy.blackList = black;
        return toImage(policy);
    }

private slots:
    // The 256 words are 0x0001, 0x00FD and 254 times 0xFFFF. Modulo 65536 each 0xFFFF counts as
    // -1, so the sum is 1 + 253 - 254 = 0.
    void emptyImageCarriesWorkedChecksum()
    {
        QList<Rule> white, black;
        const PolicyImageBuild built = build(white, black, 4);
        QVERIFY(built.ok());
        QCOMPARE(built.image[0], quint8(0x01));
        QCOMPARE(built.image[1], quint8(0x00));
        QCOMPARE(built.image[2], quint8(0xFD));
        QCOMPARE(built.image[3], quint8(0x00));
        for (int i = 4; i < kPolicyImageSize; ++i)
            QCOMPARE(built.image[i], quint8(0xFF));
        QCOMPARE(wordSum(built.image), quint16(0));
    }

    void builtImagesSumToZero()
    {
        // Several policies with different content: the checksum always
        // balances the 256 words.
        for (int n = 0; n <= kMaxRulesPerList; ++n) {
            // The loop runs from empty lists up to full ones, so the largest n also fills the last
            // slot of both lists.
            QList<Rule> white, black;
            for (int r = 0; r < n; ++r) {
                // Varies the content with r: the class is r * 7 in hexadecimal ("1c" for r = 4),
                // and the flags alternate between none mapped for even r and eight mapped for odd
                // r.
                addRule(white, {QString::number(r * 7, 16), "1", "2", QString::number(0x1234 + r, 16), "ab", "*",
                                QStringLiteral("SN%1").arg(r)},
                        QVector<bool>(8, r % 2));
                addRule(black, {"*", "*", "*", "46D", QString::number(r), "0100", ""});
            }
            const PolicyImageBuild built = build(white, black, 8);
            QVERIFY(built.ok());
            QCOMPARE(wordSum(built.image), quint16(0));
            // Run over a finished image, whose words sum to 0, the function has to give 0xFFFF,
            // the bitwise complement of that sum.
            QCOMPARE(policyImageChecksum(built.image), quint16(0xFFFF));
        }
    }

    // Offsets are written as plain numbers here, so a changed slot constant cannot shift the
    // encoder and the expectation together.
    void slotLayout()
    {
        QList<Rule> white, black;
        addRule(white, {"3", "1", "2", "46D", "c52b", "1201", "ABC"}, {true, false, true, false}, "mouse");
        addRule(black, {"8", "6", "50", "*", "*", "*", "*"}, {}, "storage");
        const PolicyImageBuild built = build(white, black, 4);
        QVERIFY(built.ok());
        const PolicyImage& img = built.image;

        const int w = kWhiteListOffset;
        // The first byte is the slot's state: 0x00 for a written rule, 0xFF for an empty slot.
        QCOMPARE(img[w + 0], quint8(0x00));
        QCOMPARE(img[w + 1], quint8(0x03));
        QCOMPARE(img[w + 2], quint8(0x01));
        QCOMPARE(img[w + 3], quint8(0x02));
        // "46D" is padded to 0x046D and stored low byte first, 6D then 04.
        QCOMPARE(word(img, w + 4), quint16(0x046D));
        QCOMPARE(word(img, w + 6), quint16(0xC52B));
        QCOMPARE(word(img, w + 8), quint16(0x1201));
        QCOMPARE(word(img, w + 10), quint16(0x000A)); // channels 2 and 4 not mapped
        // Bytes 12 to 15 belong to no field and must keep the 0xFF of an unwritten image.
        for (int i = 12; i < 16; ++i)
            QCOMPARE(img[w + i], quint8(0xFF));
        // The serial takes 32 bytes, with zeros after the text.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(img.data() + w + 16), 32),
                 QByteArray("ABC") + QByteArray(29, '\0'));
        // Slot 1 of the white list stays empty.
        for (int i = 0; i < kPolicySlotSize; ++i)
            QCOMPARE(img[w + kPolicySlotSize + i], quint8(0xFF));

        const int b = kBlackListOffset;
        QCOMPARE(img[b + 0], quint8(0x00));
        QCOMPARE(img[b + 1], quint8(0x08));
        QCOMPARE(img[b + 3], quint8(0x50));
        // A wildcard in a two-byte field is 0xFFFF, while a wildcard serial is 32 zero bytes, as
        // the last check shows.
        QCOMPARE(word(img, b + 4), quint16(0xFFFF));
        QCOMPARE(word(img, b + 10), quint16(0x0000)); // black list: no channel map
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(img.data() + b + 16), 32), QByteArray(32, '\0'));
    }

    // A set bit means "not mapped", with bit 0 for channel 1. With channels 1 and 3 of four
    // mapped, bits 1 and 3 are set: 2 + 8 = 0x000A. Bits above the channel count stay 0, so four
    // mapped channels give 0x0000.
    void channelMask_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QVector<bool>>("mapped");
        QTest::addColumn<int>("mask");

        QTest::newRow("4ch-mapped-1-and-3") << 4 << QVector<bool>{true, false, true, false} << 0x000A;
        QTest::newRow("4ch-all-mapped") << 4 << QVector<bool>{true, true, true, true} << 0x0000;
        QTest::newRow("4ch-none-mapped") << 4 << QVector<bool>{false, false, false, false} << 0x000F;
        QTest::newRow("8ch-only-8") << 8 << QVector<bool>{false, false, false, false, false, false, false, true}
                                    << 0x007F;
    }

    void channelMask()
    {
        QFETCH(int, channels);
        QFETCH(QVector<bool>, mapped);
        QFETCH(int, mask);

        QList<Rule> white;
        addRule(white, {"*", "*", "*", "*", "*", "*", "*"}, mapped);
        PolicyImage image;
        // Marks the other slots as empty. With zeros there instead, decodeRules() would report
        // them as rules and the size check below would fail.
        image.fill(0xFF);
        QVERIFY(encodeRules(image, kWhiteListOffset, white, channels));
        QCOMPARE(int(word(image, kWhiteListOffset + kSlotChannelMask)), mask);

        // `true` asks for a white list, whose rules get their flags back from the mask, one for
        // each of `channels`.
        const QList<Rule> back = decodeRules(image, kWhiteListOffset, true, channels);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().channels, mapped);
    }

    void fieldRoundTrip_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded"); // little-endian bytes of the field
        QTest::addColumn<QString>("decoded");

        QTest::newRow("class-wildcard") << int(ColClass) << "*" << QByteArray("\xFF", 1) << "*";
        // An entered FF and the wildcard are the same byte, so the rule comes back as "*".
        QTest::newRow("class-FF-is-any") << int(ColClass) << "FF" << QByteArray("\xFF", 1) << "*";
        // "*" among digits is no wildcard (the file reader and the editor refuse it).
        QTest::newRow("class-0-star-is-no-wildcard") << int(ColClass) << "0*" << QByteArray("\x00", 1) << "00";
        QTest::newRow("class-3") << int(ColClass) << "3" << QByteArray("\x03", 1) << "03";
        QTest::newRow("class-zz-is-0") << int(ColClass) << "zz" << QByteArray("\x00", 1) << "00";
        // Keeps the low 8 bits: 0x1AB becomes 0xAB, shown in lower case.
        QTest::newRow("class-cut-to-8-bits") << int(ColClass) << "1AB" << QByteArray("\xAB", 1) << "ab";
        QTest::newRow("vid-46D") << int(ColVendorId) << "46D" << QByteArray("\x6D\x04", 2) << "046d";
        QTest::newRow("vid-wildcard") << int(ColVendorId) << "*" << QByteArray("\xFF\xFF", 2) << "*";
        QTest::newRow("pid-star-inside-is-no-wildcard") << int(ColProductId) << "1*2" << QByteArray("\x00\x00", 2)
                                                        << "0000";
        QTest::newRow("bcd-empty-is-0") << int(ColDeviceBcd) << "" << QByteArray("\x00\x00", 2) << "0000";
        // Keeps the low 16 bits: 0x12345 becomes 0x2345, stored as 45 23.
        QTest::newRow("bcd-cut-to-16-bits") << int(ColDeviceBcd) << "12345" << QByteArray("\x45\x23", 2) << "2345";
        // Wildcard and empty serial share one encoding, and decoding gives the empty text for
        // both, not "*".
        QTest::newRow("serial-wildcard") << int(ColSerial) << "*" << QByteArray(32, '\0') << "";
        QTest::newRow("serial-empty") << int(ColSerial) << "" << QByteArray(32, '\0') << "";
        QTest::newRow("serial-text") << int(ColSerial) << "Ab-01" << QByteArray("Ab-01").leftJustified(32, '\0')
                                     << "Ab-01";
        const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
        QTest::newRow("serial-40-cut-to-32") << int(ColSerial) << forty << forty.left(32).toLatin1() << forty.left(32);
        const QString thirtyTwo = forty.left(32);
        // The text fills the field to its last byte, so decoding has to stop at 32 bytes rather
        // than wait for a zero.
        QTest::newRow("serial-32-no-terminator") << int(ColSerial) << thirtyTwo << thirtyTwo.toLatin1() << thirtyTwo;
    }

    void fieldRoundTrip()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QFETCH(QString, decoded);

        QList<Rule> black;
        QStringList fields;
        // The other fields stay wildcards, so only the column under test differs.
        for (int c = 0; c < kRuleFieldCount; ++c)
            fields << QStringLiteral("*");
        fields[column] = text;
        addRule(black, fields, {}, "d");
        QCOMPARE(black.at(0).fields.at(column), text); // the rule keeps the text as entered

        PolicyImage image;
        image.fill(0xFF);
        QVERIFY(encodeRules(image, kBlackListOffset, black, 4));
        // Indexed by column number, so the order must follow the column constants from class to
        // serial.
        static const int offsets[] = {kSlotClass,    kSlotSubclass,  kSlotProtocol, kSlotVendorId,
                                      kSlotProductId, kSlotDeviceBcd, kSlotSerial};
        const int at = kBlackListOffset + offsets[column];
        // Compares as many bytes as the row expects: 1 for the class, 2 for the IDs and the device
        // number, 32 for the serial.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(image.data() + at), encoded.size()), encoded);

        const QList<Rule> back = decodeRules(image, kBlackListOffset, false, 4);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().fields.size(), kRuleFieldCount);
        QCOMPARE(back.first().fields.at(column), decoded);
        // Black-list rules come back without flags, not with a row of false ones.
        QVERIFY(back.first().channels.isEmpty());
    }

    void emptySlotsAreSkippedAnywhere()
    {
        PolicyImage image;
        image.fill(0xFF);
        // Slots 1 and 3 present, 0, 2 and 4 empty.
        for (int slot : {1, 3}) {
            const int base = kWhiteListOffset + slot * kPolicySlotSize;
            image[base] = 0x00;
            // The slot number doubles as the class, so the decoded rules show which slots were
            // read and in what order.
            image[base + kSlotClass] = quint8(slot);
            std::fill(image.begin() + base + kSlotSerial, image.begin() + base + kSlotSerial + 32, 0);
        }
        // Any state other than 0xFF counts as present.
        image[kWhiteListOffset + 4 * kPolicySlotSize] = 0x7E;
        // Slot 4 had only its state byte changed, so its class is still 0xFF and reads as "*".
        const QList<Rule> rules = decodeRules(image, kWhiteListOffset, true, 4);
        QCOMPARE(rules.size(), 3);
        QCOMPARE(rules.at(0).fields.at(0), QString("01"));
        QCOMPARE(rules.at(1).fields.at(0), QString("03"));
        QCOMPARE(rules.at(2).fields.at(0), QString("*"));
    }

    // The mask has 16 bits, so channels 17 to 20 have none of their own. They must read as
    // unmapped even though the mask is zero, which means mapped for the first 16.
    void decodingBeyondSixteenChannels()
    {
        PolicyImage image;
        image.fill(0xFF);
        image[kWhiteListOffset] = 0x00;
        qToLittleEndian<quint16>(0x0000, image.data() + kWhiteListOffset + kSlotChannelMask); // all mapped
        // The byte after the mask (reserved) is 0xFF; reading past the mask would leak it in.
        const QList<Rule> rules = decodeRules(image, kWhiteListOffset, true, 20);
        QCOMPARE(rules.size(), 1);
        QCOMPARE(rules.first().channels.size(), 20);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(rules.first().channels.at(i), i < 16);
    }

    // Seven rules meet five slots: the build fails and reports the full count of 7, yet the first
    // five are still written and the other list is encoded as usual.
    void tooManyRulesIsReportedNotWrittenPastFiveSlots()
    {
        QList<Rule> white, black;
        for (int r = 0; r < 7; ++r)
            addRule(white, {QString::number(r), "*", "*", "*", "*", "*", "*"}, QVector<bool>(4, true));
        addRule(black, {"9", "*", "*", "*", "*", "*", "*"});

        const PolicyImageBuild built = build(white, black, 4);
        QVERIFY(!built.ok());
        QCOMPARE(built.whiteListRules, 7);
        QVERIFY(built.error.contains("white list holds 7 rules"));
        QVERIFY(built.error.contains("at most 5"));
        QVERIFY(!built.error.contains("black list"));
        // The black list's first slot is untouched by the white list's overflow.
        const QList<Rule> blackBack = decodeRules(built.image, kBlackListOffset, false, 4);
        QCOMPARE(blackBack.size(), 1);
        QCOMPARE(blackBack.first().fields.first(), QString("09"));
        QCOMPARE(decodeRules(built.image, kWhiteListOffset, true, 4).size(), 5);

        PolicyImage image;
        image.fill(0xFF);
        // Encodes the long list straight into the black-list area, where the call itself has to
        // report failure.
        QVERIFY(!encodeRules(image, kBlackListOffset, white, 4));
        // Nothing past the black list's fifth slot: the image ends there, and
        // the white-list area before it is untouched.
        for (int i = 0; i < kBlackListOffset; ++i)
            QCOMPARE(image[i], quint8(0xFF));
    }

    void missingItemsEncodeAsZeroAndUnmapped()
    {
        QList<Rule> white;
        // As a file that leaves the vendor ID and channel 3's flag empty reads.
        addRule(white, {"*", "*", "*", "", "*", "*", "*"}, {true, true, false, true}, "x");
        PolicyImage image;
        image.fill(0xFF);
        QVERIFY(encodeRules(image, kWhiteListOffset, white, 4));
        // An empty ID becomes 0, not the wildcard's 0xFFFF, so it does not turn into "matches
        // anything".
        QCOMPARE(word(image, kWhiteListOffset + kSlotVendorId), quint16(0));
        // Only channel 3 is unmapped, which is bit 2, hence 0x0004.
        QCOMPARE(word(image, kWhiteListOffset + kSlotChannelMask), quint16(0x0004));
    }
};

QTEST_GUILESS_MAIN(tst_PolicyImage)
#include "tst_policyimage.moc"
