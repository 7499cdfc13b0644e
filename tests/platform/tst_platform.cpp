// The COM port namespace, the port watcher, enumerateComPorts and the termios line.

#include "../support/simdevice.h"

#include "platform/comportnamespace.h"
#include "mgr/cqtconfigmgr.h"
#include "platform/serialdeviceenumerator.h"
#include "platform/serialline.h"
#include "platform/sysfsports.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Entry name -> link target ("" = a regular file, "missing" = a dangling link).
using EntryMap = QMap<QString, QString>;

// QVERIFY in a helper returns only from the helper. A failure here marks the test as failed, but
// the caller carries on unless it asks QTest::currentTestFailed.
void makeEntries(const QString& dir, const EntryMap& entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString path = QDir(dir).filePath(it.key());
        if (it.value().isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            // "gone" is never created by the tests, so such a link leads nowhere. Other values are
            // used as the target as they stand, whether or not they exist.
            const QString target = it.value() == "missing" ? QDir(dir).filePath("gone") : it.value();
            QVERIFY(QFile::link(target, path));
        }
    }
}

// A sysfs of a machine with a USB adapter (ttyUSB3), a virtual terminal (tty7)
// and two built-in 8250 entries, one with a UART behind it (ttyS0), one without (ttyS1).
void makeFakeSysfs(const QTemporaryDir& sys)
{
    // The tree follows the kernel's layout: the USB device is 1-2, its interface 1-2:1.0, and the
    // terminal sits below the interface. The ids and texts belong to the device, so whoever starts
    // at the terminal has to climb past the interface to find them.
    const QString usb = sys.filePath("devices/pci0000:00/usb1/1-2");
    const QString iface = usb + "/1-2:1.0";
    QVERIFY(QDir().mkpath(iface + "/ttyUSB3"));
    QVERIFY(QDir().mkpath(sys.filePath("devices/virtual/tty/tty7")));
    QVERIFY(QDir().mkpath(sys.filePath("class/tty")));
    // sysfs ends its attributes with a line break and writes the ids in hexadecimal without a
    // prefix. The tests expect the texts without the break and "0403" read as 0x0403.
    const QMap<QString, QByteArray> attributes{{"idVendor", "0403\n"},
                                               {"idProduct", "6001\n"},
                                               {"product", "FT232R USB UART\n"},
                                               {"manufacturer", "FTDI\n"},
                                               {"serial", "A50285BI\n"}};
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        QFile file(usb + "/" + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    QVERIFY(QDir().mkpath(sys.filePath("class/tty/ttyUSB3")));
    // The device link is what tells a terminal with hardware behind it from a virtual one, and its
    // target is where the climb to the USB device starts.
    QVERIFY(QFile::link(iface + "/ttyUSB3", sys.filePath("class/tty/ttyUSB3/device")));
    QVERIFY(QDir().mkpath(sys.filePath("class/tty/tty7"))); // no device link: a virtual terminal
    // Built-in UARTs: an 8250 entry is a port when its type says a UART is there (0: none).
    const QString platform = sys.filePath("devices/platform/serial8250");
    QVERIFY(QDir().mkpath(sys.filePath("bus/platform/drivers/serial8250")));
    QVERIFY(QDir().mkpath(platform));
    // In sysfs the last part of the driver link's target is the driver's name, here serial8250, so
    // the folder it leads to can stay empty.
    QVERIFY(QFile::link(sys.filePath("bus/platform/drivers/serial8250"), platform + "/driver"));
    for (const char* uart : {"ttyS0", "ttyS1"}) {
        QVERIFY(QDir().mkpath(platform + "/tty/" + uart));
        const QString entry = sys.filePath(QStringLiteral("class/tty/") + uart);
        QVERIFY(QDir().mkpath(entry));
        // Both entries share one device and one driver. Only the type file differs, so the tests
        // show that the type alone decides between a port and an empty slot.
        QVERIFY(QFile::link(platform, entry + "/device"));
        QFile type(entry + "/type");
        QVERIFY(type.open(QIODevice::WriteOnly));
        type.write(QByteArray(uart) == "ttyS0" ? "4\n" : "0\n");
    }
}

void rescan()
{
    // The enumerator's slot is called by its name, because it is not called directly from here.
    // With the default connection type it runs before this returns if the enumerator lives in the
    // calling thread, so tests can check the result on the next line. A misspelt or renamed slot
    // only gives a warning at run time.
    QMetaObject::invokeMethod(SerialDeviceEnumerator::instance(), "_q_processWatcher");
}

} // namespace

