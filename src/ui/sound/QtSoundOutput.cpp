#include "QtSoundOutput.h"

#include "BeepTone.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>

QtSoundOutput::QtSoundOutput() = default;

QtSoundOutput::~QtSoundOutput()
{
    stopBeep();
}

void QtSoundOutput::Beep(int frequencyHz, int durationMs)
{
    stopWave();
    stopBeep();
    m_tone = BeepTone::Samples(frequencyHz, durationMs);
    if (m_tone.isEmpty())
        return;
    // Made on first use: a run without alarm sounds never opens the audio device.
    if (!m_sink) {
        QAudioFormat format;
        format.setSampleRate(BeepTone::SampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        m_sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
    }
    m_toneBuffer.setData(m_tone);
    m_toneBuffer.open(QIODevice::ReadOnly);
    // Plays in the background; without an output device the sink just stops.
    m_sink->start(&m_toneBuffer);
}

void QtSoundOutput::PlayWave(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return;
    stopBeep();
    // Made on first use: a run without alarm sounds never opens the audio device.
    if (!m_effect)
        m_effect = std::make_unique<QSoundEffect>();
    m_effect->stop();
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    // Plays as soon as the file is loaded; a file that fails to load stays silent.
    m_effect->play();
}

bool QtSoundOutput::IsPlaying() const
{
    return (m_effect && m_effect->isPlaying()) || m_toneBuffer.isOpen();
}

QUrl QtSoundOutput::CurrentSource() const
{
    return m_effect ? m_effect->source() : QUrl();
}

void QtSoundOutput::stopBeep()
{
    if (m_sink)
        m_sink->stop();
    m_toneBuffer.close();
}

void QtSoundOutput::stopWave()
{
    if (m_effect)
        m_effect->stop();
}

void QtSoundOutput::StopAll()
{
    stopWave();
    stopBeep();
}
