/*
 * Caps text fields at a character count and shows a notice, in the interface language, when input
 * is cut. Line edits rely on Qt's maxLength and its inputRejected signal. Memos are rewritten
 * after each change, with signals blocked so the rewrite does not run the handler again.
 */
#include "TextLimit.h"

#include "LanguageApply.h"

#include "Globals.h"
#include "PluralForms.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QToolTip>

namespace TextLimit {

QString Notice(int limit)
{
    return PluralForms::Choose(LangText(QStringLiteral("Common"), QStringLiteral("MsgTextLimit"),
                                        QStringLiteral("Не более %1 символа|Не более %1 символов|Не более %1 символов")),
                               limit, InterfaceLocale());
}

void Say(QWidget *field, int limit)
{
    QPoint at(0, field->height());
    if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
        at = memo->viewport()->mapTo(memo, memo->cursorRect().bottomLeft());
    QToolTip::showText(field->mapToGlobal(at), Notice(limit), field);
}

void Apply(QLineEdit *field, int limit)
{
    field->setMaxLength(limit);
    // Qt keeps what fits of a paste and reports the rest as rejected.
    QObject::connect(field, &QLineEdit::inputRejected, field, [field] {
        // Speaks only when the text is at its limit, not for other rejected input.
        if (field->text().size() >= field->maxLength())
            Say(field, field->maxLength());
    });
}

void Apply(QComboBox *combo, int limit)
{
    if (QLineEdit *line = combo->lineEdit())
        Apply(line, limit);
}

void Apply(QPlainTextEdit *memo, int limit, bool singleLine)
{
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, limit, singleLine] {
        const QString text = memo->toPlainText();
        QString fixed = text;
        if (singleLine)
            fixed.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const bool cut = fixed.size() > limit;
        if (cut)
            fixed.truncate(limit);
        // A rewrite is needed only when a line break was replaced or the text ran too long.
        if (fixed == text)
            return;
        {
            const QSignalBlocker block(memo);
            memo->setPlainText(fixed);
            // setPlainText moves the cursor to the start; moving it to the end lets typing go on
            // after the kept text.
            memo->moveCursor(QTextCursor::End);
        }
        if (cut)
            Say(memo, limit);
    });
}

} // namespace TextLimit
