/*
 * Animates and paints a ring of fading capsules. While the timer runs, each tick moves m_angle on
 * by one capsule and asks for a repaint, and paintEvent draws the ring from that angle and the
 * sizes geometryFor works out. m_timerId is also the running flag, so the methods that start or
 * kill the timer must keep it at -1 whenever none runs.
 */
#include "ui/qprogressindicator.h"

#include <QPainter>

namespace {
constexpr int kCapsuleCount = 12;
// 360 / 12 = 30. The division is in whole numbers, so the count must divide 360 for even spacing.
constexpr int kStepDegrees = 360 / kCapsuleCount;
} // namespace

// Fractions are cut off at each step: a width of 20 gives radii 9 and 3, and capsules 6 high and 2
// wide with corner radius 1.
QProgressIndicator::Geometry QProgressIndicator::geometryFor(int width)
{
    Geometry g;
    g.outerRadius = int((width - 1) * 0.5);
    g.innerRadius = int((width - 1) * 0.5 * 0.38);
    g.capsuleHeight = g.outerRadius - g.innerRadius;
    // Thinner capsules on a large ring, so they do not merge near the centre.
    g.capsuleWidth = width > 32 ? int(g.capsuleHeight * 0.23) : int(g.capsuleHeight * 0.35);
    g.capsuleRadius = g.capsuleWidth / 2;
    return g;
}

QProgressIndicator::QProgressIndicator(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize QProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::startAnimation()
{
    m_angle = 0;
    // Starting again while running only rewinds the angle; a second timer would leave the first
    // with no id to kill it by.
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay);
}

void QProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    const bool running = m_timerId != -1;
    if (running)
        killTimer(m_timerId);
    m_delay = delay;
    // A running timer is replaced to take the new delay, and the angle is kept, so the ring does
    // not jump.
    m_timerId = running ? startTimer(m_delay) : -1;
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent* /*event*/)
{
    m_angle = (m_angle + kStepDegrees) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent* /*event*/)
{
    if (!m_displayedWhenStopped && !isAnimated())
        return;

    const int width = qMin(this->width(), this->height());
    const Geometry g = geometryFor(width);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kCapsuleCount; ++i) {
        QColor color = m_color;
        // Opacity falls from 1 for the leading capsule to 1/12 for the last.
        color.setAlphaF(1.0 - (i / double(kCapsuleCount)));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.save();
        p.translate(rect().center());
        // Each capsule trails the one before it by 30 degrees. save and restore keep these turns
        // from adding up.
        p.rotate(m_angle - i * kStepDegrees);
        p.drawRoundedRect(int(-g.capsuleWidth * 0.5), -(g.innerRadius + g.capsuleHeight), g.capsuleWidth,
                          g.capsuleHeight, g.capsuleRadius, g.capsuleRadius, Qt::AbsoluteSize);
        p.restore();
    }
}
