#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Tells the event loop that the system asked the program to end (SIGTERM,
// SIGHUP or SIGINT on Linux), so that it can keep what must not be lost
// before it quits. The signal handler only writes into a pipe the event loop
// watches; everything else runs in the loop.
class TerminationWatch : public QObject
{
    Q_OBJECT

public:
    explicit TerminationWatch(QObject* parent = nullptr);
    ~TerminationWatch() override;

    // Installs the handlers; false with the reason when this system has no
    // such requests to watch or they cannot be caught.
    bool start(QString& reason);

signals:
    // The system asked for the end; signalNumber is the request's number.
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
