/*
 * Builds and keeps a two-column grid of editable properties for one QObject. rebuild() walks the
 * class-table entry for the object's meta class and skips properties the inspector list rejects or
 * the object lacks. It adds one row per property, with an editor from makeEditor(), and
 * addSetNames() adds a check box row under a set for each of its names. Editors hold a QPointer to
 * the target and write through setProperty at once, so a destroyed target makes their handlers do
 * nothing. NeededWidth() empties the grid to measure every class's names and the widest value
 * editors, then puts the inspected object back.
 */
#include "SchemeInspector.h"

#include "NumberField.h"
#include "SchemeClasses.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <climits>

namespace {

// Text for a colour button. An invalid colour reads as clNone, a colour that the scheme's colour
// table names shows that name, and any other colour shows the #rrggbb form from QColor::name().
QString colourText(const QColor &c)
{
    if (!c.isValid())
        return QStringLiteral("clNone");
    const QString name = SchemeColours::NameOf(c);
    return name.isEmpty() ? c.name() : name;
}

// Where a row keeps the path it edits, and whether it is a property's own row.
constexpr int PathRole = Qt::UserRole;
// OwnRowRole is true only where the label equals the path. A set's indented name rows therefore
// carry a dotted path that Editor() finds but Paths() leaves out.
constexpr int OwnRowRole = Qt::UserRole + 1;

// A set's names sit under its row, indented.
const QString SetIndent = QStringLiteral("    ");

} // namespace

// Selection and item editing are off, so values change only through the cell widgets in column 1.
// rebuild() fits the fixed name column with resizeColumnToContents, and the value column takes the
// rest of the width.
SchemeInspector::SchemeInspector(QWidget *parent) : QTableWidget(parent)
{
    setColumnCount(2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// Puts the horizontal scroll position back after the base scroll, so moving focus to an editor
// changes only the vertical position.
void SchemeInspector::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const int sideways = horizontalScrollBar()->value();
    QTableWidget::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
}

// Bit i of bits selects names[i]. For names {a,b,c}, bits 5 (binary 101) gives "[a,c]" and bits 0
// gives "[]". Bits past the name count are never read.
QString SchemeInspector::SetText(const PropertySpec &info, int bits)
{
    QStringList on;
    for (std::size_t i = 0; i < info.names.size(); ++i)
        if (bits & (1 << i))
            on.append(QString::fromLatin1(info.names[i].name));
    return QLatin1Char('[') + on.join(QLatin1Char(',')) + QLatin1Char(']');
}

int SchemeInspector::NeededWidth()
{
    // Names: measured by the grid itself on rows of every name shown.
    QPointer<QObject> shown = m_object;
    // The grid is emptied so the probe rows below have the table to themselves. The inspected
    // object is held in a QPointer, so putting it back afterwards gives null if it was destroyed
    // meanwhile.
    SetObject(nullptr);
    QStringList labels;
    std::vector<EnumName> enumNames;
    std::vector<const PropertySpec *> sets;
    for (const ClassSpec &cls : SchemeClasses::All())
        for (const PropertySpec &p : cls.properties) {
            // Uses the same test as rebuild(), so the measured width follows only what can
            // actually appear.
            if (!SchemeClasses::InspectorAccepts(cls.className, p.path))
                continue;
            labels.append(p.path);
            if (p.kind == PropKind::Set) {
                sets.push_back(&p);
                for (const EnumName &n : p.names)
                    labels.append(SetIndent + QLatin1String(n.name));
            }
            if (p.kind == PropKind::Enum)
                for (const EnumName &n : p.names)
                    enumNames.push_back(n);
        }
    // Plain items let sizeHintForColumn measure the labels in the grid's own font and style. The
    // items are removed again right after.
    setRowCount(int(labels.size()));
    for (int r = 0; r < labels.size(); ++r)
        setItem(r, 0, new QTableWidgetItem(labels[r]));
    const int names = sizeHintForColumn(0);
    clearContents();
    setRowCount(0);

    // Values: the editors whose text must show whole (a set with every name
    // on). A line edit scrolls its text and is left out.
    PropertySpec anyEnum;
    // One combo box that holds every enum name of every class measures the longest enum name in
    // one go. The path strings here only serve as property keys on the probe object.
    anyEnum.path = QStringLiteral("Enum");
    anyEnum.kind = PropKind::Enum;
    anyEnum.names = enumNames;
    PropertySpec colour;
    colour.path = QStringLiteral("Colour");
    colour.kind = PropKind::Colour;
    PropertySpec integer;
    integer.path = QStringLiteral("Integer");
    integer.kind = PropKind::Integer;
    QObject probe;
    probe.setProperty("Enum", 0);
    probe.setProperty("Colour", SchemeColours::Colour(SchemeColours::clMoneyGreen)); // the longest name
    // INT_MIN prints as the longest integer text, with a sign and ten digits.
    probe.setProperty("Integer", INT_MIN);
    int values = 0;
    std::vector<const PropertySpec *> probes{&anyEnum, &colour, &integer};
    for (const PropertySpec *set : sets) {
        // Each set's probe property has all its bits on, so its label shows the longest bracketed
        // text. n names give 2^n−1; for example, 3 names give 7.
        probe.setProperty(set->qtName().toLatin1().constData(), (1 << set->names.size()) - 1);
        probes.push_back(set);
    }
    for (const PropertySpec *property : probes) {
        // Each editor is built for the throwaway probe and is deleted by unique_ptr at the end of
        // its iteration, which also ends its connections.
        std::unique_ptr<QWidget> e(makeEditor(*property, &probe));
        values = std::max(values, e->sizeHint().width());
    }
    SetObject(shown);
    // The two measured columns, the frame on both sides, the vertical scroll bar's hinted width
    // (counted whether or not the bar shows) and 2 more pixels.
    return names + values + 2 * frameWidth() + verticalScrollBar()->sizeHint().width() + 2;
}

void SchemeInspector::SetObject(QObject *object)
{
    // Setting the same object again does nothing, so it causes no needless rebuild. The old
    // object's destroyed connection is dropped before the new one is made, so only the current
    // object can clear the grid.
    if (m_object == object)
        return;
    disconnect(m_destroyed);
    m_object = object;
    if (object)
        m_destroyed = connect(object, &QObject::destroyed, this, [this] {
            m_object = nullptr;
            // With m_object null, rebuild() leaves the grid empty.
            rebuild();
        });
    rebuild();
}

QStringList SchemeInspector::Paths() const
{
    QStringList paths;
    // Only a property's own row counts; a set's name rows are skipped.
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 0)->data(OwnRowRole).toBool())
            paths.append(item(r, 0)->data(PathRole).toString());
    return paths;
}

