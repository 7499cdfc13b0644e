// Request encoding (devicerequest): every request read back field by field the
// way the device reads a frame, by a reader of its own written from the protocol
// constants, for a table of named cases and for many random ones.

#include "device/devicerequest.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Assembles an unsigned number whose lowest byte comes first, walking from the last byte back: 3c
// 00 gives 0x003c, or 60. The quint8 cast keeps bytes of 0x80 and above from being sign-extended.
// The caller must have checked that at + size lies within the array, and size may be at most 4.
quint32 le(const QByteArray& bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// A request as the device takes it apart.
struct Parsed
{
    // Stays false until every check has passed; the other fields mean nothing before that, as a
    // failed parse leaves them at zero or half filled.
    bool ok = false;
    QString why;
    quint8 command = 0;
    int lengthField = 0;
    quint8 field = 0;    // GET_INFO's entry index, or the sub-command
    quint8 flag = 0;     // PROD_SET_DATA's chunk flag
    quint32 address = 0;
    QByteArray data;     // PROD_SET_DATA's data
};

// Stops at the first rule a frame breaks and returns with the reason in why. Sizes are checked
// before any field behind them is read, so a truncated frame ends as a reason and not as an
// out-of-range access.
Parsed parse(const QByteArray& request)
{
    Parsed p;
    if (request.size() < kRequestHeaderSize || quint8(request.at(0)) != kRequestMarker) {
        p.why = QStringLiteral("no request header");
        return p;
    }
    if (request.mid(2, 4) != QByteArray(4, '\0')) {
        p.why = QStringLiteral("reserved header bytes set");
        return p;
    }
    p.command = quint8(request.at(kRequestCommandOffset));
    p.lengthField = int(le(request, kRequestLengthOffset, 2));
    switch (p.command) {
    case kCommandGetInfo:
    case kCommandGetData:
        // The length field of these two commands counts the whole frame, so both it and the real
        // size must equal the same fixed number.
        if (request.size() != kShortRequestSize || p.lengthField != kShortRequestSize) {
            p.why = QStringLiteral("a short request of %1 bytes saying %2").arg(request.size()).arg(p.lengthField);
            return p;
        }
        p.field = quint8(request.at(8));
        if (p.command == kCommandGetData)
            p.address = le(request, 9, 4);
        // The rest starts right after the last field: at 9 behind the one-byte index, or at 13
        // behind sub-command and four address bytes. It is all zero when its count of zero bytes
        // equals its length, 51 or 47 in a 60-byte frame.
        if (request.mid(p.command == kCommandGetData ? 13 : 9).count('\0') !=
            request.size() - (p.command == kCommandGetData ? 13 : 9)) {
            p.why = QStringLiteral("padding not zero");
            return p;
        }
        break;
    case kCommandProdSetData:
        // Here the length field counts the data plus 8, not the whole frame. A 272-byte write has
        // a 16-byte header and 256 bytes of data, so it says 264, sent as 08 01.
        if (request.size() < kSetDataHeaderSize || p.lengthField != request.size() - kSetDataHeaderSize + 8) {
            p.why = QStringLiteral("a write of %1 bytes saying %2").arg(request.size()).arg(p.lengthField);
            return p;
        }
        p.field = quint8(request.at(8));
        p.flag = quint8(request.at(9));
        if (request.mid(10, 2) != QByteArray(2, '\0')) {
            p.why = QStringLiteral("write header padding not zero");
            return p;
        }
        p.address = le(request, 12, 4);
        p.data = request.mid(kSetDataHeaderSize);
        break;
    default:
        p.why = QStringLiteral("unknown command %1").arg(p.command);
        return p;
    }
    p.ok = true;
    return p;
}

QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

} // namespace

// Qt Test runs each test slot once per row of the slot with the same name plus _data; the random
// test has no table and runs once.
class TestDeviceRequest : public QObject
{
    Q_OBJECT

private slots:
    // Byte-exact frames, as the device's own trace shows them.
    void knownFrames_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("size");

