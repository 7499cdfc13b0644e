// The Windows build's serial side under Wine: kernel32 COM I/O, the port list
// (SERIALCOMM, SetupAPI) and its change notification, the device protocol and
// every device operation, against xrl-device-sim running on Linux behind a
// Wine COM port (scripts/test-windows sets it up).

#include "winsimenv.h"
#include "platform/threadexit.h"

#include "device/comhandler256.h"
#include "device/deviceops.h"
#include "device/deviceprotocol.h"
#include "platform/comportnamespace.h"
#include "platform/serialdeviceenumerator.h"
#include "platform/serialline.h"
#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <string>

#include <windows.h>

namespace {

// Byte i is (7 * i + seed) mod 256, so seed 11 gives 11, 18, 25 and so on. As 7 is odd, the values
// repeat only every 256 bytes; data shifted by any other distance therefore differs from the
// expected image.
QByteArray patternBlock(int seed)
{
    QByteArray block(kPolicyImageSize, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + seed) & 0xFF);
    return block;
}

// Copies exactly kDataBlockSize bytes. The explicit length keeps zero bytes from ending the copy,
// and the result stays valid after the block is gone.
QByteArray memoryOf(const DataBlock& block)
{
    return QByteArray(reinterpret_cast<const char*>(block.memory()), kDataBlockSize);
}

// Another Windows program changes the registry, as a serial driver would.
bool runReg(const QStringList& arguments, QString& output)
{
    QProcess reg;
    // readAll() below reads standard output only; merging the channels brings reg.exe's error
    // messages into the text that callers print on failure.
    reg.setProcessChannelMode(QProcess::MergedChannels);
    reg.start(QStringLiteral("reg.exe"), arguments);
    // Also false when reg.exe could not be started at all, so the output is then QProcess's own
    // error text.
    if (!reg.waitForFinished(30000)) {
        output = reg.errorString();
        return false;
    }
    output = QString::fromLocal8Bit(reg.readAll());
    // The exit code means something only after a normal exit, hence both conditions.
    return reg.exitStatus() == QProcess::NormalExit && reg.exitCode() == 0;
}

// Two white-list rules and one black-list rule for eight channels. deviceOperations checks these
// counts after reading the policy back, so a rule added here changes the numbers expected there.
policy::Policy samplePolicy()
{
    policy::Policy p;
    p.channelCount = 8;
    policy::Rule keyboard;
    keyboard.fields = QStringList{"03", "01", "01", "046d", "c31c", "*", "KB-1"};
    keyboard.channels = QVector<bool>{true, false, true, false, false, false, false, true};
    p.whiteList << keyboard;
    policy::Rule storage;
    // 0781 and 5567 are also the values attachedDeviceRecord reads from the simulated device. This
    // rule is what admits the attached stick when deviceOperations writes with the lock-out guard
    // on.
    storage.fields = QStringList{"08", "06", "50", "0781", "5567", "*", "4C530001230101117433"};
    storage.channels = QVector<bool>(8, true);
    p.whiteList << storage;
    policy::Rule hubs;
    hubs.fields = QStringList{"09", "*", "*", "*", "*", "*", ""};
    p.blackList << hubs;
    return p;
}

policy::Policy fourChannelPolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    policy::Rule keyboard;
    keyboard.fields = QStringList{"03", "01", "01", "046d", "c31c", "*", "KB-2"};
    keyboard.channels = QVector<bool>{true, false, true, false};
    p.whiteList << keyboard;
    return p;
}

// What an open of COM<port> reaches now.
LineIdentity identityOf(int port)
{
    SerialLine line;
    if (!line.open(QStringLiteral("COM%1").arg(port)))
        return LineIdentity();
    return line.identity();
}

