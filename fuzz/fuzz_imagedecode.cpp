#include "policy/policyimage.h"
#include "policy/fields.h"
#include "policy/policycodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Decoding of a policy block read from a device, which may hold anything.
// Input: byte 0 picks the channel count (0-32), byte 1 the list (bit 0: black
// list instead of white list) and whether channels are decoded (bit 1), the
// rest is the block, cut to 512 bytes or padded with 0xFF as an erased device.

namespace {

constexpr int kMaxChannelCount = 32;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int channelCount = data[0] % (kMaxChannelCount + 1);
    const int listOffset = (data[1] & 1) ? kBlackListOffset : kWhiteListOffset;
    const bool withChannels = data[1] & 2;

    PolicyImage image;
    image.fill(0xFF);
    std::copy(data + 2, data + 2 + std::min<size_t>(size - 2, kPolicyImageSize), image.begin());

    const QList<policy::Rule> rules = policy::decodeRules(image, listOffset, withChannels, channelCount);
    if (rules.size() > kPolicySlotsPerList)
        fail("more rules than slots");
    for (const policy::Rule& rule : rules) {
        if (rule.fields.size() != policy::kRuleFieldCount)
            fail("a rule without its seven fields");
        if (rule.channels.size() != (withChannels ? channelCount : 0))
            fail("channel flags do not match the channel count");
        for (int i = kChannelMaskBits; i < rule.channels.size(); ++i) {
            if (rule.channels.at(i))
                fail("a channel beyond the mask decodes as mapped");
        }
    }
    return 0;
}
