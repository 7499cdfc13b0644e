#pragma once

#include "device/deviceops.h"
#include "policy/usbperipheral.h"

#include <QObject>
#include <QString>
#include <functional>

class QThread;

// Runs the device operations of deviceops on a worker thread of its own, one at
// a time, and reports each result by a signal on the thread that owns the
// controller. The caller's thread never waits for the serial line.
class DeviceController : public QObject
{
    Q_OBJECT

public:
    explicit DeviceController(QObject* parent = nullptr);
    ~DeviceController() override;

    // Each call starts an operation and returns true, or returns false and
    // starts nothing while another one runs (until that one has reported).

    // The first step of a write: reports writeInspected. When the inspection
    // stopped the write, its result is final (and recorded in the audit trail).
    bool inspectWrite(const deviceops::WriteRequest& request);
    // The second step after writeInspected: reports writeFinished.
    bool commitWrite(const deviceops::WriteRequest& request, const deviceops::WriteResult& inspected,
                     const deviceops::Inspection& inspection);
    // Records a write declined after its inspection: reports writeFinished.
    bool declineWrite(const deviceops::WriteRequest& request, const deviceops::WriteResult& inspected,
                      const QString& reason);
    // The policy image and the attached device: reports uploadFinished.
    bool upload(const deviceops::DevicePort& port);
    // The attached device alone: reports attachedRead.
    bool readAttached(const deviceops::DevicePort& port);

signals:
    void writeInspected(const deviceops::WriteResult& result, const deviceops::Inspection& inspection);
    void writeFinished(const deviceops::WriteResult& result);
    void uploadFinished(const deviceops::UploadResult& result);
    void attachedRead(bool ok, const UsbPeripheral& peripheral, const QString& error);
    // The step the running operation is at ("checking the device", "half 1 of 2",
    // "reading back 7 of 16" ...), for a user who waits on a slow device.
    void progress(const QString& step);

private:
    // A Progress that reports on this object's thread.
    deviceops::Progress progressReporter();
    // Runs work on the worker thread, then report (with its result) on this object's thread.
    bool start(std::function<std::function<void()>()> work);

    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr;
    bool m_busy = false;
};
