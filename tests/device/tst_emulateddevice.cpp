// COMHandler256 under device emulation (-nodevice): no port is ever touched.

#include "../support/simdevice.h"

#include "device/comhandler256.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Passing true as the second constructor argument turns emulation on. The data rows vary what
// would matter on a real port, namely the port number, the entry range and the list of present
// ports, while the expected results stay the same, so they show that emulation disregards those
// inputs.
class TestEmulatedDevice : public QObject
{
    Q_OBJECT

private slots:
    void readInfoGivesSyntheticEntries_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("end");
        QTest::newRow("entry-0") << 5 << 0 << 1;
        QTest::newRow("entry-17") << 5 << 17 << 18;
        QTest::newRow("empty-range") << 5 << 3 << 3;
        QTest::newRow("invalid-port") << 0 << 0 << 1;
    }

    void readInfoGivesSyntheticEntries()
    {
        QFETCH(int, port);
        QFETCH(int, first);
        QFETCH(int, end);
        // A device sits on the port, tracing every request it gets: it must see none.
        QTemporaryDir ports;
        // Set before the handler is created, so a handler that did look for a port would be
        // pointed at the simulator's directory.
        qputenv("XRL_PORTS_DIR", QFile::encodeName(ports.path()));
        SimDevice sim(ports.path());
        sim.setVerbose(true);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        COMHandler256 handler(port, true);
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY(handler.readInfo(infos, error, first, end));
        QVERIFY(error.isEmpty());
        // The size is 32 for the ranges 0 to 1, 17 to 18 and 3 to 3 alike, so first and end select
        // nothing here, and port 0 is no error.
        QCOMPARE(infos.size(), 32);
        for (int i = 0; i < infos.size(); ++i) {
            const DeviceInfo& info = infos[i];
            QCOMPARE(int(info.index), i);
            QCOMPARE(int(info.ack), 0);
            const QByteArray payload(reinterpret_cast<const char*>(info.payload), kGetInfoPayloadSize);
            if (i < 3) {
                // Entries 0 to 2 hold 0f, the index, ten times the index plus one, three zero
                // bytes and a fixed 12-byte tail. Entry 2 starts with 0f 02 1e, since 10 * 3 = 30.
                const quint8 tenfold = quint8(10 * (i + 1));
                QCOMPARE(payload.toHex(), QByteArray::fromHex("0f").toHex() + QByteArray(1, char(i)).toHex() +
                                              QByteArray(1, char(tenfold)).toHex() + "000000" +
                                              "efbeadde"
                                              "efbeadde"
                                              "efbeadde");
            } else {
                QCOMPARE(payload, QByteArray(kGetInfoPayloadSize, '\0'));
            }
        }
        QCOMPARE(infos[0].channelCount(), 14);
        // The missing "rx " means something because verbose tracing was switched on before
        // start().
        QVERIFY2(!sim.errorOutput().contains("rx "), qPrintable(sim.errorOutput()));
    }

    void connectionCheckSaysConnected_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("port");
        QTest::newRow("empty-list") << QStringList() << 5;
        QTest::newRow("other-ports") << QStringList{"COM1", "com5"} << 5;
        QTest::newRow("invalid-port") << QStringList{"COM5"} << 0;
    }

    void connectionCheckSaysConnected()
    {
        QFETCH(QStringList, list);
        QFETCH(int, port);
        COMHandler256 handler(port, true);
        QSignalSpy spy(&handler, &COMHandler256::comConnected);
        // The spy is read straight after this call with no event loop in between, so the signal
        // has to be emitted inside onSerialListChanged.
        handler.onSerialListChanged(list);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestEmulatedDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_emulateddevice.moc"
