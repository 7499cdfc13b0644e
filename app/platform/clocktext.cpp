/*
 * Turns milliseconds since the epoch into fixed-width text. Both public functions split the value
 * into whole seconds and the milliseconds left over, let brokenDown() fill a std::tm in UTC or
 * local time, and append its fields digit by digit. They share no state, and a time the system
 * cannot break down gives a null QString.
 */
#include "platform/clocktext.h"

namespace clocktext {

namespace {

// `value` in exactly `digits` decimal digits, zeros in front.
void appendDigits(QString& text, int value, int digits)
{
    QChar buffer[8];
    // Filled from the right, because value % 10 yields the last digit first: 7 in 3 digits becomes
    // 007.
    for (int i = digits - 1; i >= 0; --i) {
        buffer[i] = QChar(ushort('0' + value % 10));
        value /= 10;
    }
    text.append(buffer, digits);
}

// Whole seconds and the milliseconds within them, also before 1970.
void split(qint64 msecs, std::time_t& seconds, int& millis)
{
    qint64 whole = msecs / 1000;
    qint64 rest = msecs % 1000;
    // Division rounds toward zero, so -1 ms gives 0 and -1; this makes it second -1 and 999 ms.
    if (rest < 0) {
        rest += 1000;
        --whole;
    }
    seconds = std::time_t(whole);
    millis = int(rest);
}

} // namespace

QString utcWithMs(qint64 msecsSinceEpoch)
{
    std::time_t seconds = 0;
    int millis = 0;
    split(msecsSinceEpoch, seconds, millis);
    std::tm t = {};
    if (!brokenDown(seconds, false, t))
        return QString();
    QString text;
    text.reserve(24);
    // tm_year counts from 1900, tm_mon from 0.
    appendDigits(text, t.tm_year + 1900, 4);
    text.append(QLatin1Char('-'));
    appendDigits(text, t.tm_mon + 1, 2);
    text.append(QLatin1Char('-'));
    appendDigits(text, t.tm_mday, 2);
    text.append(QLatin1Char('T'));
    appendDigits(text, t.tm_hour, 2);
    text.append(QLatin1Char(':'));
    appendDigits(text, t.tm_min, 2);
    text.append(QLatin1Char(':'));
    appendDigits(text, t.tm_sec, 2);
    text.append(QLatin1Char('.'));
    appendDigits(text, millis, 3);
    text.append(QLatin1Char('Z'));
    return text;
}

QString localCompact(qint64 msecsSinceEpoch)
{
    std::time_t seconds = 0;
    int millis = 0;
    split(msecsSinceEpoch, seconds, millis);
    std::tm t = {};
    if (!brokenDown(seconds, true, t))
        return QString();
    QString text;
    text.reserve(15);
    appendDigits(text, t.tm_year + 1900, 4);
    appendDigits(text, t.tm_mon + 1, 2);
    appendDigits(text, t.tm_mday, 2);
    text.append(QLatin1Char('-'));
    appendDigits(text, t.tm_hour, 2);
    appendDigits(text, t.tm_min, 2);
    appendDigits(text, t.tm_sec, 2);
    return text;
}

} // namespace clocktext
