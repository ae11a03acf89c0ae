/*
 * Checks a widget tree, its menus and its shortcuts for text an operator could not read, and
 * returns one line per problem. Problems gathers the shown controls with their visible rectangles,
 * measures each label, button and spin box against the room its style leaves for the text, and
 * then compares every pair of rectangles for overlap. ProblemsOnEveryPage repeats this for each
 * tab page and calls Settle before each pass, so the layouts have run. MenuProblems and
 * MenuBarProblems measure items by their action geometry and share mnemonicClashes.
 * UseOffscreenScreen has to run before the QApplication exists.
 */
#include "LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <QAction>
#include <QHash>

#include <cmath>
#include <functional>

namespace LayoutCheck {

namespace {

// A pixel or two of touching frames is no overlap nor a cut.
constexpr int Slack = 2;

// Only these kinds are measured and compared for overlap, and insideControl uses the same test to
// pass over the parts of a control.
bool isControl(const QWidget *w)
{
    return qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w) ||
           qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QPlainTextEdit *>(w) ||
           qobject_cast<const QTextEdit *>(w);
}

// The object name if there is one, else the class and up to 30 characters of a label's or button's
// text, such as <QPushButton "Cancel">, so a report can still point at an unnamed widget.
QString nameOf(const QWidget *w)
{
    QString name = w->objectName();
    if (name.isEmpty()) {
        QString text;
        if (auto *l = qobject_cast<const QLabel *>(w))
            text = l->text();
        else if (auto *b = qobject_cast<const QAbstractButton *>(w))
            text = b->text();
        name = QStringLiteral("<%1 \"%2\">").arg(QString::fromLatin1(w->metaObject()->className()), text.left(30));
    }
    return name;
}

// Where the widget can be seen, in the root's coordinates: its rectangle
// cut by every parent's up to the root (a scroll area's viewport clips the
// part scrolled away). Empty when it is hidden or clipped away entirely.
QRect visibleRect(const QWidget *w, const QWidget *root)
{
    // isVisible is false when any ancestor is hidden too, so a control on a page that is not shown
    // is left out here.
    if (!w->isVisible())
        return QRect();
    QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        // Each parent's rectangle is mapped into the root's coordinates before the intersection,
        // so a child that sticks out of its parent counts only where the parent shows it.
        r &= QRect(p->mapTo(root, QPoint(0, 0)), p->size());
        // The walk ends at the root, whose clipping is the last one that matters, or as soon as
        // nothing is left to clip.
        if (p == root || r.isEmpty())
            break;
    }
    return r;
}

