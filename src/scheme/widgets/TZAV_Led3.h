#pragma once

#include "SchemeListPanel.h"

// A lamp panel: a caption over one label per named value of a register, the
// label of the current value lit.
class TZAV_Led3 : public SchemeListPanel
{
    Q_OBJECT
    Q_PROPERTY(QColor LabelBackColorOn READ ItemBackColorOn WRITE SetItemBackColorOn)
    Q_PROPERTY(QColor LabelBackColorOff READ ItemBackColorOff WRITE SetItemBackColorOff)
    Q_PROPERTY(QColor LabelFontColorOn READ ItemFontColorOn WRITE SetItemFontColorOn)
    Q_PROPERTY(QColor LabelFontColorOff READ ItemFontColorOff WRITE SetItemFontColorOff)

public:
    explicit TZAV_Led3(QWidget *parent = nullptr);

    QColor LabelBackColorOn() const { return ItemBackColorOn(); }
    void SetLabelBackColorOn(const QColor &c) { SetItemBackColorOn(c); }
    QColor LabelBackColorOff() const { return ItemBackColorOff(); }
    void SetLabelBackColorOff(const QColor &c) { SetItemBackColorOff(c); }
    QColor LabelFontColorOn() const { return ItemFontColorOn(); }
    void SetLabelFontColorOn(const QColor &c) { SetItemFontColorOn(c); }
    QColor LabelFontColorOff() const { return ItemFontColorOff(); }
    void SetLabelFontColorOff(const QColor &c) { SetItemFontColorOff(c); }

    // The labels in use; SetLabelCount takes effect at the next CreateLabels.
    int LabelCount() const { return Count(); }
    void SetLabelCount(int count) { SetCount(count); }
    const std::vector<SchemePanel *> &Labels() const { return Items(); }
    // Replaces the labels by LabelCount() new ones reading "label 1" ...
    void CreateLabels() { CreateItems(QStringLiteral("label ")); }
    void DeleteLabels() { DeleteItems(); }
    void SetLabelText(int index, const QString &text) { SetItemText(index, text); }

protected:
    SchemePanel *MakeItem(int index) override;
};
