#include "RecordMapper.h"

#include "AppLog.h"
#include "SchemeClasses.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QMetaProperty>
#include <QObject>

#include <algorithm>

namespace {

// The control's property by Qt name: a declared one, or a dynamic one.
struct Target
{
    QObject *object = nullptr;
    QMetaProperty meta;
    QByteArray name;
    bool declared = false;

    bool valid() const { return object && (declared || object->dynamicPropertyNames().contains(name)); }
    bool write(const QVariant &v) const { return declared ? meta.write(object, v) : (object->setProperty(name, v), true); }
};

Target target(QObject &o, const PropertySpec &p)
{
    Target t;
    t.object = &o;
    t.name = p.qtName().toLatin1();
    const int idx = o.metaObject()->indexOfProperty(t.name.constData());
    if (idx >= 0) {
        t.meta = o.metaObject()->property(idx);
        t.declared = true;
    }
    return t;
}

QVariant read(const QObject &o, const PropertySpec &p, bool *enumType, QMetaEnum *metaEnum)
{
    const QByteArray name = p.qtName().toLatin1();
    const int idx = o.metaObject()->indexOfProperty(name.constData());
    *enumType = false;
    if (idx >= 0) {
        const QMetaProperty m = o.metaObject()->property(idx);
        if (m.isEnumType()) {
            *enumType = true;
            *metaEnum = m.enumerator();
        }
        return m.read(&o);
    }
    return o.property(name.constData());
}

// The value to write for one entry, or a reason why the entry is skipped.
QVariant convert(const PropertySpec &p, const Target &t, const RecordValue &v, QString *why)
{
    switch (p.kind) {
    case PropKind::Integer:
        if (!v.isInteger()) {
            *why = QStringLiteral("not an integer");
            return {};
        }
        if (v.integer < INT32_MIN || v.integer > INT32_MAX) {
            *why = QStringLiteral("integer out of range");
            return {};
        }
        return int(v.integer);
    case PropKind::Bool:
        if (!v.isBool()) {
            *why = QStringLiteral("not a boolean");
            return {};
        }
        return v.tag == ValueTag::True;
    case PropKind::Text:
        if (!v.isText()) {
            *why = QStringLiteral("not a text");
            return {};
        }
        return v.text;
    case PropKind::Colour: {
        std::optional<QColor> c;
        if (v.isInteger())
            c = SchemeColours::FromValue(v.integer);
        else if (v.tag == ValueTag::Ident)
            c = SchemeColours::FromName(v.text);
        else {
            *why = QStringLiteral("not a colour");
            return {};
        }
        if (!c) {
            *why = QStringLiteral("a colour without an equivalent");
            return {};
        }
        return QVariant::fromValue(*c);
    }
    case PropKind::Enum: {
        if (v.tag != ValueTag::Ident) {
            *why = QStringLiteral("not an enumeration name");
            return {};
        }
        if (t.declared && t.meta.isEnumType()) {
            bool ok = false;
            const int e = t.meta.enumerator().keyToValue(v.text.toLatin1().constData(), &ok);
            if (ok)
                return e;
        }
        const std::optional<int> e = p.valueOf(v.text);
        if (!e) {
            *why = QStringLiteral("unknown name");
            return {};
        }
        return *e;
    }
    case PropKind::Set: {
        if (v.tag != ValueTag::Set) {
            *why = QStringLiteral("not a set");
            return {};
        }
        int bits = 0;
        for (const QString &n : v.names) {
            const std::optional<int> e = p.valueOf(n);
            if (!e) {
                *why = QStringLiteral("unknown set element");
                return {};
            }
            bits |= 1 << *e;
        }
        return bits;
    }
    case PropKind::Picture:
        if (v.tag != ValueTag::Binary) {
            *why = QStringLiteral("not binary data");
            return {};
        }
        if (!v.bytes.isEmpty()) {
            const QImage image = RecordMapper::PictureFromPayload(v.bytes);
            if (image.isNull()) {
                *why = QStringLiteral("a picture that cannot be read");
                return {};
            }
            return QVariant::fromValue(image);
        }
        return QVariant::fromValue(QImage());
    }
    return {};
}

// A value equal to its property's declared default is left out of a record,
// as the class library's writer leaves it out; the reader then keeps the
// constructor's value.
bool atDeclaredDefault(const PropertySpec &p, const QVariant &v)
{
    const QVariant &d = p.declaredDefault;
    if (!d.isValid())
        return false;
    switch (p.kind) {
    case PropKind::Integer:
    case PropKind::Enum:
    case PropKind::Set:
        return v.toInt() == d.toInt();
    case PropKind::Bool:
        return v.toBool() == d.toBool();
    case PropKind::Text:
        return v.toString() == d.toString();
    case PropKind::Colour:
        return SchemeColours::ToValue(v.value<QColor>()) == SchemeColours::ToValue(d.value<QColor>());
    case PropKind::Picture:
        return false;
    }
    return false;
}

void note(QStringList *notes, const QString &className, const QString &path, const QString &why)
{
    const QString line = QStringLiteral("Scheme: %1.%2 skipped: %3").arg(className, path, why);
    AppLog::Write(line);
    if (notes)
        *notes << line;
}

} // namespace