        QTest::newRow("get-info-entry-0") << devicerequest::getInfo(0) << fromHex("aa 05 00 00 00 00 3c 00 00") << 60;
        QTest::newRow("get-info-entry-17") << devicerequest::getInfo(17) << fromHex("aa 05 00 00 00 00 3c 00 11")
                                           << 60;
        DataBlock record;
        // Reads 20 aa 00 20 in the frame, lowest byte first, so 0x2000aa20. The 11 before it is
        // the block's default sub-command, which this row leaves alone.
        record.address = kDeviceRecordAddress + 0x20;
        QTest::newRow("get-data-device-record-second-half")
            << devicerequest::getData(record) << fromHex("aa 0d 00 00 00 00 3c 00 11 20 aa 00 20 00") << 60;
        DataWrite half1;
        half1.address = kPolicyImageAddress;
        half1.chunkFlag = kChunkFlagFirst;
        half1.data = QByteArray(kPolicyImageChunkSize, '\x5a');
        QTest::newRow("set-data-policy-half-1")
            << devicerequest::prodSetData(half1)
            << fromHex("aa 0e 00 00 00 00 08 01 11 03 00 00 00 80 00 08 5a") << 272;
        // Same data as the first half; only the flag (03 to 02) and the address (0x08008000 to
        // 0x08008100, 256 bytes on) differ.
        DataWrite half2 = half1;
        half2.address = kPolicyImageSecondHalfAddress;
        half2.chunkFlag = kChunkFlagSecond;
        QTest::newRow("set-data-policy-half-2")
            << devicerequest::prodSetData(half2)
            << fromHex("aa 0e 00 00 00 00 08 01 11 02 00 00 00 81 00 08 5a") << 272;
    }

    void knownFrames()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, head);
        QFETCH(int, size);
        QCOMPARE(request.size(), size);
        QCOMPARE(request.left(head.size()).toHex(' '), head.toHex(' '));
        // The expected head covers just the first bytes; parsing also checks the zero padding of
        // the short requests behind it.
        const Parsed parsed = parse(request);
        QVERIFY2(parsed.ok, qPrintable(parsed.why));
    }

    // How much data one write carries: none, a policy half, the most a request
    // holds, and one byte past it (no request at all).
    void setDataSizes_data()
    {
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<bool>("encoded");
        QTest::newRow("no-data") << 0 << true;
        QTest::newRow("one-byte") << 1 << true;
        QTest::newRow("policy-half") << kPolicyImageChunkSize << true;
        QTest::newRow("largest-request") << kMaxSetDataSize << true;
        QTest::newRow("one-byte-too-many") << kMaxSetDataSize + 1 << false;
        QTest::newRow("far-too-many") << 3 * kMaxSetDataSize << false;
    }

    void setDataSizes()
    {
        QFETCH(int, dataSize);
        QFETCH(bool, encoded);
        DataWrite write;
        write.address = kPolicyImageAddress;
        // 13 is odd, so the low byte runs through all 256 values before repeating (1, 14, 27,
        // ...), and a lost or shifted byte shows in the comparison.
        for (int i = 0; i < dataSize; ++i)
            write.data.append(char(i * 13 + 1));
        const QByteArray request = devicerequest::prodSetData(write);
        // An oversized write must come back as an empty array, which leaves nothing to parse.
        QCOMPARE(!request.isEmpty(), encoded);
        if (!encoded)
            return;
        QVERIFY(request.size() <= kMaxRequestSize);
        const Parsed parsed = parse(request);
        QVERIFY2(parsed.ok, qPrintable(parsed.why));
        // The parser accepted the frame with a literal 8, so this also ties the shared constant to
        // that number.
        QCOMPARE(parsed.lengthField, dataSize + kSetDataLengthBias);
        QCOMPARE(parsed.data, write.data);
    }

    // Any fields in, the same fields out, for every request.
    void randomRequestsReadBack()
    {
        // A new seed each run; the messages that carry it let a failing sequence be generated
        // again.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QString context = QStringLiteral("seed %1").arg(seed);
        for (int round = 0; round < 2000; ++round) {
            const quint8 field = quint8(random.bounded(256));
            const quint8 flag = quint8(random.bounded(256));
            const quint32 address = random.generate();

            const Parsed info = parse(devicerequest::getInfo(field));
            QVERIFY2(info.ok, qPrintable(context + ": " + info.why));
            QCOMPARE(info.command, kCommandGetInfo);
            QCOMPARE(info.field, field);

            DataBlock block;
            block.subCommand = field;
            block.address = address;
            const Parsed data = parse(devicerequest::getData(block));
            QVERIFY2(data.ok, qPrintable(context + ": " + data.why));
            QCOMPARE(data.command, kCommandGetData);
            QCOMPARE(data.field, field);
            QCOMPARE(data.address, address);

            DataWrite write;
            write.subCommand = field;
            write.chunkFlag = flag;
            write.address = address;
            // The upper bound is exclusive, so the + 1 lets the largest permitted size come up, as
            // well as zero.
            const int size = random.bounded(kMaxSetDataSize + 1);
            write.data.resize(size);
            for (int i = 0; i < size; ++i)
                write.data[i] = char(random.bounded(256));
            const Parsed set = parse(devicerequest::prodSetData(write));
            QVERIFY2(set.ok, qPrintable(context + ": " + set.why));
            QCOMPARE(set.command, kCommandProdSetData);
            QCOMPARE(set.field, field);
            QCOMPARE(set.flag, flag);
            QCOMPARE(set.address, address);
            // Compared through QVERIFY2 so that a mismatch reports the seed.
            QVERIFY2(set.data == write.data, qPrintable(context));
        }
    }
};

// Needs no display, as it runs on a QCoreApplication. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDeviceRequest)
#include "tst_devicerequest.moc"
