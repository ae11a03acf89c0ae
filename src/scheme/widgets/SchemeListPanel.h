#pragma once

#include "SchemePanel.h"

#include <vector>

class Register;
class TLDevice;
class TLDomain;

// A caption over a column of items, one per named value of a register, one
// of them on: what the lamp panel (labels) and the multi-position switch
// (buttons) share. It holds as many items as it is given.
class SchemeListPanel : public SchemePanel
{
    Q_OBJECT
    // The binding and caption properties both classes store.
    Q_PROPERTY(QString DomName MEMBER DomName)
    Q_PROPERTY(QString DevName MEMBER DevName)
    Q_PROPERTY(QString RegName MEMBER RegName)
    Q_PROPERTY(int DBID_DOM MEMBER DBID_DOM)
    Q_PROPERTY(int DBID_DEV MEMBER DBID_DEV)
    Q_PROPERTY(int RegID MEMBER RegID)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE SetCaptionText)
    Q_PROPERTY(QColor CaptionBackColor READ CaptionBackColor WRITE SetCaptionBackColor)
    Q_PROPERTY(QColor CaptionFontColor READ CaptionFontColor WRITE SetCaptionFontColor)

public:
    // The item shown on, -1 (or any index that is not an item) grey.
    void SetState(int index);

    QString CaptionText() const { return m_captionText; }
    void SetCaptionText(const QString &text);
    QColor CaptionBackColor() const { return m_captionBackColor; }
    void SetCaptionBackColor(const QColor &c);
    QColor CaptionFontColor() const { return m_captionFontColor; }
    void SetCaptionFontColor(const QColor &c);

    QString DomName, DevName, RegName;
    int DBID_DOM = -1, DBID_DEV = -1, RegID = -1;
    // The bound objects; never owned, null while unbound.
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
    Register *Reg = nullptr;
    int State = 0;
    SchemePanel *CaptionLabel = nullptr;

protected:
    explicit SchemeListPanel(QWidget *parent, const QString &hint, int count);

    // A new item for slot index, not yet coloured or placed.
    virtual SchemePanel *MakeItem(int index) = 0;
    // Frees every item; the count stays.
    void DeleteItems();
    // Replaces the items by Count() new ones reading "<prefix><i + 1>".
    void CreateItems(const QString &prefix);
    void SetItemText(int index, const QString &text);
    int Count() const { return m_count; }
    void SetCount(int count) { m_count = qMax(0, count); }
    const std::vector<SchemePanel *> &Items() const { return m_items; }
    // The slot of an item, -1 for any other widget.
    int IndexOf(const QWidget *item) const;

    QColor ItemBackColorOn() const { return m_backOn; }
    void SetItemBackColorOn(const QColor &c);
    QColor ItemBackColorOff() const { return m_backOff; }
    void SetItemBackColorOff(const QColor &c);
    QColor ItemFontColorOn() const { return m_fontOn; }
    void SetItemFontColorOn(const QColor &c);
    QColor ItemFontColorOff() const { return m_fontOff; }
    void SetItemFontColorOff(const QColor &c);

    void ControlResize() override;

private:
    bool Lit() const { return State >= 0 && State < int(m_items.size()); }

    int m_count = 0;
    std::vector<SchemePanel *> m_items;
    QString m_captionText;
    QColor m_captionBackColor, m_captionFontColor;
    QColor m_backOn, m_backOff, m_fontOn, m_fontOff;
};
