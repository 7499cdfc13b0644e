/*
 * Builds the synthetic channel-query answers in memory; only the first few entries get a patterned
 * payload, the others keep what a new DeviceInfo holds.
 */
#include "device/deviceemulation.h"

void DeviceEmulation::readInfo(QVector<DeviceInfo>& infos) const
{
    // The first three entries carry a kind, their index and a size, then a filler.
    static const quint8 kFiller[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    constexpr int kDescribedEntries = 3;
    constexpr int kSizeOffset = 2;
    constexpr int kFillerOffset = 6;
    for (int index = 0; index < kEmulatedInfoEntries; ++index) {
        DeviceInfo info;
        info.index = quint8(index);
        if (index < kDescribedEntries) {
            info.payload[0] = 0x0F;
            info.payload[1] = quint8(index);
            // Gives 10, 20 and 30, stored low byte first: entry 1 has 20, so its size bytes are
            // 0x14, 0, 0, 0.
            const quint32 size = quint32(10 * (index + 1));
            for (int i = 0; i < 4; ++i)
                info.payload[kSizeOffset + i] = quint8((size >> (8 * i)) & 0xFF);
            for (int i = kFillerOffset; i < kGetInfoPayloadSize; ++i)
                info.payload[i] = kFiller[(i - kFillerOffset) % 4];
        }
        infos.append(info);
    }
}