// Covers the ports namespace, the sysfs listing, the watcher and the serial line. Each test gets
// its own ports folder through XRL_PORTS_DIR, while the SerialDeviceEnumerator is one instance
// shared by them all. Tests that watch it therefore rescan first, so that they start from the
// table of their own folder.
class TestPlatform : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init can make a new folder, and cleanup delete the old one, for each
    // test and each data row.
    std::unique_ptr<QTemporaryDir> m_ports;

    // Only builds the path; nothing needs to exist there.
    QString entry(const QString& name) const { return QDir(m_ports->path()).filePath(name); }

private slots:
    void init()
    {
        m_ports = std::make_unique<QTemporaryDir>();
        QVERIFY(m_ports->isValid());
        // The folder is handed over through the environment, so code under test that asks for it
        // afterwards finds this one. Tests that unset or change the variable need not restore it,
        // since init sets it again for the next test.
        qputenv("XRL_PORTS_DIR", QFile::encodeName(m_ports->path()));
    }

    void cleanup()
    {
        m_ports.reset();
        // The deleted folder must not stay the current one, and tests that unset the variable must
        // not leave the user's own folder in use. The rescan then makes the shared enumerator drop
        // the ports of this test before the next one starts.
        qputenv("XRL_PORTS_DIR", QFile::encodeName(QDir::tempPath() + "/no-ports-here"));
        rescan();
    }

    void portNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("number");
        QTest::newRow("com7-lower-case") << "com7" << true << 7u;
        QTest::newRow("COM12") << "COM12" << true << 12u;
        QTest::newRow("Com3-mixed-case") << "Com3" << true << 3u;
        // With a leading zero accepted, COM05 and COM5 would be two names for one number.
        QTest::newRow("leading-zero") << "COM05" << false << 0u;
        QTest::newRow("COM-alone") << "COM" << false << 0u;
        QTest::newRow("COM3-colon") << "COM3:" << false << 0u;
        QTest::newRow("COMX") << "COMX" << false << 0u;
        QTest::newRow("COM0") << "COM0" << false << 0u;
        QTest::newRow("space-inside") << "COM 3" << false << 0u;
        QTest::newRow("prefix-before") << "xCOM3" << false << 0u;
        QTest::newRow("LPT1") << "LPT1" << false << 0u;
        // 12345678901 does not fit in 32 bits, whose largest value is 4294967295. It must be
        // refused and not wrapped round to some other port.
        QTest::newRow("too-many-digits") << "COM12345678901" << false << 0u;
        // In many regular expression dialects "$" also matches before a final line break, so a
        // pattern ended that way would let this name through.
        QTest::newRow("trailing-line-break") << "COM5\n" << false << 0u;
        QTest::newRow("trailing-carriage-return") << "COM5\r" << false << 0u;
    }

    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QFETCH(uint, number);
        quint32 parsed = 0;
        QCOMPARE(ComPortNamespace::parsePortName(name, &parsed), accepted);
        // For a refused name the number means nothing, so the 0 in those rows is only a filler.
        if (accepted)
            QCOMPARE(parsed, number);
    }

    void listingAndWatcherAgree()
    {
        // Only COM1, COM10, COM2 and com7 are ports: a valid name and a link to a character
        // device. The rest fail on one of the two: names such as COM3: or COM0, a dangling link
        // (COM4), a regular file (COM8), a folder (COM9).
        makeEntries(m_ports->path(), {{"COM1", "/dev/null"},
                                      {"COM10", "/dev/zero"},
                                      {"COM2", "/dev/null"},
                                      {"com7", "/dev/null"},
                                      {"COM", "/dev/null"},
                                      {"COM3:", "/dev/null"},
                                      {"COMX", "/dev/null"},
                                      {"COM0", "/dev/null"},
                                      {"LPT1", "/dev/null"},
                                      {"COM4", "missing"},
                                      {"COM8", ""},
                                      {"COM9", "/tmp"},
                                      {"notes.txt", ""}});
        // Both lists start with an old entry, so a call that appended to them without clearing
        // them first would be found out.
        QList<quint32> ports{99};
        QList<QByteArray> descriptions{"stale"};
        QVERIFY(enumerateComPorts(ports, descriptions));
        // The order is that of the names as text, not of the numbers: "COM10" comes before "COM2",
        // and "com7" last because small letters sort after capitals. The descriptions run parallel
        // to the ports, so there are four of them even though all are empty.
        QCOMPARE(ports, (QList<quint32>{1, 10, 2, 7}));
        QCOMPARE(descriptions, (QList<QByteArray>{"", "", "", ""}));

        rescan();
        // The watcher keeps the names as they are spelt in the folder, "com7" included, in the
        // same order as the numbers above.
        QCOMPARE(SerialDeviceEnumerator::instance()->portNames(),
                 (QStringList{"COM1", "COM10", "COM2", "com7"}));
        const SerialPortTable table = scanSerialPorts();
        QCOMPARE(table.value("COM10").deviceObjectName, QStringLiteral("/dev/zero"));
        QCOMPARE(table.value("COM10").portName, QStringLiteral("COM10"));
        QVERIFY(table.value("COM10").revision.isEmpty());
    }

    void unreadableNamespace()
    {
        // A folder that cannot be read is a failure, not an empty listing, and even then the old
        // values must be gone from both lists.
        qputenv("XRL_PORTS_DIR", QFile::encodeName(entry("does-not-exist")));
        QList<quint32> ports{5};
        QList<QByteArray> descriptions{"x"};
        QVERIFY(!enumerateComPorts(ports, descriptions));
        QVERIFY(ports.isEmpty());
        QVERIFY(descriptions.isEmpty());

        // A file where the directory should be.
        QFile file(entry("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XRL_PORTS_DIR", QFile::encodeName(entry("plain")));
        // Filled again because the first call emptied it; otherwise the check below would pass
        // without the second call doing anything.
        ports = {5};
        QVERIFY(!enumerateComPorts(ports, descriptions));
        QVERIFY(ports.isEmpty());
    }

    void portResolution_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("entryName");
        QTest::newRow("exact-name") << 3 << "/dev/zero"
                                    << "COM3";
        // Only "com7" exists, so the entry is found whatever its letter case, and the path
        // returned carries the spelling in the folder.
        QTest::newRow("other-letter-case") << 7 << "/dev/null"
                                           << "com7";
        QTest::newRow("two-digits") << 12 << "/dev/full"
                                    << "COM12";
        // Without a usable entry there is no device, but the port still has a path: the one where
        // its entry would be, with the name in capitals. A dangling link gives the same pair of
        // results, while port 0 has neither.
        QTest::newRow("absent") << 9 << ""
                                << "COM9";
        QTest::newRow("dangling") << 4 << ""
                                  << "COM4";
        QTest::newRow("zero") << 0 << ""
                              << "";
    }

    void portResolution()
    {
        QFETCH(int, port);
        QFETCH(QString, device);
        QFETCH(QString, entryName);
        // "COM3" wins over "com3"; a second name leads to the device it names.
        makeEntries(m_ports->path(), {{"COM3", "/dev/zero"},
                                      {"com3", "/dev/null"},
                                      {"com7", "/dev/null"},
                                      {"COM12", "/dev/full"},
                                      {"COM4", "missing"}});
        QCOMPARE(ComPortNamespace::devicePathForPort(port), device);
        QCOMPARE(ComPortNamespace::portPath(port), entryName.isEmpty() ? QString() : entry(entryName));
    }

    void perUserPortsFolder()
    {
        // Without XRL_PORTS_DIR the folder lives in the tool's configuration
        // directory, and its entries win over automatic names.
        qunsetenv("XRL_PORTS_DIR");
        // The same place the service is expected to use when the variable is not set. This is not
        // the test's temporary folder, so what is put there outlives the test unless it is
        // removed.
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/ports");
        QVERIFY(folder.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")) ||
                folder.startsWith(QDir::homePath()));
        QVERIFY(folder.endsWith("/Norvane/XRL Configuration Tool/ports"));
        QCOMPARE(ComPortNamespace::portsDirectory(), folder);
        QVERIFY(QDir().mkpath(folder));
        // automaticNames counts ttyS from 1, so COM1 is also the automatic name of ttyS0. On a
        // machine that has one, this entry shows that the folder wins.
        makeEntries(folder, {{"COM1", "/dev/zero"}, {"COM233", "/dev/null"}});

        QList<ComPortName> ports;
        QVERIFY(ComPortNamespace::list(ports));
        QMap<QString, QString> byName;
        for (const ComPortName& port : qAsConst(ports))
            byName.insert(port.name, port.devicePath);
        QCOMPARE(byName.value("COM1"), QStringLiteral("/dev/zero"));
        QCOMPARE(byName.value("COM233"), QStringLiteral("/dev/null"));
        // The folder stays, but its entries must go: automaticNames reads the same folder and
        // would find COM1 leading to /dev/zero in place of the real device.
        QFile::remove(QDir(folder).filePath("COM1"));
        QFile::remove(QDir(folder).filePath("COM233"));
    }

    // A USB adapter is described by the USB device above its interface; a
    // terminal with nothing behind it is not a port.
    void sysfsDescribesUsbAdapters()
    {
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        makeFakeSysfs(sys);
        // makeFakeSysfs can return early after a failed check, and comparing against half a tree
        // would only add misleading failures.
        if (QTest::currentTestFailed())
            return;

        const QList<SysfsPort> ports = listSysfsPorts(sys.path());
        // Of the four class entries two are left out: ttyS1, whose type is 0, and tty7, which has
        // no device link. The order counts too, as ttyS0 is taken as the first and ttyUSB3 as the
        // last.
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports.first().portName, QStringLiteral("ttyS0"));
        QVERIFY(!ports.first().hasIds);
        const SysfsPort& port = ports.last();
        QCOMPARE(port.portName, QStringLiteral("ttyUSB3"));
        QCOMPARE(port.systemLocation, QStringLiteral("/dev/ttyUSB3"));
        QCOMPARE(port.description, QStringLiteral("FT232R USB UART"));
        QCOMPARE(port.manufacturer, QStringLiteral("FTDI"));
        QCOMPARE(port.serialNumber, QStringLiteral("A50285BI"));
        QVERIFY(port.hasIds);
        QCOMPARE(port.vendorId, quint16(0x0403));
        QCOMPARE(port.productId, quint16(0x6001));
    }

    // The machine's own ports as Qt Serial Port reads them (through udev) and as the tool does.
    void sysfsAgreesWithQtSerialPort()
    {
        QMap<QString, QString> expected;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            expected.insert(info.portName(), info.description());
        QMap<QString, QString> listed;
        for (const SysfsPort& port : listSysfsPorts())
            listed.insert(port.portName, port.description);
        // The whole maps are compared, so a port that only one side lists fails the test just as a
        // different description does. On a machine without ports both are empty and agree.
        QCOMPARE(listed, expected);
    }

    // One device described from its own class entry: the record the full
    // listing holds for it, whatever name of its node is given.
    void sysfsPortOfOneDevice_data()
    {
        QTest::addColumn<QString>("node");        // below the fake /dev
        QTest::addColumn<QString>("portName");    // empty: not a port
        QTest::addColumn<QString>("description");
        QTest::newRow("usb adapter by its node") << "ttyUSB3" << "ttyUSB3" << "FT232R USB UART";
        // The node is a link to ttyUSB3, so the link has to be resolved before its name is looked
        // up in the class folder.
        QTest::newRow("usb adapter through a link") << "serial/by-id/ftdi" << "ttyUSB3" << "FT232R USB UART";
        QTest::newRow("built-in uart present") << "ttyS0" << "ttyS0" << "";
        QTest::newRow("8250 entry without a uart") << "ttyS1" << "" << "";
        QTest::newRow("virtual terminal") << "tty7" << "" << "";
        QTest::newRow("pseudo-terminal") << "pts/0" << "" << "";
        // The node exists but the fake sysfs knows nothing of it. In the next row neither the node
        // nor a class entry exists; both must give an empty record.
        QTest::newRow("node with no class entry") << "ttyUSB9" << "" << "";
        QTest::newRow("missing node") << "ttyACM0" << "" << "";
    }

    void sysfsPortOfOneDevice()
    {
        QFETCH(QString, node);
        QFETCH(QString, portName);
        QFETCH(QString, description);
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        makeFakeSysfs(sys);
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        QVERIFY(QDir().mkpath(dev.filePath("pts")));
        QVERIFY(QDir().mkpath(dev.filePath("serial/by-id")));
        // Regular files stand in for the device nodes, which only root could create. That suffices
        // because the test looks only at names, links and the fake sysfs.
        makeEntries(dev.path(), {{"ttyUSB3", ""}, {"ttyS0", ""}, {"ttyS1", ""}, {"tty7", ""}, {"ttyUSB9", ""}});
        makeEntries(dev.filePath("pts"), {{"0", ""}});
        makeEntries(dev.filePath("serial/by-id"), {{"ftdi", dev.filePath("ttyUSB3")}});

        // The roots of both trees are passed in, so nothing of the machine's real /sys or /dev
        // takes part in the answer.
        const SysfsPort port = sysfsPortOf(dev.filePath(node), sys.path(), dev.path());
        QCOMPARE(port.portName, portName);
        QCOMPARE(port.description, description);
        if (portName.isEmpty())
            return;
        // The same record as the listing's, the node where the listing puts it.
        const QList<SysfsPort> listed = listSysfsPorts(sys.path());
        const auto same = std::find_if(listed.cbegin(), listed.cend(),
                                       [&](const SysfsPort& p) { return p.portName == portName; });
        // The iterator is used below, so a port missing from the listing has to end the test here.
        QVERIFY(same != listed.cend());
        // For the by-id link this is the path of ttyUSB3 itself and not of the link. It is
        // compared with the fake folder rather than with the listing, because the listing names
        // its nodes below /dev.
        QCOMPARE(port.systemLocation, dev.filePath(portName));
        QCOMPARE(port.manufacturer, same->manufacturer);
        QCOMPARE(port.serialNumber, same->serialNumber);
        QCOMPARE(port.hasIds, same->hasIds);
        QCOMPARE(port.vendorId, same->vendorId);
        QCOMPARE(port.productId, same->productId);
    }

    // On this machine: every terminal node is described alone as the full listing describes it.
    void sysfsPortOfAgreesWithTheListing()
    {
        const QList<SysfsPort> listed = listSysfsPorts();
        // A set, because the listed ports are added as well and most likely came up already among
        // the tty* names.
        QSet<QString> nodes;
        // Device nodes are neither files nor folders to QDir, so without QDir::System they would
        // not be listed.
        for (const QString& name : QDir("/dev").entryList({"tty*"}, QDir::System | QDir::AllEntries))
            nodes << "/dev/" + name;
        for (const QString& name : QDir("/dev/pts").entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot))
            nodes << "/dev/pts/" + name;
        int present = 0; // listed ports whose node this machine has (a container may lack them)
        for (const SysfsPort& port : listed) {
            nodes << port.systemLocation;
            present += QFileInfo::exists(port.systemLocation) ? 1 : 0;
        }
        if (nodes.isEmpty())
            QSKIP("this machine has no terminal nodes");
        int described = 0;
        for (const QString& node : qAsConst(nodes)) {
            // Gives an empty record for a node that is no port, so the comparisons below also
            // check that such nodes are refused when looked at alone.
            const SysfsPort expected = sysfsPortFor(listed, node);
            const SysfsPort alone = sysfsPortOf(node);
            QCOMPARE(alone.portName, expected.portName);
            QCOMPARE(alone.systemLocation, expected.systemLocation);
            QCOMPARE(alone.description, expected.description);
            QCOMPARE(alone.manufacturer, expected.manufacturer);
            QCOMPARE(alone.serialNumber, expected.serialNumber);
            QCOMPARE(alone.hasIds, expected.hasIds);
            QCOMPARE(alone.vendorId, expected.vendorId);
            QCOMPARE(alone.productId, expected.productId);
            described += expected.portName.isEmpty() ? 0 : 1;
        }
        // Guards against both ways agreeing on nothing. With three listed ports of which one has
        // no node on this machine, present is 2, and exactly two nodes must have been described.
        QCOMPARE(described, present);
    }

    void automaticNames()
    {
        qunsetenv("XRL_PORTS_DIR");
        // The number in the device name is added to the first number of its kind: ttyS0 becomes
        // COM1, ttyUSB0 COM101 and ttyACM2 COM203.
        const QMap<QString, uint> firstNumber{{"ttyS", 1}, {"ttyUSB", 101}, {"ttyACM", 201}};
        QMap<QString, QString> expected; // COM name -> device
        const auto infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& info : infos) {
            for (auto it = firstNumber.cbegin(); it != firstNumber.cend(); ++it) {
                bool ok = false;
                const uint index = info.portName().mid(it.key().size()).toUInt(&ok);
                // Both conditions are needed. ttyUSB3 cut after the four letters of "ttyS" leaves
                // "SB3", which is no number, while a name like tty63 would leave a valid "3"
                // without having the prefix.
                if (info.portName().startsWith(it.key()) && ok)
                    expected.insert(QStringLiteral("COM%1").arg(it.value() + index),
                                    QFileInfo(info.systemLocation()).canonicalFilePath());
            }
        }
        if (expected.isEmpty())
            QSKIP("this machine has no ttyS, ttyUSB or ttyACM device");
        QList<ComPortName> ports;
        QVERIFY(ComPortNamespace::list(ports));
        QMap<QString, QString> listed;
        for (const ComPortName& port : qAsConst(ports))
            listed.insert(port.name, port.devicePath);
        // Only the expected names are looked up, so further entries in the listing do no harm.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(listed.value(it.key()), it.value());
    }

    void watcherAnnouncesOnlyChanges()
    {
        SerialDeviceEnumerator* enumerator = SerialDeviceEnumerator::instance();
        // Takes in the empty folder before the spy is attached, so that what is left from earlier
        // tests is not counted as a change.
        rescan();
        QSignalSpy changed(enumerator, &SerialDeviceEnumerator::hasChanged);

        makeEntries(m_ports->path(), {{"COM2", "/dev/null"}, {"COM10", "/dev/null"}, {"COM1", "/dev/null"}});
        QTRY_COMPARE(enumerator->portNames(), (QStringList{"COM1", "COM10", "COM2"}));
        // The three links are made one after another, so the watcher may announce them in one go
        // or in several; only the last announcement has to be complete.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(changed.last().at(0).toStringList(), (QStringList{"COM1", "COM10", "COM2"}));

        // Entries that are no port, and a rescan that finds the same table: nothing.
        changed.clear();
        makeEntries(m_ports->path(), {{"readme", ""}, {"COMX", "/dev/null"}, {"LPT1", "/dev/null"}});
        // Waits for a signal that must not come, so this always takes the full 400 ms when the
        // test passes.
        QVERIFY(!changed.wait(400));
        rescan();
        QCOMPARE(changed.count(), 0);

        // The same name with another device behind it is a change.
        QVERIFY(QFile::link("/dev/zero", entry("COM2.new")));
        // rename swaps the link in one step, so COM2 is never absent and no shorter list is
        // announced in between. QFile::rename would refuse because the name exists. "COM2.new" is
        // not a port name, so the link is not listed while it waits there.
        QCOMPARE(::rename(QFile::encodeName(entry("COM2.new")).constData(),
                          QFile::encodeName(entry("COM2")).constData()),
                 0);
        QVERIFY(changed.wait(20000));
        // The names are the same as before, so the watcher has to compare the devices behind them
        // as well to notice this change.
        QCOMPARE(changed.last().at(0).toStringList(), (QStringList{"COM1", "COM10", "COM2"}));
        QCOMPARE(scanSerialPorts().value("COM2").deviceObjectName, QStringLiteral("/dev/zero"));

        // All gone: one announcement of an empty list.
        changed.clear();
        for (const char* name : {"COM1", "COM2", "COM10"})
            QVERIFY(QFile::remove(entry(name)));
        // Shorter lists may be announced while the links go one by one, so only the last
        // announcement has to be empty.
        QTRY_VERIFY(!changed.isEmpty() && changed.last().at(0).toStringList().isEmpty());
        QVERIFY(enumerator->portNames().isEmpty());
    }

    void crashedSimulatorDisappears()
    {
        // A killed simulator leaves its link; the port is gone with its pseudo-terminal.
        SerialDeviceEnumerator* enumerator = SerialDeviceEnumerator::instance();
        rescan();
        QSignalSpy changed(enumerator, &SerialDeviceEnumerator::hasChanged);
        SimDevice sim(m_ports->path());
        sim.setPort(8);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        QTRY_COMPARE(enumerator->portNames(), QStringList{"COM8"});
        // Taken while the simulator still runs: once its pseudo-terminal is gone, the link can no
        // longer be resolved.
        const QString device = QFileInfo(sim.linkPath()).canonicalFilePath();
        QCOMPARE(scanSerialPorts().value("COM8").deviceObjectName, device);
        QVERIFY(device.startsWith("/dev/pts/"));

        // Cleared before the crash so that the announcement of COM8 itself cannot be taken for the
        // one that follows.
        changed.clear();
        sim.crash();
        QVERIFY(QFileInfo(sim.linkPath()).isSymLink());
        // The event, however long a loaded machine takes to deliver it. On a busy
        // machine (the suite runs tests side by side, each with pseudo-terminals of
        // its own) another program may be given the freed terminal's number at
        // once: the link then leads to a present device again, the port is
        // rightly listed again, and what follows cannot be shown this time.
        const auto reused = [&] { return QFileInfo::exists(device); };
        QTRY_VERIFY_WITH_TIMEOUT((changed.count() > 0 && changed.last().at(0).toStringList().isEmpty()) || reused(),
                                 20000);
        // Looked at again after the wait, since the number may have been given away even when the
        // empty list had arrived in time.
        if (reused()) {
            QSKIP("another program was given the crashed simulator's pseudo-terminal number; the rest needs a "
                  "dangling link");
        }
        QCOMPARE(changed.last().at(0).toStringList(), QStringList());

        // A new simulator takes the dangling link over.
        SimDevice again(m_ports->path());
        again.setPort(8);
        QVERIFY2(again.start(), qPrintable(again.errorOutput()));
        // As long as a loaded machine takes; on failure, where the link leads.
        QTRY_VERIFY2_WITH_TIMEOUT(enumerator->portNames() == QStringList{"COM8"},
                                  qPrintable(QStringLiteral("listed %1, a scan finds %4; COM8 leads to %2 (%3)")
                                                 .arg(enumerator->portNames().join(','), QFileInfo(again.linkPath()).symLinkTarget(),
                                                      QFileInfo(QFileInfo(again.linkPath()).symLinkTarget()).exists()
                                                          ? QStringLiteral("present")
                                                          : QStringLiteral("absent"),
                                                      QStringList(scanSerialPorts().keys()).join(','))),
                                  20000);
    }

    void deviceBackBehindALinkThatLedNowhere()
    {
        // An adapter unplugged leaves its link; plugged in again, its device
        // comes back where the link leads, and nothing in the ports folder changes.
        SerialDeviceEnumerator* enumerator = SerialDeviceEnumerator::instance();
        rescan();
        QTemporaryDir devices;
        QVERIFY(devices.isValid());
        const QString device = QDir(devices.path()).filePath(QStringLiteral("ttyUSB0"));
        // The target does not exist yet, so COM3 has to be left out of the listing at first.
        QVERIFY(QFile::link(device, entry("COM3")));
        // A present port beside it shows that the folder was looked at with the
        // link in it (nothing to list for COM3 yet)...
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), entry("COM4")));
        // Without waiting here the device could appear before the folder was first looked at, and
        // the test would pass without the watcher ever having met the dangling link.
        QTRY_COMPARE_WITH_TIMEOUT(enumerator->portNames(), QStringList{"COM4"}, 20000);
        // ...and the device appearing behind it (a link to a character device stands in for it).
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), device));
        QTRY_COMPARE_WITH_TIMEOUT(enumerator->portNames(), (QStringList{"COM3", "COM4"}), 20000);
        for (const char* name : {"COM3", "COM4"})
            QVERIFY(QFile::remove(entry(name)));
        // Both links are removed while the enumerator is still watched, so the table is empty
        // before the devices folder is deleted.
        QTRY_VERIFY_WITH_TIMEOUT(enumerator->portNames().isEmpty(), 20000);
    }

    void rawModeKeepsSpeedAndFraming_data()
    {
        // A pseudo-terminal keeps speed and stop bits but forces 8 bits without
        // parity, so those two are checked against what the driver holds.
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parity"); // 0 none, 1 even, 2 odd
        QTest::addColumn<bool>("twoStopBits");
        // The only row with 7 bits and the only one with even parity; together the rows cover the
        // three parities, both stop bit settings and four speeds.
        QTest::newRow("19200-7E2") << int(B19200) << int(CS7) << 1 << true;
        QTest::newRow("9600-8N1") << int(B9600) << int(CS8) << 0 << false;
        QTest::newRow("115200-8O1") << int(B115200) << int(CS8) << 2 << false;
        QTest::newRow("1200-8N2") << int(B1200) << int(CS8) << 0 << true;
    }

    void rawModeKeepsSpeedAndFraming()
    {
        QFETCH(int, speed);
        QFETCH(int, size);
        QFETCH(int, parity);
        QFETCH(bool, twoStopBits);
        SimDevice sim(m_ports->path());
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        // The line as some other program left it: cooked, with its own speed and framing.
        termios before{};
        {
            // O_NOCTTY keeps the simulator's terminal from becoming the controlling terminal of
            // the test process.
            const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY);
            QVERIFY(fd >= 0);
            QCOMPARE(::tcgetattr(fd, &before), 0);
            before.c_lflag |= ICANON | ECHO;
            before.c_oflag |= OPOST;
            // The size is a field of several bits, not a flag, so the old value must be cleared
            // first: on Linux, CS7 added to a CS8 already there would still read as CS8. The row
            // 19200-7E2 then adds CS7, PARENB and CSTOPB.
            before.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
            before.c_cflag |= tcflag_t(size) | (parity ? PARENB : 0) | (parity == 2 ? PARODD : 0) |
                              (twoStopBits ? CSTOPB : 0);
            ::cfsetispeed(&before, speed_t(speed));
            ::cfsetospeed(&before, speed_t(speed));
            QCOMPARE(::tcsetattr(fd, TCSANOW, &before), 0);
            // tcsetattr reports success even if only some of the settings were taken, so the state
            // is read back, and what the driver really holds is used for the comparisons below.
            QCOMPARE(::tcgetattr(fd, &before), 0);
            ::close(fd);
        }

        SerialLine line;
        // The state is read before raw mode is applied, since it is the cooked state that closing
        // has to bring back.
        QVERIFY(line.open(sim.linkPath()));
        QVERIFY(line.readState());
        QVERIFY(line.readTimeouts());
        QVERIFY(line.applyRawMode(5000));
        termios now{};
        QCOMPARE(::tcgetattr(int(line.nativeHandle()), &now), 0);
        QCOMPARE(int(::cfgetispeed(&now)), speed);
        QCOMPARE(int(::cfgetospeed(&now)), speed);
        QCOMPARE(bool(now.c_cflag & CSTOPB), twoStopBits);
        // Compared with what the driver held before, not with the row, because the pseudo-terminal
        // may have overruled the size and the parity asked for.
        QCOMPARE(int(now.c_cflag & CSIZE), int(before.c_cflag & CSIZE));
        QCOMPARE(int(now.c_cflag & (PARENB | PARODD)), int(before.c_cflag & (PARENB | PARODD)));
        // In raw mode the line must pass bytes on unchanged: no line editing, echo or signal
        // characters, no output processing, and on input no CR translation, XON/XOFF or cutting to
        // seven bits.
        QCOMPARE(int(now.c_lflag & (ICANON | ECHO | ISIG)), 0);
        QCOMPARE(int(now.c_oflag & OPOST), 0);
        QCOMPARE(int(now.c_iflag & (ICRNL | IXON | ISTRIP)), 0);
        line.close();

        // Closing gives the line back as it was.
        const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios after{};
        QCOMPARE(::tcgetattr(fd, &after), 0);
        ::close(fd);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_oflag, before.c_oflag);
    }
};

// Written out in place of a Qt Test macro because the configuration manager has to be initialized
// once the application object exists and before any test runs. If that fails, the program ends
// with 1 without running a test; otherwise the result of qExec is the exit code, which is 0 only
// when nothing failed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (CQTConfigMgr::instance().initialize() != 0)
        return 1;
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform.moc"