QWidget *SchemeInspector::Editor(const QString &path) const
{
    // Matches the path stored under PathRole, so a set name's check box is found by its dotted
    // path. The first matching row wins.
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 0)->data(PathRole).toString() == path)
            return cellWidget(r, 1);
    return nullptr;
}

// Always appends. Row order is therefore the class's property order, with each set's name rows
// right after the set. The tooltip shows the full path, which for a set name differs from its
// indented label.
int SchemeInspector::addRow(const QString &label, const QString &path, QWidget *editor)
{
    const int row = rowCount();
    insertRow(row);
    auto *name = new QTableWidgetItem(label);
    name->setData(PathRole, path);
    name->setData(OwnRowRole, label == path);
    name->setToolTip(path);
    setItem(row, 0, name);
    setCellWidget(row, 1, editor);
    return row;
}

void SchemeInspector::rebuild()
{
    // Every rebuild starts from nothing and rereads every value from the object.
    clearContents();
    setRowCount(0);
    QObject *o = m_object.data();
    if (!o)
        return;
    const QString cls = QString::fromLatin1(o->metaObject()->className());
    const ClassSpec *info = SchemeClasses::Find(cls);
    // A class missing from the class table shows an empty grid.
    if (!info)
        return;
    for (const PropertySpec &p : info->properties) {
        if (!SchemeClasses::InspectorAccepts(cls, p.path))
            continue;
        const QByteArray name = p.qtName().toLatin1();
        // A row is made when the property is declared on the meta object or exists as a valid
        // dynamic property. Otherwise no editor is built for a value the object doesn't have.
        if (o->metaObject()->indexOfProperty(name.constData()) < 0 && !o->property(name.constData()).isValid())
            continue;
        auto *editor = makeEditor(p, o);
        addRow(p.path, p.path, editor);
        // makeEditor returns a QLabel for a set, so the cast gives the label that the check boxes
        // keep up to date.
        if (p.kind == PropKind::Set)
            addSetNames(p, o, qobject_cast<QLabel *>(editor));
    }
    // The name column is fitted after all rows exist, the indented set names included.
    resizeColumnToContents(0);
}

