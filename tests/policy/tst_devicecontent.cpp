/*
 * Table-driven Qt tests for how a block read from a device is classified and described.
 * classifyBlock_data builds the images, mostly by copying one good image, changing a few bytes and
 * resealing it, and pairs each with a channel count, the expected kind and the expected text. Qt
 * Test runs classifyBlock once per row; it checks the result, then holds it against fromImage and
 * compareWithDevice so that the judges cannot drift apart. An unreadable device has no block to
 * classify, so it is tested by itself, as are the names of the kinds.
 */
#include "policy/devicecontent.h"
#include "policy/fields.h"
#include "policy/policy.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

using namespace policy;

// QTest::addColumn and QFETCH pass values through the meta-type system, so both types must be
// declared here, at global scope and ahead of their first use as columns.
Q_DECLARE_METATYPE(PolicyImage)
Q_DECLARE_METATYPE(DeviceContent::Kind)

// What a device holds, judged from its 512 bytes: one table of blocks as
// devices return them, and what each is for a device of a channel count.
class tst_DeviceContent : public QObject
{
    Q_OBJECT

private:
    // The checksum made good again after a fixture changed bytes.
    static PolicyImage resealed(PolicyImage image)
    {
        // Overwrites the old checksum before the sum is taken, so that a stale value in the field
        // cannot enter the new one. The image is a copy; the caller's fixture keeps its own
        // checksum.
        qToLittleEndian<quint16>(0xFFFF, image.data() + kPolicyChecksumOffset);
        qToLittleEndian<quint16>(policyImageChecksum(image), image.data() + kPolicyChecksumOffset);
        return image;
    }

    // Two white-list rules and one black-list rule; the expected texts and the count of missing
    // rules below depend on these numbers. The first rule maps every channel, the second only
    // channel 2, so channels must be at least 2.
    static Policy office(int channels)
    {
        Policy p;
        p.channelCount = channels;
        p.whiteList << Rule{{"03", "*", "*", "046d", "*", "*", "*"}, QVector<bool>(channels, true), QString()}
                    << Rule{{"*", "*", "*", "0781", "5567", "*", "4C53"},
                            QVector<bool>(channels, false),
                            QString()};
        p.whiteList[1].channels[1] = true;
        p.blackList << Rule{{"08", "*", "*", "*", "*", "*", "*"}, {}, QString()};
        return p;
    }

    // An 8-channel policy whose first rule maps channels 1 and 6 only.
    static Policy mapsChannelSix()
    {
        Policy p = office(8);
        p.whiteList[0].channels = {true, false, false, false, false, true, false, false};
        return p;
    }

    // Slots count from 0 here, while the expected texts count from 1: slot 1 is "white-list slot
    // 2". In the mask a set bit means not mapped, and bit 0 is channel 1.
    static quint16 maskAt(const PolicyImage& image, int slot)
    {
        return qFromLittleEndian<quint16>(image.data() + kWhiteListOffset + kPolicySlotSize * slot +
                                          kSlotChannelMask);
    }

