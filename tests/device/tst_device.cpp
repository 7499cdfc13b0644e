// COMHandler256 and the device protocol against xrl-device-sim on a pseudo-terminal.

#include "../support/simdevice.h"

#include "device/comhandler256.h"
#include "policy/policyimage.h"
#include "platform/serialdeviceenumerator.h"
#include "platform/serialline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

#include <cstring>

namespace {

// The simulator and the handlers under test both use this number, and many cases spell the same
// port out as "COM5", so a new value has to be changed in those strings too.
constexpr int kPort = 5;

// Byte i is (i * 7 + seed) mod 256. Because 7 is odd, 256 consecutive bytes are all different, so
// a block read from the wrong offset shows up. With seed 3, offset 0 starts with 0x03 and offset
// 0x20 with 32 * 7 + 3 = 227, or 0xE3. Different seeds keep old and newly written contents apart.
QByteArray patternBlock(int seed)
{
    QByteArray block(SimDevice::kPolicyBlockSize, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + seed) & 0xFF);
    return block;
}

// Copies the block's bytes, so the result stays valid after the DataBlock has gone out of scope or
// been read into again.
QByteArray memoryOf(const DataBlock& block)
{
    return QByteArray(reinterpret_cast<const char*>(block.memory()), kDataBlockSize);
}

} // namespace

// Runs the handler against a simulator process, with a new ports directory for each run of a case.
// A typical case configures a simulator, starts it, performs exchanges through COMHandler256, and
// compares both the handler's result and the simulator's own state or trace. The trace is the
// process's error output, and the rx and tx lines the cases look for are requested with setVerbose
// before the start.
class TestDevice : public QObject
{
    Q_OBJECT

private:
    // Created in init() and destroyed in cleanup(), which removes the directory from disk. The
    // simulators are locals of the test functions, so they are gone before their directory is.
    std::unique_ptr<QTemporaryDir> m_ports;

    // A simulator on COM5 in this case's ports directory, with extra options.
    std::unique_ptr<SimDevice> startSim(const QStringList& options = {}, int channels = 4)
    {
        // The process is not launched here. The caller gets a configured but stopped simulator,
        // can still preload memory, attach a peripheral or turn on the trace, and then calls
        // start() itself.
        auto sim = std::make_unique<SimDevice>(m_ports->path());
        sim->setPort(kPort);
        sim->setChannels(channels);
        for (const QString& option : options) {
            // Cuts at the first space, whatever the variable is called: "--ack get-info=7" becomes
            // the option "--ack" with the value "get-info=7". An option without a space is passed
            // on with an empty value.
            const int eq = option.indexOf(QLatin1Char(' '));
            sim->addFault(option.left(eq), eq < 0 ? QString() : option.mid(eq + 1));
        }
        return sim;
    }

private slots:
    // Qt Test calls this before each test function and, for a data-driven one, before each row.
    // Rows therefore share no links or simulator memory, and a failed check here keeps the row
    // from running.
    void init()
    {
        m_ports = std::make_unique<QTemporaryDir>();
        QVERIFY(m_ports->isValid());
        // The ports directory is looked up through this process-wide variable, so it must be set
        // before a handler or the enumerator looks for a port.
        qputenv("XRL_PORTS_DIR", QFile::encodeName(m_ports->path()));
    }

    // Called after each row, also when the row has failed, so a port link left behind cannot show
    // up in the next one.
    void cleanup() { m_ports.reset(); }