void SchemeInspector::addSetNames(const PropertySpec &info, QObject *object, QLabel *text)
{
    QPointer<QObject> target = object;
    QPointer<QLabel> shown = text;
    // The name is captured by value as a QByteArray, so the handlers keep a valid char pointer for
    // setProperty.
    const QByteArray name = info.qtName().toLatin1();
    const int bits = object->property(name.constData()).toInt();
    for (std::size_t i = 0; i < info.names.size(); ++i) {
        auto *c = new QCheckBox;
        // Check box i starts checked when bit i of the current value is on.
        c->setChecked(bits & (1 << i));
        connect(c, &QCheckBox::toggled, this, [target, shown, name, i, info](bool on) {
            if (!target)
                return;
            // The value is read again at toggle time, so changes made meanwhile are kept. For
            // example, value 5 with bit 1 turned on becomes 7, and value 5 with bit 0 turned off
            // becomes 4.
            int v = target->property(name.constData()).toInt();
            v = on ? v | (1 << i) : v & ~(1 << i);
            target->setProperty(name.constData(), v);
            // The label is refreshed from the value the object holds after the write, so a setter
            // that changes the value shows its own result.
            if (shown)
                shown->setText(SetText(info, target->property(name.constData()).toInt()));
        });
        const QString element = QString::fromLatin1(info.names[i].name);
        // The name rows carry the set's path plus "." plus the name, and that is what Editor()
        // looks up.
        addRow(SetIndent + element, info.path + QLatin1Char('.') + element, c);
    }
}

