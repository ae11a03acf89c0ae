#pragma once

#include "SchemeListPanel.h"

// A multi-position switch: a caption over one button per named value of a
// register; a click on a button selects it and marks the switch changed.
class TZAV_Switch2 : public SchemeListPanel
{
    Q_OBJECT
    Q_PROPERTY(QColor ButtonBackColorOn READ ItemBackColorOn WRITE SetItemBackColorOn)
    Q_PROPERTY(QColor ButtonBackColorOff READ ItemBackColorOff WRITE SetItemBackColorOff)
    Q_PROPERTY(QColor ButtonFontColorOn READ ItemFontColorOn WRITE SetItemFontColorOn)
    Q_PROPERTY(QColor ButtonFontColorOff READ ItemFontColorOff WRITE SetItemFontColorOff)

public:
    explicit TZAV_Switch2(QWidget *parent = nullptr);

    QColor ButtonBackColorOn() const { return ItemBackColorOn(); }
    void SetButtonBackColorOn(const QColor &c) { SetItemBackColorOn(c); }
    QColor ButtonBackColorOff() const { return ItemBackColorOff(); }
    void SetButtonBackColorOff(const QColor &c) { SetItemBackColorOff(c); }
    QColor ButtonFontColorOn() const { return ItemFontColorOn(); }
    void SetButtonFontColorOn(const QColor &c) { SetItemFontColorOn(c); }
    QColor ButtonFontColorOff() const { return ItemFontColorOff(); }
    void SetButtonFontColorOff(const QColor &c) { SetItemFontColorOff(c); }

    // The buttons in use; SetButtonCount takes effect at the next CreateButtons.
    int ButtonCount() const { return Count(); }
    void SetButtonCount(int count) { SetCount(count); }
    const std::vector<SchemePanel *> &Buttons() const { return Items(); }
    // Replaces the buttons by ButtonCount() new ones captioned 1, 2, ...
    void CreateButtons() { CreateItems(QString()); }
    void DeleteButtons() { DeleteItems(); }
    void SetButtonText(int index, const QString &text) { SetItemText(index, text); }

    // Set by an operator's click on a button; read and cleared by the live update.
    bool Changed = false;

protected:
    SchemePanel *MakeItem(int index) override;
    void RecordCommand(QWidget *child) override;
};
