/*
 * Moves each device operation to a worker thread and brings its result back as a signal. A public
 * method copies its arguments into a work closure; start() runs that on the worker, and the
 * closure it returns, holding the result, runs on the controller's thread and emits the signal.
 * m_busy spans the whole trip, so a second operation is refused until the first has reported.
 * Progress texts take the same queued way back.
 */
#include "device/devicecontroller.h"

#include "device/comhandler256.h"

#include <QPointer>
#include <QThread>

DeviceController::DeviceController(QObject* parent) : QObject(parent), m_thread(new QThread(this))
{
    // Queued signal connections copy their arguments, which needs these types known to Qt's
    // meta-type system.
    qRegisterMetaType<deviceops::WriteRequest>();
    qRegisterMetaType<deviceops::WriteResult>();
    qRegisterMetaType<deviceops::Inspection>();
    qRegisterMetaType<deviceops::UploadResult>();
    m_thread->setObjectName(QStringLiteral("xrl-device"));
    // Created without a parent, because moveToThread cannot move an object that has one. It only
    // serves as the target that makes queued calls run on the worker thread.
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

DeviceController::~DeviceController()
{
    // An operation in flight finishes (a half is never cut off); its report is dropped.
    m_thread->quit();
    // The work closures use this object, so the thread must have ended before the members go away.
    m_thread->wait();
}

bool DeviceController::start(std::function<std::function<void()>()> work)
{
    if (m_busy)
        return false;
    // Set here and cleared in the queued report, both on the controller's thread, so the flag
    // needs no lock.
    m_busy = true;
    QPointer<DeviceController> self(this);
    QMetaObject::invokeMethod(
        m_worker,
        [self, work]() {
            std::function<void()> report = work();
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, report]() {
                    if (!self)
                        return;
                    // Cleared before the report, so a slot connected to the result signal can
                    // start the next operation at once.
                    self->m_busy = false;
                    report();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

deviceops::Progress DeviceController::progressReporter()
{
    QPointer<DeviceController> self(this);
    return [self](const QString& step) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, step]() {
                // A step is queued ahead of the final report of its own operation, so it arrives
                // while m_busy still holds; a step arriving when nothing runs is dropped.
                if (self && self->m_busy)
                    emit self->progress(step);
            },
            Qt::QueuedConnection);
    };
}

bool DeviceController::inspectWrite(const deviceops::WriteRequest& given)
{
    deviceops::WriteRequest request = given;
    // A reporter supplied by the caller is kept as it is, and is then called directly on the
    // worker thread.
    if (!request.progress)
        request.progress = progressReporter();
    return start([this, request]() -> std::function<void()> {
        deviceops::Inspection inspection;
        const deviceops::WriteResult result = deviceops::inspectWrite(request, inspection);
        return [this, result, inspection]() { emit writeInspected(result, inspection); };
    });
}

bool DeviceController::commitWrite(const deviceops::WriteRequest& given, const deviceops::WriteResult& inspected,
                                   const deviceops::Inspection& inspection)
{
    deviceops::WriteRequest request = given;
    if (!request.progress)
        request.progress = progressReporter();
    return start([this, request, inspected, inspection]() -> std::function<void()> {
        const deviceops::WriteResult result = deviceops::commitWrite(request, inspected, inspection);
        return [this, result]() { emit writeFinished(result); };
    });
}

bool DeviceController::declineWrite(const deviceops::WriteRequest& request, const deviceops::WriteResult& inspected,
                                    const QString& reason)
{
    return start([this, request, inspected, reason]() -> std::function<void()> {
        const deviceops::WriteResult result = deviceops::declineWrite(request, inspected, reason);
        return [this, result]() { emit writeFinished(result); };
    });
}

bool DeviceController::upload(const deviceops::DevicePort& port)
{
    const deviceops::Progress progress = progressReporter();
    return start([this, port, progress]() -> std::function<void()> {
        const deviceops::UploadResult result = deviceops::upload(port, progress);
        return [this, result]() { emit uploadFinished(result); };
    });
}

bool DeviceController::readAttached(const deviceops::DevicePort& port)
{
    return start([this, port]() -> std::function<void()> {
        // The handler is built inside the closure, so it is created, used and destroyed on the
        // worker thread.
        COMHandler256 handler(port.port, port.emulated);
        UsbPeripheral peripheral;
        QString error;
        const bool ok = deviceops::readAttachedPeripheral(handler, peripheral, error);
        return [this, ok, peripheral, error]() { emit attachedRead(ok, peripheral, error); };
    });
}
