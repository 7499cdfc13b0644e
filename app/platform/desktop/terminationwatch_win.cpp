// Windows sends a window program no termination signal: the end of the
// session reaches the tool as the desktop's commit-data request instead.
#include "platform/desktop/terminationwatch.h"

TerminationWatch::TerminationWatch(QObject* parent) : QObject(parent)
{
}

TerminationWatch::~TerminationWatch() = default;

bool TerminationWatch::start(QString& reason)
{
    reason = QStringLiteral("Windows sends a window program no termination signals");
    return false;
}

void TerminationWatch::onReadable()
{
}
