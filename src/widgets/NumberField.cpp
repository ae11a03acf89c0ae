/*
 * A spin box that keeps a committed number (m_value) apart from the text being typed. Typing only
 * changes the line edit. Commit reads the text when editing finishes, before a step, or from
 * FirstRefused/TakeTyped over a whole form. It either takes the number, emitting NumberChanged and
 * Edited, or refuses it: the text turns red, the reason becomes the tool tip and RefusedText is
 * emitted. SetNumber, SetNumberRange and SetDecimals bound the value and emit only NumberChanged.
 * IntField and RealField forward NumberChanged as valueChanged, with 0 and 2 decimals.
 */
#include "NumberField.h"

#include "DisplayFormat.h"
#include "Globals.h"
#include "MessageBoxes.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QToolTip>

#include <cmath>

namespace {

const QString kSection = QStringLiteral("NumberField");

// Reads a message from the language file's NumberField section, falling back to the built-in text.
QString says(const char *key, const char *def)
{
    return LangText(kSection, QString::fromLatin1(key), QString::fromUtf8(def));
}

} // namespace

NumberField::NumberField(int decimals, QWidget *parent) : QAbstractSpinBox(parent), m_decimals(std::max(0, decimals))
{
    // The raw argument is tested here, so a negative decimals count gives the whole-number maximum
    // of 99.
    m_maximum = decimals > 0 ? 99.99 : 99;
    // A spin box of Qt's would take the typed text at every key; this one
    // takes it at the end of the edit only.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { Commit(); });
    // Any edit drops a refusal at once, so the red text and its tool tip disappear as soon as the
    // operator starts correcting.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        forgetRefusal();
        emit TextEdited();
    });
    display(0);
}

QString NumberField::textOf(double value) const
{
    return DisplayFormat::Number(value, DisplayFormat::Interface(), m_decimals);
}

double NumberField::bounded(double value) const
{
    // Rounds to the shown decimals and then clamps; for example 3.14159 with 2 decimals gives
    // "3.14" and then 3.14, and 7.6 with none gives 8. A NaN or infinity becomes 0 before the
    // clamp.
    if (!std::isfinite(value))
        value = 0;
    // Rounding goes through the C locale's text form so that the stored value matches the digits
    // the field shows.
    if (m_decimals > 0)
        value = QLocale::c().toDouble(QString::number(value, 'f', m_decimals));
    else
        value = std::round(value);
    return std::clamp(value, m_minimum, m_maximum);
}

void NumberField::display(double value)
{
    // m_shown is what Typed compares against, and the generation lets showEvent tell that the
    // locale changed while the field was hidden.
    m_shown = textOf(value);
    m_generation = DisplayFormat::InterfaceGeneration();
    lineEdit()->setText(m_shown);
    update(); // the step buttons follow the value
}

void NumberField::SetNumber(double value)
{
    value = bounded(value);
    forgetRefusal();
    // The comparison is made after bounding, so setting the same value again emits nothing.
    const bool changed = value != m_value;
    m_value = value;
    display(value);
    if (changed)
        emit NumberChanged(value);
}

void NumberField::SetNumberRange(double minimum, double maximum)
{
    m_minimum = minimum;
    // A maximum below the minimum is raised to it; for example (10, 5) gives the range 10 to 10,
    // which std::clamp in bounded needs.
    m_maximum = std::max(minimum, maximum);
    // The size hint depends on the texts of the minimum and maximum.
    updateGeometry();
    const double value = bounded(m_value);
    if (value != m_value) {
        m_value = value;
        display(value);
        emit NumberChanged(value);
    }
}

void NumberField::SetDecimals(int decimals)
{
    m_decimals = std::max(0, decimals);
    updateGeometry();
    forgetRefusal();
    m_value = bounded(m_value);
    // Typed text is discarded and no signal is emitted, even when rounding changed the value.
    display(m_value);
}

bool NumberField::Typed() const
{
    // Any difference counts, so retyping "5" as "5.0" is typed text until it is committed.
    return lineEdit()->text() != m_shown;
}

