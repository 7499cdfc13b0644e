/*
 * Declares a self-timed busy indicator: the slots start, stop and style it, and the two event
 * handlers step and paint it from the private state. The properties expose that same state to Qt's
 * property system.
 */
#pragma once

#include <QColor>
#include <QWidget>

// A spinning ring of twelve capsules shown while a device operation runs.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    // Sizes of the ring for a square of a given width, in whole pixels.
    struct Geometry
    {
        // Both radii are measured from the centre, and a capsule spans the gap between them.
        int outerRadius;
        int innerRadius;
        int capsuleHeight;
        int capsuleWidth;
        int capsuleRadius;
    };
    static Geometry geometryFor(int width);

    explicit QProgressIndicator(QWidget* parent = nullptr);

    bool isAnimated() const { return m_timerId != -1; }
    int animationDelay() const { return m_delay; }
    bool isDisplayedWhenStopped() const { return m_displayedWhenStopped; }
    const QColor& color() const { return m_color; }

    QSize sizeHint() const override;
    // The height asked for equals the width, which suits a round shape.
    int heightForWidth(int w) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor& color);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Direction of the leading capsule in degrees, kept below 360.
    int m_angle = 0;
    // -1 while no timer runs, which is what isAnimated tests.
    int m_timerId = -1;
    // Milliseconds per step: twelve steps of 40 make a full turn in about 480 ms.
    int m_delay = 40;
    // When false, a stopped indicator paints nothing but stays in the layout.
    bool m_displayedWhenStopped = false;
    QColor m_color = Qt::black;
};
