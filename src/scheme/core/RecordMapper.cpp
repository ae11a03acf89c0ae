/*
 * Maps between ComponentRecords and live Qt controls, using the SchemeClasses table for each
 * stored property's Qt name, kind and declared default. Apply writes a record's entries onto a
 * control in the class's load order, noting and skipping what it cannot convert. It then stores
 * the record and a baseline capture of the control on the control itself as a dynamic property.
 * Capture compares the control with that baseline: an unchanged control gives back the original
 * record as read, and a changed one gets fresh entries only for the properties that differ. AsRead
 * and Settle query and move that baseline, and PicturePayload and PictureFromPayload wrap images
 * as a length-prefixed format name followed by the file.
 */
#include "RecordMapper.h"

#include "AppLog.h"
#include "SchemeClasses.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QMetaProperty>
#include <QObject>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The control's property by Qt name: a declared one, or a dynamic one.
struct Target
{
    QObject *object = nullptr;
    QMetaProperty meta;
    QByteArray name;
    bool declared = false;

    // A declared property always counts, but a dynamic one counts only when the control already
    // has it, so writes never create new dynamic properties.
    bool valid() const { return object && (declared || object->dynamicPropertyNames().contains(name)); }
    // setProperty's result is not consulted, so a write to a dynamic property always reports
    // success.
    bool write(const QVariant &v) const { return declared ? meta.write(object, v) : (object->setProperty(name, v), true); }
};

Target target(QObject &o, const PropertySpec &p)
{
    Target t;
    t.object = &o;
    t.name = p.qtName().toLatin1();
    // indexOfProperty finds only properties declared in the meta-object; anything else stays an
    // undeclared target.
    const int idx = o.metaObject()->indexOfProperty(t.name.constData());
    if (idx >= 0) {
        t.meta = o.metaObject()->property(idx);
        t.declared = true;
    }
    return t;
}

// It also reports whether a declared property is of an enum type, and which enumerator that is, so
// entryOf can name the value through Qt's own keys. An absent property reads as an invalid
// QVariant.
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
    // Every failure returns an invalid QVariant with why filled in; Apply takes the invalid value
    // as the sign to skip the entry.
    switch (p.kind) {
    case PropKind::Integer:
        if (!v.isInteger()) {
            *why = QStringLiteral("not an integer");
            return {};
        }
        // Stored integers may be wider than int; 3000000000, for example, is refused rather than
        // wrapped.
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
        // Among boolean tags only True gives true; any other boolean tag gives false.
        return v.tag == ValueTag::True;
    case PropKind::Text:
        if (!v.isText()) {
            *why = QStringLiteral("not a text");
            return {};
        }
        return v.text;
    case PropKind::Colour: {
        std::optional<QColor> c;
        // A colour is stored either as a number or as an identifier; SchemeColours maps either
        // form, and a value with no QColor equivalent is skipped.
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
        // A name is first looked up in the declared Qt enumerator; the spec's own name table is
        // the fallback, and it is the only table used for dynamic properties.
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
            // Each element's value is a bit index, so elements with values 0 and 2 give 1 | 4 = 5.
            bits |= 1 << *e;
        }
        return bits;
    }
    case PropKind::Picture:
        if (v.tag != ValueTag::Binary) {
            *why = QStringLiteral("not binary data");
            return {};
        }
        // Empty binary data clear the picture with a null image; non-empty data must decode, or
        // the entry is skipped.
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
    // Without a declared default, no value is ever left out.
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
        // Colours are compared by their stored numeric value, so two QColors that store the same
        // way count as equal.
        return SchemeColours::ToValue(v.value<QColor>()) == SchemeColours::ToValue(d.value<QColor>());
    case PropKind::Picture:
        // A picture never counts as being at its default.
        return false;
    }
    return false;
}

void note(QStringList *notes, const QString &className, const QString &path, const QString &why)
{
    // Each skip is logged and, when the caller passes a list, also collected there, for example
    // "Scheme: TLabel.Caption skipped: not a text".
    const QString line = QStringLiteral("Scheme: %1.%2 skipped: %3").arg(className, path, why);
    AppLog::Write(line);
    if (notes)
        *notes << line;
}

// How a picture is taken into a record: as its file (a save), or by the
// identity of the image the control holds (to tell whether it changed
// without encoding it).
enum class Pictures { Encoded, Identity };

