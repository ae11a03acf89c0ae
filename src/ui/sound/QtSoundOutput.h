#pragma once

#include "model/ViewInterfaces.h"

#include <QBuffer>
#include <QByteArray>
#include <QUrl>

#include <memory>

class QAudioSink;
class QSoundEffect;

// Alarm sounds on this computer through Qt Multimedia: wave files, and the
// beep as a tone the program makes itself. GUI thread only; both return at
// once and a new sound replaces the one still playing.
class QtSoundOutput : public ISoundOutput
{
public:
    QtSoundOutput();
    ~QtSoundOutput() override;
    QtSoundOutput(const QtSoundOutput &) = delete;
    QtSoundOutput &operator=(const QtSoundOutput &) = delete;

    // A sine tone of that pitch and length (BeepTone). Without an audio
    // output the tone is made but not heard.
    void Beep(int frequencyHz, int durationMs) override;
    // Stops the sound still playing and starts path; a file that is missing
    // or cannot be decoded gives no sound and no message.
    void PlayWave(const QString &path) override;
    // Stops the wave and the beep still playing.
    void StopAll() override;

    // A wave or a beep is under way (started and not stopped).
    bool IsPlaying() const;
    // The wave file last started, empty before the first.
    QUrl CurrentSource() const;
    // The samples of the last beep (16-bit mono at BeepTone::SampleRate).
    QByteArray LastTone() const { return m_tone; }

private:
    void stopBeep();
    void stopWave();

    std::unique_ptr<QSoundEffect> m_effect;
    std::unique_ptr<QAudioSink> m_sink;
    QByteArray m_tone;
    QBuffer m_toneBuffer;
};
