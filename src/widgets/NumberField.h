#pragma once

#include <QAbstractSpinBox>

#include <algorithm>
#include <functional>

class QLabel;

// The one field every number the operator types goes through (IntField for
// whole numbers, RealField for decimals).
//
// - It writes and reads numbers the way the screens do in the interface
//   language (DisplayFormat), whatever the system's locale: the language's
//   decimal mark, and the other of "." and "," too where it cannot be a
//   group separator (DisplayFormat::ReadTyped). Whole-number fields take no
//   mark at all.
// - Typing changes nothing but the text. The value is taken when the edit is
//   done: Return, leaving the field, a step (arrow keys, wheel, buttons) or
//   the form's own Commit (an Apply). Only then valueChanged and Edited come,
//   so nothing acts on a value typed half.
// - A text that is no number, or a number outside the range, is refused and
//   never cut: the field keeps the text, marks it, says why with the allowed
//   range (its tool tip, shown at once), and keeps its value. Nothing is
//   refused while typing, so no keystroke is dropped without a word.
// - What it holds is what it shows: a taken value is written back in the
//   field's own way ("150,5" becomes "150.50" in English).
// A value set by the program (SetNumber, setValue) is held inside the range
// and rounded to the field's decimals, as a spin box does, and is never an
// operator's edit.
//
// GUI thread.
class NumberField : public QAbstractSpinBox
{
    Q_OBJECT
public:
    double Number() const { return m_value; }
    void SetNumber(double value);
    void SetNumberRange(double minimum, double maximum);
    double MinimumNumber() const { return m_minimum; }
    double MaximumNumber() const { return m_maximum; }
    int Decimals() const { return m_decimals; }
    void SetDecimals(int decimals);
    void SetStep(double step) { m_step = step; }

    // Takes the text typed so far, as the end of an edit does. True when the
    // field holds a number (the typed one, or nothing was typed); false when
    // the text is refused (the field says why and keeps its value).
    bool Commit();
    // Text typed and not yet taken.
    bool Typed() const;
    // The last Commit refused the text, which is still there.
    bool Refused() const { return m_refused; }
    // Why, in the interface language, with the allowed range.
    QString RefusalText() const { return m_refusal; }
    // "from 1 to 99", in the interface language's numbers.
    QString RangeText() const;
    // The field's name as the form shows it (its caption), for messages.
    QString Caption() const;
    // "Caption: why" for a message that names the field.
    QString NamedRefusal() const;
    // Writes the value again in the interface language (after a switch).
    void LanguageChanged();

    // Every number field of form takes its typed text; the first that
    // refuses it (and says why), or none.
    static NumberField *FirstRefused(QWidget *form);
    // The same for a form's OK, Apply or Start: false once a box has named
    // the refused field and why (shown is told the field first, to bring
    // it into view).
    static bool TakeTyped(QWidget *form, const std::function<void(NumberField *)> &shown = {});
    // Some number field of form holds text typed and not taken.
    static bool AnyTyped(QWidget *form);

    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &) const override {}
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The value changed: set by the program, or taken from the operator.
    void NumberChanged(double value);
    // The operator's change, taken (never a value the program set).
    void Edited(double value);
    // The typed text was refused; why.
    void RefusedText(const QString &why);
    // The operator changed the text (nothing is taken yet): a form may
    // enable its Apply, which takes it.
    void TextEdited();

protected:
    NumberField(int decimals, QWidget *parent);
    StepEnabled stepEnabled() const override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString textOf(double value) const;
    double bounded(double value) const;
    void display(double value);
    // value from the operator: held, written back, announced.
    void take(double value);
    void refuse(const QString &why);
    void forgetRefusal();
    QSize hintFor(bool minimum) const;

    double m_value = 0;
    double m_minimum = 0;
    double m_maximum = 99;
    double m_step = 1;
    int m_decimals = 0;
    QString m_shown;          // the text the value was last written as
    int m_generation = -1;    // the interface language it was written in
    bool m_refused = false;
    QString m_refusal;
    QString m_ownToolTip;
};

// A whole number.
class IntField : public NumberField
{
    Q_OBJECT
public:
    explicit IntField(QWidget *parent = nullptr);
    int value() const { return int(Number()); }
    void setValue(int value) { SetNumber(value); }
    void setRange(int minimum, int maximum) { SetNumberRange(minimum, maximum); }
    void setMinimum(int minimum) { SetNumberRange(minimum, std::max(double(minimum), MaximumNumber())); }
    void setMaximum(int maximum) { SetNumberRange(std::min(double(maximum), MinimumNumber()), maximum); }
    int minimum() const { return int(MinimumNumber()); }
    int maximum() const { return int(MaximumNumber()); }
    void setSingleStep(int step) { SetStep(step); }

signals:
    void valueChanged(int value);
};

// A number with decimals (two unless set).
class RealField : public NumberField
{
    Q_OBJECT
public:
    explicit RealField(QWidget *parent = nullptr);
    double value() const { return Number(); }
    void setValue(double value) { SetNumber(value); }
    void setRange(double minimum, double maximum) { SetNumberRange(minimum, maximum); }
    double minimum() const { return MinimumNumber(); }
    double maximum() const { return MaximumNumber(); }
    int decimals() const { return Decimals(); }
    void setDecimals(int decimals) { SetDecimals(decimals); }
    void setSingleStep(double step) { SetStep(step); }

signals:
    void valueChanged(double value);
};
