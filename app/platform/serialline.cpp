#include "platform/serialline.h"

qint64 SerialLine::read(void* buffer, qint64 n)
{
    qint64 done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < n) {
        const qint64 got = readOnce(out + done, n - done);
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break; // the line's read timing ended the wait
        done += got;
    }
    return done;
}

QString SerialLine::errorText(int code)
{
    if (code == 0)
        return QString();
    QString text = systemErrorText(code);
    // The texts end up in one-line messages, logs and JSON strings.
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text.trimmed();
}