bool RecordMapper::Apply(const ComponentRecord &record, QObject &control, QStringList *notes,
                         QStringList *unreadable)
{
    const ClassSpec *cls = SchemeClasses::Find(record.className);
    if (!cls)
        return false;

    for (const RecordEntry &e : record.entries)
        if (!cls->find(e.path))
            note(notes, record.className, e.path, QStringLiteral("unknown property"));

    for (const PropertySpec *p : cls->loadOrder()) {
        // The last entry of a path wins, as it would when applied in turn.
        const RecordEntry *entry = nullptr;
        for (const RecordEntry &e : record.entries)
            if (e.path == p->path)
                entry = &e;
        if (!entry)
            continue;
        const Target t = target(control, *p);
        if (!t.valid()) {
            note(notes, record.className, p->path, QStringLiteral("the control has no such property"));
            continue;
        }
        QString why;
        const QVariant value = convert(*p, t, entry->value, &why);
        if (!value.isValid()) {
            note(notes, record.className, p->path, why);
            if (p->kind == PropKind::Picture && unreadable)
                *unreadable << p->path;
            continue;
        }
        if (!t.write(value))
            note(notes, record.className, p->path, QStringLiteral("the control refused the value"));
    }
    return true;
}

ComponentRecord RecordMapper::Capture(const QObject &control, const QString &className)
{
    ComponentRecord r;
    r.className = className;
    const ClassSpec *cls = SchemeClasses::Find(className);
    if (!cls)
        return r;
    for (const PropertySpec &p : cls->properties) {
        bool enumType = false;
        QMetaEnum metaEnum;
        const QVariant v = read(control, p, &enumType, &metaEnum);
        if (!v.isValid())
            continue;
        if (atDeclaredDefault(p, v))
            continue;
        RecordEntry e;
        e.path = p.path;
        switch (p.kind) {
        case PropKind::Integer:
            e.value = RecordValue::Integer(v.toInt());
            break;
        case PropKind::Bool:
            e.value = RecordValue::Bool(v.toBool());
            break;
        case PropKind::Text:
            e.value = RecordValue::Text(v.toString());
            break;
        case PropKind::Colour: {
            const QColor c = v.value<QColor>();
            const QString name = SchemeColours::NameOf(c);
            e.value = name.isEmpty() ? RecordValue::Integer(SchemeColours::ToValue(c)) : RecordValue::Identifier(name);
            break;
        }
        case PropKind::Enum: {
            const QString name = enumType ? QString::fromLatin1(metaEnum.valueToKey(v.toInt())) : p.nameOf(v.toInt());
            if (name.isEmpty())
                continue; // a value without a name cannot be stored
            e.value = RecordValue::Identifier(name);
            break;
        }
        case PropKind::Set: {
            QStringList names;
            const int bits = v.toInt();
            for (const EnumName &n : p.names)
                if (bits & (1 << n.value))
                    names << QLatin1String(n.name);
            e.value = RecordValue::SetOf(names);
            break;
        }
        case PropKind::Picture: {
            // No picture, no data: the reader then keeps the empty one.
            const QImage image = v.value<QImage>();
            if (image.isNull())
                continue;
            e.value = RecordValue::Binary(PicturePayload(image));
            break;
        }
        }
        r.entries.push_back(std::move(e));
    }
    return r;
}

QByteArray RecordMapper::PicturePayload(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    QByteArray out;
    RecordWriter(out).writeShortBytes(QByteArrayLiteral("PNG"));
    return out + file;
}

QImage RecordMapper::PictureFromPayload(const QByteArray &payload)
{
    if (payload.isEmpty())
        return QImage();
    const qsizetype n = quint8(payload[0]);
    if (n + 1 > payload.size())
        return QImage();
    const QByteArray format = payload.mid(1, n);
    QByteArray file = payload.mid(1 + n);
    // A bitmap (and the graphic classes written like it) puts the length of
    // its data first.
    if (file.size() >= 4) {
        const quint32 length = quint32(quint8(file[0])) | quint32(quint8(file[1])) << 8 |
                               quint32(quint8(file[2])) << 16 | quint32(quint8(file[3])) << 24;
        if (qsizetype(length) == file.size() - 4)
            file.remove(0, 4);
    }
    QImage image;
    // Our own payloads name their format; anything else is tried by its bytes.
    if (!image.loadFromData(file, format.constData()))
        image.loadFromData(file);
    return image;
}
