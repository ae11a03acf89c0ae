#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include <vector>

// The twelve classes of controls a scheme page holds, and for each the
// properties it stores: the one list of names that the widgets' Qt
// properties, the property inspector and RecordMapper share.
//
// Naming. A property is stored under its path ("Left", "Font.Height",
// "Picture.Data"); the control carries it as the Qt property qtName(), the
// path with every "." turned into "_" ("Font_Height"). Qt property types by
// kind:
//   Integer  int
//   Bool     bool
//   Text     QString
//   Colour   QColor; an invalid QColor is clNone
//   Enum     int holding the value of one of the property's value names, or a Qt enum
//            (Q_ENUM) whose key names are those names
//   Set      int, bit i set for the i-th of the property's value names
//   Picture  QImage; a null image is no picture
//
// Colours are stored as 32-bit values with red in the lowest byte, or by the
// names of the table below.
namespace SchemeColours {
inline constexpr quint32 clBlack = 0x000000, clRed = 0x0000FF, clGreen = 0x008000, clLime = 0x00FF00,
                         clYellow = 0x00FFFF, clBlue = 0xFF0000, clGray = 0x808080, clMedGray = 0xA4A0A0,
                         clSilver = 0xC0C0C0, clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clWhite = 0xFFFFFF,
                         clNone = 0x1FFFFFFF;

// A stored colour value as a QColor: clNone gives an invalid colour; a
// system colour (high byte set) has no QColor and gives nothing.
std::optional<QColor> FromValue(qint64 value);
// The stored value of a colour: clNone for an invalid one.
quint32 ToValue(const QColor &colour);
// The colour of one of the twelve names or clNone; nothing for other names.
std::optional<QColor> FromName(const QString &name);
// The name of a colour when it is one of the twelve or clNone, else empty.
QString NameOf(const QColor &colour);
QColor Colour(quint32 value); // Colour(clSilver) and the like
} // namespace SchemeColours

enum class PropKind { Integer, Bool, Text, Colour, Enum, Set, Picture };

struct EnumName
{
    const char *name;
    int value;
};

struct PropertySpec
{
    QString path;               // stored path
    PropKind kind = PropKind::Integer;
    QVariant declaredDefault;   // what older files leave out; null: always stored
    QVariant constructorValue;  // what the control's constructor gives it; null: the base's own
    std::vector<EnumName> names; // Enum and Set
    int loadRank = 0;           // applied after every property of a lower rank

    QString qtName() const;
    // Enum: the value of a name, the name of a value.
    std::optional<int> valueOf(const QString &name) const;
    QString nameOf(int value) const;
};

struct ClassSpec
{
    QString className;
    bool isWidget = false;     // one of the nine widgets (bound by name)
    bool hasPopupMenu = true;  // carries the frame's context menu
    std::vector<PropertySpec> properties; // class order: the writer's order
    QStringList inspector;     // the inspector's whitelist, in its order

    const PropertySpec *find(const QString &path) const;
    // The properties in the order a record is applied to a control.
    std::vector<const PropertySpec *> loadOrder() const;
};

namespace SchemeClasses {

// The twelve classes in the loader's order: TImage, TShape, TRzLabel,
// TZAV_Channel1, TZAV_Sensor1, TZAV_Switch1, TZAV_Switch2, TZAV_Led1,
// TZAV_Led2, TZAV_Led3, TZAV_Fan1, TZAV_Slider1.
const std::vector<ClassSpec> &All();
// Exact, case-sensitive; null for any other name.
const ClassSpec *Find(const QString &className);
// The inspector's filter: the path is cut before its first "." ("Font.Color"
// is tested as Font) and looked up in the class's whitelist.
bool InspectorAccepts(const QString &className, const QString &propertyPath);

} // namespace SchemeClasses
