#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

class QSystemTrayIcon;
class QTimer;

// The tray icon's animation: while polling runs the icon steps through its
// frames; when polling stops it shows frame 0, the program's own icon.
class TrayAnimation : public QObject
{
    Q_OBJECT
public:
    // tray may be null (no notification area): the frames still advance.
    TrayAnimation(QSystemTrayIcon *tray, const QIcon &still, QObject *parent = nullptr);

    // The icon made once the desktop's notification area appeared.
    void SetTray(QSystemTrayIcon *tray);
    void SetRunning(bool running);
    bool IsRunning() const;
    int Index() const { return m_index; }
    int FrameCount() const { return int(m_frames.size()); }
    // One step (the timer's tick).
    void Step();

private:
    void show();

    QPointer<QSystemTrayIcon> m_tray;
    QList<QIcon> m_frames;
    QTimer *m_timer;
    int m_index = 0;
};
