#pragma once

#include "SchemePanel.h"

class Register;
class TLDevice;
class TLDomain;

// A drive with a state lamp over a stop and a start button, bound to three
// registers; a click on a button records a command for the live update.
class TZAV_Fan1 : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString RegName MEMBER RegName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int RegID_State MEMBER RegID_State)
    Q_PROPERTY(int RegID_Stop MEMBER RegID_Stop)
    Q_PROPERTY(int RegID_Start MEMBER RegID_Start)
    Q_PROPERTY(QColor PanelBackColor READ PanelBackColor WRITE SetPanelBackColor)
    Q_PROPERTY(QColor StateBackColorOff READ StateBackColorOff WRITE SetStateBackColorOff)
    Q_PROPERTY(QColor StateBackColorOn READ StateBackColorOn WRITE SetStateBackColorOn)
    Q_PROPERTY(QColor StopBackColorOff READ StopBackColorOff WRITE SetStopBackColorOff)
    Q_PROPERTY(QColor StopBackColorOn READ StopBackColorOn WRITE SetStopBackColorOn)
    Q_PROPERTY(QColor StartBackColorOff READ StartBackColorOff WRITE SetStartBackColorOff)
    Q_PROPERTY(QColor StartBackColorOn READ StartBackColorOn WRITE SetStartBackColorOn)
    Q_PROPERTY(QColor StateFontColorOff READ StateFontColorOff WRITE SetStateFontColorOff)
    Q_PROPERTY(QColor StateFontColorOn READ StateFontColorOn WRITE SetStateFontColorOn)
    Q_PROPERTY(QColor StopFontColorOff READ StopFontColorOff WRITE SetStopFontColorOff)
    Q_PROPERTY(QColor StopFontColorOn READ StopFontColorOn WRITE SetStopFontColorOn)
    Q_PROPERTY(QColor StartFontColorOff READ StartFontColorOff WRITE SetStartFontColorOff)
    Q_PROPERTY(QColor StartFontColorOn READ StartFontColorOn WRITE SetStartFontColorOn)
    Q_PROPERTY(QString StateCaption READ StateCaption WRITE SetStateCaption)
    Q_PROPERTY(QString StopCaption READ StopCaption WRITE SetStopCaption)
    Q_PROPERTY(QString StartCaption READ StartCaption WRITE SetStartCaption)

public:
    explicit TZAV_Fan1(QWidget *parent = nullptr);

    // 0 off colours, 1 on colours, -1 grey; any other value is stored and
    // the part keeps its look.
    void SetStateState(int state);
    void SetStateStop(int state);
    void SetStateStart(int state);

    // Not applied until set: the panel keeps its own background till then.
    QColor PanelBackColor() const { return m_panelBackColor; }
    void SetPanelBackColor(const QColor &c);
    // Each part colour paints its part at once; the next state operation
    // restores the look of the part's state.
    QColor StateBackColorOff() const { return m_state.backOff; }
    void SetStateBackColorOff(const QColor &c) { m_state.backOff = c; StateLabel->SetColor(c); }
    QColor StateBackColorOn() const { return m_state.backOn; }
    void SetStateBackColorOn(const QColor &c) { m_state.backOn = c; StateLabel->SetColor(c); }
    QColor StopBackColorOff() const { return m_stop.backOff; }
    void SetStopBackColorOff(const QColor &c) { m_stop.backOff = c; StopButton->SetColor(c); }
    QColor StopBackColorOn() const { return m_stop.backOn; }
    void SetStopBackColorOn(const QColor &c) { m_stop.backOn = c; StopButton->SetColor(c); }
    QColor StartBackColorOff() const { return m_start.backOff; }
    void SetStartBackColorOff(const QColor &c) { m_start.backOff = c; StartButton->SetColor(c); }
    QColor StartBackColorOn() const { return m_start.backOn; }
    void SetStartBackColorOn(const QColor &c) { m_start.backOn = c; StartButton->SetColor(c); }
    QColor StateFontColorOff() const { return m_state.fontOff; }
    void SetStateFontColorOff(const QColor &c) { m_state.fontOff = c; StateLabel->SetFontColor(c); }
    QColor StateFontColorOn() const { return m_state.fontOn; }
    void SetStateFontColorOn(const QColor &c) { m_state.fontOn = c; StateLabel->SetFontColor(c); }
    QColor StopFontColorOff() const { return m_stop.fontOff; }
    void SetStopFontColorOff(const QColor &c) { m_stop.fontOff = c; StopButton->SetFontColor(c); }
    QColor StopFontColorOn() const { return m_stop.fontOn; }
    void SetStopFontColorOn(const QColor &c) { m_stop.fontOn = c; StopButton->SetFontColor(c); }
    QColor StartFontColorOff() const { return m_start.fontOff; }
    void SetStartFontColorOff(const QColor &c) { m_start.fontOff = c; StartButton->SetFontColor(c); }
    QColor StartFontColorOn() const { return m_start.fontOn; }
    void SetStartFontColorOn(const QColor &c) { m_start.fontOn = c; StartButton->SetFontColor(c); }
    QString StateCaption() const { return StateLabel->Caption(); }
    void SetStateCaption(const QString &text) { StateLabel->SetCaption(text); }
    QString StopCaption() const { return StopButton->Caption(); }
    void SetStopCaption(const QString &text) { StopButton->SetCaption(text); }
    QString StartCaption() const { return StartButton->Caption(); }
    void SetStartCaption(const QString &text) { StartButton->SetCaption(text); }

    QString DomName, DevName, RegName;
    int DBID_DOM = 0, DBID_DEV = 0, RegID_State = 0, RegID_Stop = 0, RegID_Start = 0;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *RegState = nullptr;
    Register *RegStop = nullptr;
    Register *RegStart = nullptr;
    // The last values of the three state operations.
    int StateState = -1, StateStop = -1, StateStart = -1;
    // The button of the last operator mouse-up: -1 none, 0 stop, 1 start.
    int PressedButton = -1;
    // Set by an operator's click on a button; read and cleared by the live update.
    bool Command = false;
    SchemePanel *StateLabel = nullptr;
    SchemePanel *StopButton = nullptr;
    SchemePanel *StartButton = nullptr;

protected:
    void ControlResize() override;
    void RecordCommand(QWidget *child) override;

private:
    struct PartColours
    {
        QColor backOff, backOn, fontOff, fontOn;
    };
    static void Paint(SchemePanel *part, const PartColours &colours, int state);

    QColor m_panelBackColor;
    PartColours m_state, m_stop, m_start;
};
