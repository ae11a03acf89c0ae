#pragma once

#include "model/ViewInterfaces.h"

#include <QUrl>

#include <memory>

class QSoundEffect;

// Alarm sounds on this computer: wave files through Qt Multimedia, the beep
// through the desktop's bell. GUI thread only.
class QtSoundOutput : public ISoundOutput
{
public:
    QtSoundOutput();
    ~QtSoundOutput() override;
    QtSoundOutput(const QtSoundOutput &) = delete;
    QtSoundOutput &operator=(const QtSoundOutput &) = delete;

    // The desktop bell has neither pitch nor length: both are ignored.
    void Beep(int frequencyHz, int durationMs) override;
    // Stops the sound still playing and starts path; a file that is missing
    // or cannot be decoded gives no sound and no message.
    void PlayWave(const QString &path) override;

    // The wave file last started, empty before the first.
    QUrl CurrentSource() const;

private:
    std::unique_ptr<QSoundEffect> m_effect;
};