// A control inside another control (a combo box's line edit, a spin box's
// buttons) belongs to it.
bool insideControl(const QWidget *w, const QWidget *root)
{
    // The loop stops before reaching the root, so a root that is itself a control never hides its
    // own children.
    for (const QWidget *p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (isControl(p))
            return true;
    return false;
}

// True only for a strict ancestor, since the walk starts at b's parent; a widget is not its own
// ancestor.
bool isAncestor(const QWidget *a, const QWidget *b)
{
    for (const QWidget *p = b->parentWidget(); p; p = p->parentWidget())
        if (p == a)
            return true;
    return false;
}

// Gives the text as drawn: "Save && &Quit" becomes "Save & Quit". A control character holds each
// doubled pair while the single ampersands are removed.
QString plain(QString text)
{
    // A mnemonic's ampersand is not drawn; a doubled one is one character.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The width is that of the widest line and the height is one line's height per line: "ab\ncd"
// needs two line heights. An empty text still counts as one line of width 0.
QSize plainTextSize(const QFontMetrics &fm, const QString &text)
{
    int width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    return QSize(width, fm.height() * int(lines.size()));
}

// A label that shows a picture, or has no text, has nothing to cut. A label marked "elides" is
// excused only when it also has a tool tip that shows the whole text.
QString labelCut(const QLabel *l)
{
    if (l->text().isEmpty() || !l->pixmap().isNull())
        return QString();
    if (l->property("elides").toBool() && !l->toolTip().isEmpty())
        return QString();
    // The label's margin is taken off all four sides of the contents rectangle, so the room is
    // where the text is actually laid out.
    const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    // With AutoText the label's own rich-text guess is repeated here, so the text is measured the
    // way it is rendered.
    const bool rich = l->textFormat() == Qt::RichText ||
                      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    QSize need;
    if (rich) {
        // The document gets the label's font and no margin of its own, so its size is the text's
        // alone. Under word wrap its width is fixed to the room and only its height can show a
        // cut.
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(l->text());
        if (l->wordWrap())
            doc.setTextWidth(room.width());
        need = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    } else if (l->wordWrap()) {
        // A rectangle 100000 px tall leaves only the width to constrain the wrapping, so the
        // result tells how tall the wrapped text really is.
        const QRect r = l->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                     Qt::TextWordWrap | int(l->alignment()), l->text());
        need = r.size();
    } else {
        need = plainTextSize(l->fontMetrics(), l->text());
    }
    // Slack lets small overruns pass: with 100 px of room a need of 102 is accepted and a need of
    // 103 is reported.
    if (need.width() > room.width() + Slack || need.height() > room.height() + Slack)
        return QStringLiteral("%1: text needs %2×%3, has %4×%5")
            .arg(nameOf(l))
            .arg(need.width())
            .arg(need.height())
            .arg(room.width())
            .arg(room.height());
    return QString();
}

// The room is worked out per kind of button: tool buttons from their width, check and radio
// buttons and push buttons from where the style puts the contents. An icon, and a menu indicator
// where there is one, is then taken off that room. Only the width is compared here.
QString buttonCut(const QAbstractButton *b)
{
    const QString text = plain(b->text());
    if (text.isEmpty())
        return QString();
    int room = 0;
    if (auto *t = qobject_cast<const QToolButton *>(b)) {
        // A tool button that shows only its icon draws no text, and with ToolButtonFollowStyle an
        // icon is taken to mean the same.
        if (t->toolButtonStyle() == Qt::ToolButtonIconOnly ||
            (t->toolButtonStyle() == Qt::ToolButtonFollowStyle && !t->icon().isNull()))
            return QString();
        // Tool buttons get a fixed 6 px off their width, plus the icon's width and 4 px more when
        // the text sits beside an icon.
        room = b->width() - 6;
        if (t->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !t->icon().isNull())
            room -= t->iconSize().width() + 4;
        if (t->popupMode() == QToolButton::MenuButtonPopup)
            room -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b);
    } else if (qobject_cast<const QCheckBox *>(b) || qobject_cast<const QRadioButton *>(b)) {
        // The style option carries the button's text, icon and state, so the style can place the
        // contents beside the check indicator as it paints them.
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        const bool check = qobject_cast<const QCheckBox *>(b) != nullptr;
        room = b->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, b)
                   .width();
        if (!b->icon().isNull())
            room -= b->iconSize().width() + 4;
    } else {
        // Where the style draws the label.
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
        if (!b->icon().isNull())
            room -= b->iconSize().width() + 4;
        if (auto *p = qobject_cast<const QPushButton *>(b); p && p->menu())
            room -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b);
    }
    // The text already has its mnemonic ampersands removed, so each one counts as zero width.
    const QSize need = plainTextSize(b->fontMetrics(), text);
    if (need.width() > room + Slack)
        return QStringLiteral("%1: text needs %2 px, has %3").arg(nameOf(b)).arg(need.width()).arg(room);
    return QString();
}

// A push or tool button that shows neither a word nor a picture: nobody can
// tell what it does. Check boxes and radio buttons may stand beside a label
// of their own; a tool button's arrow and a colour swatch (the property
// "swatch" set to true) are pictures of their own.
QString buttonBlank(const QAbstractButton *b)
{
    // Only push and tool buttons are checked; check boxes and radio buttons are left alone.
    if (!qobject_cast<const QPushButton *>(b) && !qobject_cast<const QToolButton *>(b))
        return QString();
    // The text is stripped of ampersands and spaces first, so a text of only "&" or blanks counts
    // as showing nothing.
    if (!plain(b->text()).trimmed().isEmpty() || !b->icon().isNull() || b->property("swatch").toBool())
        return QString();
    if (auto *t = qobject_cast<const QToolButton *>(b); t && t->arrowType() != Qt::NoArrow)
        return QString();
    return QStringLiteral("%1 shows neither text nor icon").arg(nameOf(b));
}

// The letter Alt answers for text ("&Выход": "в"); null when none.
QChar mnemonicOf(const QString &text)
{
    // The loop stops before the last character, so a trailing "&" gives no letter. A doubled "&&"
    // is stepped over as one pair: in "Save && &Quit" the letter is "q". Lower case makes "&A" and
    // "&a" the same letter.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// Each letter is kept with the first visible action that claims it, and every later action with
// that letter is reported against that first one. Hidden actions, separators and texts without a
// mnemonic are skipped.
QStringList mnemonicClashes(const QList<QAction *> &actions, const QString &where)
{
    QStringList out;
    QHash<QChar, const QAction *> seen;
    for (const QAction *a : actions) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        const QChar m = mnemonicOf(a->text());
        if (m.isNull())
            continue;
        if (const QAction *other = seen.value(m))
            out << QStringLiteral("%1: \"%2\" and \"%3\" both answer Alt+%4")
                       .arg(where, plain(other->text()), plain(a->text()), m.toUpper());
        else
            seen.insert(m, a);
    }
    return out;
}

