#pragma once

#include "SchemePanel.h"

class Register;
class TLDevice;
class TLDomain;

// Shows a register's decoded value as the panel's text (ShowText): the
// stored caption and colours stay as the page holds them.
class TZAV_Sensor1 : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString RegName MEMBER RegName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int RegID MEMBER RegID)
    Q_PROPERTY(QColor BackColorNormal READ BackColorNormal WRITE SetBackColorNormal)
    Q_PROPERTY(QColor BackColorAccident READ BackColorAccident WRITE SetBackColorAccident)
    Q_PROPERTY(QColor FontColorNormal READ FontColorNormal WRITE SetFontColorNormal)
    Q_PROPERTY(QColor FontColorAccident READ FontColorAccident WRITE SetFontColorAccident)

public:
    explicit TZAV_Sensor1(QWidget *parent = nullptr);

    // 1 normal, 0 accident, -1 grey with the text kept, else grey and empty.
    void SetValue(const QString &text, int state);

    // Shown dimmed while the sensor is unbound (no register name) and has no
    // value text: a placed sensor says what it is instead of being a blank
    // box. Not a stored property.
    QString Placeholder() const { return m_placeholder; }
    void SetPlaceholder(const QString &text);
    bool ShowsPlaceholder() const;

    QColor BackColorNormal() const { return m_backColorNormal; }
    void SetBackColorNormal(const QColor &c) { m_backColorNormal = c; ShowColor(c); }
    QColor BackColorAccident() const { return m_backColorAccident; }
    void SetBackColorAccident(const QColor &c) { m_backColorAccident = c; ShowColor(c); }
    QColor FontColorNormal() const { return m_fontColorNormal; }
    void SetFontColorNormal(const QColor &c) { m_fontColorNormal = c; ShowFontColor(c); }
    QColor FontColorAccident() const { return m_fontColorAccident; }
    void SetFontColorAccident(const QColor &c) { m_fontColorAccident = c; ShowFontColor(c); }

    QString DomName, DevName, RegName;
    int DBID_DOM = -1, DBID_DEV = -1, RegID = -1;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *Reg = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_placeholder;
    QColor m_backColorNormal, m_backColorAccident, m_fontColorNormal, m_fontColorAccident;
};