// The entry of one stored property as the control holds it now; none when
// it is left out (its declared default, no picture, a name-less value).
std::optional<RecordEntry> entryOf(const QObject &control, const PropertySpec &p, Pictures pictures)
{
    bool enumType = false;
    QMetaEnum metaEnum;
    const QVariant v = read(control, p, &enumType, &metaEnum);
    // A property the control does not have reads as invalid and gives no entry, just as a value at
    // its default does.
    if (!v.isValid() || atDeclaredDefault(p, v))
        return std::nullopt;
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
        // A colour that has a name is stored by name; any other is stored by its number.
        e.value = name.isEmpty() ? RecordValue::Integer(SchemeColours::ToValue(c)) : RecordValue::Identifier(name);
        break;
    }
    case PropKind::Enum: {
        const QString name = enumType ? QString::fromLatin1(metaEnum.valueToKey(v.toInt())) : p.nameOf(v.toInt());
        if (name.isEmpty())
            return std::nullopt; // a value without a name cannot be stored
        e.value = RecordValue::Identifier(name);
        break;
    }
    case PropKind::Set: {
        QStringList names;
        const int bits = v.toInt();
        // Each spec name whose bit is set is listed; set bits that have no name are dropped.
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
            return std::nullopt;
        // Identity stores the image's cacheKey as decimal text. This is cheap and stays equal
        // while the control holds the same image, but it is not a loadable picture, so it is used
        // only in baselines and their comparisons.
        e.value = RecordValue::Binary(pictures == Pictures::Encoded ? RecordMapper::PicturePayload(image)
                                                                    : QByteArray::number(image.cacheKey()));
        break;
    }
    }
    return e;
}

ComponentRecord captureOf(const QObject &control, const ClassSpec &cls, Pictures pictures)
{
    ComponentRecord r;
    r.className = cls.className;
    // Entries follow the order of cls.properties, not the load order.
    for (const PropertySpec &p : cls.properties)
        if (std::optional<RecordEntry> e = entryOf(control, p, pictures))
            r.entries.push_back(std::move(*e));
    return r;
}

// The record a control was made from, and its stored properties as they
// stood right after (pictures by identity).
struct RecordAsRead
{
    ComponentRecord original;
    ComponentRecord baseline;
};

// The state is kept as a shared pointer to const, so it is never changed in place; Settle stores a
// new one instead.
const char *const AsReadProperty = "zavRecordAsRead";

std::shared_ptr<const RecordAsRead> asReadOf(const QObject &control, const QString &className)
{
    const auto state = control.property(AsReadProperty).value<std::shared_ptr<const RecordAsRead>>();
    // A state recorded under another class name is ignored, so the control is handled as if it had
    // never been applied.
    return state && state->original.className == className ? state : nullptr;
}

void keepAsRead(QObject &control, std::shared_ptr<const RecordAsRead> state)
{
    control.setProperty(AsReadProperty, QVariant::fromValue(std::move(state)));
}

// The last entry of a path, which is the one applied.
const RecordEntry *lastEntry(const ComponentRecord &r, const QString &path)
{
    const RecordEntry *found = nullptr;
    for (const RecordEntry &e : r.entries)
        if (e.path == path)
            found = &e;
    return found;
}

bool sameEntry(const RecordEntry *a, const RecordEntry *b)
{
    // Two absent entries are equal, while one present and one absent differ.
    return a && b ? a->value == b->value : a == b;
}

// The geometry an alignment gives a control follows its parent's size: not
// a change of its own.
bool givenByAlignment(const ComponentRecord &now, const ComponentRecord &baseline, const QString &path)
{
    const RecordEntry *align = lastEntry(now, QStringLiteral("Align"));
    // Geometry is excused only when Align is present, is an identifier and is the same as in the
    // baseline. alClient gives all four edges; alTop and alBottom leave Height to the control, and
    // alLeft and alRight leave Width to it.
    if (!sameEntry(align, lastEntry(baseline, QStringLiteral("Align"))) || !align || align->value.tag != ValueTag::Ident)
        return false;
    const QString &a = align->value.text;
    if (a == QLatin1String("alClient"))
        return path == QLatin1String("Left") || path == QLatin1String("Top") || path == QLatin1String("Width") ||
               path == QLatin1String("Height");
    if (a == QLatin1String("alTop") || a == QLatin1String("alBottom"))
        return path == QLatin1String("Left") || path == QLatin1String("Top") || path == QLatin1String("Width");
    if (a == QLatin1String("alLeft") || a == QLatin1String("alRight"))
        return path == QLatin1String("Left") || path == QLatin1String("Top") || path == QLatin1String("Height");
    return false;
}

bool unchanged(const ComponentRecord &now, const ComponentRecord &baseline, const QString &path)
{
    return sameEntry(lastEntry(now, path), lastEntry(baseline, path)) || givenByAlignment(now, baseline, path);
}

} // namespace

Q_DECLARE_METATYPE(std::shared_ptr<const RecordAsRead>)

bool RecordMapper::Apply(const ComponentRecord &record, QObject &control, QStringList *notes,
                         QStringList *unreadable)
{
    const ClassSpec *cls = SchemeClasses::Find(record.className);
    if (!cls)
        return false;

    // Unknown paths are only noted here; Capture carries them on into the records it writes.
    for (const RecordEntry &e : record.entries)
        if (!cls->find(e.path))
            note(notes, record.className, e.path, QStringLiteral("unknown property"));

    // Each known path is applied once, in load order, with its last value, whatever order the
    // entries are in.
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
            // An unreadable picture's path is also collected in unreadable when the caller gives
            // that list.
            if (p->kind == PropKind::Picture && unreadable)
                *unreadable << p->path;
            continue;
        }
        if (!t.write(value))
            note(notes, record.className, p->path, QStringLiteral("the control refused the value"));
    }
    // The baseline is captured after all writes, so values the control adjusts while loading do
    // not later count as edits.
    auto asRead = std::make_shared<RecordAsRead>();
    asRead->original = record;
    asRead->baseline = captureOf(control, *cls, Pictures::Identity);
    keepAsRead(control, std::move(asRead));
    return true;
}