// A spin box or date field shows its value in its own line edit, the
// buttons or the calendar's arrow beside it: the value must fit there.
QString fieldCut(const QAbstractSpinBox *f)
{
    // The spin box's value is read from the first line edit among its descendants; with no edit or
    // no text there is nothing to measure.
    const QLineEdit *edit = f->findChild<const QLineEdit *>();
    if (!edit || edit->text().isEmpty())
        return QString();
    const QMargins m = edit->textMargins();
    // QLineEdit keeps two pixels of its own on each side of the text.
    const int room = edit->width() - m.left() - m.right() - 4;
    const int need = edit->fontMetrics().horizontalAdvance(edit->text());
    if (need > room + Slack)
        return QStringLiteral("%1: value \"%2\" needs %3 px, has %4").arg(nameOf(f), edit->text()).arg(need).arg(room);
    return QString();
}

} // namespace

// The size hint is compared with the whole screen first, then each visible item's text is compared
// with its own geometry. Submenus are checked with the same screen, and their lines carry their
// own menu's name.
QStringList MenuProblems(QMenu *menu, const QSize &screen)
{
    QStringList out;
    const QString where = menu->objectName().isEmpty() ? plain(menu->title()) : menu->objectName();
    // Polishing applies the style and fonts before sizeHint and actionGeometry are asked for, so
    // the sizes are those of the menu as it opens.
    menu->ensurePolished();
    const QSize size = menu->sizeHint();
    if (size.width() > screen.width() || size.height() > screen.height())
        out << QStringLiteral("%1: needs %2×%3, more than the screen").arg(where).arg(size.width()).arg(size.height());
    // The column is assumed as soon as any action, hidden or not, is checkable or has an icon, and
    // it then adds the small icon size to every item's need.
    bool marks = false;  // a column for check marks or icons before the texts
    for (const QAction *a : menu->actions())
        marks = marks || a->isCheckable() || !a->icon().isNull();
    for (QAction *a : menu->actions()) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        // The text and its shortcut, as the menu draws them side by side.
        const QFontMetrics fm(a->font().resolve(menu->font()));
        // Text after a tab is the shortcut text the menu shows; without one, the shortcut's native
        // text is used. Two spaces stand for the gap between the two.
        const QStringList parts = plain(a->text()).split(QLatin1Char('\t'));
        QString key = parts.size() > 1 ? parts[1] : a->shortcut().toString(QKeySequence::NativeText);
        int need = fm.horizontalAdvance(parts[0]);
        if (!key.isEmpty())
            need += fm.horizontalAdvance(QStringLiteral("  ") + key);
        if (marks)
            need += menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu);
        const int room = menu->actionGeometry(a).width();
        if (need > room + Slack)
            out << QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(where, parts[0]).arg(need).arg(room);
        // Only a submenu that is the menu itself is excluded here; recursion stops at the submenus
        // that have no further submenus.
        if (a->menu() && a->menu() != menu)
            out << MenuProblems(a->menu(), screen);
    }
    out << mnemonicClashes(menu->actions(), where);
    for (const QString &p : ShortcutClashes(menu->actions()))
        out << where + QStringLiteral(": ") + p;
    return out;
}

// An item counts as missing when its geometry is empty or not wholly inside the bar, as happens
// when it has gone behind the overflow button.
QStringList MenuBarProblems(QMenuBar *bar)
{
    QStringList out;
    for (QAction *a : bar->actions()) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        const QRect r = bar->actionGeometry(a);
        if (r.isEmpty() || !bar->rect().contains(r))
            out << QStringLiteral("%1: \"%2\" does not show on the bar").arg(bar->objectName(), plain(a->text()));
    }
    out << mnemonicClashes(bar->actions(), bar->objectName());
    return out;
}

// done keeps an action that is listed twice from clashing with itself, and seen maps each key to
// the first action that took it. Every key of every shortcut is compared, not only the first, and
// separators and empty sequences are skipped.
QStringList ShortcutClashes(const QList<QAction *> &actions)
{
    QStringList out;
    QHash<QKeySequence, const QAction *> seen;
    QList<const QAction *> done;
    for (const QAction *a : actions) {
        if (a->isSeparator() || done.contains(a))
            continue;
        done << a;
        for (const QKeySequence &key : a->shortcuts()) {
            if (key.isEmpty())
                continue;
            if (const QAction *other = seen.value(key))
                out << QStringLiteral("%1 is both %2 and %3")
                           .arg(key.toString(QKeySequence::NativeText),
                                other->objectName().isEmpty() ? plain(other->text()) : other->objectName(),
                                a->objectName().isEmpty() ? plain(a->text()) : a->objectName());
            else
                seen.insert(key, a);
        }
    }
    return out;
}

