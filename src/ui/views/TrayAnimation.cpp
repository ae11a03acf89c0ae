/*
 * Builds five tray icons once: the still icon and four copies with a dot in a different place. A
 * 250 ms timer steps through the copies while running, and stopping returns to the still frame;
 * each change goes to the tray icon, if there is one.
 */
#include "TrayAnimation.h"

#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

TrayAnimation::TrayAnimation(QSystemTrayIcon *tray, const QIcon &still, QObject *parent)
    : QObject(parent), m_tray(tray), m_timer(new QTimer(this))
{
    m_frames << still;
    // A dot runs along the bottom edge of the icon.
    const QPixmap base = still.pixmap(16, 16);
    for (int i = 0; i < 4; ++i) {
        // Without a usable 16 px pixmap of the still icon, each frame starts as a dark blue square
        // so the dot still shows.
        QPixmap pm = base.isNull() ? QPixmap(16, 16) : base;
        if (base.isNull())
            pm.fill(Qt::darkBlue);
        QPainter p(&pm);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 0));
        // The dots sit at x = 1, 5, 9 and 13, each 3 px wide, in rows 12 to 14 of the frame.
        p.drawEllipse(QRect(1 + i * 4, 12, 3, 3));
        m_frames << QIcon(pm);
    }
    m_timer->setObjectName(QStringLiteral("TimerTrayAnimation"));
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &TrayAnimation::Step);
}

void TrayAnimation::SetTray(QSystemTrayIcon *tray)
{
    m_tray = tray;
    show();
}

void TrayAnimation::SetRunning(bool running)
{
    if (running) {
        if (!m_timer->isActive())
            m_timer->start();
        return;
    }
    m_timer->stop();
    m_index = 0;
    show();
}

bool TrayAnimation::IsRunning() const
{
    return m_timer->isActive();
}

void TrayAnimation::Step()
{
    // Frame 0 is the still icon; the run cycles through the others.
    m_index = m_index + 1 >= m_frames.size() ? 1 : m_index + 1;
    show();
}

void TrayAnimation::show()
{
    if (m_tray)
        m_tray->setIcon(m_frames.value(m_index));
}
