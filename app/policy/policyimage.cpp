#include "policy/policyimage.h"

#include <QtEndian>

quint16 policyImageChecksum(const PolicyImage& image)
{
    quint16 sum = 0;
    for (int offset = 0; offset < kPolicyImageSize; offset += 2)
        sum = quint16(sum + qFromLittleEndian<quint16>(image.data() + offset));
    return quint16(~sum);
}
