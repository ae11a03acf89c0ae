#pragma once

#include <QObject>

class TLDevice;
class TZAV_MAIN;

// The manual regulator commands of the main window: the status of the
// selected device's control register behind "Пуск" and "Стоп", its retry
// timer, and the start (with the step dialog) and stop writes. The
// parameter editor starts and stops the regulator through the same calls.
// Each exchange runs off the GUI thread on the device's port slot.
class RegulatorController : public QObject
{
    Q_OBJECT
public:
    explicit RegulatorController(TZAV_MAIN *window);

    // Reads the selected device's status and sets the two buttons from it;
    // a failed read starts the retry timer, which gives up after more than
    // five failures since the selection.
    void ReadRegulatorStatus();
    // A new node was selected: the retries of the previous device end.
    void SelectionChanged();

    void BtnStartClick();
    void BtnStopClick();
    // Chooses the command code (asking for the step when the register has
    // more than two) and writes it. False when cancelled, when no code fits
    // or when the write failed.
    bool StartRegulator();
    // Writes RegulatorCommand; false (after the error box) when the device
    // did not take it.
    bool WriteRegulatorCommand();
    // Writes 0; false (after the error box) when the device did not take it.
    bool StopRegulator();

    void TimerStatusDevWithManualRunTimer();

private:
    TLDevice *selectedDevice() const;
    bool write(quint16 value, const QString &failureKey, const QString &failureText);

    TZAV_MAIN *m_window;
    bool m_writeFailed = false; // the last start or stop write got no answer
};
