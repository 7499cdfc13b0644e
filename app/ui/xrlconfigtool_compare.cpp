/*
 * Compares the edited policy with the image kept from the last Upload and puts the result in two
 * places: tooltipped marks in the rule tables and a verdict in the device log. The button is
 * created disabled; the upload handlers switch it off and clear the marks when a read starts, and
 * switch it on once an image has arrived. A click then works from m_uploadedContent and
 * m_uploadedChannelCount, so the device itself is not read again.
 */
#include "ui_xrlconfigtool.h"
#include "ui/xrlconfigtool.h"

#include "policy/devicecontent.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/printable.h"
#include "ui/ruletablemodel.h"
#include "ui/windowtext.h"

#include <QPushButton>

// "Compare with device": the rules of the policy being edited against those
// the last Upload read, marked cell by cell in both tabs.

namespace {

QString fieldText(const policy::Rule& rule, int column)
{
    // A column past the end of the rule's fields yields an empty string, so it reads as "(empty)"
    // too.
    const QString text = rule.fields.value(column);
    return text.isEmpty() ? QStringLiteral("(empty)") : policy::printable(text);
}

QString channelText(const policy::Rule& rule, int channel)
{
    // A channel beyond the rule's own list counts as not mapped, which matters when the two sides
    // have different channel counts.
    return rule.channels.value(channel, false) ? QStringLiteral("mapped") : QStringLiteral("not mapped");
}

int columnOfChannel(int channel)
{
    // Channels count from 0: channel 0 is ColFirstMap itself, channel 3 is ColFirstMap + 3.
    return policy::ColFirstMap + channel;
}

} // namespace

void XRLConfigTool::setupCompare()
{
    m_compareButton = new QPushButton(trWindow("Compare with device"), this);
    m_compareButton->setObjectName(QStringLiteral("pushButtonCompare"));
    m_compareButton->setToolTip(trWindow("Mark the rules in which the edited policy and the device differ"));
    m_compareButton->setFont(ui->pushButtonUpload->font());
    // Only a successful Upload gives something to compare with.
    m_compareButton->setEnabled(false);
    ui->uploadColumnLayout->insertWidget(ui->uploadColumnLayout->indexOf(ui->pushButtonUpload) + 1, m_compareButton);
    connect(m_compareButton, &QPushButton::clicked, this, &XRLConfigTool::onCompareClicked);
}

void XRLConfigTool::clearComparison()
{
    for (RuleTableModel* model : {m_policyWhiteList, m_policyBlackList, m_deviceWhiteList, m_deviceBlackList}) {
        if (model)
            model->clearMarks();
    }
}

void XRLConfigTool::onCompareClicked()
{
    // A running Process disables its own button and Upload's but not this one, so a click can
    // still arrive here.
    if (m_operationRunning)
        return;
    // Marks from an earlier click would otherwise stay on cells that have since become equal.
    clearComparison();
    // The one answer to "does the device hold this policy", that of xrlctl diff
    // and write --check: on what Upload read, for the device's own channel count.
    const policy::Policy edited = editedPolicy();
    // The count is negative when the device could not tell it; the channel selector's then stands
    // in. With the selector at 4, an uploaded 8 gives 8 and an uploaded -1 gives 4.
    const int deviceChannels = m_uploadedChannelCount > 0 ? m_uploadedChannelCount : channelCount;
    const policy::Holding holding =
        policy::compareWithDevice(edited, m_uploadedContent.image, deviceChannels);
    const QList<policy::RuleDifference>& differences = holding.differences;

    for (const policy::RuleDifference& d : differences) {
        RuleTableModel* mine = d.whiteList ? m_policyWhiteList : m_policyBlackList;
        RuleTableModel* theirs = d.whiteList ? m_deviceWhiteList : m_deviceBlackList;
        switch (d.kind) {
        case policy::RuleDifference::Kind::Changed:
            // d.first is the edited rule and d.second the device's, so each table's tooltip quotes
            // the opposite side.
            for (int column : d.fieldColumns) {
                mine->mark(d.index, column, trWindow("The device holds: %1").arg(fieldText(d.second, column)));
                theirs->mark(d.index, column,
                     trWindow("The edited policy holds: %1").arg(fieldText(d.first, column)));
            }
            for (int channel : d.channelIndexes) {
                const int column = columnOfChannel(channel);
                mine->mark(d.index, column,
                     trWindow("The device holds: %1").arg(channelText(d.second, channel)));
                theirs->mark(d.index, column,
                     trWindow("The edited policy holds: %1").arg(channelText(d.first, channel)));
            }
            break;
        // Only one side has a rule at this index, so its whole row is marked and the other table
        // is left alone.
        case policy::RuleDifference::Kind::Missing:
            for (int c = 0; c < mine->columnCount(); ++c)
                mine->mark(d.index, c, trWindow("The device holds no rule here"));
            break;
        case policy::RuleDifference::Kind::Extra:
            for (int c = 0; c < theirs->columnCount(); ++c)
                theirs->mark(d.index, c, trWindow("The edited policy holds no rule here"));
            break;
        }
    }

    if (!holding.policyBlock)
        m_deviceLog.writeWarning(
            trWindow("The device holds none of the edited policy's rules, nor any other: %1.")
                .arg(policy::noPolicyReason(policy::classifyBlock(m_uploadedContent.image, deviceChannels))
                         .toHtmlEscaped()));
    else if (!holding.channelsMatch())
        m_deviceLog.writeWarning(trWindow("The edited policy is for %1 channels, the device has %2")
                                     .arg(holding.fileChannels)
                                     .arg(holding.deviceChannels));
    // Tested apart from the warnings above, so a channel mismatch can be followed by the count of
    // differing rules. A rule with two changed fields and one changed channel marks three cells in
    // each table but adds 1 to that count.
    if (holding.holds())
        m_deviceLog.writeInfo(holding.sameBytes ? trWindow("The device holds the edited policy")
                                                : trWindow("The device holds the edited policy (the same rules, laid "
                                                     "out in other bytes)"));
    else if (!differences.isEmpty())
        m_deviceLog.writeWarning(trWindow("The device differs in %1 rules").arg(differences.size()));
}