QString NumberField::RangeText() const
{
    const QLocale locale = DisplayFormat::Interface();
    return says("MsgRange", "от %1 до %2")
        .arg(DisplayFormat::Number(m_minimum, locale), DisplayFormat::Number(m_maximum, locale));
}

bool NumberField::Commit()
{
    // Untouched text always succeeds and also clears an old refusal.
    if (!Typed()) {
        forgetRefusal();
        return true;
    }
    const QLocale locale = DisplayFormat::Interface();
    const QString typed = lineEdit()->text().trimmed();
    const DisplayFormat::TypedNumber t = DisplayFormat::ReadTyped(typed, locale, m_decimals);
    switch (t.outcome) {
    case DisplayFormat::TypedNumber::Number:
        break;
    case DisplayFormat::TypedNumber::Empty:
    case DisplayFormat::TypedNumber::NotANumber:
    case DisplayFormat::TypedNumber::WholeOnly:
        refuse(m_decimals > 0 ? says("MsgNumberExpected", "Введите число %1").arg(RangeText())
                              : says("MsgWholeExpected", "Введите целое число %1").arg(RangeText()));
        return false;
    case DisplayFormat::TypedNumber::TooManyDecimals:
        refuse(says("MsgDecimals", "Не больше %1 знаков после запятой: введите число %2")
                   .arg(m_decimals)
                   .arg(RangeText()));
        return false;
    case DisplayFormat::TypedNumber::AmbiguousMark:
        refuse(says("MsgDecimalMark", "Десятичный знак — «%1»: введите число %2")
                   .arg(locale.decimalPoint(), RangeText()));
        return false;
    }
    // The message quotes the text as typed, so the operator sees their own input; the refused text
    // stays in the field.
    if (t.value < m_minimum || t.value > m_maximum) {
        refuse(says("MsgOutOfRange", "%1 вне допустимого диапазона: введите число %2").arg(typed, RangeText()));
        return false;
    }
    take(t.value);
    return true;
}

void NumberField::take(double value)
{
    forgetRefusal();
    const bool changed = value != m_value;
    m_value = value;
    display(value);
    if (changed) {
        emit NumberChanged(value);
        // Edited is emitted only here, which marks a change made by the operator rather than by
        // code.
        emit Edited(value);
    }
}

void NumberField::refuse(const QString &why)
{
    // The own tool tip is saved only on the first refusal; a second refusal would otherwise save
    // the first refusal's text as the field's own.
    if (!m_refused)
        m_ownToolTip = toolTip();
    m_refused = true;
    m_refusal = why;
    setToolTip(why);
    setAccessibleDescription(why);
    QPalette p = lineEdit()->palette();
    p.setColor(QPalette::Text, QColor(0xb0, 0, 0));
    lineEdit()->setPalette(p);
    if (isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, height())), why, this);
    emit RefusedText(why);
}

void NumberField::forgetRefusal()
{
    if (!m_refused)
        return;
    m_refused = false;
    // The tool tip is restored only if it still shows the refusal, so a tool tip set in the
    // meantime (for example by ApplyLanguage) is kept.
    if (toolTip() == m_refusal)
        setToolTip(m_ownToolTip);
    if (QToolTip::isVisible() && QToolTip::text() == m_refusal)
        QToolTip::hideText();
    m_refusal.clear();
    setAccessibleDescription(QString());
    lineEdit()->setPalette(QPalette()); // the inherited one again
}

QString NumberField::Caption() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    for (const QLabel *l : window()->findChildren<QLabel *>()) {
        if (l->buddy() != this)
            continue;
        QString caption = l->text();
        // For example "&Width:" becomes "Width".
        caption.remove(QLatin1Char('&'));
        caption = caption.trimmed();
        while (caption.endsWith(QLatin1Char(':')))
            caption.chop(1);
        return caption.trimmed();
    }
    return QString();
}

QString NumberField::NamedRefusal() const
{
    const QString caption = Caption();
    return caption.isEmpty() ? m_refusal : caption + QStringLiteral(": ") + m_refusal;
}