    // Leaves the checksum stale, so the image must go through resealed() before its mask can be
    // what decides the verdict.
    static void setMask(PolicyImage& image, int slot, quint16 mask)
    {
        qToLittleEndian<quint16>(mask,
                                 image.data() + kWhiteListOffset + kPolicySlotSize * slot + kSlotChannelMask);
    }

private slots:
    void classifyBlock_data()
    {
        QTest::addColumn<PolicyImage>("image");
        QTest::addColumn<int>("channelCount");
        QTest::addColumn<DeviceContent::Kind>("kind");
        QTest::addColumn<QString>("text"); // holdsText

        using Kind = DeviceContent::Kind;
        const PolicyImage good = toImage(office(4)).image;

        PolicyImage erased;
        erased.fill(0xFF);
        QTest::newRow("erased") << erased << 4 << Kind::Erased << "no policy: it is erased";

        PolicyImage zeros;
        zeros.fill(0x00);
        QTest::newRow("all-zero")
            << zeros << 4 << Kind::NotAPolicy
            << "no policy: its block is not a policy (format word wrong (0000, not 0001))";

        PolicyImage noise;
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator random(20270103);
        for (quint8& b : noise)
            b = quint8(random.bounded(256));
        // Noise whose format word happens to be 1 still fails its checksum.
        const bool formatOne = qFromLittleEndian<quint16>(noise.data()) == kPolicyFormatWord;
        // The format word is expected as the reason even if the checksum is wrong too. It is
        // padded to four hex digits: 0x2a would read "002a".
        QTest::newRow("random-bytes")
            << noise << 4 << Kind::NotAPolicy
            << (formatOne ? QStringLiteral("no policy: its block is not a policy (checksum wrong)")
                          : QStringLiteral("no policy: its block is not a policy (format word "
                                           "wrong (%1, not 0001))")
                                .arg(qFromLittleEndian<quint16>(noise.data()), 4, 16, QLatin1Char('0')));

        // Not resealed, unlike the other edited copies: the stale checksum is the point of this
        // row.
        PolicyImage stale = good;
        stale[kWhiteListOffset + 12] ^= 0x01; // a reserved byte: the rules read the same
        QTest::newRow("bad-checksum")
            << stale << 4 << Kind::NotAPolicy << "no policy: its block is not a policy (checksum wrong)";

        PolicyImage format = good;
        // Resealed below, so the format word is the only thing left to refuse.
        qToLittleEndian<quint16>(2, format.data());
        QTest::newRow("wrong-format-word-checksum-good")
            << resealed(format) << 4 << Kind::NotAPolicy
            << "no policy: its block is not a policy (format word "
               "wrong (0002, not 0001))";

        QTest::newRow("good-policy") << good << 4 << Kind::Policy
                                     << "a policy for 4 channels: 2 white-list and 1 black-list rules";
        // The 4 in the text comes from the channel count handed to classifyBlock, as a default
        // Policy names no such count.
        QTest::newRow("policy-without-rules")
            << toImage(Policy()).image << 4 << Kind::Policy
            << "a policy for 4 channels: 0 white-list and 0 black-list rules";

        // Rule 1 has bits 0 and 5 clear among the low eight, a mask of 0x00DE. For 4 channels the
        // bits from 4 up are then mixed, and the first clear one, bit 5, is reported as channel 6.
        const PolicyImage eight = toImage(mapsChannelSix()).image;
        QTest::newRow("policy-for-8-on-a-4-channel-device")
            << eight << 4 << Kind::NotAPolicy
            << "no policy: its block is not a policy (white-list slot 1 maps channel 6, past the device's 4 "
               "channels)";
        QTest::newRow("policy-for-8-on-an-8-channel-device")
            << eight << 8 << Kind::Policy << "a policy for 8 channels: 2 white-list and 1 black-list rules";
        // With a count of 0 the same mask passes, since there is no limit to hold its bits
        // against.
        QTest::newRow("channel-count-not-known-leaves-bits-unjudged")
            << eight << 0 << Kind::Policy << "a policy for 0 channels: 2 white-list and 1 black-list rules";
        // Mapping every channel leaves no bit set past any count: the same bytes as a 4-channel policy's.
        QTest::newRow("policy-for-4-on-an-8-channel-device")
            << good << 8 << Kind::Policy << "a policy for 8 channels: 2 white-list and 1 black-list rules";

        // Another tool marks the channels the device lacks as not mapped: bits all set.
        PolicyImage bits = good;
        // The masks 0x0000 and 0x000D become 0xFFF0 and 0xFFFD: the four real channels keep their
        // bits.
        for (int slot = 0; slot < 2; ++slot)
            setMask(bits, slot, quint16(maskAt(bits, slot) | 0xFFF0));
        QTest::newRow("channel-bits-past-the-count-all-set")
            << resealed(bits) << 4 << Kind::Policy
            << "a policy for 4 channels: 2 white-list and 1 black-list rules";
        PolicyImage oneBit = good;
        // 0x000D becomes 0x800D. Bits past the count are accepted when all clear or all set; here
        // they are mixed, so the clear ones count as mapped, and the first is bit 4, channel 5.
        setMask(oneBit, 1, quint16(maskAt(oneBit, 1) | 0x8000));
        QTest::newRow("one-channel-bit-past-the-count")
            << resealed(oneBit) << 4 << Kind::NotAPolicy
            << "no policy: its block is not a policy (white-list slot 2 maps channel 5, past the device's 4 "
               "channels)";
        // The black list's masks are never read.
        PolicyImage blackMask = good;
        // In a white-list slot this mask would be refused for 4 channels, as its bits from 4 up
        // are mixed.
        qToLittleEndian<quint16>(0x1234, blackMask.data() + kBlackListOffset + kSlotChannelMask);
        QTest::newRow("black-list-mask-is-not-judged")
            << resealed(blackMask) << 4 << Kind::Policy
            << "a policy for 4 channels: 2 white-list and 1 black-list rules";

        PolicyImage marker = good;
        // Index 2 is the third slot, past the single black-list rule, so slots that hold no rule
        // have their marker judged too.
        marker[kBlackListOffset + 2 * kPolicySlotSize + kSlotState] = 0x5A;
        QTest::newRow("slot-marker-neither-rule-nor-empty")
            << resealed(marker) << 4 << Kind::NotAPolicy
            << "no policy: its block is not a policy (black-list slot 3 has marker 5a, neither a rule nor "
               "empty)";

        // The device holds such bytes as a policy; only a policy file cannot.
        PolicyImage latin1 = good;
        // In UTF-8, E9 opens a three-byte sequence and must be followed by continuation bytes; '1'
        // is not one. Zeroing the field first keeps the old serial from trailing after the new
        // bytes.
        const int serial = kBlackListOffset + kSlotSerial;
        std::fill(latin1.begin() + serial, latin1.begin() + serial + kSerialBytes, quint8(0));
        latin1[serial] = 'K';
        latin1[serial + 1] = 0xE9;
        latin1[serial + 2] = '1';
        QTest::newRow("serial-not-utf8") << resealed(latin1) << 4 << Kind::Policy
                                         << "a policy for 4 channels: 2 white-list and 1 black-list rules";
    }