// Each of the three rounds first delivers posted layout requests and then handles other pending
// events, so a request raised while handling one round is handled in the next. processEvents
// returns once the queue is empty and never blocks.
void Settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The first pass collects the shown controls and reports cut and blank ones; tool bars are checked
// next, and the last pass compares every pair of shown rectangles.
QStringList Problems(QWidget *root)
{
    QStringList out;
    struct Shown
    {
        QWidget *w;
        QRect r;
    };
    QList<Shown> shown;
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        // Top-level windows and the inner parts of controls are left out, so only the controls of
        // this window are measured and compared.
        if (!isControl(w) || w->isWindow() || insideControl(w, root))
            continue;
        // Qt's own parts (the tool bar's overflow button, a tab bar's
        // scroll arrows) take care of themselves.
        if (w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QRect r = visibleRect(w, root);
        // Controls that show no more than a sliver are not measured and not compared for overlap.
        if (r.width() <= Slack || r.height() <= Slack)
            continue;
        // Every shown control takes part in the overlap check, whatever the text checks report.
        shown.append({w, r});
        QString cut;
        if (auto *l = qobject_cast<QLabel *>(w))
            cut = labelCut(l);
        else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            cut = buttonCut(b);
            const QString blank = buttonBlank(b);
            if (!blank.isEmpty())
                out << QStringLiteral("blank: ") + blank;
        }
        else if (auto *f = qobject_cast<QAbstractSpinBox *>(w))
            cut = fieldCut(f);
        if (!cut.isEmpty())
            out << QStringLiteral("cut: ") + cut;
    }
    // A tool bar too narrow for its buttons puts the last of them behind its
    // overflow button, where nobody looks for them.
    for (QToolBar *bar : root->findChildren<QToolBar *>()) {
        // Tool bars that are hidden or clipped away are left out entirely.
        if (visibleRect(bar, root).isEmpty())
            continue;
        QStringList hidden;
        for (QAction *a : bar->actions()) {
            // A visible action whose button is hidden has been moved behind the overflow button;
            // separators and hidden actions are not reported.
            const QWidget *b = a->isVisible() && !a->isSeparator() ? bar->widgetForAction(a) : nullptr;
            if (b && !b->isVisible())
                hidden << plain(a->text());
        }
        if (!hidden.isEmpty())
            out << QStringLiteral("cut: tool bar %1 hides \"%2\"").arg(nameOf(bar), hidden.join(QStringLiteral("\", \"")));
    }
    // Each unordered pair is compared once; an overlap of no more than Slack in either direction
    // is taken for frames that only touch.
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect both = shown[i].r & shown[j].r;
            if (both.width() <= Slack || both.height() <= Slack)
                continue;
            // A control drawn over its ancestor sits inside it by design, so that pair is no
            // overlap.
            if (isAncestor(shown[i].w, shown[j].w) || isAncestor(shown[j].w, shown[i].w))
                continue;
            out << QStringLiteral("overlap: %1 and %2 share %3×%4 at %5,%6")
                       .arg(nameOf(shown[i].w), nameOf(shown[j].w))
                       .arg(both.width())
                       .arg(both.height())
                       .arg(both.x())
                       .arg(both.y());
        }
    }
    return out;
}

// The current page of each tab widget is checked first with no prefix. Then each other enabled
// page is shown, settled and checked, and its lines are prefixed with the tab's text; the page
// that was current is restored and settled again. Identical lines appear only once in the result.
QStringList ProblemsOnEveryPage(QWidget *root)
{
    Settle();
    QStringList out = Problems(root);
    for (QTabWidget *tabs : root->findChildren<QTabWidget *>()) {
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (i == current || !tabs->isTabEnabled(i))
                continue;
            tabs->setCurrentIndex(i);
            Settle();
            for (const QString &p : Problems(root))
                out << tabs->tabText(i) + QStringLiteral(": ") + p;
        }
        tabs->setCurrentIndex(current);
        Settle();
    }
    out.removeDuplicates();
    return out;
}

// The screen description is written to screen.json in folder, and QT_QPA_PLATFORM is pointed at
// it; Qt reads that variable only when the application object is created. If the file cannot be
// opened, the environment is left as it was.
bool UseOffscreenScreen(const QSize &size, const QString &folder)
{
    const QString config = folder + QStringLiteral("/screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"Operator\", \"x\": 0, \"y\": 0, \"width\": %1, "
                              "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(size.width())
                   .arg(size.height())
                   .toUtf8());
    file.close();
    // The path is passed in the local 8-bit encoding, as environment variables are.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + config.toLocal8Bit());
    return true;
}

} // namespace LayoutCheck
