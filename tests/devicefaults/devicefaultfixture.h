#pragma once

// The two policies every point of the matrix writes between: what the device
// holds before, and the new one. Both lists hold rules, so that each half of
// the new image differs from the old one and "half of it" can be told apart.

#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QByteArray>

namespace devicefaults {

inline policy::Rule fixtureRule(const QStringList& fields, const QVector<bool>& channels = {})
{
    return policy::Rule{fields, channels, QString()};
}

inline policy::Policy oldPolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << fixtureRule({"03", "*", "*", "046d", "*", "*", "*"}, {true, false, false, true});
    p.blackList << fixtureRule({"08", "*", "*", "*", "*", "*", "AB12"});
    return p;
}

inline policy::Policy newPolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << fixtureRule({"03", "01", "02", "1234", "5678", "*", "*"}, {false, true, true, false})
                << fixtureRule({"e0", "01", "01", "*", "*", "*", "*"}, {true, true, true, true});
    p.blackList << fixtureRule({"0e", "*", "*", "*", "*", "*", "*"})
                << fixtureRule({"0b", "*", "*", "dead", "*", "*", "*"});
    return p;
}

inline QByteArray imageOf(const policy::Policy& p)
{
    const PolicyImageBuild build = policy::toImage(p);
    return QByteArray(reinterpret_cast<const char*>(build.image.data()), int(build.image.size()));
}

// The new first half and the old second half.
inline QByteArray halfImage()
{
    const QByteArray before = imageOf(oldPolicy());
    const int half = before.size() / 2;
    return imageOf(newPolicy()).left(half) + before.mid(half);
}

} // namespace devicefaults
