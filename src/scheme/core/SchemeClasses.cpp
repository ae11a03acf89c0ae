/*
 * Defines the colour conversions and the static catalogue of control classes, each listing the
 * properties a scheme stores for it. build() assembles every class from shared property groups
 * (position, font, panel, shape, binding), overrides some constructor values with set(), and fills
 * in an inspector whitelist. All() builds the catalogue once, on first use. Find(),
 * ClassSpec::find() and the EnumName lookups are linear scans that return pointers or copies out
 * of that catalogue. The pointers stay valid because the catalogue is never changed after it is
 * built.
 */
#include "SchemeClasses.h"

#include <QImage>

using namespace SchemeColours;

// ----------------------------------------------------------------- colours

namespace {

// One row of the colour-name table, pairing a name with its stored 32-bit value.
struct ColourName
{
    const char *name;
    quint32 value;
};

// Each value in this table is distinct, so NameOf finds at most one match per value. clNone is a
// row here too, so it can be both read and written by name.
const ColourName ColourNames[] = {
    {"clBlack", clBlack},   {"clRed", clRed},       {"clGreen", clGreen},           {"clLime", clLime},
    {"clYellow", clYellow}, {"clBlue", clBlue},     {"clGray", clGray},             {"clMedGray", clMedGray},
    {"clSilver", clSilver}, {"clMoneyGreen", clMoneyGreen}, {"clSkyBlue", clSkyBlue}, {"clWhite", clWhite},
    {"clNone", clNone},
};

} // namespace