    void classifyBlock()
    {
        QFETCH(PolicyImage, image);
        QFETCH(int, channelCount);
        QFETCH(DeviceContent::Kind, kind);
        QFETCH(QString, text);

        // The namespace is needed: inside this class the plain name finds the test method, which
        // hides the function.
        const DeviceContent content = policy::classifyBlock(image, channelCount);
        QCOMPARE(content.kind, kind);
        QCOMPARE(holdsText(content), text);
        QVERIFY(content.wasRead());
        QCOMPARE(content.image, image);
        QCOMPARE(content.imageSha256, policyImageSha256(image));
        // SHA-256 is 32 bytes, written as 64 hex digits.
        QCOMPARE(content.imageSha256.size(), 64);
        QCOMPARE(content.channelCount, channelCount);
        // Only a block that is no policy has a reason to give.
        QCOMPARE(content.reason.isEmpty(), kind != DeviceContent::Kind::NotAPolicy);
        // Both branches ask compareWithDevice as well, which must reach the same verdict from the
        // raw image.
        if (content.isPolicy()) {
            // The rules as read for the channel count; no other judge disagrees.
            QCOMPARE(content.policy, fromImage(image, channelCount));
            QVERIFY(compareWithDevice(content.policy, image, channelCount).policyBlock);
            QVERIFY(noPolicyReason(content).isEmpty());
        } else {
            // No rules at all: nothing decoded from bytes that are no policy.
            QCOMPARE(content.policy, Policy());
            QCOMPARE(noPolicyText(content), QStringLiteral("The device holds %1.").arg(text));
            // Every rule of a file is missing from such a device, whatever its slots decode to.
            const Holding holding = compareWithDevice(office(4), image, channelCount);
            QVERIFY(!holding.policyBlock);
            QVERIFY(!holding.holds());
            // Two white-list rules and one black-list rule. In the bad-checksum row the slots
            // still decode to these very rules, yet they count as missing.
            QCOMPARE(holding.differences.size(), 3);
            for (const RuleDifference& d : holding.differences)
                QCOMPARE(d.kind, RuleDifference::Kind::Missing);
        }
    }

    // A failed read leaves no block, so there is no hash, and the reason passed in must reach the
    // user's sentence unchanged, in brackets.
    void unreadableCarriesTheReason()
    {
        const DeviceContent content = unreadableContent(QStringLiteral("COM port read failed by timeout"));
        QCOMPARE(content.kind, DeviceContent::Kind::Unreadable);
        QVERIFY(!content.wasRead());
        QVERIFY(!content.isPolicy());
        QVERIFY(content.imageSha256.isEmpty());
        QCOMPARE(deviceHoldsName(content.kind), QStringLiteral("unreadable"));
        QCOMPARE(noPolicyText(content),
                 QStringLiteral(
                     "The device holds no policy: it could not be read (COM port read failed by timeout)."));
    }

    // The names are spelled out rather than derived, so a changed string fails here before it
    // reaches whoever reads the output.
    void jsonNames_data()
    {
        QTest::addColumn<DeviceContent::Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("policy") << DeviceContent::Kind::Policy << "policy";
        QTest::newRow("erased") << DeviceContent::Kind::Erased << "erased";
        QTest::newRow("not-a-policy") << DeviceContent::Kind::NotAPolicy << "not-a-policy";
        QTest::newRow("unreadable") << DeviceContent::Kind::Unreadable << "unreadable";
    }

    void jsonNames()
    {
        QFETCH(DeviceContent::Kind, kind);
        QFETCH(QString, name);
        QCOMPARE(deviceHoldsName(kind), name);
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included after the
// class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(tst_DeviceContent)

#include "tst_devicecontent.moc"