// Points the prefix's link of the re-pointable port at a Unix device, with
// Linux's own ln (Wine runs a Unix program as a child), and waits until an
// open of the port reaches `expected`.
bool repointTo(const QString& unixTarget, const LineIdentity& expected)
{
    const QString link = qEnvironmentVariable("XRL_WIN_REPOINT_LINK");
    if (link.isEmpty())
        return false;
    // The program named apart from the command line: CreateProcess would look for "ln.exe" otherwise.
    const std::wstring program = L"Z:\\bin\\ln";
    std::wstring command = QStringLiteral("ln -sfn \"%1\" \"%2\"").arg(unixTarget, link).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        qWarning("ln could not be started: %lu", ::GetLastError());
        return false;
    }
    // Wine hands back no handle to wait on for a Unix program: the open below tells when it is done.
    // Nor does it fill in PROCESS_INFORMATION then: what is there is left over from its stack, and
    // can name a handle this process holds (the low two bits of a handle do not count: an hThread
    // of 0x1f closed 0x1c, this process's HKEY_LOCAL_MACHINE, and every later look-up under it
    // failed). Only handles that are the started program's own are closed (see tests/windows/unixspawn).
    if (process.dwProcessId != 0 && ::GetProcessId(process.hProcess) == process.dwProcessId)
        ::CloseHandle(process.hProcess);
    if (process.dwThreadId != 0 && ::GetThreadId(process.hThread) == process.dwThreadId)
        ::CloseHandle(process.hThread);
    QDeadlineTimer deadline(30000);
    while (identityOf(winsim::repointPort()) != expected) {
        if (deadline.hasExpired()) {
            qWarning("COM%d never reached %s", winsim::repointPort(), qPrintable(expected.description));
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

} // namespace

class TestWinSerial : public QObject
{
    Q_OBJECT

private:
    // Set once in initTestCase, together with m_portName; the other slots only read them.
    int m_port = 0;
    QString m_portName;

private slots:
    // Runs before the other slots. If its check fails, QtTest runs none of them, so they can rely
    // on a port number above 0.
    void initTestCase()
    {
        m_port = winsim::mainPort();
        QVERIFY2(m_port > 0, "XRL_WIN_PORT is not set: run through scripts/test-windows");
        m_portName = QStringLiteral("COM%1").arg(m_port);
    }

    void portIsListedFromTheRegistry()
    {
        QList<ComPortName> ports;
        QVERIFY(ComPortNamespace::list(ports));
        // The comparisons in the loop run only for a matching entry; without this flag a list
        // lacking the port would pass unnoticed.
        bool found = false;
        for (const ComPortName& port : qAsConst(ports)) {
            if (port.name == m_portName) {
                found = true;
                QCOMPARE(port.number, quint32(m_port));
                QCOMPARE(port.devicePath, QStringLiteral("\\\\.\\") + m_portName);
            }
        }
        QVERIFY2(found, qPrintable(m_portName + " not listed"));
        QCOMPARE(ComPortNamespace::devicePathForPort(m_port), QStringLiteral("\\\\.\\") + m_portName);
        // A port nobody published is not present, yet has its device name.
        QVERIFY(ComPortNamespace::devicePathForPort(250).isEmpty());
        QCOMPARE(ComPortNamespace::portPath(250), QStringLiteral("\\\\.\\COM250"));

        QList<quint32> numbers;
        QList<QByteArray> descriptions;
        QVERIFY(enumerateComPorts(numbers, descriptions));
        // The two lists run in parallel, one description for each port number.
        QCOMPARE(numbers.size(), descriptions.size());
        QVERIFY(numbers.contains(quint32(m_port)));
        QVERIFY(SerialDeviceEnumerator::instance()->portNames().contains(m_portName));
        QVERIFY(scanSerialPorts().contains(m_portName));
    }

    void getInfoReadsChannelCount()
    {
        COMHandler256 handler(m_port);
        QVector<DeviceInfo> infos;
        QString error;
        // The last argument is exclusive: 0, 1 asks for entry 0 alone.
        QVERIFY2(handler.readInfo(infos, error, 0, 1), qPrintable(error));
        QCOMPARE(infos.size(), 1);
        QCOMPARE(int(infos[0].ack), 0);
        QCOMPARE(infos[0].channelCount(), 8);
        // Entries 16, 17 and 18 are appended to the list, which is not cleared first: 1 + 3 = 4
        // records, so infos[3] is entry 18.
        QVERIFY2(handler.readInfo(infos, error, 16, 19), qPrintable(error));
        QCOMPARE(infos.size(), 4);
        QCOMPARE(int(infos[3].index), 18);
        QCOMPARE(int(infos[3].payload[0]), 18);
    }

    void requestsAreByteExact()
    {
        COMHandler256 handler(m_port);
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY2(handler.readInfo(infos, error, 17, 18), qPrintable(error));
        // The line must match byte for byte. Nine bytes are spelled out and 51 zeros follow, 60 in
        // all; 3c is that length in hex and 11 is entry 17.
        const QString expected = "rx GET_INFO entry 17 (60 bytes): aa 05 00 00 00 00 3c 00 11" +
                                 QStringLiteral(" 00").repeated(51);
        // The simulator is a separate process, so its trace line may turn up later than its
        // answer; wait for it instead of reading the trace once.
        const QString trace = winsim::waitForTrace(m_port, expected);
        QVERIFY2(trace.contains(expected), qPrintable(trace.right(2000)));
    }

    void writeReachesDeviceMemoryAndReadsBack()
    {
        const QByteArray image = patternBlock(11);
        COMHandler256 handler(m_port);
        DataWrite first;
        first.address = kPolicyImageAddress;
        // left() and mid() cut the image at the same offset, so the two writes cover it without
        // gap or overlap. Each half carries its own address and chunk flag.
        first.data = image.left(kPolicyImageChunkSize);
        first.chunkFlag = kChunkFlagFirst;
        DataWrite second;
        second.address = kPolicyImageSecondHalfAddress;
        second.data = image.mid(kPolicyImageChunkSize);
        second.chunkFlag = kChunkFlagSecond;
        QString error;
        QVERIFY2(handler.writeData(first, error), qPrintable(error));
        QVERIFY2(handler.writeData(second, error), qPrintable(error));
        // The simulator's own record of its flash, read from the Linux side.
        QCOMPARE(winsim::waitForMemory(m_port, image), image);

        QByteArray read;
        // Reads the image back block by block, block i from the base address plus i *
        // kDataBlockSize. The division drops a remainder, so the image size has to be a multiple
        // of the block size for the comparison below to hold.
        for (int i = 0; i < kPolicyImageSize / kDataBlockSize; ++i) {
            DataBlock block;
            block.address = kPolicyImageAddress + quint32(kDataBlockSize * i);
            QVERIFY2(handler.readData(block, error), qPrintable(error));
            read += memoryOf(block);
        }
        QCOMPARE(read, image);
    }

    void attachedDeviceRecord()
    {
        COMHandler256 handler(m_port);
        DataBlock record;
        record.address = kDeviceRecordAddress;
        QString error;
        QVERIFY2(handler.readData(record, error), qPrintable(error));
        const quint8* r = record.memory();
        QCOMPARE(int(r[0]), 0x00); // attached
        // The numbers are stored low byte first: 0x81 in r[4] and 0x07 in r[5] give 0x81 | 0x0700
        // = 0x0781.
        QCOMPARE(int(r[4] | (r[5] << 8)), 0x0781);
        QCOMPARE(int(r[6] | (r[7] << 8)), 0x5567);
    }

    void lateAnswerTimesOutAndIsPurged()
    {
        const int port = winsim::latePort();
        if (port <= 0)
            QSKIP("XRL_WIN_LATE_PORT is not set");
        COMHandler256 handler(port);
        DataBlock late;
        late.address = kPolicyImageAddress;
        QString error;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!handler.readData(late, error));
        // Taken right after the failed read, so that the checks below do not add to the measured
        // time.
        const qint64 waited = timer.elapsed();
        QCOMPARE(error, QStringLiteral("COM port read failed by timeout"));
        // Not before the one-second limit (the late answer itself comes later still).
        QVERIFY2(waited >= 1000, qPrintable(QString::number(waited)));
        // The simulator says (trace "tx ...") when it sent the late answer, 1.8 s
        // after the request; the next exchange must drain it and take its own.
        const QString trace = winsim::waitForTrace(port, QStringLiteral("tx "), 10000);
        QVERIFY2(trace.contains(QLatin1String("tx ")), qPrintable(trace));
        // The simulator keeps the memory of port N in the file mN of its folder; it supplies the
        // expected bytes for the next read.
        const QByteArray memory = winsim::readFile(winsim::simFolder() + QStringLiteral("/m%1").arg(port));
        QCOMPARE(memory.size(), kPolicyImageSize);
        DataBlock next;
        // Deliberately not the address of the first request: if the late answer were taken for
        // this one, its bytes would come from offset 0 and be compared with those at 0x40.
        next.address = kPolicyImageAddress + 0x40;
        QVERIFY2(handler.readData(next, error), qPrintable(error));
        QCOMPARE(memoryOf(next), memory.mid(0x40, kDataBlockSize));
    }

    void portIsExclusive()
    {
        SerialLine first;
        QVERIFY2(first.open(ComPortNamespace::portPath(m_port)), qPrintable(SerialLine::errorText(first.lastErrorCode())));
        SerialLine second;
        QVERIFY(!second.open(ComPortNamespace::portPath(m_port)));
        QCOMPARE(second.lastErrorCode(), int(ERROR_ACCESS_DENIED));
        // A handler meanwhile waits once, then fails with Windows' own text.
        COMHandler256 handler(m_port);
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY(!handler.readInfo(infos, error, 0, 1));
        const QString text = SerialLine::errorText(ERROR_ACCESS_DENIED);
        QVERIFY2(error.contains(text), qPrintable(error));
        // The second line could not open the port while the first held it. The same object must
        // succeed now, so a failed open leaves it usable.
        first.close();
        QVERIFY2(second.open(ComPortNamespace::portPath(m_port)), qPrintable(SerialLine::errorText(second.lastErrorCode())));
    }

    void portHeldByAnotherProcess()
    {
        // This program again, holding the port until told to let go; the two
        // talk through named events.
        const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\XrlTestPortHeld");
        // Both events are manual-reset and start unsignalled. They must exist before the child
        // starts, because it only opens them and exits with code 3 if they are missing.
        // CreateEvent returns an already existing event in its current state, hence the two resets
        // that follow.
        const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\XrlTestPortRelease");
        QVERIFY(held && release);
        ::ResetEvent(held);
        ::ResetEvent(release);
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(), {"--hold-port", QString::number(m_port)});
        QVERIFY2(holder.waitForStarted(30000), qPrintable(holder.errorString()));
        // waitForStarted only says that the process runs. The child sets this event after it has
        // opened the port, so from here on the port is known to be taken.
        QCOMPARE(::WaitForSingleObject(held, 30000), DWORD(WAIT_OBJECT_0));
        COMHandler256 handler(m_port);
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY(!handler.readInfo(infos, error, 0, 1));
        QVERIFY2(error.contains(SerialLine::errorText(ERROR_ACCESS_DENIED)), qPrintable(error));
        ::SetEvent(release);
        // The child closes the port only on its way out of main, so the retry below has to wait
        // for its end and not just for the signal.
        QVERIFY(holder.waitForFinished(30000));
        // 0 means the child was released by the event; 2 is a failed open, 3 a missing event and 4
        // no release within 60 seconds.
        QCOMPARE(holder.exitCode(), 0);
        // The same handler that just failed is used again, so an earlier failure must not stick to
        // it.
        QVERIFY2(handler.readInfo(infos, error, 0, 1), qPrintable(error));
        QCOMPARE(infos.last().channelCount(), 8);
        ::CloseHandle(held);
        ::CloseHandle(release);
    }

    void errorTextsAreFormatMessageWithoutLineBreaks()
    {
        for (const int code : {int(ERROR_ACCESS_DENIED), int(ERROR_FILE_NOT_FOUND), int(ERROR_SEM_TIMEOUT)}) {
            const QString text = SerialLine::errorText(code);
            QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("Windows error")), qPrintable(text));
            // FormatMessage normally ends its texts with a line break; errorText has to remove it,
            // since the texts are placed inside longer messages.
            QVERIFY2(!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')), qPrintable(text));
        }
        // Windows has a text for code 0 too (success); errorText gives an empty string instead.
        QVERIFY(SerialLine::errorText(0).isEmpty());
    }

    void missingPortFailsWithSystemText()
    {
        SerialLine line;
        QVERIFY(!line.open(ComPortNamespace::portPath(250)));
        // Which code Windows reports is left open, but it must not be 0: errorText(0) is empty,
        // and the contains() check below would then hold for any message.
        QVERIFY(line.lastErrorCode() != 0);
        COMHandler256 handler(250);
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY(!handler.readInfo(infos, error, 0, 1));
        QVERIFY2(error.contains(SerialLine::errorText(line.lastErrorCode())), qPrintable(error));

        const deviceops::InfoResult info = deviceops::readInfo(deviceops::DevicePort(250));
        QVERIFY(!info.ok);
        QVERIFY(!info.error.isEmpty());
    }

    void connectionCheck()
    {
        COMHandler256 present(m_port);
        QSignalSpy presentSpy(&present, &COMHandler256::comConnected);
        present.checkConnection();
        // No event loop runs between the call and this check, so checkConnection must have emitted
        // its signal, exactly once, before it returns.
        QCOMPARE(presentSpy.count(), 1);
        QCOMPARE(presentSpy.at(0).at(0).toBool(), true);

        COMHandler256 absent(250);
        QSignalSpy absentSpy(&absent, &COMHandler256::comConnected);
        absent.checkConnection();
        QCOMPARE(absentSpy.count(), 1);
        QCOMPARE(absentSpy.at(0).at(0).toBool(), false);
    }

    void deviceOperations()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const deviceops::DevicePort port(m_port);
        const policy::Policy policy = samplePolicy();
        const PolicyImageBuild build = policy::toImage(policy);

        deviceops::WriteRequest request;
        request.image = build.image;
        request.channelCount = policy.channelCount;
        request.policy = policy;
        request.guardLockOut = true;
        request.backupFolder = folder.filePath(QStringLiteral("backups"));
        // In a folder the trail makes itself, as %LOCALAPPDATA%\xrl-config-tool
        // is: the temporary folder lets others read, which Wine cannot take back.
        request.auditPath = folder.filePath(QStringLiteral("data/audit.jsonl"));
        const deviceops::WriteResult written = deviceops::writePolicy(port, request);
        QVERIFY2(written.status == deviceops::WriteStatus::Written, qPrintable(written.error));
        QCOMPARE(written.channelCount, 8);
        QVERIFY(QFileInfo::exists(written.backup.imageFile));
        // No policy file when the old image holds what one cannot keep (the
        // fresh simulator's erased flash: serial bytes that are not text).
        QVERIFY(written.backup.policyFile.isEmpty() || QFileInfo::exists(written.backup.policyFile));
        const QByteArray audit = winsim::readFile(request.auditPath);
        QVERIFY2(audit.contains("\"outcome\":\"verified\"") || audit.contains("verified"), audit.constData());

        const QByteArray image(reinterpret_cast<const char*>(build.image.data()), kPolicyImageSize);
        QCOMPARE(winsim::waitForMemory(m_port, image), image);

        const deviceops::ReadResult read = deviceops::readPolicy(port);
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.channelCount, 8);
        QCOMPARE(read.policy.whiteList.size(), 2);
        QCOMPARE(read.policy.blackList.size(), 1);
        QVERIFY(policy::compare(policy, read.policy).isEmpty());

        const deviceops::UploadResult upload = deviceops::upload(port);
        QVERIFY2(upload.imageOk, qPrintable(upload.imageError));
        QVERIFY(upload.image == build.image);
        QVERIFY2(upload.attachedOk, qPrintable(upload.attachedError));
        QCOMPARE(upload.attached.vendorId, quint16(0x0781));

        const deviceops::DiffResult same = deviceops::diffPolicy(port, policy);
        QVERIFY2(same.ok, qPrintable(same.error));
        QVERIFY(same.holding.differences.isEmpty());

        // The lock-out guard keeps input devices only: a policy that blocks the
        // attached stick is written, and the result says what it does to it.
        policy::Policy blocking = policy;
        policy::Rule storage;
        storage.fields = QStringList{"08", "*", "*", "*", "*", "*", ""};
        blocking.blackList << storage;
        deviceops::WriteRequest stick = request;
        stick.policy = blocking;
        stick.image = policy::toImage(blocking).image;
        const deviceops::WriteResult guard = deviceops::writePolicy(port, stick);
        QCOMPARE(int(guard.status), int(deviceops::WriteStatus::Written));
        QCOMPARE(guard.attachedLine,
                 QStringLiteral(
                     "the attached USB device 0781:5567 (mass storage) will be blocked on every channel"));
        const QByteArray blockingImage(reinterpret_cast<const char*>(stick.image.data()), kPolicyImageSize);
        QCOMPARE(winsim::waitForMemory(m_port, blockingImage), blockingImage);
    }

    // What a line reports of the device it opened: the same for two opens of
    // one port, another for another port's device.
    void lineIdentifiesItsDevice()
    {
        if (winsim::repointPort() == 0)
            QSKIP("XRL_WIN_REPOINT_PORT is not set");
        const LineIdentity first = identityOf(winsim::repointPort());
        QVERIFY2(first.isKnown(), "the line could not identify what it opened");
        QCOMPARE(identityOf(winsim::repointPort()).key, first.key);
        const LineIdentity other = identityOf(m_port);
        QVERIFY(other.isKnown());
        QVERIFY2(other != first, qPrintable(other.description));
    }

    // The link of COM8 (4 channels) re-pointed at COM5's line (8 channels) at
    // a step of a 4-channel write: nothing more goes out, to either device.
    void repointedPortStopsTheWrite_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("halves");
        QTest::addColumn<QString>("text");
        QTest::newRow("before-half-1") << "half 1 of 2" << int(deviceops::WriteStatus::Refused) << 0
                                       << ": nothing was written.";
        QTest::newRow("between-the-halves") << "half 2 of 2" << int(deviceops::WriteStatus::StateUnknown) << 1
                                            << "Half 1 of 2 went to the device first checked";
    }

    void repointedPortStopsTheWrite()
    {
        QFETCH(QString, at);
        QFETCH(int, status);
        QFETCH(int, halves);
        QFETCH(QString, text);
        const int port = winsim::repointPort();
        if (port == 0)
            QSKIP("XRL_WIN_REPOINT_PORT is not set");
        const LineIdentity home = identityOf(port);
        const LineIdentity other = identityOf(m_port);
        QVERIFY(home.isKnown() && other.isKnown());

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString memory = winsim::simFolder() + QStringLiteral("/m%1");
        const QByteArray homeBefore = winsim::readFile(memory.arg(port));
        const QByteArray otherBefore = winsim::readFile(memory.arg(m_port));
        deviceops::WriteRequest request = deviceops::policyWriteRequest(fourChannelPolicy());
        request.backup = false;
        // Unlisted (as COM7 is): opened by name, as the window does.
        request.requirePresent = false;
        request.auditPath = folder.filePath(QStringLiteral("data/audit.jsonl"));
        bool repointed = false;
        request.progress = [&](const QString& step) {
            if (step == at && !repointed)
                repointed = repointTo(qEnvironmentVariable("XRL_WIN_REPOINT_OTHER"), other);
        };
        const deviceops::WriteResult r = deviceops::writePolicy(deviceops::DevicePort(port), request);
        const bool back = repointTo(qEnvironmentVariable("XRL_WIN_REPOINT_HOME"), home);
        QVERIFY2(repointed, qPrintable(r.error));
        QVERIFY(back);

        QCOMPARE(int(r.status), status);
        QCOMPARE(r.halvesWritten, halves);
        QCOMPARE(r.channelCount, 4);
        QVERIFY2(r.error.contains(text), qPrintable(r.error));
        QVERIFY2(r.error.contains(QStringLiteral("now leads to another device than the one checked")),
                 qPrintable(r.error));
        QCOMPARE(winsim::readFile(memory.arg(m_port)), otherBefore);
        const QByteArray image(reinterpret_cast<const char*>(request.image.data()), kPolicyImageSize);
        const QByteArray homeAfter = winsim::readFile(memory.arg(port));
        if (halves == 0)
            QCOMPARE(homeAfter, homeBefore);
        else
            QCOMPARE(homeAfter.left(kPolicyImageSize / 2), image.left(kPolicyImageSize / 2));
    }

    void timeoutsAreSetAndGivenBack()
    {
        SerialLine line;
        QVERIFY2(line.open(ComPortNamespace::portPath(m_port)), qPrintable(SerialLine::errorText(line.lastErrorCode())));
        const HANDLE handle = reinterpret_cast<HANDLE>(line.nativeHandle());
        COMMTIMEOUTS own{};
        QVERIFY(::GetCommTimeouts(handle, &own));
        // What a handler's configuration does to the port it opened.
        QVERIFY(line.readState());
        QVERIFY(line.readTimeouts());
        QVERIFY(line.applyRawMode(kReadIntervalTimeoutMs));
        COMMTIMEOUTS set{};
        QVERIFY(::GetCommTimeouts(handle, &set));
        QCOMPARE(set.WriteTotalTimeoutConstant, DWORD(SerialLine::kWriteTotalTimeoutMs));
        QCOMPARE(set.WriteTotalTimeoutMultiplier, DWORD(0));
        QCOMPARE(set.ReadIntervalTimeout, DWORD(kReadIntervalTimeoutMs));
        QCOMPARE(set.ReadTotalTimeoutMultiplier, DWORD(0));
        QCOMPARE(set.ReadTotalTimeoutConstant, DWORD(kReadIntervalTimeoutMs));
        line.close();

        // The port gets its own time-outs back at close.
        QVERIFY2(line.open(ComPortNamespace::portPath(m_port)), qPrintable(SerialLine::errorText(line.lastErrorCode())));
        COMMTIMEOUTS after{};
        QVERIFY(::GetCommTimeouts(reinterpret_cast<HANDLE>(line.nativeHandle()), &after));
        QCOMPARE(after.WriteTotalTimeoutConstant, own.WriteTotalTimeoutConstant);
        QCOMPARE(after.WriteTotalTimeoutMultiplier, own.WriteTotalTimeoutMultiplier);
        QCOMPARE(after.ReadIntervalTimeout, own.ReadIntervalTimeout);
        QCOMPARE(after.ReadTotalTimeoutMultiplier, own.ReadTotalTimeoutMultiplier);
        QCOMPARE(after.ReadTotalTimeoutConstant, own.ReadTotalTimeoutConstant);
    }

    void heldLineEndsTheWriteAtItsTimeout()
    {
        const int port = winsim::heldPort();
        if (port <= 0)
            QSKIP("XRL_WIN_HELD_PORT is not set");
        SerialLine line;
        QVERIFY2(line.open(ComPortNamespace::portPath(port)), qPrintable(SerialLine::errorText(line.lastErrorCode())));
        QVERIFY(line.readState());
        QVERIFY(line.readTimeouts());
        QVERIFY(line.applyRawMode(kReadIntervalTimeoutMs));

        // Far more than the line holds while nobody reads it (a pseudo-terminal
        // takes some 64 KiB): the write has to wait for the device.
        struct Write
        {
            SerialLine* line;
            QByteArray bytes = QByteArray(4 * 1024 * 1024, '\x5a');
            qint64 written = -2;
            qint64 tookMs = -1;
            static DWORD WINAPI run(void* self)
            {
                auto* w = static_cast<Write*>(self);
                QElapsedTimer timer;
                timer.start();
                w->written = w->line->write(w->bytes.constData(), w->bytes.size());
                w->tookMs = timer.elapsed();
                return 0;
            }
        } write{&line};
        const HANDLE thread = ::CreateThread(nullptr, 0, &Write::run, &write, 0, nullptr);
        QVERIFY(thread);
        // A write that blocks for ever is the fault: wait well past the time-out, then free the thread.
        const DWORD ended = ::WaitForSingleObject(thread, DWORD(SerialLine::kWriteTotalTimeoutMs * 5));
        if (ended != WAIT_OBJECT_0) {
            ::CancelSynchronousIo(thread);
            // The thread uses this frame's line and bytes: it must not outlive them.
            if (::WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0)
                ::TerminateThread(thread, 1);
        }
        ::CloseHandle(thread);
        QVERIFY2(ended == WAIT_OBJECT_0, "the write was still blocked long after its time-out");

        QVERIFY2(write.written < write.bytes.size(), qPrintable(QString::number(write.written)));
        QVERIFY(line.lastErrorCode() != 0);
        const QString text = SerialLine::errorText(line.lastErrorCode());
        QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("Windows error")), qPrintable(text));
        // Not before the time-out: the device was given its full time.
        QVERIFY2(write.tookMs >= SerialLine::kWriteTotalTimeoutMs - 100, qPrintable(QString::number(write.tookMs)));
        qInfo("held write: %lld of %d bytes in %lld ms: %s", write.written, int(write.bytes.size()), write.tookMs,
              qPrintable(text));
    }

    void portAppearsAndDisappears()
    {
        SerialDeviceEnumerator* enumerator = SerialDeviceEnumerator::instance();
        // A number well away from the real port; the next check makes sure it is not already
        // listed.
        const QString name = QStringLiteral("COM%1").arg(m_port + 40);
        QVERIFY(!enumerator->portNames().contains(name));
        QSignalSpy changed(enumerator, &SerialDeviceEnumerator::hasChanged);
        QString output;
        QVERIFY2(runReg({"add", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v", "\\Device\\XrlTest", "/t", "REG_SZ",
                         "/d", name, "/f"},
                        output),
                 qPrintable(output));
        // The macro keeps processing events while it waits, which lets the notification arrive.
        // Several signals may come, so the last list counts, and isEmpty() must be tested first
        // because last() needs an element.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().at(0).toStringList().contains(name), 10000);
        QVERIFY(enumerator->portNames().contains(name));

        // Drops the signals of the addition, so the wait below can only be satisfied by one that
        // follows the removal.
        changed.clear();
        QVERIFY2(runReg({"delete", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v", "\\Device\\XrlTest", "/f"}, output),
                 qPrintable(output));
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && !changed.last().at(0).toStringList().contains(name), 10000);
        QVERIFY(!enumerator->portNames().contains(name));
        // Removing one entry must leave the real port listed.
        QVERIFY(enumerator->portNames().contains(m_portName));
    }
};

// "--hold-port N": hold COM<N> open until the test says so (for
// portHeldByAnotherProcess); otherwise the tests.
int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    if (argc == 3 && qstrcmp(argv[1], "--hold-port") == 0) {
        SerialLine line;
        if (!line.open(ComPortNamespace::portPath(atoi(argv[2]))))
            return 2;
        const HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\XrlTestPortHeld");
        const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, L"Local\\XrlTestPortRelease");
        if (!held || !release)
            return 3;
        ::SetEvent(held);
        return ::WaitForSingleObject(release, 60000) == WAIT_OBJECT_0 ? 0 : 4;
    }
    QCoreApplication app(argc, argv);
    TestWinSerial test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_winserial.moc"
