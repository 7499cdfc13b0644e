/*
 * Sums the policy block as 256 little-endian 16-bit words, wrapping at 65536, and hashes its 512
 * bytes.
 */
#include "policy/policyimage.h"

#include <QCryptographicHash>
#include <QtEndian>

quint16 policyImageChecksum(const PolicyImage& image)
{
    quint16 sum = 0;
    for (int offset = 0; offset < kPolicyImageSize; offset += 2)
        sum = quint16(sum + qFromLittleEndian<quint16>(image.data() + offset));
    return quint16(~sum);
}

// The format word is tested as well as the sum, because a block of zeros also sums to 0.
bool isPolicyBlock(const PolicyImage& image)
{
    quint16 sum = 0;
    for (int offset = 0; offset < kPolicyImageSize; offset += 2)
        sum = quint16(sum + qFromLittleEndian<quint16>(image.data() + offset));
    return qFromLittleEndian<quint16>(image.data()) == kPolicyFormatWord && sum == 0;
}

QByteArray policyImageSha256(const PolicyImage& image)
{
    return QCryptographicHash::hash(
               QByteArray::fromRawData(reinterpret_cast<const char*>(image.data()), int(image.size())),
               QCryptographicHash::Sha256)
        .toHex();
}
