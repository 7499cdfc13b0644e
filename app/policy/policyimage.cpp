#include "policyimage.h"

#include "policy.h"
#include "policycodec.h"
#include "policymodels.h"

#include <QStandardItemModel>
#include <QtEndian>

// The table-model forms of the image functions: the rows are read into rules
// and handed to the policy's image code, which is the only encoder and decoder.

bool encodeRuleList(PolicyImage& image, int listOffset, const QStandardItemModel* list, int channelCount)
{
    return policy::encodeRules(image, listOffset, policy::rulesFromModel(list), channelCount);
}

quint16 policyImageChecksum(const PolicyImage& image)
{
    quint16 sum = 0;
    for (int offset = 0; offset < kPolicyImageSize; offset += 2)
        sum = quint16(sum + qFromLittleEndian<quint16>(image.data() + offset));
    return quint16(~sum);
}

PolicyImageBuild buildPolicyImage(const QStandardItemModel* whiteList, const QStandardItemModel* blackList,
                                  int channelCount)
{
    return policy::toImage(policy::fromModels(whiteList, blackList, channelCount));
}

QVector<DecodedRule> decodeRuleList(const PolicyImage& image, int listOffset, bool withChannels,
                                    int channelCount)
{
    QVector<DecodedRule> rules;
    for (const policy::Rule& rule : policy::decodeRules(image, listOffset, withChannels, channelCount))
        rules << DecodedRule{rule.fields, rule.channels};
    return rules;
}