    void getInfoReadsChannelCount_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("four-channels") << 4;
        QTest::newRow("eight-channels") << 8;
        QTest::newRow("fifteen-channels") << 15;
    }

    void getInfoReadsChannelCount()
    {
        QFETCH(int, channels);
        auto sim = startSim({}, channels);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        QVector<DeviceInfo> infos;
        QString error;
        // The last argument is an exclusive end: 0, 1 asks for entry 0 alone, and 16, 19 further
        // down asks for entries 16, 17 and 18.
        QVERIFY2(handler.readInfo(infos, error, 0, 1), qPrintable(error));
        QCOMPARE(infos.size(), 1);
        QCOMPARE(int(infos[0].index), 0);
        QCOMPARE(int(infos[0].ack), 0);
        QCOMPARE(infos[0].channelCount(), channels);

        // Several entries in one transaction, appended in order after what was there.
        QVERIFY2(handler.readInfo(infos, error, 16, 19), qPrintable(error));
        // One entry from the first call plus three from this one. The vector is not cleared by
        // readInfo, so entry 16 lands at position 1 and entry 18 at position 3.
        QCOMPARE(infos.size(), 4);
        QCOMPARE(int(infos[1].index), 16);
        QCOMPARE(int(infos[3].index), 18);
        // For these entries the simulator puts the entry number into the first payload byte, which
        // shows that the payload belongs to the index it is stored under.
        QCOMPARE(int(infos[3].payload[0]), 18);
    }

    void getInfoAnswers_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("ack");

        // A non-zero acknowledgement is no failure for readInfo: the entry is delivered and the
        // caller finds the 7 in its ack field. readData differs here, as the ack rows of
        // getDataAnswers_data show.
        QTest::newRow("ack-7") << QStringList{"--ack get-info=7"} << true << QString() << 7;
        QTest::newRow("ack-0") << QStringList{"--ack get-info=0"} << true << QString() << 0;
        // 17 is not the length of the other request's answer, so the plain length error is
        // reported, without the words about answering out of turn.
        QTest::newRow("length-17")
            << QStringList{"--bad-length get-info=17"} << false
            << "Invalid data length of GET_INFO structure. Expected : 18 bytes, got 17 bytes" << 0;
        // The length of a GET_DATA answer: asked once more, it still is one.
        QTest::newRow("length-37")
            << QStringList{"--bad-length get-info=37"} << false
            << "The device answered out of turn: it sent the answer of another request (Invalid data length of "
               "GET_INFO structure. Expected : 18 bytes, got 37 bytes)"
            << 0;
        QTest::newRow("magic-00") << QStringList{"--bad-magic get-info"} << false
                                  << "Invalid magic number detected in read stream value" << 0;
        QTest::newRow("magic-55-as-data") << QStringList{"--bad-magic get-info=0x56"} << false
                                          << "Invalid magic number detected in read stream value" << 0;
        // The start of the frame is good, but the rest does not come, so the read ends on its time
        // limit and not on a magic or length check.
        QTest::newRow("frame-cut-short")
            << QStringList{"--short get-info=30"} << false << "COM port read failed by timeout" << 0;
    }

    void getInfoAnswers()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, ack);
        auto sim = startSim(options, 8);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        QVector<DeviceInfo> infos;
        QString text;
        // The return value and the text are checked together: a successful row expects the text to
        // stay empty.
        QCOMPARE(handler.readInfo(infos, text, 0, 1), ok);
        QCOMPARE(text, error);
        if (ok) {
            QCOMPARE(infos.size(), 1);
            QCOMPARE(int(infos[0].ack), ack);
            // An acknowledgement forced by option comes with an all-zero payload, even when the
            // forced value is 0. The channel count therefore reads as 0 although the simulator was
            // set up with 8 channels.
            const QByteArray zero(kGetInfoPayloadSize, '\0');
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(infos[0].payload), kGetInfoPayloadSize), zero);
            QCOMPARE(infos[0].channelCount(), 0);
        } else {
            // A rejected answer must not leave a half-filled entry in the caller's vector.
            QVERIFY(infos.isEmpty());
        }
    }

    // A late answer of an earlier exchange standing in the line before the
    // device's answer: drained, the request is asked once more; a device that
    // keeps answering for another request is said to answer out of turn.
    void answerOfAnotherRequest_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");

        // With the fault limited to one exchange, the repeated request gets a proper answer, so
        // the caller sees success and no error text.
        QTest::newRow("get-info-once") << QStringList{"--stray get-info", "--fault-times 1"} << "get-info" << QString();
        QTest::newRow("get-data-once") << QStringList{"--stray get-data", "--fault-times 1"} << "get-data" << QString();
        // The stray answer stands before every acknowledgement here, yet the write is expected to
        // succeed. Reads differ: with the fault at every exchange, they end in the out-of-turn
        // error below.
        QTest::newRow("set-data-every") << QStringList{"--stray set-data"} << "set-data" << QString();
        // The lengths in the two texts mirror each other: GET_INFO expects 18 bytes and gets the
        // 37 of a GET_DATA answer, while GET_DATA expects 37 and gets 18. The text in brackets is
        // the plain length error.
        QTest::newRow("get-info-every")
            << QStringList{"--stray get-info"} << "get-info"
            << "The device answered out of turn: it sent the answer of another request (Invalid data length of "
               "GET_INFO structure. Expected : 18 bytes, got 37 bytes)";
        QTest::newRow("get-data-every")
            << QStringList{"--stray get-data"} << "get-data"
            << "The device answered out of turn: it sent the answer of another request (Invalid data length of "
               "GET_DATA structure. Expected : 37 bytes, got 18 bytes)";
    }

    void answerOfAnotherRequest()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, command);
        QFETCH(QString, error);
        auto sim = startSim(options, 8);
        const QByteArray image = patternBlock(9);
        // Preloaded before the start, so that the running simulator serves this image from its
        // first exchange.
        QVERIFY(sim->preloadPolicyBlock(image));
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        QString text;
        bool ok = false;
        if (command == QLatin1String("get-info")) {
            QVector<DeviceInfo> infos;
            ok = handler.readInfo(infos, text, 0, 1);
            if (ok)
                QCOMPARE(infos.first().channelCount(), 8);
        } else if (command == QLatin1String("get-data")) {
            DataBlock block;
            // Reads from 0x20 and not from the start, so the content also proves the offset: with
            // seed 9 the block begins with 0xE9, whereas offset 0 holds 0x09.
            block.address = kPolicyImageAddress + 0x20;
            ok = handler.readData(block, text);
            if (ok)
                QCOMPARE(memoryOf(block), image.mid(0x20, kDataBlockSize));
        } else {
            DataWrite write;
            write.address = kPolicyImageAddress;
            // Seed 3 differs from the preloaded seed 9, so the comparison below passes only if the
            // write really changed the simulator's memory.
            write.data = patternBlock(3).left(kPolicyImageChunkSize);
            write.chunkFlag = kChunkFlagFirst;
            ok = handler.writeData(write, text);
            if (ok)
                QCOMPARE(sim->policyBlock().left(kPolicyImageChunkSize), write.data);
        }
        QCOMPARE(text, error);
        // Success and an empty error text have to go together, so a row needs no column of its own
        // for the result.
        QCOMPARE(ok, error.isEmpty());
        // Proves that the fault took place. Without this check a misspelled or ignored option
        // would let the successful rows pass with nothing disturbed.
        QVERIFY2(sim->errorOutput().contains("stray answer sent"), qPrintable(sim->errorOutput()));

        // The line is left clean: the next exchange gets its own answer.
        if (ok) {
            DataBlock block;
            block.address = kPolicyImageAddress;
            QVERIFY2(handler.readData(block, text), qPrintable(text));
            // Compared with the simulator's current memory and not with the preloaded image,
            // because the set-data row has overwritten the first half by now.
            QCOMPARE(memoryOf(block), sim->policyBlock().left(kDataBlockSize));
        }
    }

    void readInfoKeepsEntriesBeforeFailure()
    {
        // Entry 0 answers, entry 1's answer never comes: entry 0 stays, with the error.
        auto sim = startSim({"--silent get-info", "--fault-skip 1"});
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        COMHandler256 handler(kPort);
        QVector<DeviceInfo> infos;
        QString error;
        // Three entries are requested and the second one fails. The call reports failure as a
        // whole, and the size of 1 below shows that nothing was appended for entries 1 and 2.
        QVERIFY(!handler.readInfo(infos, error, 0, 3));
        QCOMPARE(error, QStringLiteral("COM port read failed by timeout"));
        QCOMPARE(infos.size(), 1);
        QCOMPARE(int(infos[0].index), 0);
        QCOMPARE(infos[0].channelCount(), 4);
    }

    void getDataReadsMemory()
    {
        auto sim = startSim();
        // The colon-separated fields reappear in the device record checked below: the first three
        // as single bytes from r[1], the next two as 16-bit numbers, and the last as text from
        // byte 16.
        sim->setPeripheral("03:01:02:046d:c31c:4910:SERIAL-ABC");
        sim->addInterface("03:01:02");
        sim->addInterface("03:00:00");
        const QByteArray image = patternBlock(3);
        QVERIFY(sim->preloadPolicyBlock(image));
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        QByteArray read;
        // A GET_DATA answer carries 32 bytes of memory, so the 512-byte image takes 16 reads, at
        // offsets 0x000, 0x020 and so on up to 0x1E0.
        for (int i = 0; i < kPolicyImageSize / kDataBlockSize; ++i) {
            DataBlock block;
            block.address = kPolicyImageAddress + quint32(kDataBlockSize * i);
            QString error;
            QVERIFY2(handler.readData(block, error), qPrintable(error));
            read += memoryOf(block);
        }
        // Comparing the joined reads with the whole image also catches a block that was skipped or
        // delivered twice.
        QCOMPARE(read, image);

        DataBlock record;
        record.address = kDeviceRecordAddress;
        QString error;
        QVERIFY2(handler.readData(record, error), qPrintable(error));
        const quint8* r = record.memory();
        QCOMPARE(int(r[0]), 0x00); // a peripheral is attached
        QCOMPARE(int(r[1]), 0x03);
        QCOMPARE(int(r[3]), 0x02);
        // The low byte comes first: r[4] is 0x6d and r[5] is 0x04, which gives 0x6d | 0x0400 =
        // 0x046d. The next pair is put together in the same way.
        QCOMPARE(int(r[4] | (r[5] << 8)), 0x046d);
        QCOMPARE(int(r[6] | (r[7] << 8)), 0xc31c);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(r + 16), 10), QByteArray("SERIAL-ABC"));

        DataBlock interfaces;
        interfaces.address = kInterfaceTableAddress;
        QVERIFY2(handler.readData(interfaces, error), qPrintable(error));
        const quint8* t = interfaces.memory();
        // Two entries of four bytes: 00 03 01 02 and 00 03 00 00. The leading 00 marks a used
        // entry, and the three bytes after it are the values given to addInterface, in the order
        // of the calls.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(t), 8), QByteArray::fromHex("0003010200030000"));
        QCOMPARE(int(t[8]), 0xFF); // third entry unused
    }

    void getDataWithoutPeripheral()
    {
        auto sim = startSim();
        sim->setNoPeripheral();
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        COMHandler256 handler(kPort);
        DataBlock record;
        record.address = kDeviceRecordAddress;
        QString error;
        // A missing peripheral is not an error of the exchange. The read succeeds, and the absence
        // is told by the first byte of the record, 0xFF where an attached peripheral gives 0x00.
        QVERIFY2(handler.readData(record, error), qPrintable(error));
        QCOMPARE(int(record.memory()[0]), 0xFF);
    }

    // Every row here is a failure. The error text names the stage that rejected the answer: the
    // acknowledgement, the length, the magic number or the time limit.
    void getDataAnswers_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("error");

        QTest::newRow("ack-3") << QStringList{"--ack get-data=3"} << kPolicyImageAddress
                               << "Error in request. Ack value: 3";
        // The value is printed in decimal and unsigned. As a signed byte, 200 would come out as
        // -56.
        QTest::newRow("ack-200") << QStringList{"--ack get-data=200"} << kPolicyImageAddress
                                 << "Error in request. Ack value: 200";
        // No fault option is given: the simulator itself refuses an address it has no memory for,
        // with the same value 3 as the forced acknowledgement above.
        QTest::newRow("unmapped-address")
            << QStringList() << quint32(0x00001000) << "Error in request. Ack value: 3";
        // The block would start inside the policy image but end outside it: 0x1F0 + 0x20 = 0x210,
        // which is 16 bytes past the end at 0x200. It is refused as a whole and not cut short.
        QTest::newRow("block-past-policy-end")
            << QStringList() << quint32(kPolicyImageAddress + 0x1F0) << "Error in request. Ack value: 3";
        // 36 is one byte less than expected and is not the 18 of a GET_INFO answer, so the error
        // stays the plain length error.
        QTest::newRow("length-36")
            << QStringList{"--bad-length get-data=36"} << kPolicyImageAddress
            << "Invalid data length of GET_DATA structure. Expected : 37 bytes, got 36 bytes";
        QTest::newRow("magic-00") << QStringList{"--bad-magic get-data"} << kPolicyImageAddress
                                  << "Invalid magic number detected in read stream value";
        QTest::newRow("frame-cut-short")
            << QStringList{"--short get-data=59"} << kPolicyImageAddress << "COM port read failed by timeout";
        QTest::newRow("silent") << QStringList{"--silent get-data"} << kPolicyImageAddress
                                << "COM port read failed by timeout";
    }

    void getDataAnswers()
    {
        QFETCH(QStringList, options);
        QFETCH(quint32, address);
        QFETCH(QString, error);
        auto sim = startSim(options);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        DataBlock block;
        block.address = address;
        QString text;
        QVERIFY(!handler.readData(block, text));
        QCOMPARE(text, error);
    }

    // Three values count as success: 0x00, 0x02 and 0x30. The texts of the other rows are compared
    // character by character, so a change of wording in the handler has to be made here as well.
    void prodSetDataAcknowledgements_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");

        QTest::newRow("ack-00") << "--ack set-data=0x00" << true << QString();
        QTest::newRow("ack-02") << "--ack set-data=0x02" << true << QString();
        QTest::newRow("ack-30") << "--ack set-data=0x30" << true << QString();
        QTest::newRow("ack-04") << "--ack set-data=0x04" << false << "Data length error";
        QTest::newRow("ack-18") << "--ack set-data=0x18" << false
                                << "ALREADY_REGISTERED detected in COM response on PROD_SET_DATA";
        QTest::newRow("ack-19") << "--ack set-data=0x19" << false
                                << "Operation mode of your configuration tool is not compatible with device "
                                   "operation mode. Call your system administarator.";
        QTest::newRow("ack-1a")
            << "--ack set-data=0x1A" << false
            << "Connected device doesn't support the requested operation. Call your system "
               "administarator.";
        QTest::newRow("magic-00") << "--bad-magic set-data" << false
                                  << "Invalid magic number detected in COM response on PROD_SET_DATA";
        QTest::newRow("data-frame-answer")
            << "--bad-magic set-data=0xAA" << false
            << "Invalid magic number detected in COM response on PROD_SET_DATA";
        // An answer that does not come at all gives the general read timeout, without the
        // PROD_SET_DATA wording of the rows above.
        QTest::newRow("silent") << "--silent set-data" << false << "COM port read failed by timeout";
    }

    void prodSetDataAcknowledgements()
    {
        QFETCH(QString, fault);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        auto sim = startSim({fault});
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        DataWrite write;
        write.address = kPolicyImageAddress;
        write.data = patternBlock(1).left(kPolicyImageChunkSize);
        write.chunkFlag = kChunkFlagFirst;
        QString text;
        // Uses the overload that returns a bool and a text. writeOutcomeSaysWhoRefused covers the
        // one that returns a WriteOutcome.
        QCOMPARE(handler.writeData(write, text), ok);
        QCOMPARE(text, error);
    }

    // Whose failure a failed write is: only an acknowledgement the device sent is
    // its refusal, even where the tool's own text is the same ("Data length error").
    void writeOutcomeSaysWhoRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("ack");
        QTest::addColumn<QString>("error");

        // Half a policy image is a size the handler sends in one write, so the rows using it fail,
        // if at all, because of the device or the line.
        const int half = kPolicyImageChunkSize;
        QTest::newRow("accepted") << QString() << half << int(WriteOutcome::Kind::Accepted) << 0 << QString();
        // The acknowledgement is kept on success too, so a caller can tell an acceptance with 2
        // from one with 0.
        QTest::newRow("accepted-with-02") << "--ack set-data=0x02" << half << int(WriteOutcome::Kind::Accepted) << 2
                                          << QString();
        QTest::newRow("device-data-length-error") << "--ack set-data=0x04" << half
                                                  << int(WriteOutcome::Kind::DeviceRefused) << 4
                                                  << "Data length error";
        QTest::newRow("device-already-registered")
            << "--ack set-data=0x18" << half << int(WriteOutcome::Kind::DeviceRefused) << 0x18
            << "ALREADY_REGISTERED detected in COM response on PROD_SET_DATA";
        QTest::newRow("device-not-supported")
            << "--ack set-data=0x1A" << half << int(WriteOutcome::Kind::DeviceRefused) << 0x1A
            << "Connected device doesn't support the requested operation. Call your system administarator.";
        // One byte over the limit is the smallest size the handler has to reject by itself. The
        // text equals that of the device's 0x04, which is why the kind is checked and not the text
        // alone.
        QTest::newRow("local-data-too-long") << QString() << kMaxSetDataSize + 1
                                             << int(WriteOutcome::Kind::LocalFailure) << 0 << "Data length error";
        // The acknowledgement is 0 in the line failures, although 0 is also an accepting value. It
        // means something only together with the kind.
        QTest::newRow("line-silent") << "--silent set-data" << half << int(WriteOutcome::Kind::LineFailure) << 0
                                     << "COM port read failed by timeout";
        QTest::newRow("line-bad-magic") << "--bad-magic set-data" << half << int(WriteOutcome::Kind::LineFailure)
                                        << 0 << "Invalid magic number detected in COM response on PROD_SET_DATA";
    }

    void writeOutcomeSaysWhoRefused()
    {
        QFETCH(QString, fault);
        QFETCH(int, dataSize);
        QFETCH(int, kind);
        QFETCH(int, ack);
        QFETCH(QString, error);
        // An empty fault must give an empty list. A list holding an empty string would make
        // startSim hand the simulator an option without a name.
        auto sim = startSim(fault.isEmpty() ? QStringList() : QStringList{fault});
        // The last check searches the trace for received requests, which needs the verbose output.
        sim->setVerbose(true);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        DataWrite write;
        write.address = kPolicyImageAddress;
        write.data = QByteArray(dataSize, '\x21');
        const WriteOutcome outcome = handler.writeData(write);
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(int(outcome.ack), ack);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.deviceRefused(), kind == int(WriteOutcome::Kind::DeviceRefused));
        // The handler keeps the outcome as well as returning it, so that callers of the text-only
        // overload can still ask who refused the write.
        QCOMPARE(int(handler.lastWrite().kind), kind);

        // The text-only call says the same and keeps the outcome.
        QString text;
        // The write is sent a second time. The faults have no --fault-times limit, so this call
        // meets the same answer and must end in the same way.
        QCOMPARE(handler.writeData(write, text), outcome.accepted());
        QCOMPARE(text, error);
        QCOMPARE(int(handler.lastWrite().kind), kind);
        // What never left the tool never reached the device.
        QCOMPARE(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")),
                 kind != int(WriteOutcome::Kind::LocalFailure));
    }

    // A write whose acknowledgement comes after the read gave up (1.8 s): the
    // write reports the timeout, and that acknowledgement, whenever it arrives,
    // is not taken for the answer of the next exchange on the port.
    void lateWriteAcknowledgementIsDrained_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("next"); // the exchange after the timed-out write

        // 1300 ms: the acknowledgement arrives while the next transaction waits
        // for a quiet line; 1800 ms: after that, in the middle of its exchange.
        QTest::newRow("during-settle-then-read") << 1300 << "read";
        QTest::newRow("after-settle-then-read") << 1800 << "read";
        QTest::newRow("after-settle-then-info") << 1800 << "info";
        QTest::newRow("after-settle-then-write") << 1800 << "write";
    }

    void lateWriteAcknowledgementIsDrained()
    {
        QFETCH(int, delayMs);
        QFETCH(QString, next);
        // The limit is tied to set-data and to one exchange: the first write is acknowledged late,
        // while the second write of the last row is answered without delay.
        auto sim = startSim({QStringLiteral("--delay set-data=%1").arg(delayMs), "--fault-times set-data=1"});
        sim->setVerbose(true);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        const QByteArray image = patternBlock(21);

        COMHandler256 handler(kPort);
        DataWrite first;
        first.address = kPolicyImageAddress;
        first.data = image.left(kPolicyImageChunkSize);
        first.chunkFlag = kChunkFlagFirst;
        const WriteOutcome timedOut = handler.writeData(first);
        // A missing acknowledgement counts as a failure of the line and not as a refusal, since
        // the device has said nothing about the write yet.
        QCOMPARE(int(timedOut.kind), int(WriteOutcome::Kind::LineFailure));
        QCOMPARE(timedOut.error, QStringLiteral("COM port read failed by timeout"));

        QString error;
        if (next == QLatin1String("info")) {
            QVector<DeviceInfo> infos;
            // The simulator's trace is appended to the error, because a failure here depends on
            // timing and is hard to follow from the text alone.
            QVERIFY2(handler.readInfo(infos, error, 0, 1), qPrintable(error + sim->errorOutput()));
            QCOMPARE(infos.size(), 1);
            QCOMPARE(infos.first().channelCount(), 4);
        } else if (next == QLatin1String("write")) {
            DataWrite second;
            second.address = kPolicyImageSecondHalfAddress;
            second.data = image.mid(kPolicyImageChunkSize);
            second.chunkFlag = kChunkFlagSecond;
            const WriteOutcome written = handler.writeData(second);
            QVERIFY2(written.accepted(), qPrintable(written.error + sim->errorOutput()));
            // The first half is present although its write was reported as timed out: the device
            // had stored it and was merely late in saying so. A line failure therefore does not
            // mean that memory is unchanged.
            QCOMPARE(sim->policyBlock(), image);
        }
        // Whatever came before, a read right after gets its own answer: the
        // write's acknowledgement is not left for it either.
        DataBlock block;
        block.address = kPolicyImageAddress;
        QVERIFY2(handler.readData(block, error), qPrintable(error + sim->errorOutput()));
        QCOMPARE(memoryOf(block), image.left(kDataBlockSize));
        // Shows that an accepting acknowledgement was really sent. In the read and info rows the
        // delayed write is the one possible source, so without it those rows would pass with
        // nothing to drain.
        QVERIFY2(sim->errorOutput().contains(QStringLiteral("tx 2 bytes: 55 00")), qPrintable(sim->errorOutput()));
    }

    void policyImageWriteReachesMemory()
    {
        auto sim = startSim();
        sim->setVerbose(true);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        const QByteArray image = patternBlock(11);

        COMHandler256 handler(kPort);
        DataWrite first;
        first.address = kPolicyImageAddress;
        // left() and mid() cut the image at the same constant, so the two writes cover it with no
        // gap or overlap. The second goes to its own address, 0x100 after the first.
        first.data = image.left(kPolicyImageChunkSize);
        first.chunkFlag = kChunkFlagFirst;
        DataWrite second;
        second.address = kPolicyImageSecondHalfAddress;
        second.data = image.mid(kPolicyImageChunkSize);
        second.chunkFlag = kChunkFlagSecond;
        QString error;
        QVERIFY2(handler.writeData(first, error), qPrintable(error));
        QVERIFY2(handler.writeData(second, error), qPrintable(error));
        QCOMPARE(sim->policyBlock(), image);

        // The requests as the device saw them: 272 bytes, length field 264 (08 01).
        const QString trace = sim->errorOutput();
        // The length field 08 01 is 0x0108 = 264, low byte first: 256 data bytes plus the 8 bytes
        // from 11 to the end of the address. The 8 header bytes are not counted, hence 272 in all.
        // The address 0x08008000 appears as 00 80 00 08.
        QVERIFY2(trace.contains(
                     "rx PROD_SET_DATA (272 bytes, length field 264, chunk flag 3, address 0x08008000): "
                     "aa 0e 00 00 00 00 08 01 11 03 00 00 00 80 00 08 "),
                 qPrintable(trace));
        // Differs from the first request in the chunk flag, 02 for 03, and in the address, 00 81
        // 00 08. The length is the same because both halves are 256 bytes.
        QVERIFY2(trace.contains(
                     "rx PROD_SET_DATA (272 bytes, length field 264, chunk flag 2, address 0x08008100): "
                     "aa 0e 00 00 00 00 08 01 11 02 00 00 00 81 00 08 "),
                 qPrintable(trace));

        // And what is written is what reads back.
        DataBlock last;
        // 0x1E0 + 0x20 = 0x200, so this is the last full block of the image, and it comes from the
        // second write.
        last.address = kPolicyImageAddress + 0x1E0;
        QVERIFY2(handler.readData(last, error), qPrintable(error));
        QCOMPARE(memoryOf(last), image.right(kDataBlockSize));

        // The memory file keeps the block for the next run.
        QVERIFY(sim->stop());
        // The same handler goes on after the restart, so it must not depend on a connection kept
        // from before the simulator was stopped.
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        DataBlock firstBlock;
        firstBlock.address = kPolicyImageAddress;
        QVERIFY2(handler.readData(firstBlock, error), qPrintable(error));
        QCOMPARE(memoryOf(firstBlock), image.left(kDataBlockSize));
    }

    void requestsAreByteExact()
    {
        auto sim = startSim();
        sim->setVerbose(true);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        COMHandler256 handler(kPort);
        QVector<DeviceInfo> infos;
        QString error;
        // The range 17, 18 produces a single request, for entry 17. That number is the 11 (hex) at
        // the end of the bytes expected below.
        QVERIFY2(handler.readInfo(infos, error, 17, 18), qPrintable(error));
        DataBlock block;
        block.address = kDeviceRecordAddress + 0x20;
        QVERIFY2(handler.readData(block, error), qPrintable(error));

        // A request has 60 bytes. GET_DATA shows 13 of them, which leaves 47 zeros; GET_INFO shows
        // 9, which leaves 51. The newline at the end of each expected line makes sure that no
        // further byte follows.
        const QString zeros = QStringLiteral(" 00").repeated(47);
        const QString trace = sim->errorOutput();
        QVERIFY2(trace.contains("rx GET_INFO entry 17 (60 bytes): aa 05 00 00 00 00 3c 00 11" +
                                QStringLiteral(" 00").repeated(51) + "\n"),
                 qPrintable(trace));
        // The address follows the byte 11, low byte first: 20 aa 00 20 is 0x2000AA20. The length
        // field 3c 00 is 60, the size of the whole frame, whereas PROD_SET_DATA leaves the header
        // out of its count.
        QVERIFY2(trace.contains("(60 bytes): aa 0d 00 00 00 00 3c 00 11 20 aa 00 20" + zeros + "\n"),
                 qPrintable(trace));
    }

    void silentDeviceTimesOutAndPurges()
    {
        // The first answer comes after the read gave up; it must not be taken
        // for the answer of the next request.
        auto sim = startSim({"--delay get-data=1800", "--fault-times 1"});
        sim->setVerbose(true);
        const QByteArray image = patternBlock(5);
        QVERIFY(sim->preloadPolicyBlock(image));
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        DataBlock late;
        late.address = kPolicyImageAddress;
        QString error;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!handler.readData(late, error));
        const qint64 waited = timer.elapsed();
        QCOMPARE(error, QStringLiteral("COM port read failed by timeout"));
        // About the one-second limit, not the line's five-second interval timeout.
        QVERIFY2(waited >= 1000 && waited < 5000, qPrintable(QString::number(waited)));

        // The device sends the late answer; the next transaction must drain it.
        QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("tx ")), 30000);
        DataBlock next;
        // A different offset makes a mix-up visible: with seed 5 the block at 0x40 starts with 64
        // * 7 + 5 = 453, or 0xC5 in one byte, while the late answer for offset 0 starts with 0x05.
        next.address = kPolicyImageAddress + 0x40;
        QVERIFY2(handler.readData(next, error), qPrintable(error));
        QCOMPARE(memoryOf(next), image.mid(0x40, kDataBlockSize));
    }

    // A device that goes away while its answer is awaited: the read ends with
    // the line's own error, at once, not as a timeout after a second of spinning.
    void deviceGoneDuringAnswer()
    {
        // 800 ms is less than the read's limit, so the read is still waiting when the simulator is
        // stopped, and an error about a timeout would be the wrong one.
        auto sim = startSim({"--delay get-data=800"});
        sim->setVerbose(true);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        // readData blocks its thread, so it runs on a pool thread while this one stops the
        // simulator. The handler is created inside the lambda and so belongs to the thread that
        // uses it. An empty result stands for success.
        QFuture<QString> future = QtConcurrent::run([] {
            COMHandler256 handler(kPort);
            DataBlock block;
            block.address = kPolicyImageAddress;
            QString error;
            return handler.readData(block, error) ? QString() : error;
        });
        // Stopping before the request has arrived could make the open or the write fail instead.
        // The trace line shows that the handler has got as far as waiting for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("rx GET_DATA")), 30000);
        QVERIFY(sim->stop());
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        // The beginning is enough to tell a line error from "COM port read failed by timeout". The
        // rest is the system's own text and is left open.
        QVERIFY2(future.result().startsWith(QStringLiteral("COM port read failed with error : ")),
                 qPrintable(future.result()));
    }

    void shortAnswerIsPurged()
    {
        // The first answer breaks off after its beginning, which leaves bytes that belong to no
        // complete frame. The second read must not take them for the start of its own answer.
        auto sim = startSim({"--short get-data=40", "--fault-times 1"});
        const QByteArray image = patternBlock(9);
        QVERIFY(sim->preloadPolicyBlock(image));
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        DataBlock block;
        block.address = kPolicyImageAddress;
        QString error;
        QVERIFY(!handler.readData(block, error));
        QCOMPARE(error, QStringLiteral("COM port read failed by timeout"));
        // With seed 9 this block starts with 0xE9 and the one at offset 0 with 0x09, so leftovers
        // of the first answer cannot pass for it.
        block.address = kPolicyImageAddress + 0x20;
        QVERIFY2(handler.readData(block, error), qPrintable(error));
        QCOMPARE(memoryOf(block), image.mid(0x20, kDataBlockSize));
    }

    void invalidPortNumber_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3;
    }

    void invalidPortNumber()
    {
        QFETCH(int, port);
        // The simulator is running, so the failures below come from the check of the number and
        // not from a missing device.
        auto sim = startSim();
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        COMHandler256 handler(port);
        const QString expected = QStringLiteral("Device port number is invalid");
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY(!handler.readInfo(infos, error, 0, 1));
        QCOMPARE(error, expected);
        DataBlock block;
        block.address = kPolicyImageAddress;
        // Cleared before the next call, so that the text left by the previous one cannot satisfy
        // the comparison.
        error.clear();
        QVERIFY(!handler.readData(block, error));
        QCOMPARE(error, expected);
        DataWrite write;
        write.address = kPolicyImageAddress;
        write.data = QByteArray(16, '\x01');
        error.clear();
        QVERIFY(!handler.writeData(write, error));
        QCOMPARE(error, expected);

        QSignalSpy connected(&handler, &COMHandler256::comConnected);
        // The list contains the very name built from the bad number, "COM0" or "COM-3", and still
        // the handler has to announce that it is not connected.
        handler.onSerialListChanged({"COM0", "COM5", QStringLiteral("COM%1").arg(port)});
        QCOMPARE(connected.count(), 1);
        QCOMPARE(connected.at(0).at(0).toBool(), false);
    }

    void connectionCheck_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("connected");

        QTest::newRow("listed-and-present") << QStringList{"COM1", "COM5"} << true << true;
        // "COM50" begins with "COM5", so a comparison by prefix or substring would wrongly find
        // the port. Whole names have to match.
        QTest::newRow("not-listed") << QStringList{"COM1", "COM50"} << true << false;
        QTest::newRow("empty-list") << QStringList() << true << false;
        QTest::newRow("listed-lower-case") << QStringList{"com5"} << true << false;
        // The list names the port, but the simulator was not started. Being listed is not enough:
        // the check has to find that the port cannot be opened.
        QTest::newRow("listed-but-gone") << QStringList{"COM5"} << false << false;
    }

    void connectionCheck()
    {
        QFETCH(QStringList, list);
        QFETCH(bool, running);
        QFETCH(bool, connected);
        auto sim = startSim();
        if (running)
            QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        COMHandler256 handler(kPort);
        QSignalSpy spy(&handler, &COMHandler256::comConnected);
        handler.onSerialListChanged(list);
        // The signal has been emitted by the time onSerialListChanged returns, and exactly once,
        // also when the answer is no.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), connected);
    }

    void lowerCaseEntryIsNotThePort()
    {
        // "com5" is a port of the namespace and leads to the device, but the
        // connection check compares names as spelled.
        auto sim = startSim();
        // The real link is COM6, which leaves the name COM5 free, so the "com5" link made below is
        // the one way for a handler on port 5 to reach the device.
        sim->setPort(6);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        const QString device = QFileInfo(sim->linkPath()).canonicalFilePath();
        QVERIFY(QFile::link(device, QDir(m_ports->path()).filePath("com5")));

        SerialDeviceEnumerator* enumerator = SerialDeviceEnumerator::instance();
        // Calls the enumerator's private slot by name, so that it reads the directory now. The
        // case then does not depend on when a change would be noticed.
        QMetaObject::invokeMethod(enumerator, "_q_processWatcher");
        QCOMPARE(enumerator->portNames(), (QStringList{"COM6", "com5"}));
        COMHandler256 handler(kPort);
        QSignalSpy spy(&handler, &COMHandler256::comConnected);
        // Takes no list from the case: the names come from the enumerator, which has just been
        // brought up to date.
        handler.checkConnection();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);

        DataBlock block;
        block.address = kPolicyImageAddress;
        QString error;
        // Opening the port ignores the case of the name, so the exchange succeeds even though the
        // check has just reported no connection.
        QVERIFY2(handler.readData(block, error), qPrintable(error));
    }

    void portHeldByAnotherProcess()
    {
        auto sim = startSim();
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        QProcess holder;
        // flock holds the port until cat ends, which is when we close its input.
        holder.start(QStringLiteral("flock"),
                     {QStringLiteral("--nonblock"), sim->linkPath(), QStringLiteral("cat")});
        QVERIFY(holder.waitForStarted());
        // flock has the lock once our own open is refused.
        QElapsedTimer wait;
        wait.start();
        for (;;) {
            SerialLine probe;
            if (!probe.open(sim->linkPath()))
                break;
            probe.close();
            // Gives up after five seconds, so a holder that does not get the lock fails the case
            // instead of leaving it in the loop.
            QVERIFY(wait.elapsed() < 5000);
            QTest::qWait(10);
        }

        COMHandler256 handler(kPort);
        QSignalSpy spy(&handler, &COMHandler256::comConnected);
        // The port is listed and its device is running, but it cannot be opened, so the check
        // answers no.
        handler.onSerialListChanged({"COM5"});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);

        DataBlock block;
        block.address = kPolicyImageAddress;
        QString error;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!handler.readData(block, error));
        // A refused open is tried again after a wait. The lower bound shows that the wait took
        // place and that EBUSY is reported once the retry has failed as well.
        QVERIFY2(timer.elapsed() >= 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(error, SerialLine::errorText(EBUSY));
        // The text must be a single line with something in it, so the platform's message has to
        // arrive without a trailing line break.
        QVERIFY(!error.contains('\n') && !error.isEmpty());

        // cat reads the end of its input and exits, and flock then gives up the lock. Waiting for
        // the process to finish makes sure the port is free before the next check.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());
        // The retry's event loop may have delivered checks of its own; look at ours.
        const int before = spy.count();
        handler.onSerialListChanged({"COM5"});
        QCOMPARE(spy.count(), before + 1);
        QCOMPARE(spy.last().at(0).toBool(), true);
        QVERIFY2(handler.readData(block, error), qPrintable(error));
    }

    void secondOpenOfSamePortFails()
    {
        auto sim = startSim();
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        const QString device = QFileInfo(sim->linkPath()).canonicalFilePath();
        const QString otherName = QDir(m_ports->path()).filePath("COM7");
        QVERIFY(QFile::link(device, otherName));

        SerialLine first;
        QVERIFY(first.open(sim->linkPath()));
        // The link, the device behind it and a second link all lead to the same terminal. Each is
        // refused while the first line is open, so the lock belongs to the device and not to the
        // name it was opened by.
        for (const QString& path : {sim->linkPath(), device, otherName}) {
            SerialLine second;
            QVERIFY2(!second.open(path), qPrintable(path));
            QCOMPARE(second.lastErrorCode(), EBUSY);
        }
        first.close();
        SerialLine again;
        // Opens through the other name, which shows that close() has released the device itself.
        QVERIFY(again.open(otherName));
    }

    void nestedTransactionRefusedDuringRetry()
    {
        // The first open is refused; while the handler waits for its retry, a
        // second operation on the same handler is refused and the check still runs.
        auto sim = startSim();
        const QByteArray image = patternBlock(2);
        QVERIFY(sim->preloadPolicyBlock(image));
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        auto holder = std::make_unique<SerialLine>();
        QVERIFY(holder->open(sim->linkPath()));

        COMHandler256 handler(kPort);
        QSignalSpy connected(&handler, &COMHandler256::comConnected);
        // A marker that differs from both an empty text and a real error. If the timer's function
        // does not run, the comparison at the end fails on it.
        QString nestedError = QStringLiteral("not run");
        QVariant checkResult;
        // The timer fires inside the readData call below, because the handler keeps an event loop
        // running while it waits for its retry. After 200 ms the first open has been refused and
        // the second is still to come.
        QTimer::singleShot(200, &handler, [&] {
            DataBlock nested;
            nested.address = kPolicyImageAddress;
            nestedError.clear();
            handler.readData(nested, nestedError);
            const int before = connected.count();
            handler.onSerialListChanged({"COM5"}); // the port is held: false
            // The result is stored only if exactly one signal came. Otherwise checkResult stays an
            // invalid QVariant, which does not equal QVariant(false), and the case fails.
            if (connected.count() == before + 1)
                checkResult = connected.last().at(0);
            // The held line is closed by destroying it. It has to happen in here, since the outer
            // readData returns only after its retry, which needs the port free.
            holder.reset(); // released before the retry
        });

        DataBlock block;
        block.address = kPolicyImageAddress + 0x20;
        QString error;
        QVERIFY2(handler.readData(block, error), qPrintable(error));
        QCOMPARE(memoryOf(block), image.mid(0x20, kDataBlockSize));
        // The nested call is refused by the handler's own guard before it comes to the port; a
        // refused open would have given the system's text for EBUSY.
        QCOMPARE(nestedError, QStringLiteral("COM operation is already in process"));
        QCOMPARE(checkResult, QVariant(false));
    }

    void workerThreadWriteWaitsForThePort()
    {
        // The window's side holds the port; a write on a pool thread gets it on its retry.
        auto sim = startSim();
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        auto holder = std::make_unique<SerialLine>();
        QVERIFY(holder->open(sim->linkPath()));

        const QByteArray chunk = patternBlock(6).left(kPolicyImageChunkSize);
        QElapsedTimer timer;
        timer.start();
        // The chunk is captured by value, so the pool thread works on its own copy of the byte
        // array object. An empty string is returned for success, as in deviceGoneDuringAnswer.
        QFuture<QString> future = QtConcurrent::run([chunk] {
            COMHandler256 handler(kPort);
            DataWrite write;
            write.address = kPolicyImageAddress;
            write.data = chunk;
            write.chunkFlag = kChunkFlagFirst;
            QString error;
            return handler.writeData(write, error) ? QString() : error;
        });
        QTest::qWait(500);
        // After half a second the write is neither done nor failed: its first open was refused and
        // it is waiting for the retry.
        QVERIFY(future.isRunning());
        holder.reset();
        while (future.isRunning())
            QTest::qWait(10);
        QCOMPARE(future.result(), QString());
        // The port became free after 500 ms, yet the write must not finish before the full retry
        // delay. This shows that it went through the wait and did not get the port at once.
        QVERIFY2(timer.elapsed() >= kOpenRetryDelayMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(sim->policyBlock().left(kPolicyImageChunkSize), chunk);
    }

    void missingPortFailsWithSystemText()
    {
        // No simulator is created, so the ports directory is empty. The number itself is valid,
        // hence the system's text for a missing file and not the one about an invalid port number.
        COMHandler256 handler(kPort);
        DataBlock block;
        block.address = kPolicyImageAddress;
        QString error;
        QVERIFY(!handler.readData(block, error));
        QCOMPARE(error, SerialLine::errorText(ENOENT));
    }

    void unpluggedAfterExchanges()
    {
        auto sim = startSim({"--unplug-after 1"});
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        COMHandler256 handler(kPort);
        DataBlock block;
        block.address = kPolicyImageAddress;
        QString error;
        QVERIFY2(handler.readData(block, error), qPrintable(error));
        // The simulator ends by itself after one exchange. Waiting for that ensures the link is
        // gone before it is looked for and before the second read.
        QVERIFY(sim->waitForExit());
        QVERIFY(!QFileInfo(sim->linkPath()).isSymLink());
        QVERIFY(sim->errorOutput().contains("unplugged after 1 exchanges"));
        // The same handler now fails on opening, with the error of a port that is not there, so
        // nothing of the earlier exchange is kept alive.
        QVERIFY(!handler.readData(block, error));
        QCOMPARE(error, SerialLine::errorText(ENOENT));
    }

    void simulatorRejectsMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("report");

        // An 8-byte header and 52 zeros make the 60 bytes of a full GET_INFO or GET_DATA request,
        // so those rows are wrong in one header field and not in their size.
        const QByteArray zeros52(52, '\0');
        // None of the five bytes is the marker 0xAA, so no request begins, and nothing is
        // answered.
        QTest::newRow("stray-bytes") << QByteArray::fromHex("0102035566") << QByteArray()
                                     << "ignored 5 bytes before a request marker";
        QTest::newRow("unknown-command") << QByteArray::fromHex("aa07000000003c00") + zeros52
                                         << QByteArray::fromHex("5501") << "unknown command code 0x07";
        // The field 3b 00 is 59, one less than the 60 these requests carry, although all 60 bytes
        // are sent.
        QTest::newRow("get-data-length-field-59") << QByteArray::fromHex("aa0d000000003b00") + zeros52
                                                  << QByteArray::fromHex("5504") << "with length field 59";
        // The field 98 13 is 0x1398 = 5016, low byte first. The refusal comes although far fewer
        // bytes than that have been sent.
        QTest::newRow("set-data-longer-than-4104") << QByteArray::fromHex("aa0e000000009813") + zeros52
                                                   << QByteArray::fromHex("5504") << "with length field 5016";
        QTest::newRow("header-gap-not-zero") << QByteArray::fromHex("aa05000001003c00") + zeros52
                                             << QByteArray::fromHex("5504") << "header bytes 2-5 not zero";
        // 8 header bytes and 20 zeros make 28 of the 60 bytes announced. The simulator drops them
        // once the line has been idle, without an answer.
        QTest::newRow("request-cut-short") << QByteArray::fromHex("aa05000000003c00") + QByteArray(20, '\0')
                                           << QByteArray() << "dropped an incomplete request of 28 bytes";
        // The length 0x28 is 40: 8 bytes up to the end of the address and 32 of data. The address
        // f0 81 00 08 is 0x080081F0, and 32 bytes from there end at 0x08008210, past the end of
        // the image at 0x08008200.
        QTest::newRow("set-data-past-policy-end")
            << QByteArray::fromHex("aa0e000000002800110300"
                                   "00f0810008") +
                   QByteArray(32, '\x11')
            << QByteArray::fromHex("5504") << "past the end of the policy block";
    }

    void simulatorRejectsMalformedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QString, report);
        auto sim = startSim();
        const QByteArray image = patternBlock(4);
        QVERIFY(sim->preloadPolicyBlock(image));
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        {
            // Writes raw bytes past the handler, which would not build such requests. The block
            // scope closes the line again before the handler opens the same port.
            SerialLine line;
            QVERIFY(line.open(sim->linkPath()));
            // The order matters: the current state and timeouts are read first, and raw mode is
            // applied on top of them. && stops at the first step that fails.
            QVERIFY(line.readState() && line.readTimeouts() && line.applyRawMode(kReadIntervalTimeoutMs));
            QCOMPARE(line.write(request.constData(), request.size()), qint64(request.size()));
            QTest::qWait(400); // past the simulator's idle time, so a cut request is dropped
            // The exact count also catches surplus bytes after the expected answer. For the rows
            // without an answer it is the check that the device stayed silent.
            QCOMPARE(line.bytesWaiting(), answer.size());
            QByteArray got(answer.size(), '\0');
            QCOMPARE(line.read(got.data(), got.size()), qint64(answer.size()));
            QCOMPARE(got, answer);
        }
        QVERIFY2(sim->errorOutput().contains(report), qPrintable(sim->errorOutput()));
        // A refused or dropped request must not have changed the memory, not even the part of a
        // write that would have fitted.
        QCOMPARE(sim->policyBlock(), image);

        // The device still answers the tool as before.
        COMHandler256 handler(kPort);
        DataBlock block;
        block.address = kPolicyImageAddress + 0x1E0;
        QString error;
        QVERIFY2(handler.readData(block, error), qPrintable(error));
        QCOMPARE(memoryOf(block), image.right(kDataBlockSize));
        QVERIFY(sim->isRunning());
    }

    void hotPlug()
    {
        SerialDeviceEnumerator* enumerator = SerialDeviceEnumerator::instance();
        QMetaObject::invokeMethod(enumerator, "_q_processWatcher"); // follow this case's ports directory
        // The enumerator is a single object shared by all cases and may still know ports of an
        // earlier one. After the rescan of the empty directory its list must be empty too.
        QVERIFY(enumerator->portNames().isEmpty());

        // The window connects its handler to the port list in the same way.
        COMHandler256 handler(kPort);
        connect(enumerator, &SerialDeviceEnumerator::hasChanged, &handler, &COMHandler256::onSerialListChanged);
        QSignalSpy changed(enumerator, &SerialDeviceEnumerator::hasChanged);
        QSignalSpy connected(&handler, &COMHandler256::comConnected);

        auto sim = startSim();
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));
        // The signal may have been delivered while start() was waiting, and wait() alone would
        // then look for a second one. The count is therefore checked first.
        QVERIFY(changed.count() > 0 || changed.wait(3000));
        QCOMPARE(changed.last().at(0).toStringList(), QStringList{"COM5"});
        QTRY_VERIFY(connected.count() > 0);
        QCOMPARE(connected.last().at(0).toBool(), true);

        // A change that touches no port announces nothing.
        changed.clear();
        connected.clear();
        QFile notes(QDir(m_ports->path()).filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        // Here the waiting has to fail: half a second passes without a signal, although the
        // directory has a new file.
        QVERIFY(!changed.wait(500));
        QCOMPARE(connected.count(), 0);

        QVERIFY(sim->stop());
        QVERIFY(changed.count() > 0 || changed.wait(3000));
        // Unplugging is announced with the new, empty list, which leads the connected handler to
        // report false below.
        QCOMPARE(changed.last().at(0).toStringList(), QStringList());
        QTRY_VERIFY(connected.count() > 0);
        QCOMPARE(connected.last().at(0).toBool(), false);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestDevice test;
    // qExec returns the number of failed checks, or zero when all passed, and this becomes the
    // exit code. The arguments are passed on so that single cases or rows can be chosen on the
    // command line.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_device.moc"