// Unpacks a stored value with red in the lowest byte. Bits above the third byte are masked away,
// so only clNone gets special treatment.
QColor SchemeColours::Colour(quint32 value)
{
    // This test must come before the masking. Otherwise clNone (0x1FFFFFFF) would mask to 0xFF,
    // 0xFF, 0xFF and come back as white instead of as an invalid colour.
    if (value == clNone)
        return QColor();
    // Example: clSkyBlue 0xF0CAA6 gives red 0xA6 = 166, green 0xCA = 202 and blue 0xF0 = 240.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// Takes a qint64 so that negative numbers and numbers wider than 32 bits can be rejected instead
// of being wrapped.
std::optional<QColor> SchemeColours::FromValue(qint64 value)
{
    // clNone lies above 0xFFFFFF, so it has to be accepted before the range check. It yields a
    // present optional that holds an invalid QColor, which is not the same as nullopt.
    if (value == qint64(clNone))
        return QColor();
    // Any value with a bit set above the low 24, apart from clNone, is refused. So are negative
    // values. For example, 0x80000005 gives nullopt.
    if (value < 0 || value > 0xFFFFFF)
        return std::nullopt;
    return Colour(quint32(value));
}

// Inverse of Colour(): an invalid QColor maps back to clNone, and alpha is dropped.
quint32 SchemeColours::ToValue(const QColor &colour)
{
    if (!colour.isValid())
        return clNone;
    // toRgb() converts colours held in HSV, CMYK or other specs, so that red(), green() and blue()
    // read the right channels.
    const QColor c = colour.toRgb();
    // Packs the channels with red in the low byte. Example: pure red (255, 0, 0) gives 0x0000FF,
    // which equals clRed.
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

// The comparison ignores case, so "CLRED" and "clred" both give the clRed colour. "clNone" gives a
// present but invalid QColor.
std::optional<QColor> SchemeColours::FromName(const QString &name)
{
    // Scans the table in order and returns on the first name that matches.
    for (const ColourName &c : ColourNames)
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return Colour(c.value);
    return std::nullopt;
}

// Goes through ToValue first, so an invalid colour is named "clNone". Any RGB colour outside the
// table, such as (1, 2, 3), gives an empty string.
QString SchemeColours::NameOf(const QColor &colour)
{
    const quint32 v = ToValue(colour);
    for (const ColourName &c : ColourNames)
        if (c.value == v)
            return QLatin1String(c.name);
    return QString();
}

// ------------------------------------------------------------ PropertySpec

QString PropertySpec::qtName() const
{
    // Example: "Font.Height" becomes "Font_Height". Paths without a dot are returned unchanged.
    QString n = path;
    n.replace(QLatin1Char('.'), QLatin1Char('_'));
    return n;
}

// Unlike FromName, this match is exact and case-sensitive. "altop" therefore finds nothing in
// AlignNames, while "alTop" gives 1.
std::optional<int> PropertySpec::valueOf(const QString &name) const
{
    for (const EnumName &e : names)
        if (name == QLatin1String(e.name))
            return e.value;
    return std::nullopt;
}

// Returns the first name whose value matches, or an empty string when no entry has that value.
QString PropertySpec::nameOf(int value) const
{
    for (const EnumName &e : names)
        if (e.value == value)
            return QLatin1String(e.name);
    return QString();
}

// Returns a pointer into the properties vector, so the pointer is valid only as long as that
// vector is not changed. For classes that come from All(), the vector is never changed.
const PropertySpec *ClassSpec::find(const QString &path) const
{
    for (const PropertySpec &p : properties)
        if (p.path == path)
            return &p;
    return nullptr;
}

// Starts from class order, which is the writer's order.
std::vector<const PropertySpec *> ClassSpec::loadOrder() const
{
    std::vector<const PropertySpec *> out;
    for (const PropertySpec &p : properties)
        out.push_back(&p);
    // stable_sort keeps the class order among properties of equal rank. Every property has rank 0
    // except the slider's Pos, which has rank 1. So for the slider, Pos moves behind everything
    // else and the rest keep their written order.
    std::stable_sort(out.begin(), out.end(),
                     [](const PropertySpec *a, const PropertySpec *b) { return a->loadRank < b->loadRank; });
    return out;
}

// ------------------------------------------------------------------ tables

namespace {

// In every table below, each value equals the entry's index. For Set properties the header takes
// that index as the bit position.
const std::vector<EnumName> AlignNames{{"alNone", 0}, {"alTop", 1},   {"alBottom", 2}, {"alLeft", 3},
                                       {"alRight", 4}, {"alClient", 5}, {"alCustom", 6}};
const std::vector<EnumName> AlignmentNames{{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}};
const std::vector<EnumName> VerticalNames{{"avTop", 0}, {"avCenter", 1}, {"avBottom", 2}};
const std::vector<EnumName> LayoutNames{{"tlTop", 0}, {"tlCenter", 1}, {"tlBottom", 2}};
const std::vector<EnumName> FrameNames{{"fsNone", 0},       {"fsFlat", 1},       {"fsGroove", 2},
                                       {"fsBump", 3},       {"fsLowered", 4},    {"fsButtonDown", 5},
                                       {"fsRaised", 6},     {"fsButtonUp", 7},   {"fsStatus", 8},
                                       {"fsPopup", 9},      {"fsFlatBold", 10},  {"fsFlatRounded", 11}};
const std::vector<EnumName> SideNames{{"sdLeft", 0}, {"sdTop", 1}, {"sdRight", 2}, {"sdBottom", 3}};
const std::vector<EnumName> VisualStyleNames{{"vsClassic", 0}, {"vsWinXP", 1}, {"vsGradient", 2}};
// A Set table: fsBold is bit 0 and fsStrikeOut is bit 3. So a stored 5 (binary 101) means bold and
// underline.
const std::vector<EnumName> FontStyleNames{{"fsBold", 0}, {"fsItalic", 1}, {"fsUnderline", 2}, {"fsStrikeOut", 3}};
const std::vector<EnumName> ShapeNames{{"stRectangle", 0}, {"stSquare", 1}, {"stRoundRect", 2},
                                       {"stRoundSquare", 3}, {"stEllipse", 4}, {"stCircle", 5}};
const std::vector<EnumName> BrushStyleNames{{"bsSolid", 0},  {"bsClear", 1},      {"bsHorizontal", 2},
                                            {"bsVertical", 3}, {"bsFDiagonal", 4}, {"bsBDiagonal", 5},
                                            {"bsCross", 6},    {"bsDiagCross", 7}};
const std::vector<EnumName> PenStyleNames{{"psSolid", 0}, {"psDash", 1},        {"psDot", 2},
                                          {"psDashDot", 3}, {"psDashDotDot", 4}, {"psClear", 5},
                                          {"psInsideFrame", 6}};
const std::vector<EnumName> LabelPositionNames{{"lpAbove", 0}, {"lpBelow", 1}, {"lpLeft", 2}, {"lpRight", 3}};

// Bits 0 to 3, one for each of the four SideNames: 1 | 2 | 4 | 8 = 15, so all four sides are set.
constexpr int AllSides = 0xF;

// Wraps Colour() in a QVariant. C(clNone) therefore carries an invalid QColor.
QVariant C(quint32 v)
{
    return QVariant::fromValue(Colour(v));
}

// The single place where a PropertySpec is filled in. The names list is copied, and rank defaults
// to 0 so that only an explicit rank changes the load order.
PropertySpec P(const char *path, PropKind kind, QVariant declared, QVariant constructed,
               const std::vector<EnumName> &names = {}, int rank = 0)
{
    PropertySpec p;
    p.path = QLatin1String(path);
    p.kind = kind;
    p.declaredDefault = std::move(declared);
    p.constructorValue = std::move(constructed);
    p.names = names;
    p.loadRank = rank;
    return p;
}

// Own properties declare 0, false, clBlack or the empty text.
PropertySpec Int(const char *path, int constructed) { return P(path, PropKind::Integer, 0, constructed); }
// Text, Col and Flag, like Int, declare the matching empty value. Only their constructor value
// varies.
PropertySpec Text(const char *path, const QString &constructed) { return P(path, PropKind::Text, QString(), constructed); }
PropertySpec Col(const char *path, quint32 constructed) { return P(path, PropKind::Colour, C(clBlack), C(constructed)); }
PropertySpec Flag(const char *path, bool constructed) { return P(path, PropKind::Bool, false, constructed); }

// Replaces only the constructor value; the declared default stays the one the group gave. When two
// calls target the same path, the later one wins. That is how Switch1 ends with BorderOuter 0
// after roundedLook has set 11.
void set(std::vector<PropertySpec> &props, const char *path, QVariant constructed)
{
    for (PropertySpec &p : props)
        if (p.path == QLatin1String(path)) {
            p.constructorValue = std::move(constructed);
            return;
        }
    // An unknown path trips this assertion in debug builds. In release builds, where Q_ASSERT_X
    // does nothing, the call has no effect.
    Q_ASSERT_X(false, "SchemeClasses", path);
}

// Appends at the end and keeps the given order, so the sequence of append calls in build() fixes
// the class order that the writer uses.
void append(std::vector<PropertySpec> &to, std::vector<PropertySpec> from)
{
    for (PropertySpec &p : from)
        to.push_back(std::move(p));
}

// Left, Top, Width and Height have a null declared default, so they are always stored. Align
// declares 0, which is alNone.
std::vector<PropertySpec> position(int width, int height)
{
    return {P("Left", PropKind::Integer, QVariant(), 0), P("Top", PropKind::Integer, QVariant(), 0),
            P("Width", PropKind::Integer, QVariant(), width), P("Height", PropKind::Integer, QVariant(), height),
            P("Align", PropKind::Enum, 0, 0, AlignNames)};
}

// Colour, height and name are always stored. Style declares 0, the empty set.
std::vector<PropertySpec> font(quint32 colour, int height)
{
    return {P("Font.Color", PropKind::Colour, QVariant(), C(colour)),
            P("Font.Height", PropKind::Integer, QVariant(), height),
            P("Font.Name", PropKind::Text, QVariant(), QStringLiteral("Tahoma")),
            P("Font.Style", PropKind::Set, 0, 0, FontStyleNames)};
}

// The panel every widget but the round lamp is built on.
std::vector<PropertySpec> panel(int width, int height, const QString &hint)
{
    // The panel's property order is position, then the border and caption group, then font, then
    // the hint group. Classes that call set() later rely on every one of these paths being
    // present.
    std::vector<PropertySpec> p = position(width, height);
    append(p, {P("Alignment", PropKind::Enum, 2, 2, AlignmentNames),
               P("AlignmentVertical", PropKind::Enum, 1, 1, VerticalNames),
               P("BevelWidth", PropKind::Integer, 1, 1),
               P("BorderColor", PropKind::Colour, QVariant(), C(clSilver)),
               P("BorderHighlight", PropKind::Colour, QVariant(), C(clWhite)),
               P("BorderInner", PropKind::Enum, 0, 0, FrameNames),
               P("BorderOuter", PropKind::Enum, 6, 6, FrameNames),
               P("BorderShadow", PropKind::Colour, QVariant(), C(clGray)),
               P("BorderSides", PropKind::Set, AllSides, AllSides, SideNames),
               P("BorderWidth", PropKind::Integer, 0, 0),
               P("Caption", PropKind::Text, QVariant(), QString()),
               P("Color", PropKind::Colour, QVariant(), C(clSilver))});
    append(p, font(clBlack, -11));
    // The hint passed in becomes Hint's constructor value, while the declared default stays empty.
    // ShowHint is always stored and is constructed true.
    append(p, {P("Hint", PropKind::Text, QString(), hint), P("ShowHint", PropKind::Bool, QVariant(), true),
               P("Transparent", PropKind::Bool, false, false),
               P("VisualStyle", PropKind::Enum, 1, 1, VisualStyleNames),
               P("WordWrap", PropKind::Bool, true, true)});
    return p;
}

// The flat rounded look with a plain border most widgets set.
void roundedLook(std::vector<PropertySpec> &p, quint32 border, int borderWidth)
{
    set(p, "BorderColor", C(border));
    set(p, "BorderHighlight", C(clNone));
    set(p, "BorderShadow", C(clNone));
    set(p, "BorderOuter", 11);
    set(p, "BorderWidth", borderWidth);
}

// The base for TShape and TZAV_Led2. Brush, Pen, Shape and Hint follow the position group, and
// there is no font group.
std::vector<PropertySpec> shape(int width, int height)
{
    std::vector<PropertySpec> p = position(width, height);
    append(p, {P("Brush.Color", PropKind::Colour, QVariant(), C(clWhite)),
               P("Brush.Style", PropKind::Enum, 0, 0, BrushStyleNames),
               P("Hint", PropKind::Text, QString(), QString()),
               P("Pen.Color", PropKind::Colour, QVariant(), C(clBlack)),
               P("Pen.Style", PropKind::Enum, 0, 0, PenStyleNames),
               P("Pen.Width", PropKind::Integer, 1, 1),
               P("Shape", PropKind::Enum, 0, 0, ShapeNames),
               P("ShowHint", PropKind::Bool, QVariant(), false)});
    return p;
}

// Both database ids are constructed to id: -1 for most widgets, and 0 for Led1, Led2 and Fan1. The
// third text name differs by class (ChnName or RegName).
std::vector<PropertySpec> binding(const char *third, int id)
{
    return {Text("DomName", QString()), Text("DevName", QString()), Text(third, QString()),
            Int("DBID_DOM", id), Int("DBID_DEV", id)};
}

// SkipEmptyParts keeps doubled or trailing spaces from adding empty entries to a whitelist.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The eleven panel entries shared by the Channel1, Sensor1 and Fan1 whitelists.
const char *const PanelInspector =
    "Align Alignment AlignmentVertical BevelWidth BorderColor BorderHighlight BorderInner BorderOuter "
    "BorderShadow BorderSides BorderWidth";

// The order of push_back here is the order that All() returns. Each ClassSpec is
// aggregate-initialised as name, isWidget, hasPopupMenu, properties and an empty inspector, and
// the inspector is filled in afterwards.
std::vector<ClassSpec> build()
{
    std::vector<ClassSpec> all;

    {
        // Not a widget, but it has the popup menu.
        ClassSpec c{QStringLiteral("TImage"), false, true, position(105, 105), {}};
        append(c.properties, {P("AutoSize", PropKind::Bool, false, false), P("Center", PropKind::Bool, false, false),
                              P("Hint", PropKind::Text, QString(), QString()),
                              P("Picture.Data", PropKind::Picture, QVariant(), QVariant::fromValue(QImage())),
                              P("Proportional", PropKind::Bool, false, false),
                              P("ShowHint", PropKind::Bool, QVariant(), false),
                              P("Stretch", PropKind::Bool, false, false),
                              P("Transparent", PropKind::Bool, false, false)});
        // "Picture" in this whitelist admits the stored path "Picture.Data", because
        // InspectorAccepts compares only the part before the dot.
        c.inspector = words("Align AutoSize Center Height Hint Left Picture Proportional ShowHint Stretch Top "
                            "Transparent Width");
        all.push_back(std::move(c));
    }
    {
        // The only class with neither the widget flag nor the popup menu. In the whitelist,
        // "Brush" and "Pen" each cover every Brush.* and Pen.* path.
        ClassSpec c{QStringLiteral("TShape"), false, false, shape(65, 65), {}};
        c.inspector = words("Align Brush Height Hint Left Pen Shape ShowHint Top Width");
        all.push_back(std::move(c));
    }
    {
        ClassSpec c{QStringLiteral("TRzLabel"), false, true, position(65, 17), {}};
        // The label declares and constructs Alignment as 0, unlike the panel's 2, and it
        // constructs AutoSize as true.
        append(c.properties, {P("Alignment", PropKind::Enum, 0, 0, AlignmentNames),
                              P("AutoSize", PropKind::Bool, true, true),
                              P("Caption", PropKind::Text, QVariant(), QString()),
                              P("Color", PropKind::Colour, QVariant(), C(clSilver))});
        append(c.properties, font(clBlack, -11));
        append(c.properties, {P("GlowSize", PropKind::Integer, 0, 0), P("Hint", PropKind::Text, QString(), QString()),
                              P("Layout", PropKind::Enum, 0, 0, LayoutNames),
                              P("ShowHint", PropKind::Bool, QVariant(), false),
                              P("Transparent", PropKind::Bool, false, false),
                              P("WordWrap", PropKind::Bool, false, false)});
        c.inspector = words("Align Alignment Caption Color Font GlowSize Height Layout Left Top Transparent Width "
                            "WordWrap");
        all.push_back(std::move(c));
    }
    {
        // roundedLook runs before the Color override, so both apply. The binding's third name is
        // ChnName.
        ClassSpec c{QStringLiteral("TZAV_Channel1"), true, true,
                    panel(98, 48, QStringLiteral("Не подключен канал!")), {}};
        roundedLook(c.properties, clGray, 2);
        set(c.properties, "Color", C(clSkyBlue));
        append(c.properties, binding("ChnName", -1));
        append(c.properties, {Int("DBID_CHN", -1), Flag("CaptionShow", false),
                              P("CaptionPosition", PropKind::Enum, 2, 2, LabelPositionNames),
                              Int("CaptionWidth", 35), Text("CaptionText", QStringLiteral("Cap")),
                              Col("CaptionBackColor", clSkyBlue), Col("CaptionFontColor", clBlue),
                              Int("CaptionFontHeight", 18), Col("ValueBackColorNormal", clMoneyGreen),
                              Col("ValueBackColorAccident", clYellow), Col("ValueFontColorNormal", clGreen),
                              Col("ValueFontColorAccident", clRed), Int("ValueFontHeight", 26)});
        // QStringList operator+ joins the class's own entries, the shared panel run and the
        // position names, in that order.
        c.inspector = words("CaptionShow CaptionPosition CaptionWidth CaptionText CaptionBackColor "
                            "CaptionFontColor CaptionFontHeight ValueBackColorNormal ValueBackColorAccident "
                            "ValueFontColorNormal ValueFontColorAccident ValueFontHeight")
                      + words(PanelInspector) + words("Height Left Top Width");
        all.push_back(std::move(c));
    }
    {
        // Font.Height is overridden from the font group's -11 to -24.
        ClassSpec c{QStringLiteral("TZAV_Sensor1"), true, true, panel(80, 45, QStringLiteral("Не подключен датчик!")),
                    {}};
        // roundedLook is called with clGray and a border width of 2.
        roundedLook(c.properties, clGray, 2);
        set(c.properties, "Color", C(clGray));
        set(c.properties, "Font.Height", -24);
        append(c.properties, binding("RegName", -1));
        append(c.properties, {Int("RegID", -1), Col("BackColorNormal", clSilver), Col("BackColorAccident", clSilver),
                              Col("FontColorNormal", clLime), Col("FontColorAccident", clRed)});
        c.inspector = words("BackColorNormal BackColorAccident FontColorNormal FontColorAccident")
                      + words(PanelInspector) + words("Font Height Left Top Transparent VisualStyle Width");
        all.push_back(std::move(c));
    }
    {
        // roundedLook sets BorderOuter to 11 first, and the later set() call then replaces it with
        // 0.
        ClassSpec c{QStringLiteral("TZAV_Switch1"), true, true,
                    panel(80, 56, QStringLiteral("Не подключен переключатель!")), {}};
        roundedLook(c.properties, clBlack, 1);
        set(c.properties, "BorderOuter", 0);
        append(c.properties, binding("RegName", -1));
        append(c.properties, {Int("RegID", -1), Text("CaptionText", QStringLiteral("Caption")),
                              Col("CaptionBackColor", clSilver), Col("CaptionFontColor", clBlack),
                              Text("ButtonCaptionOn", QStringLiteral("ON")),
                              Text("ButtonCaptionOff", QStringLiteral("OFF")), Col("ButtonBackColorOn", clGray),
                              Col("ButtonBackColorOff", clSilver), Col("ButtonFontColorOn", clWhite),
                              Col("ButtonFontColorOff", clBlack)});
        c.inspector = words("CaptionText CaptionBackColor CaptionFontColor ButtonBackColorOff ButtonFontColorOff "
                            "ButtonBackColorOn ButtonFontColorOn Align Alignment AlignmentVertical BackColorOff "
                            "BackColorOn BevelWidth BorderColor BorderHighlight BorderInner BorderOuter "
                            "BorderShadow BorderSides BorderWidth Height Left Top Transparent VisualStyle Width");
        all.push_back(std::move(c));
    }
    {
        // The same as Switch1 except that BorderOuter stays 11 and there are no ButtonCaptionOn or
        // ButtonCaptionOff properties.
        ClassSpec c{QStringLiteral("TZAV_Switch2"), true, true,
                    panel(141, 110, QStringLiteral("Не подключен переключатель!")), {}};
        roundedLook(c.properties, clBlack, 1);
        append(c.properties, binding("RegName", -1));
        append(c.properties, {Int("RegID", -1), Text("CaptionText", QStringLiteral("Caption")),
                              Col("CaptionBackColor", clSilver), Col("CaptionFontColor", clBlack),
                              Col("ButtonBackColorOn", clGray), Col("ButtonBackColorOff", clSilver),
                              Col("ButtonFontColorOn", clWhite), Col("ButtonFontColorOff", clBlack)});
        c.inspector = words("CaptionText CaptionBackColor CaptionFontColor ButtonBackColorOff ButtonFontColorOff "
                            "ButtonBackColorOn ButtonFontColorOn Align BevelWidth BorderColor BorderHighlight "
                            "BorderInner BorderOuter BorderShadow BorderSides BorderWidth Height Left Top "
                            "Transparent VisualStyle Width");
        all.push_back(std::move(c));
    }
    {
        // roundedLook is skipped, so the border colours stay the panel's and BorderWidth stays 0.
        // Only BorderOuter is changed.
        ClassSpec c{QStringLiteral("TZAV_Led1"), true, true, panel(40, 40, QStringLiteral("Не подключен светодиод!")),
                    {}};
        set(c.properties, "BorderOuter", 11);
        set(c.properties, "Caption", QStringLiteral("LED"));
        set(c.properties, "Color", C(clGray));
        append(c.properties, binding("RegName", 0));
        append(c.properties, {Int("RegID", 0), Int("State", -1), Col("BackColorOn", clLime),
                              Col("BackColorOff", clRed), Col("FontColorOn", clBlack), Col("FontColorOff", clBlack)});
        c.inspector = words("Align Alignment AlignmentVertical BackColorOff BackColorOn BevelWidth BorderColor "
                            "BorderHighlight BorderInner BorderOuter BorderShadow BorderSides BorderWidth Caption "
                            "Font FontColorOff FontColorOn Height Left Top Transparent VisualStyle Width WordWrap");
        all.push_back(std::move(c));
    }
    {
        // Built on the shape group rather than the panel, and it has no popup menu. Shape 5 is
        // stCircle in ShapeNames.
        ClassSpec c{QStringLiteral("TZAV_Led2"), true, false, shape(20, 20), {}};
        set(c.properties, "Shape", 5);
        set(c.properties, "Brush.Color", C(clGray));
        set(c.properties, "Hint", QStringLiteral("Не подключен светодиод!"));
        set(c.properties, "ShowHint", true);
        append(c.properties, binding("RegName", 0));
        append(c.properties, {Int("RegID", 0), Int("State", -1), Col("BackColorOn", clLime),
                              Col("BackColorOff", clRed)});
        c.inspector = words("Align BackColorOff BackColorOn Height Hint Left Pen Shape ShowHint Top Width");
        all.push_back(std::move(c));
    }
    {
        // The only differences from Switch2 are the class name, the size, the hint and the
        // Label-prefixed colour names.
        ClassSpec c{QStringLiteral("TZAV_Led3"), true, true,
                    panel(141, 80, QStringLiteral("Не подключена светодиодная панель!")), {}};
        roundedLook(c.properties, clBlack, 1);
        append(c.properties, binding("RegName", -1));
        append(c.properties, {Int("RegID", -1), Text("CaptionText", QStringLiteral("Caption")),
                              Col("CaptionBackColor", clSilver), Col("CaptionFontColor", clBlack),
                              Col("LabelBackColorOn", clGray), Col("LabelBackColorOff", clSilver),
                              Col("LabelFontColorOn", clWhite), Col("LabelFontColorOff", clBlack)});
        c.inspector = words("CaptionText CaptionBackColor CaptionFontColor LabelBackColorOff LabelFontColorOff "
                            "LabelBackColorOn LabelFontColorOn Align BevelWidth BorderColor BorderHighlight "
                            "BorderInner BorderOuter BorderShadow BorderSides BorderWidth Height Left Top "
                            "Transparent VisualStyle Width");
        all.push_back(std::move(c));
    }
    {
        // The fan keeps three register ids (state, stop and start) plus the shared binding, whose
        // ids are constructed to 0.
        ClassSpec c{QStringLiteral("TZAV_Fan1"), true, true, panel(100, 50, QStringLiteral("Не подключен вентилятор!")),
                    {}};
        set(c.properties, "BorderOuter", 11);
        append(c.properties, binding("RegName", 0));
        append(c.properties, {Int("RegID_State", 0), Int("RegID_Stop", 0), Int("RegID_Start", 0),
                              Col("PanelBackColor", clBlack), Col("StateBackColorOff", clSilver),
                              Col("StateBackColorOn", clLime), Col("StopBackColorOff", clRed),
                              Col("StopBackColorOn", clLime), Col("StartBackColorOff", clRed),
                              Col("StartBackColorOn", clLime), Col("StateFontColorOff", clBlack),
                              Col("StateFontColorOn", clBlack), Col("StopFontColorOff", clBlack),
                              Col("StopFontColorOn", clBlack), Col("StartFontColorOff", clBlack),
                              Col("StartFontColorOn", clBlack), Text("StateCaption", QStringLiteral("state")),
                              Text("StopCaption", QStringLiteral("stop")),
                              Text("StartCaption", QStringLiteral("start"))});
        c.inspector = words("PanelBackColor StateBackColorOff StateBackColorOn StopBackColorOff StopBackColorOn "
                            "StartBackColorOff StartBackColorOn StateFontColorOff StateFontColorOn "
                            "StopFontColorOff StopFontColorOn StartFontColorOff StartFontColorOn StateCaption "
                            "StopCaption StartCaption")
                      + words(PanelInspector) + words("Height Left Top Transparent VisualStyle Width");
        all.push_back(std::move(c));
    }
    {
        // roundedLook is called with border width 0, so the border colour is set but no width is
        // drawn from it.
        ClassSpec c{QStringLiteral("TZAV_Slider1"), true, true, panel(150, 80, QStringLiteral("Не подключен ползунок!")),
                    {}};
        roundedLook(c.properties, clGray, 0);
        append(c.properties, binding("RegName", -1));
        // The position is applied after its range, so a stored position
        // outside the constructor's 0..100 is not clamped away.
        append(c.properties, {Int("RegID", -1), Int("RegWR", -1), Int("RegRD", -1),
                              P("Pos", PropKind::Integer, 0, 50, {}, 1), Int("Min", 0), Int("Max", 100),
                              Text("CaptionText", QString()), Col("CaptionBackColor", clSilver),
                              Col("CaptionFontColor", clBlack), Int("CaptionFontHeight", 16),
                              Col("ValueBackColor", clSilver), Col("ValueFontColor", clBlue),
                              Int("ValueFontHeight", 18), Col("TrackBarColor", clMedGray),
                              Int("TrackBarHeight", 36)});
        c.inspector = words("CaptionText CaptionBackColor CaptionFontColor CaptionFontHeight ValueBackColor "
                            "ValueFontColor ValueFontHeight TrackBarColor TrackBarHeight Height Left Max Min Top "
                            "Width");
        all.push_back(std::move(c));
    }
    // Returned by value; All() keeps the one copy in its function-local static.
    return all;
}

} // namespace

// Function-local static: build() runs on the first call only, C++ makes that initialisation
// thread-safe, and later calls return the same vector.
const std::vector<ClassSpec> &SchemeClasses::All()
{
    static const std::vector<ClassSpec> all = build();
    return all;
}

// A linear scan over the twelve classes, comparing names exactly.
const ClassSpec *SchemeClasses::Find(const QString &className)
{
    for (const ClassSpec &c : All())
        if (c.className == className)
            return &c;
    return nullptr;
}

// Returns false for a class not in the catalogue, whatever the path.
bool SchemeClasses::InspectorAccepts(const QString &className, const QString &propertyPath)
{
    const ClassSpec *c = Find(className);
    if (!c)
        return false;
    // indexOf gives -1 when there is no dot. Example: "Left" is tested whole, while "Brush.Style"
    // is tested as "Brush".
    const qsizetype dot = propertyPath.indexOf(QLatin1Char('.'));
    // QStringList::contains is case-sensitive here, as its default is.
    return c->inspector.contains(dot < 0 ? propertyPath : propertyPath.left(dot));
}
