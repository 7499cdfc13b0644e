/*
 * Remembers, per device, that a transaction gave up waiting, until the next one takes the mark;
 * one mutex guards the map.
 */
#include "device/lateanswers.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <chrono>

LateAnswers& LateAnswers::instance()
{
    static LateAnswers answers;
    return answers;
}

qint64 LateAnswers::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString LateAnswers::deviceKey(const QString& path)
{
    // The canonical path is empty when the file does not exist, so a vanished port keeps the name
    // it was given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The key is used as given: mark() and take() meet only when both get the same deviceKey() result.
void LateAnswers::mark(const QString& device, bool ackOutstanding)
{
    QMutexLocker lock(&m_mutex);
    Mark& mark = m_marks[device];
    mark.sinceMs = nowMs();
    // An acknowledgement still owed by an earlier give-up stays owed.
    mark.ackOutstanding = mark.ackOutstanding || ackOutstanding;
}

bool LateAnswers::take(const QString& device, Mark& mark)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_marks.constFind(device);
    if (it == m_marks.constEnd())
        return false;
    mark = it.value();
    m_marks.erase(it);
    return true;
}
