#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

// Ports on which a transaction gave up waiting for an answer, with the moment
// it did. The device may still send that answer; the next transaction on the
// port, whichever handler or thread runs it, must not take it for its own.
// One record for the process: two handlers of one port share it.
class LateAnswers
{
public:
    struct Mark
    {
        qint64 sinceMs = 0;         // when the transaction gave up (monotonic clock)
        bool ackOutstanding = false; // what it gave up on was an acknowledgement (of a write)
    };

    static LateAnswers& instance();

    // The monotonic clock the marks are kept in, in milliseconds.
    static qint64 nowMs();

    // Two names of one device (a link and its target) share one mark.
    static QString deviceKey(const QString& path);

    void mark(const QString& device, bool ackOutstanding);

    // Takes the port's mark; false when its last transaction ended in time.
    bool take(const QString& device, Mark& mark);

private:
    QMutex m_mutex;
    QHash<QString, Mark> m_marks;
};
