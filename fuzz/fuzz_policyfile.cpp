#include "policy/policyfile.h"
#include "policy/fields.h"

#include <QStandardItemModel>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Policy files as they might arrive from disk: whatever parsePolicy accepts must
// fill the tables, and what the tables write back must be accepted again and
// write back unchanged, or a saved policy could not be opened or would drift.

namespace {

const QList<int> kAcceptedChannelCounts = {4, 8};

QByteArray writeBack(const policy::PolicyDocument& document)
{
    QStandardItemModel white;
    QStandardItemModel black;
    policy::initRuleListModel(&white, true, document.channelCount);
    policy::initRuleListModel(&black, false, document.channelCount);
    policy::fillRuleList(&white, document.whitelist, true);
    policy::fillRuleList(&black, document.blacklist, false);
    return policy::policyToJson(&white, &black, document.channelCount);
}

[[noreturn]] void fail(const char* what, const QByteArray& written, const QString& reason)
{
    std::fprintf(stderr, "%s: %s\n--- written ---\n%s\n", what, qPrintable(reason), written.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    policy::PolicyDocument document;
    QString reason;
    if (!policy::parsePolicy(text, kAcceptedChannelCounts, document, reason))
        return 0;

    const QByteArray written = writeBack(document);
    policy::PolicyDocument reread;
    if (!policy::parsePolicy(written, kAcceptedChannelCounts, reread, reason))
        fail("a written policy is refused", written, reason);
    if (reread.channelCount != document.channelCount)
        fail("the channel count changed on the way through the tables", written, QString());
    if (writeBack(reread) != written)
        fail("writing a re-read policy gives a different text", written, QString());
    return 0;
}
