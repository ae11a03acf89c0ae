#pragma once

#include "SchemePanel.h"

class Register;
class TLDevice;
class TLDomain;

// A square lamp with a text: on, off or grey.
class TZAV_Led1 : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString RegName MEMBER RegName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int RegID MEMBER RegID)
    Q_PROPERTY(int State READ StoredState WRITE SetStoredState)
    Q_PROPERTY(QColor BackColorOn READ BackColorOn WRITE SetBackColorOn)
    Q_PROPERTY(QColor BackColorOff READ BackColorOff WRITE SetBackColorOff)
    Q_PROPERTY(QColor FontColorOn READ FontColorOn WRITE SetFontColorOn)
    Q_PROPERTY(QColor FontColorOff READ FontColorOff WRITE SetFontColorOff)

public:
    explicit TZAV_Led1(QWidget *parent = nullptr);

    // The state shown: 1 on, 0 off, anything else grey.
    int State() const { return m_state; }
    void SetState(int state);
    // The state the page stores: shown when set, never changed by the live
    // update, so a record reads back as it was written.
    int StoredState() const { return m_storedState; }
    void SetStoredState(int state)
    {
        m_storedState = state;
        SetState(state);
    }
    // The lamp's text as a number.
    void SetValueInt(int n) { SetCaption(QString::number(n)); }

    // Each paints at once; the next SetState restores the look of the state.
    QColor BackColorOn() const { return m_backOn; }
    void SetBackColorOn(const QColor &c) { m_backOn = c; ShowColor(c); }
    QColor BackColorOff() const { return m_backOff; }
    void SetBackColorOff(const QColor &c) { m_backOff = c; ShowColor(c); }
    QColor FontColorOn() const { return m_fontOn; }
    void SetFontColorOn(const QColor &c) { m_fontOn = c; ShowFontColor(c); }
    QColor FontColorOff() const { return m_fontOff; }
    void SetFontColorOff(const QColor &c) { m_fontOff = c; ShowFontColor(c); }

    QString DomName, DevName, RegName;
    int DBID_DOM = 0, DBID_DEV = 0, RegID = 0;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *Reg = nullptr;

private:
    int m_state = -1;
    int m_storedState = -1;
    QColor m_backOn, m_backOff, m_fontOn, m_fontOff;
};
