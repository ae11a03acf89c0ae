#include "QtSoundOutput.h"

#include <QApplication>
#include <QFileInfo>
#include <QSoundEffect>

QtSoundOutput::QtSoundOutput() = default;

QtSoundOutput::~QtSoundOutput() = default;

void QtSoundOutput::Beep(int, int)
{
    QApplication::beep();
}

void QtSoundOutput::PlayWave(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return;
    // Made on first use: a run without alarm sounds never opens the audio device.
    if (!m_effect)
        m_effect = std::make_unique<QSoundEffect>();
    m_effect->stop();
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    // Plays as soon as the file is loaded; a file that fails to load stays silent.
    m_effect->play();
}

QUrl QtSoundOutput::CurrentSource() const
{
    return m_effect ? m_effect->source() : QUrl();
}