void NumberField::LanguageChanged()
{
    updateGeometry();
    if (!Typed())
        display(m_value);
}

NumberField *NumberField::FirstRefused(QWidget *form)
{
    NumberField *first = nullptr;
    // Every field is committed, not just the fields up to the first refusal, so each refused field
    // gets its mark.
    for (NumberField *f : form->findChildren<NumberField *>())
        if (!f->Commit() && !first)
            first = f;
    return first;
}

bool NumberField::TakeTyped(QWidget *form, const std::function<void(NumberField *)> &shown)
{
    NumberField *refused = FirstRefused(form);
    if (!refused)
        return true;
    // The callback receives the refused field before the warning box opens.
    if (shown)
        shown(refused);
    ShowMessageBox(form, QMessageBox::Warning,
                   LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                   refused->NamedRefusal());
    return false;
}

bool NumberField::AnyTyped(QWidget *form)
{
    for (const NumberField *f : form->findChildren<NumberField *>())
        if (f->Typed())
            return true;
    return false;
}

QValidator::State NumberField::validate(QString &input, int &) const
{
    // Never Invalid: a key refused here would vanish without a word, and
    // what is left would be taken for the number ("1e3" as 13).
    const DisplayFormat::TypedNumber t = DisplayFormat::ReadTyped(input, DisplayFormat::Interface(), m_decimals);
    // Only a parsed number inside the range is Acceptable.
    return t.outcome == DisplayFormat::TypedNumber::Number && t.value >= m_minimum && t.value <= m_maximum
               ? QValidator::Acceptable
               : QValidator::Intermediate;
}

void NumberField::stepBy(int steps)
{
    if (isReadOnly())
        return;
    // A step goes on from the typed number, once it is taken.
    if (Typed() && !Commit())
        return;
    // bounded stops the step at the range's ends.
    const double value = bounded(m_value + steps * m_step);
    if (value != m_value)
        take(value);
    selectAll();
}

QAbstractSpinBox::StepEnabled NumberField::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled e = StepNone;
    // Step buttons follow the committed value, not the typed text.
    if (m_value < m_maximum)
        e |= StepUpEnabled;
    if (m_value > m_minimum)
        e |= StepDownEnabled;
    return e;
}

void NumberField::showEvent(QShowEvent *event)
{
    QAbstractSpinBox::showEvent(event);
    if (m_generation != DisplayFormat::InterfaceGeneration())
        LanguageChanged();
}

void NumberField::keyPressEvent(QKeyEvent *event)
{
    // Escape takes back what was typed; with nothing typed it goes on to
    // the dialog.
    if (event->key() == Qt::Key_Escape && Typed()) {
        forgetRefusal();
        display(m_value);
        selectAll();
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

QSize NumberField::hintFor(bool minimum) const
{
    ensurePolished();
    const QFontMetrics fm(fontMetrics());
    const int h = minimum ? lineEdit()->minimumSizeHint().height() : lineEdit()->sizeHint().height();
    int w = 0;
    // The width is that of the longer of the two limit texts, each cut to 18 characters, with a
    // space added; sizeFromContents then adds the frame and buttons.
    for (const double v : {m_minimum, m_maximum}) {
        QString s = textOf(v);
        s.truncate(18);
        w = std::max(w, fm.horizontalAdvance(s + QLatin1Char(' ')));
    }
    w += 2; // the cursor
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, QSize(w, h), this);
}

QSize NumberField::sizeHint() const
{
    return hintFor(false);
}

QSize NumberField::minimumSizeHint() const
{
    return hintFor(true);
}

IntField::IntField(QWidget *parent) : NumberField(0, parent)
{
    // The value is already whole, because this field has 0 decimals.
    connect(this, &NumberField::NumberChanged, this, [this](double v) { emit valueChanged(int(v)); });
}

RealField::RealField(QWidget *parent) : NumberField(2, parent)
{
    connect(this, &NumberField::NumberChanged, this, [this](double v) { emit valueChanged(v); });
}
