/*
 * Turns the raw block read from a device into one judgement, and puts that judgement into words.
 * classifyBlock tests from the coarsest sign to the finest (erased, format word, checksum, slots),
 * and only a block that passes them has its rules read into policy. unreadableContent fills the
 * same structure when a read gave no bytes. The text functions work from the finished
 * DeviceContent alone and do not look at the image again.
 */
#include "policy/devicecontent.h"

#include <QtEndian>

#include <algorithm>

namespace policy {

namespace {

QString listName(bool whiteList)
{
    return whiteList ? QStringLiteral("white-list") : QStringLiteral("black-list");
}

// Adds the block up as little-endian 16-bit words, modulo 65536. The total must be 0, so the
// checksum word has to cancel the rest: if the other words add up to 0x1234, it must be 0xEDCC.
quint16 wordSum(const PolicyImage& image)
{
    quint16 sum = 0;
    for (int offset = 0; offset < kPolicyImageSize; offset += 2)
        sum = quint16(sum + qFromLittleEndian<quint16>(image.data() + offset));
    return sum;
}

// Why the rule slots are no policy for `channelCount` channels, or empty.
QString slotProblem(const PolicyImage& image, int channelCount)
{
    for (bool white : {true, false}) {
        const int listOffset = white ? kWhiteListOffset : kBlackListOffset;
        for (int slot = 0; slot < kPolicySlotsPerList; ++slot) {
            const int base = listOffset + kPolicySlotSize * slot;
            const quint8 marker = image[base + kSlotState];
            if (marker == kSlotEmpty)
                continue;
            if (marker != kSlotPresent)
                return QStringLiteral("%1 slot %2 has marker %3, neither a rule nor empty")
                    .arg(listName(white))
                    .arg(slot + 1)
                    .arg(marker, 2, 16, QLatin1Char('0'));
            // Only the white list's masks are read; a count not known leaves them unjudged.
            if (!white || channelCount < 1 || channelCount >= kChannelMaskBits)
                continue;
            // For 4 channels this is 0xFFF0, the bits of channels 5 to 16.
            const quint16 past = quint16(0xFFFFu << channelCount);
            const quint16 mask = qFromLittleEndian<quint16>(image.data() + base + kSlotChannelMask);
            const quint16 high = mask & past;
            if (high == 0 || high == past)
                continue;
            // A clear bit means mapped, so this looks for the first clear bit past the count. With
            // 4 channels and mask 0x0013, bit 4 is set and bit 5 is clear, so the text names
            // channel 6.
            int channel = channelCount;
            while (channel < kChannelMaskBits && (mask & (1u << channel)))
                ++channel;
            return QStringLiteral("%1 slot %2 maps channel %3, past the device's %4 channels")
                .arg(listName(white))
                .arg(slot + 1)
                .arg(channel + 1)
                .arg(channelCount);
        }
    }
    return QString();
}

} // namespace

// The reason counts too, so two failed reads with different error texts are not equal.
bool DeviceContent::operator==(const DeviceContent& other) const
{
    return kind == other.kind && reason == other.reason && channelCount == other.channelCount &&
           image == other.image && imageSha256 == other.imageSha256 && policy == other.policy;
}

DeviceContent classifyBlock(const PolicyImage& image, int channelCount)
{
    DeviceContent content;
    content.image = image;
    content.imageSha256 = policyImageSha256(image);
    content.channelCount = channelCount;
    const quint16 format = qFromLittleEndian<quint16>(image.data());
    // Erased is tested first: such a block has format word 0xFFFF, so the next test would report
    // it as a wrong format instead.
    if (std::all_of(image.begin(), image.end(), [](quint8 b) { return b == 0xFF; })) {
        content.kind = DeviceContent::Kind::Erased;
    } else if (format != kPolicyFormatWord) {
        content.kind = DeviceContent::Kind::NotAPolicy;
        content.reason =
            QStringLiteral("format word wrong (%1, not 0001)").arg(format, 4, 16, QLatin1Char('0'));
    } else if (wordSum(image) != 0) {
        content.kind = DeviceContent::Kind::NotAPolicy;
        content.reason = QStringLiteral("checksum wrong");
    } else {
        // An empty answer means the slots are sound, so reason both decides the kind and stays
        // empty for a policy.
        content.reason = slotProblem(image, channelCount);
        content.kind =
            content.reason.isEmpty() ? DeviceContent::Kind::Policy : DeviceContent::Kind::NotAPolicy;
    }
    if (content.isPolicy())
        content.policy = fromImage(image, channelCount);
    return content;
}

DeviceContent unreadableContent(const QString& reason)
{
    DeviceContent content;
    content.kind = DeviceContent::Kind::Unreadable;
    content.reason = reason;
    // Without this the image would be all zeros; filled so, each slot's marker reads as empty.
    content.image.fill(kSlotEmpty);
    return content;
}

QString deviceHoldsName(DeviceContent::Kind kind)
{
    switch (kind) {
    case DeviceContent::Kind::Policy:
        return QStringLiteral("policy");
    case DeviceContent::Kind::Erased:
        return QStringLiteral("erased");
    case DeviceContent::Kind::NotAPolicy:
        return QStringLiteral("not-a-policy");
    case DeviceContent::Kind::Unreadable:
        break;
    }
    return QStringLiteral("unreadable");
}

QString noPolicyReason(const DeviceContent& content)
{
    switch (content.kind) {
    case DeviceContent::Kind::Policy:
        return QString();
    case DeviceContent::Kind::Erased:
        return QStringLiteral("it is erased");
    case DeviceContent::Kind::NotAPolicy:
        return QStringLiteral("its block is not a policy (%1)").arg(content.reason);
    case DeviceContent::Kind::Unreadable:
        break;
    }
    return QStringLiteral("it could not be read (%1)").arg(content.reason);
}

QString holdsText(const DeviceContent& content)
{
    // Handled before the general case, whose "no policy" would claim more than a failed read can
    // tell.
    if (content.kind == DeviceContent::Kind::Unreadable)
        return QStringLiteral("nothing known: the read failed (%1)").arg(content.reason);
    if (!content.isPolicy())
        return QStringLiteral("no policy: %1").arg(noPolicyReason(content));
    return QStringLiteral("a policy for %1 channels: %2 white-list and %3 black-list rules")
        .arg(content.channelCount)
        .arg(content.policy.whiteList.size())
        .arg(content.policy.blackList.size());
}

// Call it only when isPolicy() is false: for a policy the reason is empty and the sentence would
// have nothing after its colon.
QString noPolicyText(const DeviceContent& content)
{
    return QStringLiteral("The device holds no policy: %1.").arg(noPolicyReason(content));
}

} // namespace policy
