#include "uitestsupport.h"
#include "ui/startupwarmup.h"
#include "ui/xrlconfigtool.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMenuBar>
#include <QTableView>

// The start's warm-up thread loads the image plugins and the font list while
// the window is built on the main thread: the two must not wait for each other,
// and what the thread loaded must serve the main thread afterwards.
class TestStartupWarmUp : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the plugins are loaded by the thread, not yet by anything else.
    void windowBuiltWhileTheThreadLoads()
    {
        StartupWarmUp warmUp;
        warmUp.start();
        warmUp.start(); // a second start is no second thread
        XRLConfigTool window;
        QVERIFY(window.findChild<QMenuBar*>());
        QVERIFY(window.findChild<QTableView*>(QStringLiteral("tableViewWhiteList")));
        warmUp.wait();
        warmUp.wait(); // waiting again returns at once
    }

    void imagesReadOnTheMainThreadAfterIt_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png, built in") << QByteArrayLiteral("png");
        QTest::newRow("bmp, built in") << QByteArrayLiteral("bmp");
        QTest::newRow("ico, a plugin") << QByteArrayLiteral("ico");
        QTest::newRow("jpeg, a plugin") << QByteArrayLiteral("jpeg");
    }

    void imagesReadOnTheMainThreadAfterIt()
    {
        QFETCH(QByteArray, format);
        StartupWarmUp warmUp;
        warmUp.start();
        warmUp.wait();
        if (!QImageWriter::supportedImageFormats().contains(format))
            QSKIP("this Qt has no such image plugin");
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QBuffer file;
        file.open(QIODevice::ReadWrite);
        QVERIFY(QImageWriter(&file, format).write(picture));
        file.seek(0);
        // Recognised from its content, the way QIcon asks for its files' format.
        QImageReader reader(&file);
        QCOMPARE(reader.format(), format);
        const QImage read = reader.read();
        QCOMPARE(read.size(), picture.size());
        QCOMPARE(read.pixelColor(8, 8).red() > 200, true);
    }
};

XRL_UI_TEST_MAIN(TestStartupWarmUp)
#include "tst_startupwarmup.moc"
