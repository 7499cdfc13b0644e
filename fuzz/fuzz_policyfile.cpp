#include "policy/policy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Policy files as they might arrive from disk: whatever the reader accepts must
// write back, and what is written must be accepted again as the same policy and
// write back unchanged, or a saved policy could not be opened or would drift;
// and it must compare equal to the image the device would hold of it.

namespace {

const QList<int> kAcceptedChannelCounts = {4, 8};

[[noreturn]] void fail(const char* what, const QByteArray& written, const QString& reason)
{
    std::fprintf(stderr, "%s: %s\n--- written ---\n%s\n", what, qPrintable(reason), written.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    policy::Policy read;
    QString reason;
    if (!policy::fromJson(text, read, reason, kAcceptedChannelCounts))
        return 0;

    const QByteArray written = policy::toJson(read);
    policy::Policy reread;
    if (!policy::fromJson(written, reread, reason, kAcceptedChannelCounts))
        fail("a written policy is refused", written, reason);
    if (reread != read)
        fail("the policy changed on the way through the file", written, QString());
    if (policy::toJson(reread) != written)
        fail("writing a re-read policy gives a different text", written, QString());

    // What the reader accepts means to the comparison what the device's image of it means,
    // and goes into a device and back unchanged: written, read back and written
    // again, the device gets the same bytes, and holds the file.
    if (policy::writeRefusal(read).isEmpty()) {
        const PolicyImage image = policy::toImage(read).image;
        const policy::Policy held = policy::fromImage(image, read.channelCount);
        if (!policy::compare(read, held).isEmpty())
            fail("the policy differs from the image the device would hold", written, QString());
        if (policy::toImage(held).image != image)
            fail("the policy read back from its image gives the device other bytes", written, QString());
        if (!policy::compareWithDevice(read, image, read.channelCount).holds())
            fail("a device holding the policy's image does not hold the policy", written, QString());
        const QByteArray heldText = policy::toJson(held);
        policy::Policy reopened;
        if (!policy::fromJson(heldText, reopened, reason, kAcceptedChannelCounts))
            fail("the policy read back from a device cannot be saved and opened", heldText, reason);
    }
    return 0;
}