ComponentRecord RecordMapper::Capture(const QObject &control, const QString &className)
{
    const ClassSpec *cls = SchemeClasses::Find(className);
    // An unknown class gives a record with its class name and no entries.
    if (!cls) {
        ComponentRecord r;
        r.className = className;
        return r;
    }
    const std::shared_ptr<const RecordAsRead> asRead = asReadOf(control, className);
    // A control with no stored state is captured in full, with pictures encoded.
    if (!asRead)
        return captureOf(control, *cls, Pictures::Encoded);
    const ComponentRecord now = captureOf(control, *cls, Pictures::Identity);
    bool same = true;
    for (const PropertySpec &p : cls->properties)
        if (!unchanged(now, asRead->baseline, p.path)) {
            same = false;
            break;
        }
    // When nothing changed, the original comes back as read, with its unread bytes, entry order
    // and duplicate entries.
    if (same)
        return asRead->original;

    ComponentRecord out;
    out.className = className;
    out.name = asRead->original.name;
    // What its page could not read stays with the changed record, so a save
    // sees the change instead of dropping those bytes.
    out.unread = asRead->original.unread;
    // An unchanged property keeps the original's last entry in its stored form, for example a
    // colour given by number. A changed one is encoded afresh with its real picture, and is left
    // out when it is now at its default.
    for (const PropertySpec &p : cls->properties) {
        if (unchanged(now, asRead->baseline, p.path)) {
            if (const RecordEntry *kept = lastEntry(asRead->original, p.path))
                out.entries.push_back(*kept);
        } else if (std::optional<RecordEntry> e = entryOf(control, p, Pictures::Encoded)) {
            out.entries.push_back(std::move(*e));
        }
    }
    // Entries with paths the class does not know come after all known ones.
    for (const RecordEntry &e : asRead->original.entries)
        if (!cls->find(e.path))
            out.entries.push_back(e);
    return out;
}

QStringList RecordMapper::AsRead(const QObject &control, const QString &className, const QStringList &paths)
{
    const ClassSpec *cls = SchemeClasses::Find(className);
    const std::shared_ptr<const RecordAsRead> asRead = cls ? asReadOf(control, className) : nullptr;
    // Without a class or without stored state, no path is reported.
    if (!asRead)
        return {};
    const ComponentRecord now = captureOf(control, *cls, Pictures::Identity);
    QStringList out;
    // The result keeps the caller's order and holds only the paths that still equal the baseline.
    for (const QString &path : paths)
        if (unchanged(now, asRead->baseline, path))
            out << path;
    return out;
}

void RecordMapper::Settle(QObject &control, const QString &className, const QStringList &paths)
{
    const ClassSpec *cls = SchemeClasses::Find(className);
    const std::shared_ptr<const RecordAsRead> asRead = cls ? asReadOf(control, className) : nullptr;
    if (!asRead || paths.isEmpty())
        return;
    // Moving the current values into the baseline makes Capture treat these paths as unchanged, so
    // it writes the original's entries for them (or none) rather than their current values.
    auto settled = std::make_shared<RecordAsRead>(*asRead);
    std::vector<RecordEntry> &base = settled->baseline.entries;
    for (const QString &path : paths) {
        // Every baseline entry of the path goes before the current one is added; a value that
        // would be left out adds nothing.
        std::erase_if(base, [&](const RecordEntry &e) { return e.path == path; });
        if (const PropertySpec *p = cls->find(path))
            if (std::optional<RecordEntry> e = entryOf(control, *p, Pictures::Identity))
                base.push_back(std::move(*e));
    }
    keepAsRead(control, std::move(settled));
}

QByteArray RecordMapper::PicturePayload(const QImage &image)
{
    // A null image, or one that fails to encode as PNG, gives an empty payload.
    if (image.isNull())
        return QByteArray();
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    QByteArray out;
    // The payload is the format name behind its length byte, 3 then "PNG", followed by the PNG
    // file itself.
    RecordWriter(out).writeShortBytes(QByteArrayLiteral("PNG"));
    return out + file;
}

QImage RecordMapper::PictureFromPayload(const QByteArray &payload)
{
    if (payload.isEmpty())
        return QImage();
    const qsizetype n = quint8(payload[0]);
    // A format length that runs past the payload gives a null image.
    if (n + 1 > payload.size())
        return QImage();
    const QByteArray format = payload.mid(1, n);
    QByteArray file = payload.mid(1 + n);
    // A bitmap (and the graphic classes written like it) puts the length of
    // its data first.
    if (file.size() >= 4) {
        // The prefix is read as a little-endian 32-bit length and removed only when it matches the
        // rest exactly, for example 1000 followed by 1000 bytes of data.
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