void SchemeInspector::pickFont(QObject *target, QLineEdit *nameEdit)
{
    // Heights are stored as the class library stores them: negative pixels
    // at 96 dpi for a size in points.
    QFont current(target->property("Font_Name").toString());
    const int height = target->property("Font_Height").toInt();
    // Only a negative height is converted. For example, −24 gives 24*72/96 = 18 points. A zero or
    // positive height leaves QFont's default point size.
    if (height < 0)
        current.setPointSize(std::max(1, -height * 72 / 96));
    const int style = target->property("Font_Style").toInt();
    // Style bits are 1 bold, 2 italic, 4 underline and 8 strike-out; the same bits are written
    // back below.
    current.setBold(style & 1);
    current.setItalic(style & 2);
    current.setUnderline(style & 4);
    current.setStrikeOut(style & 8);
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, current, this);
    // A cancelled dialog leaves all three font properties unchanged.
    if (!ok || !target)
        return;
    target->setProperty("Font_Name", f.family());
    // Points go back to negative pixels at 96 dpi, with 36 (half of 72) added to round. For
    // example, 18 points gives −(1728+36)/72 = −24, and 10 points gives −996/72 = −13. A font with
    // no point size is taken as 10 points.
    target->setProperty("Font_Height", -((f.pointSize() > 0 ? f.pointSize() : 10) * 96 + 36) / 72);
    target->setProperty("Font_Style", (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) |
                                          (f.strikeOut() ? 8 : 0));
    // The name row is set directly because its line edit is passed in; the height and style rows
    // wait for the queued rebuild.
    nameEdit->setText(f.family());
    // The height and style rows show the new values; rebuilt once this
    // click (whose button goes with the rows) is over.
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// Every handler checks its QPointer target before writing, so an editor that outlives its object
// does nothing. A kind that no case handles gets an empty widget.
QWidget *SchemeInspector::makeEditor(const PropertySpec &info, QObject *object)
{
    QPointer<QObject> target = object;
    const QByteArray name = info.qtName().toLatin1();
    // The value is read once here. An editor is refreshed only by a rebuild, not when the property
    // changes elsewhere.
    const QVariant value = target->property(name.constData());
    auto set = [target, name](const QVariant &v) {
        if (target)
            target->setProperty(name.constData(), v);
    };
    switch (info.kind) {
    case PropKind::Integer: {
        // Taken when typed whole: a position is not moved through every
        // prefix of the number on its way.
        auto *e = new IntField;
        // The full int range, so the field adds no limit of its own.
        e->setRange(INT_MIN, INT_MAX);
        e->setValue(value.toInt());
        connect(e, &IntField::valueChanged, this, [set](int v) { set(v); });
        return e;
    }
    case PropKind::Bool: {
        auto *e = new QCheckBox;
        e->setChecked(value.toBool());
        connect(e, &QCheckBox::toggled, this, [set](bool v) { set(v); });
        return e;
    }
    case PropKind::Text: {
        // In the row the line feeds show as "\n"; "..." edits the text on
        // several lines, or for a font name picks the whole font.
        auto escaped = [](QString t) { return t.replace(QLatin1Char('\n'), QStringLiteral("\\n")); };
        auto *box = new QWidget;
        auto *h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        auto *e = new QLineEdit(escaped(value.toString()));
        // textEdited is not emitted by setText, so showing the result of the "..." dialog doesn't
        // write the property a second time.
        connect(e, &QLineEdit::textEdited, this,
                [set](const QString &t) { set(QString(t).replace(QStringLiteral("\\n"), QStringLiteral("\n"))); });
        auto *more = new QToolButton;
        more->setText(QStringLiteral("..."));
        // Font.Name is the only text path whose button opens the font dialog; pickFont writes the
        // name, height and style together.
        const bool font = info.path == QLatin1String("Font.Name");
        connect(more, &QToolButton::clicked, this, [this, target, name, e, escaped, font] {
            if (!target)
                return;
            if (font) {
                pickFont(target, e);
                return;
            }
            bool ok = false;
            // The dialog starts from the property's current value, not from the line edit's
            // escaped text.
            const QString text = QInputDialog::getMultiLineText(this, QString(), QString(),
                                                                target->property(name.constData()).toString(), &ok);
            if (!ok || !target)
                return;
            target->setProperty(name.constData(), text);
            e->setText(escaped(text));
        });
        h->addWidget(e, 1);
        h->addWidget(more);
        return box;
    }
    case PropKind::Enum: {
        auto *e = new QComboBox;
        for (const EnumName &n : info.names)
            e->addItem(QString::fromLatin1(n.name), n.value);
        // findData gives −1 for a value that no name has, which leaves the combo box with no
        // current item.
        e->setCurrentIndex(e->findData(value.toInt()));
        // activated fires only on the operator's choice, so setting the first index above writes
        // nothing.
        connect(e, &QComboBox::activated, this, [set, e](int i) { set(e->itemData(i).toInt()); });
        return e;
    }
    case PropKind::Set: {
        // The names set; each is switched in its own row below.
        auto *e = new QLabel(SetText(info, value.toInt()));
        e->setIndent(3);
        return e;
    }
    case PropKind::Colour: {
        auto *box = new QWidget;
        auto *h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        auto *pick = new QPushButton(colourText(value.value<QColor>()));
        auto *none = new QToolButton;
        none->setText(QStringLiteral("clNone"));
        connect(pick, &QPushButton::clicked, this, [this, target, name, pick] {
            if (!target)
                return;
            // The dialog starts at the current colour. A cancelled dialog returns an invalid
            // colour, and then nothing is written.
            const QColor c = QColorDialog::getColor(target->property(name.constData()).value<QColor>(), this);
            if (!c.isValid() || !target)
                return;
            target->setProperty(name.constData(), c);
            pick->setText(colourText(c));
        });
        connect(none, &QToolButton::clicked, this, [target, name, pick] {
            if (!target)
                return;
            // An invalid QColor is what colourText shows as clNone.
            target->setProperty(name.constData(), QColor());
            pick->setText(colourText(QColor()));
        });
        h->addWidget(pick, 1);
        h->addWidget(none);
        return box;
    }
    case PropKind::Picture: {
        // The button only tells whether a picture is set; it never shows a file name.
        auto *e = new QPushButton(value.value<QImage>().isNull() ? QStringLiteral("(None)") : QStringLiteral("(Picture)"));
        connect(e, &QPushButton::clicked, this, [this, target, name, e] {
            const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                              QStringLiteral("*.png *.bmp *.jpg *.jpeg *.gif *.ico"));
            if (path.isEmpty() || !target)
                return;
            QImageReader reader(path);
            const QImage image = reader.read();
            // A file that can't be read as an image leaves both the property and the button text
            // unchanged.
            if (image.isNull())
                return;
            target->setProperty(name.constData(), image);
            e->setText(QStringLiteral("(Picture)"));
        });
        return e;
    }
    }
    // Reached only by a kind that none of the cases return for.
    return new QWidget;
}
