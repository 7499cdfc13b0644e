/*
 * Draws a QProgressIndicator into an image and judges it by the pixels left there, besides
 * checking its ring measurements and its property values. Tests that need a widget build their
 * own, so nothing carries over from one to the next. The image tests follow one path: set the
 * state, call render(), then look at single pixels, at isBlank() or at an earlier image. No window
 * is shown, and time passes only in the timer test, which lets the event loop run.
 */
#include "ui/qprogressindicator.h"

#include <QImage>
#include <QTest>

// The busy indicator: ring geometry, painting only while running, one timer.
class TestProgressIndicator : public QObject
{
    Q_OBJECT

private:
    static QImage render(QProgressIndicator& indicator)
    {
        QImage image(indicator.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, so without this fill isBlank() would read
        // leftovers as paint.
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background that render() draws by default.
        // Pixels the indicator does not touch therefore keep alpha 0.
        indicator.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    static bool isBlank(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return false;
        return true;
    }

private slots:
    void geometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("inner");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("capsule");
        QTest::addColumn<int>("corner");
        // In these rows the outer radius is (width - 1) / 2 in whole numbers and the capsule
        // height is outer minus inner: 39 / 2 = 19 and 19 - 7 = 12.
        QTest::newRow("40-pixels-thin-capsules") << 40 << 19 << 7 << 12 << 2 << 1;
        QTest::newRow("20-pixels-wide-capsules") << 20 << 9 << 3 << 6 << 2 << 1;
        // 33 and 32 pixels lie on either side of a step in capsule width, 2 against 3, while both
        // capsules stay 10 high.
        QTest::newRow("33-pixels-first-thin") << 33 << 16 << 6 << 10 << 2 << 1;
        QTest::newRow("32-pixels-last-wide") << 32 << 15 << 5 << 10 << 3 << 1;
    }
    void geometry()
    {
        QFETCH(int, width);
        const QProgressIndicator::Geometry g = QProgressIndicator::geometryFor(width);
        QTEST(g.outerRadius, "outer");
        QTEST(g.innerRadius, "inner");
        QTEST(g.capsuleHeight, "height");
        QTEST(g.capsuleWidth, "capsule");
        QTEST(g.capsuleRadius, "corner");
    }

    void defaults()
    {
        QProgressIndicator indicator;
        QCOMPARE(indicator.property("delay").toInt(), 40);
        QCOMPARE(indicator.property("displayedWhenStopped").toBool(), false);
        QCOMPARE(indicator.property("color").value<QColor>(), QColor(Qt::black));
        QVERIFY(!indicator.isAnimated());
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        QCOMPARE(indicator.heightForWidth(37), 37);
        QCOMPARE(indicator.focusPolicy(), Qt::NoFocus);
        QCOMPARE(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(indicator.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    void stoppedPaintsNothingRunningPaintsTheRing()
    {
        QProgressIndicator indicator;
        indicator.setFixedSize(40, 40);
        QVERIFY(isBlank(render(indicator)));

        indicator.startAnimation();
        const QImage ring = render(indicator);
        // At angle 0 the first, opaque capsule points up from radius 7 to 19 above the centre (19, 19).
        QVERIFY(qAlpha(ring.pixel(19, 5)) > 200);
        // The centre lies inside the inner radius of 7 and the corner about 27 pixels out, beyond
        // the outer radius of 19, so both stay clear.
        QCOMPARE(qAlpha(ring.pixel(19, 19)), 0);
        QCOMPARE(qAlpha(ring.pixel(0, 0)), 0);

        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
        QVERIFY(isBlank(render(indicator)));

        indicator.setDisplayedWhenStopped(true);
        QVERIFY(!isBlank(render(indicator)));
    }

    void colourIsUsed()
    {
        QProgressIndicator indicator;
        indicator.setFixedSize(40, 40);
        indicator.setColor(Qt::red);
        indicator.startAnimation();
        const QRgb pixel = render(indicator).pixel(19, 5);
        QVERIFY(qRed(pixel) > 200 && qGreen(pixel) < 30 && qBlue(pixel) < 30);
    }

    void secondStartKeepsOneTimer()
    {
        QProgressIndicator indicator;
        indicator.setFixedSize(40, 40);
        // The ring has to stay visible after the stop. Otherwise both later images would be blank
        // and equal even with a timer still turning the angle.
        indicator.setDisplayedWhenStopped(true);
        indicator.setAnimationDelay(10);

        indicator.startAnimation();
        const QImage atStart = render(indicator);
        QTRY_VERIFY(render(indicator) != atStart); // it turns while running

        indicator.startAnimation();
        QCOMPARE(render(indicator), atStart); // a second start only resets the angle
        indicator.stopAnimation();
        const QImage stopped = render(indicator);
        // 100 ms is room for about ten ticks of the 10 ms delay, so a surviving timer would have
        // turned the ring.
        QTest::qWait(100);
        QCOMPARE(render(indicator), stopped); // no timer left behind
    }

    void delayWhileStoppedIsOnlyStored()
    {
        QProgressIndicator indicator;
        indicator.setAnimationDelay(75);
        QCOMPARE(indicator.animationDelay(), 75);
        QVERIFY(!indicator.isAnimated());
        indicator.startAnimation();
        indicator.setAnimationDelay(20);
        QVERIFY(indicator.isAnimated());
        QCOMPARE(indicator.animationDelay(), 20);
    }
};

// Q_OBJECT stands in a .cpp file here, so the moc output has to be included after the class.
QTEST_MAIN(TestProgressIndicator)
#include "tst_progressindicator.moc"
