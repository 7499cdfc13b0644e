/*
 * Reads a device's policy image block by block and compares two images in the same units, so an
 * index from firstDifferingBlock() fits verifyMismatchText().
 */
#include "device/policytransfer.h"

#include "device/comhandler256.h"
#include "device/deviceprotocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

// The block count comes from an integer division, which would silently drop a remainder and leave
// the image's tail unread.
static_assert(kPolicyImageBlocks * kDataBlockSize == kPolicyImageSize, "the image is read in whole blocks");

bool readPolicyImage(COMHandler256& handler, PolicyImage& image, QString& error,
                     const std::function<void(int block)>& onBlock, const std::function<bool()>& stop)
{
    for (int i = 0; i < kPolicyImageBlocks; ++i) {
        if (stop && stop()) {
            error = QStringLiteral("interrupted");
            return false;
        }
        // Called before the read, so the last index reported may belong to a block that then
        // fails.
        if (onBlock)
            onBlock(i);
        DataBlock block;
        block.subCommand = kSubCommandData;
        // Device address and image offset advance together: with 32-byte blocks, block 3 is read
        // 96 bytes past the base and copied to offset 96.
        block.address = kPolicyImageAddress + quint32(kDataBlockSize * i);
        if (!handler.readData(block, error))
            return false;
        std::copy(block.memory(), block.memory() + kDataBlockSize, image.begin() + kDataBlockSize * i);
    }
    return true;
}

int firstDifferingBlock(const PolicyImage& a, const PolicyImage& b)
{
    for (int i = 0; i < kPolicyImageBlocks; ++i) {
        if (std::memcmp(a.data() + kDataBlockSize * i, b.data() + kDataBlockSize * i, kDataBlockSize) != 0)
            return i;
    }
    return -1;
}

QString verifyMismatchText(int block)
{
    return QCoreApplication::translate("MainWindowXRLConfigTool",
                                       "The device does not hold the policy just written: block %1 differs. "
                                       "Write it again.")
        .arg(block);
}
