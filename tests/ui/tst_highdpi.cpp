#include "mgr/cqtconfigmgr.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

// The window on a screen of twice the density: the status light uses its
// 32x32 picture instead of a blurred 16x16 one.
class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void statusLightUsesTheDoubleSizePicture()
    {
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        XRLConfigTool window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* light = window.findChild<QLabel*>(QStringLiteral("labelStatusLed"));
        QVERIFY(light);
        const QPixmap picture = light->pixmap(Qt::ReturnByValue);
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QCOMPARE(picture.size(), QSize(32, 32));
        // Laid out at 16x16 in the window's own units.
        QCOMPARE(light->sizeHint(), QSize(16, 16));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir portsDir;
    qputenv("XRL_PORTS_DIR", portsDir.path().toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    int appArgc = 2;
    char nodevice[] = "-nodevice";
    char* appArgv[] = {argv[0], nodevice, nullptr};
    QApplication app(appArgc, appArgv);
    CQTConfigMgr::instance().initialize();
    TestHighDpi tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_highdpi.moc"
