#include "SchemeInspector.h"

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
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <climits>

namespace {

QString colourText(const QColor &c)
{
    if (!c.isValid())
        return QStringLiteral("clNone");
    const QString name = SchemeColours::NameOf(c);
    return name.isEmpty() ? c.name() : name;
}

} // namespace

SchemeInspector::SchemeInspector(QWidget *parent) : QTableWidget(parent)
{
    setColumnCount(2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void SchemeInspector::SetObject(QObject *object)
{
    if (m_object == object)
        return;
    disconnect(m_destroyed);
    m_object = object;
    if (object)
        m_destroyed = connect(object, &QObject::destroyed, this, [this] {
            m_object = nullptr;
            rebuild();
        });
    rebuild();
}

QStringList SchemeInspector::Paths() const
{
    QStringList paths;
    for (int r = 0; r < rowCount(); ++r)
        paths.append(item(r, 0)->text());
    return paths;
}

QWidget *SchemeInspector::Editor(const QString &path) const
{
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 0)->text() == path)
            return cellWidget(r, 1);
    return nullptr;
}

void SchemeInspector::rebuild()
{
    clearContents();
    setRowCount(0);
    QObject *o = m_object.data();
    if (!o)
        return;
    const QString cls = QString::fromLatin1(o->metaObject()->className());
    const ClassSpec *info = SchemeClasses::Find(cls);
    if (!info)
        return;
    for (const PropertySpec &p : info->properties) {
        if (!SchemeClasses::InspectorAccepts(cls, p.path))
            continue;
        const QByteArray name = p.qtName().toLatin1();
        if (o->metaObject()->indexOfProperty(name.constData()) < 0 && !o->property(name.constData()).isValid())
            continue;
        const int row = rowCount();
        insertRow(row);
        setItem(row, 0, new QTableWidgetItem(p.path));
        setCellWidget(row, 1, makeEditor(p));
    }
    resizeColumnToContents(0);
}

void SchemeInspector::pickFont(QObject *target, QLineEdit *nameEdit)
{
    // Heights are stored as the class library stores them: negative pixels
    // at 96 dpi for a size in points.
    QFont current(target->property("Font_Name").toString());
    const int height = target->property("Font_Height").toInt();
    if (height < 0)
        current.setPointSize(std::max(1, -height * 72 / 96));
    const int style = target->property("Font_Style").toInt();
    current.setBold(style & 1);
    current.setItalic(style & 2);
    current.setUnderline(style & 4);
    current.setStrikeOut(style & 8);
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, current, this);
    if (!ok || !target)
        return;
    target->setProperty("Font_Name", f.family());
    target->setProperty("Font_Height", -((f.pointSize() > 0 ? f.pointSize() : 10) * 96 + 36) / 72);
    target->setProperty("Font_Style", (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) |
                                          (f.strikeOut() ? 8 : 0));
    nameEdit->setText(f.family());
    // The height and style rows show the new values; rebuilt once this
    // click (whose button goes with the rows) is over.
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

QWidget *SchemeInspector::makeEditor(const PropertySpec &info)
{
    QPointer<QObject> target = m_object;
    const QByteArray name = info.qtName().toLatin1();
    const QVariant value = target->property(name.constData());
    auto set = [target, name](const QVariant &v) {
        if (target)
            target->setProperty(name.constData(), v);
    };
    switch (info.kind) {
    case PropKind::Integer: {
        auto *e = new QSpinBox;
        e->setRange(INT_MIN, INT_MAX);
        e->setValue(value.toInt());
        connect(e, &QSpinBox::valueChanged, this, [set](int v) { set(v); });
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
        connect(e, &QLineEdit::textEdited, this,
                [set](const QString &t) { set(QString(t).replace(QStringLiteral("\\n"), QStringLiteral("\n"))); });
        auto *more = new QToolButton;
        more->setText(QStringLiteral("..."));
        const bool font = info.path == QLatin1String("Font.Name");
        connect(more, &QToolButton::clicked, this, [this, target, name, e, escaped, font] {
            if (!target)
                return;
            if (font) {
                pickFont(target, e);
                return;
            }
            bool ok = false;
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
        e->setCurrentIndex(e->findData(value.toInt()));
        connect(e, &QComboBox::activated, this, [set, e](int i) { set(e->itemData(i).toInt()); });
        return e;
    }
    case PropKind::Set: {
        auto *box = new QWidget;
        auto *h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        const int bits = value.toInt();
        for (std::size_t i = 0; i < info.names.size(); ++i) {
            auto *c = new QCheckBox(QString::fromLatin1(info.names[i].name));
            c->setChecked(bits & (1 << i));
            connect(c, &QCheckBox::toggled, this, [target, name, i](bool on) {
                if (!target)
                    return;
                int v = target->property(name.constData()).toInt();
                v = on ? v | (1 << i) : v & ~(1 << i);
                target->setProperty(name.constData(), v);
            });
            h->addWidget(c);
        }
        return box;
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
            const QColor c = QColorDialog::getColor(target->property(name.constData()).value<QColor>(), this);
            if (!c.isValid() || !target)
                return;
            target->setProperty(name.constData(), c);
            pick->setText(colourText(c));
        });
        connect(none, &QToolButton::clicked, this, [target, name, pick] {
            if (!target)
                return;
            target->setProperty(name.constData(), QColor());
            pick->setText(colourText(QColor()));
        });
        h->addWidget(pick, 1);
        h->addWidget(none);
        return box;
    }
    case PropKind::Picture: {
        auto *e = new QPushButton(value.value<QImage>().isNull() ? QStringLiteral("(None)") : QStringLiteral("(Picture)"));
        connect(e, &QPushButton::clicked, this, [this, target, name, e] {
            const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                              QStringLiteral("*.png *.bmp *.jpg *.jpeg *.gif *.ico"));
            if (path.isEmpty() || !target)
                return;
            QImageReader reader(path);
            const QImage image = reader.read();
            if (image.isNull())
                return;
            target->setProperty(name.constData(), image);
            e->setText(QStringLiteral("(Picture)"));
        });
        return e;
    }
    }
    return new QWidget;
}
