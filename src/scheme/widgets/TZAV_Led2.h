#pragma once

#include "SchemeShape.h"

class Register;
class TLDevice;
class TLDomain;

// A small round lamp: its fill is on, off or grey.
class TZAV_Led2 : public SchemeShape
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

public:
    explicit TZAV_Led2(QWidget *parent = nullptr);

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

    // Each fills the lamp at once; the next SetState restores the state's look.
    QColor BackColorOn() const { return m_backOn; }
    void SetBackColorOn(const QColor &c) { m_backOn = c; ShowBrushColor(c); }
    QColor BackColorOff() const { return m_backOff; }
    void SetBackColorOff(const QColor &c) { m_backOff = c; ShowBrushColor(c); }

    QString DomName, DevName, RegName;
    int DBID_DOM = 0, DBID_DEV = 0, RegID = 0;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *Reg = nullptr;

private:
    int m_state = -1;
    int m_storedState = -1;
    QColor m_backOn, m_backOff;
};
