// The scheme's headless core without a database: the component-record codec
// against golden bytes written from the tag table, the class tables and the
// record mapper, robustness against cut and random input, the scheme files
// and their loading rules, and the scheme's value decoding.

#include "LogMark.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "DisplayFormat.h"
#include "Globals.h"
#include "IniFile.h"
#include "model/Register.h"

#include "ComponentRecord.h"
#include "OperatorNotices.h"
#include "RecordMapper.h"
#include "SchemeClasses.h"
#include "SchemeDocument.h"
#include "SchemeLoader.h"
#include "SchemeValueDecoding.h"
#include "ValueCodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>

#include <memory>

#include <sys/stat.h>

namespace {

// Hex digits; blanks and anything else are skipped.
QByteArray hex(const char *digits)
{
    // fromHex pairs the digits in the order written, so multi-byte numbers in the fixtures appear
    // low byte first, as the records store them: "2C 01" is 0x012C, which is 300.
    return QByteArray::fromHex(QByteArray(digits));
}

// A length byte and ASCII: a property path, a class name or a short string's body.
QByteArray name(const char *ascii)
{
    // char(b.size()) keeps only the low byte of the length, so the helper fits bodies of up to 255
    // bytes. name("Left") is the byte 04 and then the four letters, and name("TZAV_Sensor1") is 13
    // bytes in all, a size randomBytesEndThePage relies on when it overwrites exactly 13 bytes.
    const QByteArray b(ascii);
    return char(b.size()) + b;
}

// Tag 7 and its name.
QByteArray ident(const char *ascii)
{
    // ident("clGray") gives 07, then 06, then the six letters. The reader maps such a name through
    // the property's own table, as the colours, alignments and borders of the golden records show.
    return hex("07") + name(ascii);
}

// A control as the widgets will be: its stored properties as Qt properties,
// here dynamic ones with the constructor's values of the class table.
std::unique_ptr<QObject> standIn(const QString &className)
{
    // A class that Find does not know gives a QObject with no properties, and a property without a
    // valid constructor value is left unset, so propertiesOf reports only what the class table
    // gives. A Qt name is the path with its dots turned into underscores, the mapping
    // goldenSensorAndChannel applies itself (Font.Style becomes Font_Style).
    auto o = std::make_unique<QObject>();
    const ClassSpec *c = SchemeClasses::Find(className);
    if (c)
        for (const PropertySpec &p : c->properties)
            if (p.constructorValue.isValid())
                o->setProperty(p.qtName().toLatin1().constData(), p.constructorValue);
    return o;
}

// Its stored properties (not the mapper's own bookkeeping).
QVariantMap propertiesOf(const QObject &o)
{
    QVariantMap m;
    // Only dynamic properties are looked at, and names starting with "zav" are dropped. Comparing
    // two such maps therefore compares the stored values alone, not what the mapper keeps on a
    // control for its own use.
    for (const QByteArray &n : o.dynamicPropertyNames())
        if (!n.startsWith("zav"))
            m.insert(QString::fromLatin1(n), o.property(n.constData()));
    return m;
}

// The golden record of a sensor as the earlier writer wrote it: every stored
// property in class order, a few changed from the constructor's values,
// among them declared defaults (DBID_DOM 0, clBlack), which such a file
// keeps when it is read.
QByteArray goldenSensor()
{
    // The layout is the class name, the object name, then pairs of a property path and a tagged
    // value, ended by an empty path, and last the empty list of children. Integers take the
    // narrowest of tags 02, 03 and 04 that holds them: 300 needs 16 bits, while 16 fits in 8.
    QByteArray b;
    b += name("TZAV_Sensor1") + hex("00");                          // class, empty object name
    b += name("Left") + hex("03 2C 01");                            // 300: Int16
    b += name("Top") + hex("02 10");                                // 16: Int8
    b += name("Width") + hex("02 50");                              // 80
    b += name("Height") + hex("02 2D");                             // 45
    b += name("Align") + ident("alNone");
    b += name("Alignment") + ident("taCenter");
    b += name("AlignmentVertical") + ident("avCenter");
    b += name("BevelWidth") + hex("02 01");
    b += name("BorderColor") + ident("clGray");
    b += name("BorderHighlight") + ident("clNone");
    b += name("BorderInner") + ident("fsNone");
    b += name("BorderOuter") + ident("fsFlatRounded");
    b += name("BorderShadow") + ident("clNone");
    b += name("BorderSides") + hex("0B") + name("sdLeft") + name("sdTop") + name("sdRight") + name("sdBottom")
         + hex("00");                                               // set, ended by an empty name
    b += name("BorderWidth") + hex("02 02");
    b += name("Caption") + hex("06 00");                            // empty short string
    // The colour number 0x123456 keeps red in its low byte, so it matches QColor(0x56, 0x34, 0x12)
    // in setSensorValues.
    b += name("Color") + hex("04 56 34 12 00");                     // 0x123456: no name, Int32
    b += name("Font.Color") + ident("clBlack");
    b += name("Font.Height") + hex("02 E8");                        // -24
    b += name("Font.Name") + hex("06") + name("Tahoma");
    b += name("Font.Style") + hex("0B") + name("fsBold") + hex("00");
    b += name("Hint") + hex("06") + name("Boiler T");
    b += name("ShowHint") + hex("09");                              // true
    b += name("Transparent") + hex("08");                           // false
    b += name("VisualStyle") + ident("vsWinXP");
    b += name("WordWrap") + hex("09");
    b += name("DomName") + hex("12 05 00 00 00 1A 04 3E 04 42 04 51 04 3B 04"); // "Котёл": wide string
    b += name("DevName") + hex("06 03 54 4D 31");                   // "TM1"
    b += name("RegName") + hex("14 08 00 00 00 54 20 D0 B2 D1 8B D1 85"); // "T вых": UTF-8 string
    b += name("DBID_DOM") + hex("02 00");                           // 0, the declared default
    b += name("DBID_DEV") + hex("02 07");
    b += name("RegID") + hex("02 28");                              // 40
    b += name("BackColorNormal") + ident("clSilver");
    b += name("BackColorAccident") + ident("clNone");
    b += name("FontColorNormal") + ident("clLime");
    b += name("FontColorAccident") + ident("clBlack");              // clBlack, the declared default
    b += hex("00 00");                                              // end of properties, of children
    return b;
}

// Sets on a fresh sensor just the values in which goldenSensor departs from the constructor, so
// reading the golden record into another fresh sensor must give the same property map. Font_Style
// 1 is the set {fsBold} as a bit mask with fsBold in bit 0, and the record's clNone for
// BackColorAccident matches an invalid QColor.
void setSensorValues(QObject &o)
{
    o.setProperty("Left", 300);
    o.setProperty("Top", 16);
    o.setProperty("Color", QColor(0x56, 0x34, 0x12));
    o.setProperty("Font_Style", 1);
    o.setProperty("Hint", QStringLiteral("Boiler T"));
    o.setProperty("DomName", QStringLiteral("Котёл"));
    o.setProperty("DevName", QStringLiteral("TM1"));
    o.setProperty("RegName", QStringLiteral("T вых"));
    // DBID_DOM 0 and a black FontColorAccident are their declared defaults but not the
    // constructor's values. goldenSensorAndChannel relies on exactly this to show them coming back
    // as the constructor's after a save that leaves them out.
    o.setProperty("DBID_DOM", 0);
    o.setProperty("DBID_DEV", 7);
    o.setProperty("RegID", 40);
    o.setProperty("BackColorAccident", QColor());
    o.setProperty("FontColorAccident", QColor(Qt::black));
}

// A channel record in the same layout, with integers in all three sizes (-1, 1000, 100000) and a
// caption of 300 characters. That is beyond the 255 a length byte can count, so it needs the
// long-string tag 0C with its four-byte length 2C 01 00 00.
QByteArray goldenChannel()
{
    QByteArray b;
    b += name("TZAV_Channel1") + hex("00");
    b += name("Left") + hex("02 00");
    b += name("Top") + hex("02 00");
    b += name("Width") + hex("02 62");                              // 98
    b += name("Height") + hex("02 30");                             // 48
    b += name("Align") + ident("alClient");
    b += name("Alignment") + ident("taCenter");
    b += name("AlignmentVertical") + ident("avCenter");
    b += name("BevelWidth") + hex("02 01");
    b += name("BorderColor") + ident("clGray");
    b += name("BorderHighlight") + ident("clNone");
    b += name("BorderInner") + ident("fsNone");
    b += name("BorderOuter") + ident("fsFlatRounded");
    b += name("BorderShadow") + ident("clNone");
    b += name("BorderSides") + hex("0B") + name("sdTop") + hex("00");
    b += name("BorderWidth") + hex("02 02");
    b += name("Caption") + hex("06 00");
    b += name("Color") + ident("clSkyBlue");
    b += name("Font.Color") + ident("clBlack");
    b += name("Font.Height") + hex("02 F5");                        // -11
    b += name("Font.Name") + hex("06") + name("Tahoma");
    b += name("Font.Style") + hex("0B 00");                         // empty set
    b += name("Hint") + hex("06 00");
    b += name("ShowHint") + hex("09");
    b += name("Transparent") + hex("08");
    b += name("VisualStyle") + ident("vsWinXP");
    b += name("WordWrap") + hex("09");
    b += name("DomName") + hex("06") + name("Boiler");
    b += name("DevName") + hex("06") + name("TM1");
    b += name("ChnName") + hex("06") + name("T out");
    b += name("DBID_DOM") + hex("02 FF");                           // -1
    b += name("DBID_DEV") + hex("03 E8 03");                        // 1000
    b += name("DBID_CHN") + hex("04 A0 86 01 00");                  // 100000
    b += name("CaptionShow") + hex("08");
    b += name("CaptionPosition") + ident("lpBelow");
    b += name("CaptionWidth") + hex("02 23");                       // 35
    b += name("CaptionText") + hex("0C 2C 01 00 00") + QByteArray(300, 'x'); // 300 ASCII: long string
    b += name("CaptionBackColor") + ident("clSkyBlue");
    b += name("CaptionFontColor") + ident("clBlack");
    b += name("CaptionFontHeight") + hex("02 12");                  // 18
    b += name("ValueBackColorNormal") + ident("clMoneyGreen");
    b += name("ValueBackColorAccident") + ident("clYellow");
    b += name("ValueFontColorNormal") + ident("clGreen");
    b += name("ValueFontColorAccident") + ident("clRed");
    b += name("ValueFontHeight") + hex("02 1A");                    // 26
    b += hex("00 00");
    return b;
}

// The channel's departures from its constructor. Align 5 stands for alClient, BorderSides 2 for
// {sdTop} (sdTop in bit 1), and CaptionPosition 1 for lpBelow. Hint is set empty because the
// constructor's Hint is not empty while the declared default is, which makes Hint one of the
// values that come back as the constructor's after a save.
void setChannelValues(QObject &o)
{
    o.setProperty("Align", 5);
    o.setProperty("BorderSides", 2);
    o.setProperty("Font_Style", 0);
    o.setProperty("Hint", QString());
    o.setProperty("DomName", QStringLiteral("Boiler"));
    o.setProperty("DevName", QStringLiteral("TM1"));
    o.setProperty("ChnName", QStringLiteral("T out"));
    o.setProperty("DBID_DEV", 1000);
    o.setProperty("DBID_CHN", 100000);
    o.setProperty("CaptionPosition", 1);
    o.setProperty("CaptionText", QString(300, QLatin1Char('x')));
    o.setProperty("CaptionFontColor", QColor(Qt::black));
}

// A record with every tag: the known paths are applied, the unknown ones
// (one per tag) skipped by their tags.
QByteArray everyTagBytes()
{
    // Has 27 entries: ten unknown paths from X0 to X21, each with a tag the sensor has no property
    // for, and seventeen known ones. Among the known, DBID_DOM, FontColorNormal and BorderOuter
    // carry values the mapper must refuse: text for an integer, a colour with no QColor, and an
    // unknown name. The reader still takes the whole record.
    QByteArray b;
    b += name("TZAV_Sensor1") + hex("00");
    b += name("X0") + hex("00");                                    // null
    // Tag 01 opens a list of values ended by 00. Here it holds the integer 5 (02 05) and a nested
    // list with the short string "a", so X1 has two items and the second has one.
    b += name("X1") + hex("01 02 05 01 06 01 61 00 00");            // list: 5, list("a")
    b += name("Left") + hex("02 FB");                               // -5
    b += name("Top") + hex("03 00 80");                             // -32768
    b += name("Width") + hex("04 00 00 01 00");                     // 65536
    // Ten bytes of an 80-bit extended float: eight bytes of mantissa, then two of sign and
    // exponent, all low byte first. extendedFloat traces the same bytes.
    b += name("X5") + hex("05 00 00 00 00 00 00 00 C0 FF 3F");      // extended 1.5
    b += name("DomName") + hex("06 03 C0 E1 E2");                   // "Абв" in Windows-1251
    b += name("Alignment") + ident("taRightJustify");
    b += name("ShowHint") + hex("08");
    b += name("Transparent") + hex("09");
    b += name("X10") + hex("0A 03 00 00 00 01 02 03");              // binary
    b += name("BorderSides") + hex("0B") + name("sdLeft") + name("sdBottom") + hex("00");
    b += name("DevName") + hex("0C 03 00 00 00 41 42 43");          // long string "ABC"
    b += name("X13") + hex("0D");                                   // nil
    // 0E opens the collection. Each item starts with 01 and is a list of path and value pairs
    // ended by 00, and an integer before the 01 gives that item its order. The last 00 ends the
    // collection, so X14 holds two items, the first with the single entry A.
    b += name("X14") + hex("0E 01") + name("A") + hex("02 01 00")   // collection: item {A=1}
         + hex("02 07 01 00 00");                                   // order 7, then an empty item
    // 0x3F800000 read as an IEEE single is 1.0.
    b += name("X15") + hex("0F 00 00 80 3F");                       // single 1.0
    // The currency value is a 64-bit integer scaled by 10000: 10 27 is 0x2710, which is 10000, so
    // the value is 1.0000.
    b += name("X16") + hex("10 10 27 00 00 00 00 00 00");           // currency 1.0000
    // The date is an IEEE double, 0x3FF0000000000000, which is 1.0. X21 below is the double
    // 0x4004000000000000, which is 2.5.
    b += name("X17") + hex("11 00 00 00 00 00 00 F0 3F");           // date 1.0
    // A wide string is its count of UTF-16 units (2 here), then the units, each low byte first.
    b += name("RegName") + hex("12 02 00 00 00 1F 04 38 04");       // wide "Пи"
    // Tag 13 holds a 64-bit integer. 0x2A is 42, far narrower than the tag needs, which the
    // write-back checks keep as it is.
    b += name("RegID") + hex("13 2A 00 00 00 00 00 00 00");         // 64-bit 42
    b += name("Hint") + hex("14 04 00 00 00 D0 AF D1 8F");          // UTF-8 "Яя"
    b += name("X21") + hex("15 00 00 00 00 00 00 04 40");           // double 2.5
    b += name("Color") + ident("clRed");
    b += name("BackColorNormal") + hex("04 FF 00 00 00");           // 0x0000FF: red as a number
    // A value of the wrong kind does not break the record. It is read whole, and Apply only skips
    // and notes this entry.
    b += name("DBID_DOM") + hex("06 01 35");                        // wrong kind: text for an integer
    b += name("FontColorNormal") + ident("clBtnFace");              // a colour without a QColor
    b += name("BorderOuter") + ident("fsNoSuch");                   // an unknown name
    b += hex("00 00");
    return b;
}

// Three records in a row, the middle one with every tag. All three read whole, so the robustness
// tests can cut or change a page whose uncut form reads with nothing broken.
QByteArray pageFixture()
{
    return goldenSensor() + everyTagBytes() + goldenChannel();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The parent folders are made first, so a test can write plant/PageN.sch straight away.
    // Truncate makes a second write replace any earlier, longer contents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // Gives an empty array both for an empty file and for one that cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A scheme frame stand-in: records what the loader asks of it.
class RecordingFactory : public ISchemeControlFactory
{
public:
    // Each AddPage starts a new list of controls, so controls[i] holds, in creation order, what
    // was made for the i-th name in pages.
    void AddPage(const QString &name) override { pages << name; controls.emplace_back(); }
    QObject *CreateControl(const QString &className) override
    {
        if (className == refuse)
            return nullptr;
        controls.back().push_back(standIn(className));
        classes << className;
        return controls.back().back().get();
    }
    // Kept as "caption: text", so a test can check both the caption and the text of each box the
    // loader shows.
    void ShowError(const QString &text, const QString &caption) override { errors << caption + QStringLiteral(": ") + text; }
    void SetActivePage(int index) override { active = index; }

    QStringList pages;
    QStringList classes;
    QStringList errors;
    std::vector<std::vector<std::unique_ptr<QObject>>> controls;
    // -2 is neither a page index nor the -1 used for no page, so it shows whether SetActivePage
    // was called at all.
    int active = -2;
    QString refuse;
};

// A slider with declared properties whose position is clamped by its range,
// as the real one's track bar does.
class ClampingSlider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Pos READ pos WRITE setPos)
    Q_PROPERTY(int Min READ min WRITE setMin)
    Q_PROPERTY(int Max READ max WRITE setMax)
public:
    int pos() const { return m_pos; }
    int min() const { return m_min; }
    int max() const { return m_max; }
    // Pos is always clamped into the current range, and changing either end pulls Pos inside it.
    // Starting from 50 in 0..100, setting Pos 150 first gives 100, and Min 10 and Max 200 after it
    // leave 100. Setting Min, then Max, then Pos gives 150.
    void setPos(int v) { m_pos = qBound(m_min, v, m_max); }
    void setMin(int v) { m_min = v; m_pos = qMax(m_pos, v); }
    void setMax(int v) { m_max = v; m_pos = qMin(m_pos, v); }

private:
    int m_pos = 50, m_min = 0, m_max = 100;
};

// A channel whose caption position is a Qt enumeration with the stored names.
class EnumChannel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(LabelPosition CaptionPosition READ position WRITE setPosition)
public:
    // Q_ENUM registers the key names, so the mapper can write the value as an identifier and read
    // "lpAbove" back. The order matches the stored names, with lpBelow at 1 as setChannelValues
    // uses it.
    enum LabelPosition { lpAbove, lpBelow, lpLeft, lpRight };
    Q_ENUM(LabelPosition)
    LabelPosition position() const { return m_position; }
    void setPosition(LabelPosition p) { m_position = p; }

private:
    // lpLeft is the start value, so the test's lpRight and lpAbove are both visible changes.
    LabelPosition m_position = lpLeft;
};

} // namespace

// QtTest runs the private slots in declaration order, calling init before each one and before each
// row of a _data table. Every row therefore gets its own empty folder in m_dir.
class TestSchemeCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void stringRule_data();
    void stringRule();
    void integerSizes_data();
    void integerSizes();
    void extendedFloat_data();
    void extendedFloat();
    void peekRestoresPosition();

    void allDefaultRecordKeepsConstructorValues();
    void everyTagRecord();
    void goldenSensorAndChannel();
    void enumerationsAndLoadOrderOnDeclaredProperties();
    void pictures();
    void classTablesAndInspector();

    void everyCutPointEndsThePage();
    void randomBytesEndThePage();
    void hugeLengthsAllocateNothing_data();
    void hugeLengthsAllocateNothing();

    void pageFolderRule_data();
    void pageFolderRule();
    void saveWritesIndexPagesAndSetting();
    void documentsReadBackEqual();
    void loadingRules_data();
    void loadingRules();
    void legacyFolderFallback();
    void damagedIndex_data();
    void damagedIndex();
    void unreadablePictureIsNamed();
    void unreadablePictureKeptAsRead_data();
    void unreadablePictureKeptAsRead();
    void schemeProblemsAreNamed_data();
    void schemeProblemsAreNamed();
    void failedSaveLeavesTheEarlierScheme_data();
    void failedSaveLeavesTheEarlierScheme();
    void unreadPageFileIsNotWrittenOver_data();
    void unreadPageFileIsNotWrittenOver();
    void pageReadInPartIsKept_data();
    void pageReadInPartIsKept();
    void loaderMakesControlsAndReportsBrokenRecords();
    void startupSchemePath();

    void decoding_data();
    void decoding();
    void deviceCodeLeavesNoValue();
    void localeSeparator();

private:
    TestEnv m_env;
    QString m_dir;
};

void TestSchemeCore::initTestCase()
{
    // Before any test this checks the environment, writes settings with the built-in texts and
    // points the scheme folder at Scheme/ under the settings folder, which is where
    // startupSchemePath expects a relative name to be resolved. The default locale starts as the C
    // locale, and localeSeparator puts it back.
    QVERIFY(m_env.isValid());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    Globals::SchemeDir = Globals::SettingsDir + QStringLiteral("Scheme/");
    QVERIFY(QDir().mkpath(Globals::SchemeDir));
    Globals::LogEventsFlag = 1;
    QLocale::setDefault(QLocale::c());
}

void TestSchemeCore::init()
{
    // The folder is the root, the function name and the data tag with blanks turned into
    // underscores. cleanPath drops the trailing slash an empty tag leaves, and one is added back
    // so callers can append file names directly.
    m_dir = QDir::cleanPath(m_env.root() + QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/')
                            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')))
            + QLatin1Char('/');
    // Removed and made again, so a row never sees files from an earlier run.
    QDir(m_dir).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir));
    // Deleting the settings file lets startupSchemePath begin with no [Scheme] File, and lets
    // loaderMakesControlsAndReportsBrokenRecords show that a load writes none.
    QFile::remove(Globals::SettingsFile);
}

// ---------------------------------------------------------------- codec

void TestSchemeCore::stringRule_data()
{
    // Each row pairs a text with the exact bytes writeText must make. ASCII of up to 255 bytes
    // takes the short string 06 with a length byte, and longer ASCII takes 0C with a four-byte
    // length. Other text takes UTF-8 (14) only when its bytes are fewer than twice its UTF-16
    // units, and wide UTF-16 (12) otherwise.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("short ASCII") << "Cap" << hex("06 03 43 61 70");
    QTest::newRow("empty") << "" << hex("06 00");
    // 255 is the most a length byte can count: FF, then the text.
    QTest::newRow("255 ASCII") << QString(255, QLatin1Char('a')) << hex("06 FF") + QByteArray(255, 'a');
    // 300 is 0x12C, written low byte first over four bytes.
    QTest::newRow("300 ASCII") << QString(300, QLatin1Char('a')) << hex("0C 2C 01 00 00") + QByteArray(300, 'a');
    // 5 UTF-16 units, 10 UTF-8 bytes: not shorter than twice the units.
    QTest::newRow("Cyrillic only") << "Котёл" << hex("12 05 00 00 00 1A 04 3E 04 42 04 51 04 3B 04");
    // 5 units, 8 UTF-8 bytes: shorter, so UTF-8.
    QTest::newRow("mixed") << "T вых" << hex("14 08 00 00 00 54 20 D0 B2 D1 8B D1 85");
}

void TestSchemeCore::stringRule()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The text must round trip. writeText makes the bytes, readValue turns them back into the same
    // text, and atEnd shows the reader took exactly what was written.
    QByteArray out;
    RecordWriter(out).writeText(text);
    QCOMPARE(out.toHex(' '), bytes.toHex(' '));
    RecordValue v;
    RecordReader r(out);
    QVERIFY(r.readValue(v));
    QCOMPARE(v.text, text);
    QVERIFY(r.atEnd());
}

void TestSchemeCore::integerSizes_data()
{
    // The writer picks the narrowest signed size: 8 bits for -128..127, 16 bits for -32768..32767,
    // and 32 bits otherwise. 128 is one past the 8-bit top, so it is 03 80 00; -32769 is one below
    // the 16-bit bottom, so it is 04 FF 7F FF FF, which is 0xFFFF7FFF.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << qint64(0) << hex("02 00");
    QTest::newRow("127") << qint64(127) << hex("02 7F");
    QTest::newRow("-128") << qint64(-128) << hex("02 80");
    QTest::newRow("128") << qint64(128) << hex("03 80 00");
    QTest::newRow("-32769") << qint64(-32769) << hex("04 FF 7F FF FF");
    QTest::newRow("clNone") << qint64(0x1FFFFFFF) << hex("04 FF FF FF 1F");
    QTest::newRow("beyond 32 bits") << qint64(1) << hex("02 01");
}

// Each value is written, compared with its bytes, and read back to the same 64-bit integer.
void TestSchemeCore::integerSizes()
{
    QFETCH(qint64, value);
    QFETCH(QByteArray, bytes);
    QByteArray out;
    RecordWriter(out).writeInteger(value);
    QCOMPARE(out.toHex(' '), bytes.toHex(' '));
    RecordValue v;
    QVERIFY(RecordReader(out).readValue(v));
    QCOMPARE(v.integer, value);
}

void TestSchemeCore::extendedFloat_data()
{
    // The rows are 80-bit extended floats: eight mantissa bytes with an explicit leading bit, then
    // a 15-bit exponent biased by 16383 with the sign bit on top, all low byte first. For 1.5 the
    // mantissa is 0xC000000000000000 (binary 1.1) and the exponent 0x3FFF, the bias itself. For -2
    // the mantissa is 0x8000000000000000 and the word 0xC000 gives the sign and exponent 0x4000,
    // one above the bias.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("value");
    QTest::newRow("1.5") << hex("00 00 00 00 00 00 00 C0 FF 3F") << 1.5;
    QTest::newRow("-2") << hex("00 00 00 00 00 00 00 80 00 C0") << -2.0;
    QTest::newRow("0") << hex("00 00 00 00 00 00 00 00 00 00") << 0.0;
    // 0.1 rounded to 64 mantissa bits.
    QTest::newRow("0.1") << hex("CD CC CC CC CC CC CC CC FB 3F") << 0.1;
}

void TestSchemeCore::extendedFloat()
{
    QFETCH(QByteArray, bytes);
    QFETCH(double, value);
    // decodeExtended reads ten bytes from the pointer. The comparison is exact, so the 0.1 row
    // shows that the 64-bit mantissa rounds to the same double as the literal 0.1.
    QCOMPARE(RecordReader::decodeExtended(reinterpret_cast<const uchar *>(bytes.constData())), value);
}

void TestSchemeCore::peekRestoresPosition()
{
    // Byte 0 is FF. Read from offset 0 it is a name length promising 255 bytes where far fewer
    // follow; read from offset 1 the name is whole.
    const QByteArray data = hex("FF") + name("TZAV_Led1") + hex("00 00 00");
    QCOMPARE(ComponentRecord::PeekClassName(data, 1).value(), QStringLiteral("TZAV_Led1"));
    QVERIFY(!ComponentRecord::PeekClassName(data, 0)); // 255 bytes promised, fewer there
    // At the very end there is not even a length byte, so nothing is read.
    QVERIFY(!ComponentRecord::PeekClassName(data, data.size()));
    QFile f(m_dir + QStringLiteral("p.sch"));
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.write(data);
    // The device form must leave the position where it found it, whether or not a name was read,
    // so a caller can peek and then read the whole record from the same place.
    f.seek(1);
    QCOMPARE(ComponentRecord::PeekClassName(f).value(), QStringLiteral("TZAV_Led1"));
    QCOMPARE(f.pos(), qint64(1));
    f.seek(0);
    QVERIFY(!ComponentRecord::PeekClassName(f));
    QCOMPARE(f.pos(), qint64(0));
}

// ------------------------------------------------------- tables and mapper

void TestSchemeCore::allDefaultRecordKeepsConstructorValues()
{
    // Every class in the table goes through the same checks. A record holding only its class name,
    // an empty object name and the two end bytes reads with no entries and changes nothing on a
    // fresh control.
    for (const ClassSpec &c : SchemeClasses::All()) {
        // prepend puts the name's length byte in front, giving the same bytes as name(). The three
        // zeros are the empty object name, the end of the properties and the end of the children.
        const QByteArray bytes = c.className.toLatin1().prepend(char(c.className.size())) + hex("00 00 00");
        qsizetype pos = 0;
        ComponentRecord r;
        QCOMPARE(ComponentRecord::Read(bytes, pos, r), ComponentRecord::ReadStatus::Ok);
        QCOMPARE(pos, bytes.size());
        QCOMPARE(r.className, c.className);
        QVERIFY(r.entries.empty());
        // A control whose values all differ from the constructor's keeps them.
        const auto fresh = standIn(c.className);
        const QVariantMap before = propertiesOf(*fresh);
        QVERIFY(RecordMapper::Apply(r, *fresh));
        QCOMPARE(propertiesOf(*fresh), before);
        // Written as the class library writes it: a value equal to its
        // declared default is left out, and reading the record back into a
        // new control gives the same control.
        const ComponentRecord written = RecordMapper::Capture(*fresh, c.className);
        // Every entry Capture wrote that has a declared default must differ from it. Colours are
        // compared by their stored number through SchemeColours::ToValue, so two QColors that
        // store as the same number count as equal; other kinds are compared by their text.
        for (const RecordEntry &e : written.entries) {
            const PropertySpec *p = c.find(e.path);
            QVERIFY(p);
            if (!p->declaredDefault.isValid())
                continue;
            const QVariant v = fresh->property(p->qtName().toLatin1().constData());
            const bool atDefault = p->kind == PropKind::Colour
                                       ? SchemeColours::ToValue(v.value<QColor>()) ==
                                             SchemeColours::ToValue(p->declaredDefault.value<QColor>())
                                       : v.toString() == p->declaredDefault.toString();
            QVERIFY2(!atDefault, qPrintable(c.className + QLatin1Char(' ') + e.path));
        }
        // Applying the written record to a second fresh control must give back the constructor's
        // values. Whatever was left out was already at its declared default, and whatever was
        // written carries its own value.
        const auto again = standIn(c.className);
        QVERIFY(RecordMapper::Apply(written, *again));
        QCOMPARE(propertiesOf(*again), before);
    }
    // A placed fan's panel colour (clBlack, its declared default) and a
    // slider's empty caption are left out, so a reload keeps their look.
    QVERIFY(!RecordMapper::Capture(*standIn(QStringLiteral("TZAV_Fan1")), QStringLiteral("TZAV_Fan1"))
                 .find(QStringLiteral("PanelBackColor")));
    QVERIFY(!RecordMapper::Capture(*standIn(QStringLiteral("TZAV_Slider1")), QStringLiteral("TZAV_Slider1"))
                 .find(QStringLiteral("CaptionText")));
    // The ids of a new lamp are 0, of a new sensor -1; both come back so.
    QCOMPARE(standIn(QStringLiteral("TZAV_Led1"))->property("DBID_DOM").toInt(), 0);
    QCOMPARE(standIn(QStringLiteral("TZAV_Sensor1"))->property("DBID_DOM").toInt(), -1);
    // The channel's caption font colour starts blue while its declared default is clBlack. A save
    // that leaves out clBlack therefore reloads blue, which is why goldenSensorAndChannel lists
    // CaptionFontColor among its toConstructor paths.
    QCOMPARE(standIn(QStringLiteral("TZAV_Channel1"))->property("CaptionFontColor").value<QColor>(),
             QColor(0, 0, 255));
}

void TestSchemeCore::everyTagRecord()
{
    const QByteArray bytes = everyTagBytes();
    qsizetype pos = 0;
    ComponentRecord r;
    QString error;
    // The whole record reads with no error, and pos lands on its end. Every value keeps its
    // decoded form: the two list items with the nested "a", the reals from the extended, single,
    // currency, date and double tags, the binary bytes and the two collection items.
    QCOMPARE(ComponentRecord::Read(bytes, pos, r, &error), ComponentRecord::ReadStatus::Ok);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pos, bytes.size());
    // 27 entries: seventeen known paths and ten unknown ones.
    QCOMPARE(r.entries.size(), std::size_t(27));
    QCOMPARE(r.find(QStringLiteral("X1"))->value.items.size(), std::size_t(2));
    QCOMPARE(r.find(QStringLiteral("X1"))->value.items[1].items[0].text, QStringLiteral("a"));
    QCOMPARE(r.find(QStringLiteral("X5"))->value.real, 1.5);
    QCOMPARE(r.find(QStringLiteral("X10"))->value.bytes, hex("01 02 03"));
    QCOMPARE(r.find(QStringLiteral("X14"))->value.collection.size(), std::size_t(2));
    QCOMPARE(r.find(QStringLiteral("X14"))->value.collection[0][0].path, QStringLiteral("A"));
    QCOMPARE(r.find(QStringLiteral("X15"))->value.real, 1.0);
    QCOMPARE(r.find(QStringLiteral("X16"))->value.real, 1.0);
    QCOMPARE(r.find(QStringLiteral("X17"))->value.real, 1.0);
    QCOMPARE(r.find(QStringLiteral("X21"))->value.real, 2.5);

    const auto control = standIn(QStringLiteral("TZAV_Sensor1"));
    QStringList notes;
    // Apply sets the known paths, notes the rest and still returns true: a skipped entry never
    // fails the control.
    QVERIFY(RecordMapper::Apply(r, *control, &notes));
    QCOMPARE(control->property("Left").toInt(), -5);
    QCOMPARE(control->property("Top").toInt(), -32768);
    QCOMPARE(control->property("Width").toInt(), 65536);
    QCOMPARE(control->property("DomName").toString(), QStringLiteral("Абв"));
    // taRightJustify is 1 among the alignment names.
    QCOMPARE(control->property("Alignment").toInt(), 1);
    QCOMPARE(control->property("ShowHint").toBool(), false);
    QCOMPARE(control->property("Transparent").toBool(), true);
    // sdLeft is bit 0 and sdBottom bit 3, so the set is 0b1001, which is 9.
    QCOMPARE(control->property("BorderSides").toInt(), 0b1001);
    QCOMPARE(control->property("DevName").toString(), QStringLiteral("ABC"));
    QCOMPARE(control->property("RegName").toString(), QStringLiteral("Пи"));
    QCOMPARE(control->property("RegID").toInt(), 42);
    QCOMPARE(control->property("Hint").toString(), QStringLiteral("Яя"));
    QCOMPARE(control->property("Color").value<QColor>(), QColor(255, 0, 0));
    // 04 FF 00 00 00 is 0x000000FF with red in the low byte, the same QColor as the named clRed.
    QCOMPARE(control->property("BackColorNormal").value<QColor>(), QColor(255, 0, 0));
    // Skipped entries keep the constructor's values, and each is noted.
    QCOMPARE(control->property("DBID_DOM").toInt(), -1);
    QCOMPARE(control->property("FontColorNormal").value<QColor>(), QColor(0, 255, 0));
    QCOMPARE(control->property("BorderOuter").toInt(), 11);
    // X0, X1, X5, X10, X13 to X17 and X21 are the ten unknown paths, each noted once.
    QCOMPARE(notes.filter(QStringLiteral("unknown property")).size(), 10);
    QCOMPARE(notes.filter(QStringLiteral("DBID_DOM skipped: not an integer")).size(), 1);
    QCOMPARE(notes.filter(QStringLiteral("FontColorNormal skipped")).size(), 1);
    QCOMPARE(notes.filter(QStringLiteral("BorderOuter skipped: unknown name")).size(), 1);

    // Written back as read: the tags the writer never makes, integers in
    // tags wider than they need, 8-bit and wide texts.
    QCOMPARE(r.Write().toHex(' '), bytes.toHex(' '));
    // Capture from the control gives the same bytes, the unknown and skipped entries included.
    // Apply therefore leaves what it read on the control for Capture to find, and an unchanged
    // value is written in the form it was read in.
    QCOMPARE(RecordMapper::Capture(*control, QStringLiteral("TZAV_Sensor1")).Write().toHex(' '), bytes.toHex(' '));
    // Beside a change each other value keeps its own bytes.
    control->setProperty("Left", 7);
    const QByteArray changed = RecordMapper::Capture(*control, QStringLiteral("TZAV_Sensor1")).Write();
    for (const QByteArray &kept :
         {name("Left") + hex("02 07"), name("Top") + hex("03 00 80"), name("Width") + hex("04 00 00 01 00"),
          name("DomName") + hex("06 03 C0 E1 E2"), name("RegName") + hex("12 02 00 00 00 1F 04 38 04"),
          name("RegID") + hex("13 2A 00 00 00 00 00 00 00"), name("X5") + hex("05 00 00 00 00 00 00 00 C0 FF 3F"),
          name("X1") + hex("01 02 05 01 06 01 61 00 00"), name("X16") + hex("10 10 27 00 00 00 00 00 00"),
          name("X14") + hex("0E 01") + name("A") + hex("02 01 00 02 07 01 00 00")})
        QVERIFY2(changed.contains(kept), qPrintable(kept.toHex(' ')));
}

void TestSchemeCore::goldenSensorAndChannel()
{
    // The golden records hold every property, as the earlier writer wrote
    // them; they are still read whole. The writer leaves out the values at
    // their declared defaults, and those come back as the constructor's.
    struct Case
    {
        QString cls;
        QByteArray golden;
        void (*set)(QObject &);
        QStringList atDefault;  // left out when written
        QStringList toConstructor; // of them, those whose constructor value differs
    };
    const Case cases[] = {
        {QStringLiteral("TZAV_Sensor1"), goldenSensor(), setSensorValues,
         {"Align", "Alignment", "AlignmentVertical", "BevelWidth", "BorderInner", "BorderSides", "Transparent",
          "VisualStyle", "WordWrap", "DBID_DOM", "FontColorAccident"},
         {"DBID_DOM", "FontColorAccident"}},
        {QStringLiteral("TZAV_Channel1"), goldenChannel(), setChannelValues,
         {"Alignment", "AlignmentVertical", "BevelWidth", "BorderInner", "Font.Style", "Hint", "Transparent",
          "VisualStyle", "WordWrap", "CaptionShow", "CaptionFontColor"},
         {"Hint", "CaptionFontColor"}}};
    for (const Case &c : cases) {
        // The source is a fresh control with the case's values set: what the golden record should
        // produce.
        const auto source = standIn(c.cls);
        c.set(*source);

        // Read back into a fresh control: it equals the source.
        qsizetype pos = 0;
        ComponentRecord r;
        QCOMPARE(ComponentRecord::Read(c.golden, pos, r), ComponentRecord::ReadStatus::Ok);
        QCOMPARE(pos, c.golden.size());
        const auto copy = standIn(c.cls);
        QStringList notes;
        // The notes stay empty because every golden value is known and of the right kind.
        QVERIFY(RecordMapper::Apply(r, *copy, &notes));
        QVERIFY2(notes.isEmpty(), qPrintable(notes.join('\n')));
        // The copy read from the golden record equals the source. Captured again from the copy,
        // the golden bytes come back whole, defaults included, because the copy still carries the
        // record it read.
        QCOMPARE(propertiesOf(*copy), propertiesOf(*source));
        // Written back as it was read, the declared defaults kept.
        QCOMPARE(RecordMapper::Capture(*copy, c.cls).Write().toHex(' '), c.golden.toHex(' '));

        // This is what a control that never read a file should give: the golden record without its
        // atDefault entries. The size check proves each atDefault path really is in the record, so
        // a misspelt path fails here.
        ComponentRecord expected = r;
        std::erase_if(expected.entries, [&](const RecordEntry &e) { return c.atDefault.contains(e.path); });
        QCOMPARE(expected.entries.size(), r.entries.size() - std::size_t(c.atDefault.size()));
        const ComponentRecord written = RecordMapper::Capture(*source, c.cls);
        QCOMPARE(written.Write().toHex(' '), expected.Write().toHex(' '));

        // Reloaded from the shorter record, each left-out entry takes the constructor's value. For
        // the toConstructor paths, the source's value is first checked to differ from the
        // constructor's and then replaced by it. For the sensor's DBID_DOM the source holds 0, the
        // save leaves it out as its declared default, and the reload gives -1.
        const auto reloaded = standIn(c.cls);
        QVERIFY(RecordMapper::Apply(written, *reloaded));
        QVariantMap want = propertiesOf(*source);
        const auto fresh = standIn(c.cls);
        for (const QString &path : c.toConstructor) {
            const QString qtName = QString(path).replace(QLatin1Char('.'), QLatin1Char('_'));
            // Confirms that the path names a value the constructor sets differently, so replacing
            // it really changes the expectation.
            QVERIFY(want.value(qtName) != fresh->property(qtName.toLatin1().constData()));
            want[qtName] = fresh->property(qtName.toLatin1().constData());
        }
        QCOMPARE(propertiesOf(*reloaded), want);
    }
}

void TestSchemeCore::enumerationsAndLoadOrderOnDeclaredProperties()
{
    // Pos stored before its range (old files) and outside the constructor's
    // range: the range is applied first, so the position survives.
    ComponentRecord r;
    // The entries are listed Pos first, as old files store them, and 150 lies outside the
    // constructor's range of 0..100.
    r.className = QStringLiteral("TZAV_Slider1");
    r.entries = {{QStringLiteral("Pos"), RecordValue::Integer(150)},
                 {QStringLiteral("Min"), RecordValue::Integer(10)},
                 {QStringLiteral("Max"), RecordValue::Integer(200)}};
    ClampingSlider slider;
    // Applied in record order, Pos would be clamped to 100 and stay there. The mapper follows
    // TZAV_Slider1's load order, which puts Pos last, so the range 10..200 is set first and 150
    // survives.
    QVERIFY(RecordMapper::Apply(r, slider));
    QCOMPARE(slider.pos(), 150);
    QCOMPARE(slider.min(), 10);

    // A Qt enumeration is written and read by its key names.
    EnumChannel channel;
    channel.setPosition(EnumChannel::lpRight);
    // Capturing an object whose only declared property is CaptionPosition gives that one entry,
    // written as the key name lpRight rather than the number 3.
    const ComponentRecord captured = RecordMapper::Capture(channel, QStringLiteral("TZAV_Channel1"));
    QCOMPARE(captured.entries.size(), std::size_t(1));
    QCOMPARE(captured.entries[0].value, RecordValue::Identifier(QStringLiteral("lpRight")));
    ComponentRecord above;
    above.className = QStringLiteral("TZAV_Channel1");
    above.entries = {{QStringLiteral("CaptionPosition"), RecordValue::Identifier(QStringLiteral("lpAbove"))}};
    // Applying the identifier sets the enumeration by its key, turning lpRight into lpAbove.
    QVERIFY(RecordMapper::Apply(above, channel));
    QCOMPARE(channel.position(), EnumChannel::lpAbove);
}

void TestSchemeCore::pictures()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    const auto control = standIn(QStringLiteral("TImage"));
    control->setProperty("Picture_Data", image);
    // Capture stores the image as binary data: the name "PNG" with its length byte, then a PNG
    // file, whose signature starts with byte 0x89 and the letters PNG.
    const ComponentRecord r = RecordMapper::Capture(*control, QStringLiteral("TImage"));
    const RecordEntry *e = r.find(QStringLiteral("Picture.Data"));
    QVERIFY(e);
    QCOMPARE(e->value.tag, ValueTag::Binary);
    QVERIFY(e->value.bytes.startsWith(name("PNG") + "\x89PNG"));

    const auto copy = standIn(QStringLiteral("TImage"));
    QVERIFY(RecordMapper::Apply(r, *copy));
    // convertToFormat is used because the decoded image need not come back in RGB32.
    QCOMPARE(copy->property("Picture_Data").value<QImage>().convertToFormat(QImage::Format_RGB32), image);

    // A picture stored as a bitmap: the class name, the data's length, the
    // BMP file.
    QImage blue(4, 3, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 200));
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(blue.save(&buffer, "BMP"));
    }
    // The BMP data's four-byte length, low byte first, goes between the class name TBitmap and the
    // BMP file itself.
    QByteArray length(4, '\0');
    qToLittleEndian(quint32(bmp.size()), length.data());
    ComponentRecord bitmap;
    bitmap.className = QStringLiteral("TImage");
    bitmap.entries = {{QStringLiteral("Picture.Data"), RecordValue::Binary(name("TBitmap") + length + bmp)}};
    const auto fromBitmap = standIn(QStringLiteral("TImage"));
    QStringList unreadable;
    // No notes list is passed. unreadable collects the paths of pictures that could not be
    // decoded, and a readable bitmap leaves it empty.
    QVERIFY(RecordMapper::Apply(bitmap, *fromBitmap, nullptr, &unreadable));
    QVERIFY(unreadable.isEmpty());
    QCOMPARE(fromBitmap->property("Picture_Data").value<QImage>().convertToFormat(QImage::Format_RGB32), blue);

    // A payload we cannot decode changes nothing and is named.
    ComponentRecord bad;
    bad.className = QStringLiteral("TImage");
    bad.entries = {{QStringLiteral("Picture.Data"), RecordValue::Binary(name("TMetafile") + hex("01 02 03"))}};
    // A TMetafile payload cannot be decoded. Apply still succeeds, names Picture.Data and leaves
    // the copy's earlier picture in place.
    QVERIFY(RecordMapper::Apply(bad, *copy, nullptr, &unreadable));
    QCOMPARE(unreadable, QStringList{QStringLiteral("Picture.Data")});
    QCOMPARE(copy->property("Picture_Data").value<QImage>().convertToFormat(QImage::Format_RGB32), image);
    // A null image gives an empty payload, and with no picture set Capture writes no Picture.Data
    // entry at all.
    QVERIFY(RecordMapper::PicturePayload(QImage()).isEmpty());
    // No picture, no entry.
    QVERIFY(!RecordMapper::Capture(*standIn(QStringLiteral("TImage")), QStringLiteral("TImage"))
                 .find(QStringLiteral("Picture.Data")));
}

void TestSchemeCore::classTablesAndInspector()
{
    // The table holds twelve classes in a fixed order. For each one an inspector is named,
    // property paths are unique within the class and every enumeration's constructor value has a
    // name. Every class except TShape and TZAV_Led2 has a popup menu.
    QStringList names;
    for (const ClassSpec &c : SchemeClasses::All()) {
        names << c.className;
        QCOMPARE(c.inspector.isEmpty(), false);
        QSet<QString> paths;
        for (const PropertySpec &p : c.properties) {
            QVERIFY2(!paths.contains(p.path), qPrintable(c.className + ' ' + p.path));
            paths.insert(p.path);
            if (p.kind == PropKind::Enum)
                QVERIFY2(!p.nameOf(p.constructorValue.toInt()).isEmpty(), qPrintable(p.path));
        }
        QCOMPARE(c.hasPopupMenu, c.className != QLatin1String("TShape") && c.className != QLatin1String("TZAV_Led2"));
    }
    QCOMPARE(names.join(' '), QStringLiteral("TImage TShape TRzLabel TZAV_Channel1 TZAV_Sensor1 TZAV_Switch1 "
                                              "TZAV_Switch2 TZAV_Led1 TZAV_Led2 TZAV_Led3 TZAV_Fan1 TZAV_Slider1"));
    // Find matches class names with case.
    QVERIFY(!SchemeClasses::Find(QStringLiteral("tzav_led1")));
    // Binding properties are stored but never inspected.
    QVERIFY(SchemeClasses::Find(QStringLiteral("TZAV_Channel1"))->find(QStringLiteral("DBID_CHN")));
    // DomName and DBID_CHN are stored in the record yet refused by the inspector. A class outside
    // the table, such as TSchemeFrame, is refused for any property.
    QVERIFY(!SchemeClasses::InspectorAccepts(QStringLiteral("TZAV_Channel1"), QStringLiteral("DomName")));
    QVERIFY(!SchemeClasses::InspectorAccepts(QStringLiteral("TZAV_Channel1"), QStringLiteral("DBID_CHN")));
    QVERIFY(SchemeClasses::InspectorAccepts(QStringLiteral("TZAV_Channel1"), QStringLiteral("CaptionPosition")));
    QVERIFY(SchemeClasses::InspectorAccepts(QStringLiteral("TRzLabel"), QStringLiteral("Font.Color")));
    QVERIFY(SchemeClasses::InspectorAccepts(QStringLiteral("TImage"), QStringLiteral("Picture")));
    QVERIFY(!SchemeClasses::InspectorAccepts(QStringLiteral("TSchemeFrame"), QStringLiteral("Left")));
    // The slider's position loads after its range.
    const auto order = SchemeClasses::Find(QStringLiteral("TZAV_Slider1"))->loadOrder();
    // loadOrder gives the specs in the order Apply sets them. Pos coming last is what lets
    // enumerationsAndLoadOrderOnDeclaredProperties keep 150.
    QCOMPARE(order.back()->path, QStringLiteral("Pos"));
}

// ------------------------------------------------------------ robustness

void TestSchemeCore::everyCutPointEndsThePage()
{
    // The whole fixture reads as three records with nothing broken: the baseline for every cut.
    const QByteArray page = pageFixture();
    const SchemeFiles::PageContents whole = SchemeFiles::ReadPage(page);
    QCOMPARE(whole.records.size(), std::size_t(3));
    const qsizetype firstEnd = goldenSensor().size();
    QVERIFY(whole.broken.empty());
    // Every prefix of the page, from empty up to one byte short, is read as data ending at n.
    for (qsizetype n = 0; n < page.size(); ++n) {
        const QByteArray data = page.left(n);
        const SchemeFiles::PageContents cut = SchemeFiles::ReadPage(data);
        QVERIFY(cut.records.size() <= 3);
        // Records wholly before the cut read as they do uncut; the cut one is
        // at most one broken record, the last, or the tail when the cut is
        // inside its class name.
        const std::size_t whole_ = n >= firstEnd ? 1 : 0;
        // Once n reaches the sensor's end, the first record is whole and must equal its uncut
        // form.
        QVERIFY(cut.records.size() >= whole_);
        if (whole_)
            QCOMPARE(cut.records[0], whole.records[0]);
        QVERIFY(cut.broken.size() <= 1);
        // A broken record (index 0 or more) is always the last one read, never resumed, and
        // reaches exactly to the cut. An index below 0 marks an unread tail, as when the cut falls
        // inside a class name.
        if (!cut.broken.empty() && cut.broken[0].record >= 0) {
            QCOMPARE(cut.broken[0].record, int(cut.records.size()) - 1);
            QCOMPARE(cut.records.back().className, cut.broken[0].className);
            QVERIFY(!cut.broken[0].resumed);
            QCOMPARE(cut.broken[0].offset + cut.broken[0].size, n);
        }
        // Written back, nothing of it is lost or changed.
        QByteArray back;
        // The records written back with the unread tail appended must give the prefix byte for
        // byte. A save of a cut page thus loses nothing, and a broken record's WriteTo yields the
        // bytes it could not read.
        for (const ComponentRecord &r : cut.records)
            r.WriteTo(back);
        back += cut.tail;
        QVERIFY2(back == data, qPrintable(QStringLiteral("cut at %1").arg(n)));
    }
}

void TestSchemeCore::randomBytesEndThePage()
{
    // A fixed seed, so a failing run repeats with the same bytes.
    QRandomGenerator rng(20261214);
    const QByteArray page = pageFixture();
    // The 3000 rounds alternate between the fixture with a few bytes changed and pure noise.
    for (int i = 0; i < 3000; ++i) {
        QByteArray data;
        if (i % 2) {
            // The fixture with a few bytes changed: deep into known records.
            data = page;
            // One to four bytes of the fixture are changed at random places, reaching deep into
            // known records.
            for (int k = 0; k < 1 + int(rng.bounded(4)); ++k)
                data[rng.bounded(int(data.size()))] = char(rng.bounded(256));
        } else {
            // Up to 599 random bytes. When there are more than 13, half the time the first 13
            // become name("TZAV_Sensor1"), which is exactly 13 bytes, so the reader gets past a
            // known class into noise.
            data.resize(rng.bounded(600));
            for (char &c : data)
                c = char(rng.bounded(256));
            if (data.size() > 13 && rng.bounded(2))
                data.replace(0, 13, name("TZAV_Sensor1")); // a known class, then noise
        }
        const SchemeFiles::PageContents c = SchemeFiles::ReadPage(data);
        // Each record takes at least one byte, so there are never more records than bytes.
        QVERIFY(c.records.size() <= std::size_t(data.size()));
        // What broke keeps every byte up to the next record or the end.
        qsizetype covered = 0;
        // Broken ranges come in order, are never empty, lie inside the data and never overlap.
        for (const BrokenRecord &b : c.broken) {
            QVERIFY(b.offset >= covered && b.size > 0 && b.offset + b.size <= data.size());
            covered = b.offset + b.size;
        }
    }
    // Lists nested far beyond the bound end the record, not the stack.
    const QByteArray deep = name("TZAV_Led1") + hex("00") + name("X") + QByteArray(100000, '\x01');
    // 100000 bytes of 01, each opening a list inside the one before. The reader must stop at its
    // nesting bound and say so in the error, rather than recurse that deep.
    const SchemeFiles::PageContents c = SchemeFiles::ReadPage(deep);
    QCOMPARE(c.broken.size(), std::size_t(1));
    QVERIFY2(c.broken[0].error.contains(QStringLiteral("nested")), qPrintable(c.broken[0].error));
}

void TestSchemeCore::hugeLengthsAllocateNothing_data()
{
    // Each row is a tag with a length far past the few bytes that follow. For the last wide
    // string, 0x80000000 units of two bytes each make 2^32 bytes, which is 0 when counted in 32
    // bits.
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("binary") << hex("0A FF FF FF FF 00");
    QTest::newRow("long string") << hex("0C FF FF FF FF 41");
    QTest::newRow("UTF-8 string") << hex("14 FF FF FF FF 41");
    QTest::newRow("wide string") << hex("12 FF FF FF FF 41 00");
    QTest::newRow("wide string overflowing twice") << hex("12 00 00 00 80 41 00");
}

void TestSchemeCore::hugeLengthsAllocateNothing()
{
    QFETCH(QByteArray, value);
    // A sensor whose Hint has that value, then its two end bytes, then a 13-byte Led1 record.
    const QByteArray data = name("TZAV_Sensor1") + hex("00") + name("Hint") + value + hex("00 00")
                            + name("TZAV_Led1") + hex("00 00 00");
    const SchemeFiles::PageContents c = SchemeFiles::ReadPage(data);
    QCOMPARE(c.broken.size(), std::size_t(1));
    QCOMPARE(c.broken[0].className, QStringLiteral("TZAV_Sensor1"));
    QVERIFY2(c.broken[0].error.contains(QStringLiteral("beyond")), qPrintable(c.broken[0].error));
    // Reading goes on at the record after the broken one's end, and the
    // broken one keeps its bytes up to there.
    QCOMPARE(c.records.size(), std::size_t(2));
    // Reading resumes at Led1, giving two records: the broken sensor, kept with its bytes, and the
    // Led1. The sensor's unread part is everything except the last 13 bytes, which belong to the
    // Led1.
    QCOMPARE(c.records[1].className, QStringLiteral("TZAV_Led1"));
    QVERIFY(c.broken[0].resumed);
    QCOMPARE(c.records[0].unread, data.left(data.size() - 13));
}

// ------------------------------------------------------------------ files

void TestSchemeCore::pageFolderRule_data()
{
    // PageFolder drops a trailing ".ini" in any case. LegacyPageFolder, the folder earlier saves
    // used, drops the lowercase ".ini" even inside a folder name and keeps ".INI", so the two
    // differ for plant.INI and for a.ini.d/plant.ini.
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("legacy");
    QTest::newRow("plain") << "/s/plant.ini" << "/s/plant/" << "/s/plant/";
    QTest::newRow("other case") << "/s/plant.INI" << "/s/plant/" << "/s/plant.INI/";
    QTest::newRow("ini inside") << "/s/a.ini.d/plant.ini" << "/s/a.ini.d/plant/" << "/s/a.d/plant/";
    QTest::newRow("no ini") << "/s/plant" << "/s/plant/" << "/s/plant/";
}

void TestSchemeCore::pageFolderRule()
{
    // QTEST compares each result with the column of that name in the current row.
    QFETCH(QString, index);
    QTEST(SchemeFiles::PageFolder(index), "folder");
    QTEST(SchemeFiles::LegacyPageFolder(index), "legacy");
}

void TestSchemeCore::saveWritesIndexPagesAndSetting()
{
    // An index file that already holds other keys keeps them.
    const QString index = m_dir + QStringLiteral("plant.INI");
    // The index starts with keys Save does not own, Owner in [Pages] and a whole [Other] section,
    // to show that Save updates only its own keys.
    writeFile(index, "[Pages]\nOwner=me\n[Other]\nKey=1\n");
    SchemeDocument doc;
    // Two tabs, the second holding two default Led1 records.
    doc.pages = {{QStringLiteral("A"), {}}, {QStringLiteral("B"), {}}};
    ComponentRecord led;
    led.className = QStringLiteral("TZAV_Led1");
    doc.pages[1].records = {led, led};
    doc.activeIndex = 1;
    QString error;
    QVERIFY2(SchemeFiles::Save(doc, index, &error), qPrintable(error));

    // Count is the number of tabs, Index the active tab, and [PageN] Name each tab's name.
    const IniFile ini(index);
    QCOMPARE(ini.readInteger(QStringLiteral("Pages"), QStringLiteral("Count")), 2);
    QCOMPARE(ini.readInteger(QStringLiteral("Pages"), QStringLiteral("Index")), 1);
    QCOMPARE(ini.readString(QStringLiteral("Page0"), QStringLiteral("Name")), QStringLiteral("A"));
    QCOMPARE(ini.readString(QStringLiteral("Page1"), QStringLiteral("Name")), QStringLiteral("B"));
    QCOMPARE(ini.readString(QStringLiteral("Pages"), QStringLiteral("Owner")), QStringLiteral("me"));
    QCOMPARE(ini.readInteger(QStringLiteral("Other"), QStringLiteral("Key")), 1);
    // An empty tab gives an empty page file; a record of defaults is its
    // class name, an empty name and the two end bytes.
    QCOMPARE(readFile(m_dir + QStringLiteral("plant/Page0.sch")), QByteArray());
    // Page1.sch is the two 13-byte records one after the other.
    QCOMPARE(readFile(m_dir + QStringLiteral("plant/Page1.sch")).toHex(' '),
             (name("TZAV_Led1") + hex("00 00 00") + name("TZAV_Led1") + hex("00 00 00")).toHex(' '));
    // A successful save records the index path in [Scheme] File of the settings.
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Scheme"), QStringLiteral("File")), index);

    // Saving three tabs over five leaves the stale pages and sections.
    SchemeDocument five;
    // Five tabs are saved, then three. Count becomes 3, yet Page3.sch, Page4.sch and their
    // sections stay, and Read follows Count and gives three pages.
    for (int i = 0; i < 5; ++i)
        five.pages.push_back({QStringLiteral("P%1").arg(i), {}});
    five.activeIndex = 4;
    QVERIFY(SchemeFiles::Save(five, index));
    five.pages.resize(3);
    five.activeIndex = 0;
    QVERIFY(SchemeFiles::Save(five, index));
    QVERIFY(QFile::exists(m_dir + QStringLiteral("plant/Page4.sch")));
    QCOMPARE(IniFile(index).readString(QStringLiteral("Page4"), QStringLiteral("Name")), QStringLiteral("P4"));
    QCOMPARE(SchemeFiles::Read(index).pages.size(), std::size_t(3));

    // No tab at all: Count 0, Index -1, no page file.
    const QString empty = m_dir + QStringLiteral("empty.ini");
    QVERIFY(SchemeFiles::Save(SchemeDocument(), empty));
    // The default 9 shows that the keys were really written. QDir::isEmpty also holds when the
    // page folder was never made.
    QCOMPARE(IniFile(empty).readInteger(QStringLiteral("Pages"), QStringLiteral("Count"), 9), 0);
    QCOMPARE(IniFile(empty).readInteger(QStringLiteral("Pages"), QStringLiteral("Index"), 9), -1);
    QVERIFY(QDir(m_dir + QStringLiteral("empty")).isEmpty());
}

void TestSchemeCore::documentsReadBackEqual()
{
    // Three pages of all twelve classes, with Cyrillic page names, hints and index file name, so
    // non-ASCII paths and texts are saved too.
    SchemeDocument doc;
    doc.activeIndex = 2;
    const char *const classes[] = {"TImage", "TShape", "TRzLabel", "TZAV_Channel1", "TZAV_Sensor1", "TZAV_Switch1",
                                   "TZAV_Switch2", "TZAV_Led1", "TZAV_Led2", "TZAV_Led3", "TZAV_Fan1", "TZAV_Slider1"};
    for (int p = 0; p < 3; ++p) {
        SchemePage page{QStringLiteral("Вкладка %1").arg(p + 1), {}};
        for (const char *cls : classes) {
            const auto control = standIn(QLatin1String(cls));
            control->setProperty("Left", 10 * p);
            control->setProperty("Hint", QStringLiteral("Котёл T%1").arg(p));
            // Each record is what Capture gives after Left and Hint are changed.
            page.records.push_back(RecordMapper::Capture(*control, QLatin1String(cls)));
        }
        doc.pages.push_back(std::move(page));
    }
    const QString index = m_dir + QStringLiteral("Схема.ini");
    QVERIFY(SchemeFiles::Save(doc, index));
    std::vector<BrokenRecord> broken;
    // Read must give a document equal to the saved one and report nothing broken.
    QCOMPARE(SchemeFiles::Read(index, &broken), doc);
    QVERIFY(broken.empty());
}

void TestSchemeCore::loadingRules_data()
{
    // pageFiles entries are "page number:kind" and pages are the expected "name:record count"
    // pairs. active is the expected activeIndex.
    QTest::addColumn<QString>("indexText");
    QTest::addColumn<QStringList>("pageFiles"); // "i:bytes-kind"
    QTest::addColumn<QStringList>("pages");     // "name:records"
    QTest::addColumn<int>("active");

    const QStringList three{"0:one", "1:one", "2:one"};
    // With Page1.sch missing, that page is dropped, so A and C remain. Index 2 then points past
    // the two left and becomes 0.
    QTest::newRow("Count 3, Page1 missing, Index 2")
        << "[Pages]\nCount=3\nIndex=2\n[Page0]\nName=A\n[Page1]\nName=B\n[Page2]\nName=C\n"
        << QStringList{"0:one", "2:two"} << QStringList{"A:1", "C:2"} << 0;
    QTest::newRow("no page sections") << "[Pages]\nCount=2\nIndex=1\n" << QStringList{"0:one", "1:one"}
                                      << QStringList{"???:1", "???:1"} << 1;
    QTest::newRow("empty page file") << "[Pages]\nCount=1\n[Page0]\nName=E\n" << QStringList{"0:empty"}
                                     << QStringList{"E:0"} << 0;
    // Two records, then TZAV_Gauge1, a class the table lacks: reading stops there, so the page has
    // 2 records.
    QTest::newRow("unknown class third") << "[Pages]\nCount=1\n[Page0]\nName=U\n" << QStringList{"0:unknown3"}
                                         << QStringList{"U:2"} << 0;
    // 0C promises a twelve-letter name but only seven letters follow, so only the first record is
    // kept.
    QTest::newRow("ends inside a class name") << "[Pages]\nCount=1\n[Page0]\nName=N\n" << QStringList{"0:cutname"}
                                              << QStringList{"N:1"} << 0;
    // Count 0 makes no pages, even though Page0.sch exists, and activeIndex is -1.
    QTest::newRow("Count 0") << "[Pages]\nCount=0\nIndex=0\n" << QStringList{"0:one"} << QStringList{} << -1;
    QTest::newRow("negative Index") << "[Pages]\nCount=1\nIndex=-1\n" << QStringList{"0:one"}
                                    << QStringList{"???:1"} << -1;
    // An index with no [Pages] section reads as Count 0.
    QTest::newRow("defaults") << "[Other]\nX=1\n" << QStringList{"0:one"} << QStringList{} << -1;
    QTest::newRow("Index past the pages") << "[Pages]\nCount=3\nIndex=7\n" << three
                                          << QStringList{"???:1", "???:1", "???:1"} << 0;
    // A null indexText writes no index file at all, and the page files alone make no pages.
    QTest::newRow("missing index file") << QString() << three << QStringList{} << -1;
}

void TestSchemeCore::loadingRules()
{
    QFETCH(QString, indexText);
    QFETCH(QStringList, pageFiles);
    QFETCH(QStringList, pages);
    QFETCH(int, active);

    // A Led1 record with all defaults: 13 bytes.
    const QByteArray one = name("TZAV_Led1") + hex("00 00 00");
    const QString index = m_dir + QStringLiteral("plant.ini");
    if (!indexText.isNull())
        writeFile(index, indexText.toUtf8());
    for (const QString &f : pageFiles) {
        const QString kind = f.section(':', 1);
        // Kinds: one record, two, two plus an unknown class plus one, one plus a cut class name,
        // or an empty file.
        const QByteArray bytes = kind == QLatin1String("one")        ? one
                                 : kind == QLatin1String("two")      ? one + one
                                 : kind == QLatin1String("unknown3") ? one + one + name("TZAV_Gauge1") + hex("00 00 00") + one
                                 : kind == QLatin1String("cutname")  ? one + hex("0C") + "TZAV_Se"
                                                                     : QByteArray();
        writeFile(m_dir + QStringLiteral("plant/Page%1.sch").arg(f.section(':', 0, 0)), bytes);
    }
    const SchemeDocument doc = SchemeFiles::Read(index);
    QStringList got;
    for (const SchemePage &p : doc.pages)
        got << QStringLiteral("%1:%2").arg(p.name).arg(p.records.size());
    QCOMPARE(got, pages);
    QCOMPARE(doc.activeIndex, active);
}

// The page count is bounded by the page files present; a count no scheme
// has is named, and the pages present are read all the same.
void TestSchemeCore::damagedIndex_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QStringList>("pageFiles");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("damage"); // a part of what is said, empty: nothing
    // Parts of what the operator is told of page files missing below Count
    // (at most MaxPages looked for); empty: nothing.
    QTest::addColumn<QStringList>("absent");

    // For a huge Count at most MaxPages files are looked for. Page0 and Page1 exist, so Page2 up
    // to the last looked-for number are missing: the notice names the first five, Page2 to Page6,
    // and then how many others there are, MaxPages - 2 - 5.
    const QStringList two{"Page0.sch", "Page1.sch"};
    // Five named, then how many more.
    const QStringList manyMissing{"Page2.sch", "Page6.sch", QString::number(SchemeFiles::MaxPages - 2 - 5)};
    // 2000000000 fits an int. It is named as damage, yet both pages still load.
    QTest::newRow("two billion") << "2000000000" << two << 2 << "2000000000" << manyMissing;
    // A count past the int range, not a number or negative gives no pages, and the damage is named
    // with the raw text.
    QTest::newRow("past the int range") << "99999999999" << two << 0 << "99999999999" << QStringList();
    QTest::newRow("not a number") << "zwei" << two << 0 << "zwei" << QStringList();
    QTest::newRow("negative") << "-5" << two << 0 << "-5" << QStringList();
    // $2 reads as hexadecimal 2, which is no damage.
    QTest::newRow("hexadecimal, as ini files allow") << "$2" << two << 2 << "" << QStringList();
    QTest::newRow("a page missing is no damage, but named")
        << "3" << QStringList{"Page0.sch", "Page2.sch"} << 2 << "" << QStringList{"Page1.sch"};
    // Only the exact names Page0.sch, Page1.sch and so on are opened. Page01, Page1.SCH and Page-1
    // are not page 1, and Page3 lies past Count 3, so one page loads and Page1 and Page2 are named
    // missing.
    QTest::newRow("only the names the save writes")
        << "3" << QStringList{"Page0.sch", "Page01.sch", "Page1.SCH", "Page-1.sch", "Page3.sch"} << 1 << ""
        << QStringList{"Page1.sch", "Page2.sch"};
    // A Count of exactly MaxPages is no damage, but every file up to it is still looked for.
    QTest::newRow("at the limit") << QString::number(SchemeFiles::MaxPages) << two << 2 << "" << manyMissing;
}

void TestSchemeCore::damagedIndex()
{
    QFETCH(QString, count);
    QFETCH(QStringList, pageFiles);
    QFETCH(int, pages);
    QFETCH(QString, damage);
    QFETCH(QStringList, absent);
    const QString index = m_dir + QStringLiteral("plant.ini");
    // Count is the row's text, and Index 0 points at the first page.
    writeFile(index, QStringLiteral("[Pages]\nCount=%1\nIndex=0\n").arg(count).toUtf8());
    for (const QString &f : pageFiles)
        writeFile(m_dir + QStringLiteral("plant/") + f, name("TZAV_Led1") + hex("00 00 00"));
    QString said;
    // said receives the damage text from Read.
    const SchemeDocument doc = SchemeFiles::Read(index, nullptr, &said);
    QCOMPARE(int(doc.pages.size()), pages);
    if (damage.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said));
    else
        QVERIFY2(said.contains(damage), qPrintable(said));

    // The loader names the file and what is wrong to the operator.
    OperatorNotices::Reset();
    // After Reset, Take returns only what this load told the operator.
    RecordingFactory factory;
    const SchemeLoader::Result r = SchemeLoader::Load(index, factory);
    QCOMPARE(r.pages, pages);
    const QStringList told = OperatorNotices::Take();
    // One notice for damage and one for missing pages, with the damage first.
    QCOMPARE(told.size(), (damage.isEmpty() ? 0 : 1) + (absent.isEmpty() ? 0 : 1));
    if (!damage.isEmpty())
        QVERIFY2(told.first().contains(QDir::toNativeSeparators(index)) && told.first().contains(damage),
                 qPrintable(told.first()));
    if (!absent.isEmpty()) {
        const QString missing = told.last();
        QVERIFY2(missing.contains(QDir::toNativeSeparators(index)), qPrintable(missing));
        for (const QString &part : absent)
            QVERIFY2(missing.contains(part), qPrintable(missing + QStringLiteral(" / ") + part));
        // Page0.sch exists, so it is never named among the missing.
        QVERIFY2(!missing.contains(QStringLiteral("Page0.sch")), qPrintable(missing));
        QCOMPARE(r.problems, told);
    }
}

// A picture that cannot be read is named with its file, page and control;
// the rest of the page loads.
void TestSchemeCore::unreadablePictureIsNamed()
{
    const QString index = m_dir + QStringLiteral("plant.ini");
    writeFile(index, "[Pages]\nCount=1\n[Page0]\nName=Котельная\n");
    // Picture.Data is binary data of 0x11 bytes, which is 17: name("TMetafile"), 10 bytes, and
    // seven more. Left 0x21 is 33 and Top 0x0C is 12.
    QByteArray image = name("TImage") + hex("00") + name("Left") + hex("02 21") + name("Top") + hex("02 0C") +
                       name("Picture.Data") + hex("0A 11 00 00 00") + name("TMetafile") + hex("01 02 03 04 05 06 07") +
                       hex("00 00");
    writeFile(m_dir + QStringLiteral("plant/Page0.sch"), name("TZAV_Led1") + hex("00 00 00") + image +
                                                            name("TZAV_Led2") + hex("00 00 00"));
    OperatorNotices::Reset();
    RecordingFactory factory;
    const SchemeLoader::Result r = SchemeLoader::Load(index, factory);
    // All three controls are made: an unreadable picture does not stop the page.
    QCOMPARE(factory.classes, QStringList({"TZAV_Led1", "TImage", "TZAV_Led2"}));
    QCOMPARE(r.problems.size(), 1);
    const QString told = r.problems.first();
    // The notice names the page file, the page, the class, the control's place on the page (2),
    // and its Left 33 and Top 12.
    for (const QString &part : {QDir::toNativeSeparators(m_dir + QStringLiteral("plant/Page0.sch")),
                                QStringLiteral("Котельная"), QStringLiteral("TImage"), QStringLiteral("2"),
                                QStringLiteral("33"), QStringLiteral("12")})
        QVERIFY2(told.contains(part), qPrintable(told + QStringLiteral(" / ") + part));
    QCOMPARE(OperatorNotices::Take(), r.problems);
    // The image control keeps the position it read.
    QCOMPARE(factory.controls[0][1]->property("Left").toInt(), 33);
}

// A picture the program cannot show (over its picture limit, damaged, of a
// kind it cannot decode) stays in the record: written back as it was read,
// also when the control was edited, until the operator gives it a new one.
void TestSchemeCore::unreadablePictureKeptAsRead_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("limitMb"); // the picture limit while it is read; 0: the program's own

    QImage big(600, 600, QImage::Format_RGB32);
    big.fill(QColor(20, 120, 220));
    // The PNG payload of a 600 × 600 RGB32 image, checked to decode under the program's own limit.
    const QByteArray png = RecordMapper::PicturePayload(big);
    QVERIFY(RecordMapper::PictureFromPayload(png).size() == big.size());
    // Decoded it takes 1.4 MB: past a limit of 1 MB as a 20 000 x 20 000
    // picture is past the program's 128 MB.
    QTest::newRow("over the picture limit") << png << 1;
    // Decoding takes 600 × 600 × 4 = 1 440 000 bytes, over a 1 MB limit.
    QByteArray damaged = png;
    // Removing 64 bytes from the middle of the PNG damages it.
    damaged.remove(damaged.size() / 2, 64);
    QTest::newRow("damaged") << damaged << 0;
    // A TMetafile payload, of a kind the mapper does not decode.
    QTest::newRow("a kind it cannot decode") << QByteArray(name("TMetafile") + hex("01 02 03 04 05")) << 0;
}

void TestSchemeCore::unreadablePictureKeptAsRead()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, limitMb);
    // A record with a place, the picture, and Stretch after it, to show that the entries around
    // the picture are kept.
    ComponentRecord record;
    record.className = QStringLiteral("TImage");
    record.entries = {{QStringLiteral("Left"), RecordValue::Integer(33)},
                      {QStringLiteral("Top"), RecordValue::Integer(12)},
                      {QStringLiteral("Picture.Data"), RecordValue::Binary(payload)},
                      {QStringLiteral("Stretch"), RecordValue::Bool(true)}};
    const auto control = standIn(QStringLiteral("TImage"));
    QStringList unreadable;
    {
        // QImageReader::setAllocationLimit counts megabytes and holds for the whole process. The
        // scope guard puts the earlier limit back when the block ends, even if the QVERIFY inside
        // returns early.
        const int limit = QImageReader::allocationLimit();
        const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
        if (limitMb > 0)
            QImageReader::setAllocationLimit(limitMb);
        QVERIFY(RecordMapper::Apply(record, *control, nullptr, &unreadable));
    }
    // Apply succeeds but names the picture, and the control shows none.
    QCOMPARE(unreadable, QStringList{QStringLiteral("Picture.Data")});
    QVERIFY(control->property("Picture_Data").value<QImage>().isNull());

    // Saved without an edit: the record's bytes.
    QCOMPARE(RecordMapper::Capture(*control, record.className).Write(), record.Write());

    // Moved: the new place, the picture as it was read.
    control->setProperty("Left", 40);
    // After Left changes, the capture equals the record with only Left's value changed: the unread
    // picture and Stretch stay as read.
    ComponentRecord moved = record;
    moved.entries[0].value = RecordValue::Integer(40);
    QCOMPARE(RecordMapper::Capture(*control, record.className), moved);

    // A new picture replaces it.
    QImage small(2, 2, QImage::Format_RGB32);
    small.fill(Qt::red);
    // Setting a picture replaces the kept bytes with the new image's payload.
    control->setProperty("Picture_Data", small);
    const ComponentRecord replaced = RecordMapper::Capture(*control, record.className);
    const RecordEntry *picture = replaced.find(QStringLiteral("Picture.Data"));
    QVERIFY(picture);
    QCOMPARE(picture->value.bytes, RecordMapper::PicturePayload(small));
}

// What the loader cannot take as it stands is named to the operator and the
// log: an index file that is missing or is no file, page files missing or
// unreadable, and controls beyond the page, which are bounded to it.
void TestSchemeCore::schemeProblemsAreNamed_data()
{
    // index "none" writes no index file, "folder" puts a directory at its path, and "plain" writes
    // two pages.
    QTest::addColumn<QString>("index");         // "none", "folder" or "plain" (two pages)
    QTest::addColumn<QString>("page1");         // "present", "missing" or "dangling link"
    QTest::addColumn<QList<qint64>>("geometry"); // Left, Top, Width, Height of page 0's control
    QTest::addColumn<QString>("bounded");       // its geometry after the load, "" when none was made
    QTest::addColumn<QStringList>("told");      // parts of what the operator is told, empty: nothing

    // The page spans 0 to 32000 in each direction, as the bounded rows show.
    const QList<qint64> inside{10, 20, 40, 40};
    QTest::newRow("all inside the page") << "plain" << "present" << inside << "10,20,40,40" << QStringList();
    QTest::newRow("no index file") << "none" << "present" << inside << "" << QStringList{"plant.ini"};
    QTest::newRow("index is a folder") << "folder" << "present" << inside << "" << QStringList{"plant.ini"};
    QTest::newRow("a page file missing") << "plain" << "missing" << inside << "10,20,40,40"
                                         << QStringList{"Page1.sch"};
    QTest::newRow("a page file that cannot be opened")
        << "plain" << "dangling link" << inside << "10,20,40,40" << QStringList{"Page1.sch"};
    // Width is bounded to 32000, and Left then moves from 5 to 0 so that Left + Width fits. The
    // notice names the class and each change as "old → new".
    QTest::newRow("width at the int maximum")
        << "plain" << "present" << QList<qint64>{5, 20, 2147483647, 40} << "0,20,32000,40"
        << QStringList{"TZAV_Led1", "Width 2147483647 → 32000", "Left 5 → 0"};
    QTest::newRow("left at the int minimum")
        << "plain" << "present" << QList<qint64>{-2147483648LL, 20, 40, 40} << "0,20,40,40"
        << QStringList{"Left -2147483648 → 0"};
    QTest::newRow("top and height at the int limits")
        << "plain" << "present" << QList<qint64>{10, -2147483648LL, 40, 2147483647} << "10,0,40,32000"
        << QStringList{"Height 2147483647 → 32000", "Top -2147483648 → 0"};
    // 31990 + 40 passes 32000, so Left becomes 32000 - 40 = 31960.
    QTest::newRow("past the right edge")
        << "plain" << "present" << QList<qint64>{31990, 20, 40, 40} << "31960,20,40,40"
        << QStringList{"Left 31990 → 31960"};
}

void TestSchemeCore::schemeProblemsAreNamed()
{
    QFETCH(QString, index);
    QFETCH(QString, page1);
    QFETCH(QList<qint64>, geometry);
    QFETCH(QString, bounded);
    QFETCH(QStringList, told);
    const QString indexPath = m_dir + QStringLiteral("plant.ini");
    // A folder at the index path makes the index unreadable as a file.
    if (index == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(indexPath));
    else if (index == QLatin1String("plain"))
        writeFile(indexPath, "[Pages]\nCount=2\nIndex=0\n[Page0]\nName=Котельная\n[Page1]\nName=Насосная\n");
    ComponentRecord led;
    led.className = QStringLiteral("TZAV_Led1");
    // The four geometry values go in as integers, and led.Write picks the tag for each.
    const char *paths[] = {"Left", "Top", "Width", "Height"};
    for (int i = 0; i < 4; ++i)
        led.entries.push_back({QLatin1String(paths[i]), RecordValue::Integer(geometry[i])});
    writeFile(m_dir + QStringLiteral("plant/Page0.sch"), led.Write());
    // "missing" writes no Page1.sch, and "dangling link" makes a link to nowhere.sch, which never
    // exists.
    const QString second = m_dir + QStringLiteral("plant/Page1.sch");
    if (page1 == QLatin1String("present"))
        writeFile(second, name("TZAV_Led2") + hex("00 00 00"));
    else if (page1 == QLatin1String("dangling link"))
        QVERIFY(QFile::link(m_dir + QStringLiteral("nowhere.sch"), second));

    OperatorNotices::Reset();
    RecordingFactory factory;
    const SchemeLoader::Result r = SchemeLoader::Load(indexPath, factory);
    // No usable index means no controls. Otherwise the first control of page 0 is checked after
    // bounding.
    if (bounded.isEmpty()) {
        QCOMPARE(r.controls, 0);
    } else {
        QObject *c = factory.controls.at(0).at(0).get();
        QCOMPARE(QStringLiteral("%1,%2,%3,%4")
                     .arg(c->property("Left").toInt())
                     .arg(c->property("Top").toInt())
                     .arg(c->property("Width").toInt())
                     .arg(c->property("Height").toInt()),
                 bounded);
    }
    // Every problem of a load goes into one notice, the same one OperatorNotices holds.
    QCOMPARE(r.problems.size(), told.isEmpty() ? 0 : 1);
    QCOMPARE(OperatorNotices::Take(), r.problems);
    if (told.isEmpty())
        return;
    const QString text = r.problems.first();
    for (const QString &part : told)
        QVERIFY2(text.contains(part), qPrintable(text + QStringLiteral(" / ") + part));
    // Only the bounding rows reach the last check, which needs a readable index and both pages
    // present.
    if (!page1.startsWith(QLatin1String("present")) || index != QLatin1String("plain"))
        return;
    // Bounded controls are named with their scheme and page.
    QVERIFY2(text.contains(QDir::toNativeSeparators(indexPath)) && text.contains(QStringLiteral("Котельная")),
             qPrintable(text));
}

void TestSchemeCore::legacyFolderFallback()
{
    // An earlier version put the pages of a.ini.d/plant.ini into a.d/plant/.
    const QString index = m_dir + QStringLiteral("a.ini.d/plant.ini");
    // The new folder a.ini.d/plant/ does not exist, so Read falls back to the legacy folder
    // a.d/plant/.
    writeFile(index, "[Pages]\nCount=1\n[Page0]\nName=Old\n");
    writeFile(m_dir + QStringLiteral("a.d/plant/Page0.sch"), name("TZAV_Led2") + hex("00 00 00"));
    SchemeDocument doc = SchemeFiles::Read(index);
    QCOMPARE(doc.pages.size(), std::size_t(1));
    QCOMPARE(doc.pages[0].records[0].className, QStringLiteral("TZAV_Led2"));
    // Once saved anew, the new folder is the one read.
    doc.pages[0].records.clear();
    // Save writes into the new folder, and from then on Read uses it, though the legacy file still
    // holds a Led2.
    QVERIFY(SchemeFiles::Save(doc, index));
    QVERIFY(QFileInfo(m_dir + QStringLiteral("a.ini.d/plant/Page0.sch")).isFile());
    QCOMPARE(SchemeFiles::Read(index).pages[0].records.size(), std::size_t(0));
}

// A page whose file could not be read shows empty; a save must not put that
// empty page over the file it could not read.
void TestSchemeCore::unreadPageFileIsNotWrittenOver_data()
{
    // Each row is a kind of unreadable Page1.sch, an edit between load and save, and the outcome
    // the save must give.
    QTest::addColumn<QString>("kind");    // what Page1.sch is at the load: "dangling link" or "fifo"
    QTest::addColumn<QString>("edit");    // "none", "drop page 0" (the page moves to Page0.sch), "add a control"
    QTest::addColumn<bool>("readsLater"); // the link's target is made between the load and the save
    QTest::addColumn<QString>("outcome"); // "kept", "moved", "refused", "written"

    QTest::newRow("dangling link, saved in place") << "dangling link" << "none" << false << "kept";
    QTest::newRow("fifo, saved in place") << "fifo" << "none" << false << "kept";
    QTest::newRow("moved, reads by the save") << "dangling link" << "drop page 0" << true << "moved";
    QTest::newRow("moved, still unreadable") << "dangling link" << "drop page 0" << false << "refused";
    QTest::newRow("the operator filled it") << "dangling link" << "add a control" << false << "written";
}

void TestSchemeCore::unreadPageFileIsNotWrittenOver()
{
    QFETCH(QString, kind);
    QFETCH(QString, edit);
    QFETCH(bool, readsLater);
    QFETCH(QString, outcome);
    // Page1.sch is made unreadable below: a FIFO, or a link to elsewhere.sch, which does not exist
    // yet.
    const QString indexPath = m_dir + QStringLiteral("plant.ini");
    writeFile(indexPath, "[Pages]\nCount=2\nIndex=0\n[Page0]\nName=A\n[Page1]\nName=B\n");
    const QByteArray page0 = name("TZAV_Led1") + hex("00 00 00");
    writeFile(m_dir + QStringLiteral("plant/Page0.sch"), page0);
    const QString second = m_dir + QStringLiteral("plant/Page1.sch");
    const QString target = m_dir + QStringLiteral("elsewhere.sch");
    // mkfifo makes a named pipe at Page1.sch, which is not a regular page file.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(second).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(target, second));

    QStringList absent;
    // Read leaves page B empty, stores the path it could not read in unreadFile, and names it once
    // in absent.
    SchemeDocument doc = SchemeFiles::Read(indexPath, nullptr, nullptr, nullptr, &absent);
    QCOMPARE(doc.pages.size(), std::size_t(2));
    QVERIFY(doc.pages[1].records.empty());
    QCOMPARE(doc.pages[1].unreadFile, QFileInfo(second).absoluteFilePath());
    QCOMPARE(absent.size(), 1);

    const QByteArray page1 = name("TZAV_Led2") + hex("00 00 00");
    // readsLater gives the link a readable target between the load and the save.
    if (readsLater)
        writeFile(target, page1);
    // Dropping page 0 moves B to Page0.sch, so Save must take B's bytes from the file it could not
    // read before. While that still fails, Save refuses.
    if (edit == QLatin1String("drop page 0")) {
        doc.pages.erase(doc.pages.begin());
        doc.activeIndex = 0;
    } else if (edit == QLatin1String("add a control")) {
        ComponentRecord led;
        led.className = QStringLiteral("TZAV_Led3");
        doc.pages[1].records.push_back(led);
    }
    QString error;
    const bool saved = SchemeFiles::Save(doc, indexPath, &error);
    // Only the "refused" outcome makes Save fail.
    QCOMPARE(saved, outcome != QLatin1String("refused"));
    if (outcome == QLatin1String("kept")) {
        // The file stands as it was: the link or the FIFO, not a page file.
        QVERIFY(!QFileInfo(second).isFile() || QFileInfo(second).isSymLink());
        // "kept": Page1.sch is still the link or the FIFO, and Page0.sch is unchanged.
        QCOMPARE(QFileInfo(second).isSymLink(), kind == QLatin1String("dangling link"));
        QCOMPARE(readFile(m_dir + QStringLiteral("plant/Page0.sch")), page0);
    } else if (outcome == QLatin1String("moved")) {
        // "moved": Page0.sch now holds the Led2 read through the link.
        QCOMPARE(readFile(m_dir + QStringLiteral("plant/Page0.sch")), page1);
        QCOMPARE(SchemeFiles::Read(indexPath).pages.at(0).records.at(0).className, QStringLiteral("TZAV_Led2"));
    } else if (outcome == QLatin1String("refused")) {
        // "refused": the error names Page1.sch, and neither Page0.sch nor Count has changed.
        QVERIFY2(error.contains(QDir::toNativeSeparators(QFileInfo(second).absoluteFilePath())), qPrintable(error));
        QCOMPARE(readFile(m_dir + QStringLiteral("plant/Page0.sch")), page0);
        QCOMPARE(IniFile(indexPath).readInteger(QStringLiteral("Pages"), QStringLiteral("Count"), 0), 2);
    } else {
        // "written": once the operator has added a control, the page's own content is saved.
        QCOMPARE(SchemeFiles::Read(indexPath).pages.at(1).records.at(0).className, QStringLiteral("TZAV_Led3"));
    }
}

// A page read in part: reading goes on after a broken record where the
// next record is found; what could not be read goes back into the file as
// it was, beside an edit of the other records too, and a save that would
// drop it (the broken record changed) is refused.
void TestSchemeCore::pageReadInPartIsKept_data()
{
    // Each row is a page, the classes of the records read from it, and what broke, as
    // "record:resumed" or "tail".
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("classes"); // the records read
    QTest::addColumn<QStringList>("broken");  // "record:resumed", "tail" for the unread tail

    // Left is stored as a single signed byte, so 5 to 90 fit. inner goes between Left and Top.
    auto control = [](const char *cls, int left, const QByteArray &inner = {}) {
        return name(cls) + hex("00") + name("Left") + hex("02") + char(left) + inner + name("Top") + hex("02 10") +
               hex("00 00");
    };
    const QByteArray slider = control("TZAV_Slider1", 10);
    const QByteArray pump = control("TZAV_Switch1", 30, name("CaptionText") + hex("06 05") + "Pump1");
    // An unknown value tag where the caption's belongs.
    const QByteArray unknownTag = control("TZAV_Switch1", 30, name("CaptionText") + hex("63 05") + "Pump1");
    const QByteArray valve = control("TZAV_Switch1", 60);
    const QByteArray fan = control("TZAV_Fan1", 90);
    // A caption whose length byte reaches past the record's end and the
    // next record's class name.
    const QByteArray longLength = control("TZAV_Switch1", 30, name("CaptionText") + hex("06 20") + "Pump1");
    // Tag 0x63, where the caption's value belongs, is no known tag. Record 1 breaks, and reading
    // resumes at the next record, the valve.
    QTest::newRow("unknown tag in the second")
        << slider + unknownTag + valve + fan << QStringList{"TZAV_Slider1", "TZAV_Switch1", "TZAV_Switch1", "TZAV_Fan1"}
        << QStringList{"1:1"};
    // The data ends inside record 1, so it breaks and is not resumed.
    QTest::newRow("cut inside the second") << slider + pump.left(pump.size() / 2)
                                           << QStringList{"TZAV_Slider1", "TZAV_Switch1"} << QStringList{"1:0"};
    // The caption's length byte 0x20, 32, reaches past the record's end through the next record's
    // class name. The record breaks, yet reading still resumes at the valve.
    QTest::newRow("a length past the next record's start")
        << slider + longLength + valve + fan << QStringList{"TZAV_Slider1", "TZAV_Switch1", "TZAV_Switch1", "TZAV_Fan1"}
        << QStringList{"1:1"};
    // Two broken records, 1 and 3, each resumed.
    QTest::newRow("two broken") << slider + unknownTag + valve + unknownTag + fan
                                << QStringList{"TZAV_Slider1", "TZAV_Switch1", "TZAV_Switch1", "TZAV_Switch1",
                                               "TZAV_Fan1"}
                                << QStringList{"1:1", "3:1"};
    // The first record breaks and resumes. The fan, cut by its last byte, is broken and not
    // resumed.
    QTest::newRow("broken first, the last one cut") << unknownTag + valve + fan.left(fan.size() - 1)
                                                    << QStringList{"TZAV_Switch1", "TZAV_Switch1", "TZAV_Fan1"}
                                                    << QStringList{"0:1", "2:0"};
    // An unknown class ends reading: its record and the fan after it stay unread as the page's
    // tail.
    QTest::newRow("a class the program does not know")
        << slider + valve + control("TZAV_Gauge9", 5) + fan << QStringList{"TZAV_Slider1", "TZAV_Switch1"}
        << QStringList{"tail"};
    // 0C promises twelve letters where seven follow: a tail.
    QTest::newRow("ends inside a class name") << slider + hex("0C") + "TZAV_Sl" << QStringList{"TZAV_Slider1"}
                                              << QStringList{"tail"};
}

void TestSchemeCore::pageReadInPartIsKept()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, classes);
    QFETCH(QStringList, broken);
    const QString index = m_dir + QStringLiteral("plant.ini");
    const QString pageFile = m_dir + QStringLiteral("plant/Page0.sch");
    writeFile(index, "[Pages]\nCount=1\nIndex=0\n[Page0]\nName=Котельная\n");
    writeFile(pageFile, page);

    std::vector<BrokenRecord> found;
    const SchemeDocument doc = SchemeFiles::Read(index, &found);
    QCOMPARE(doc.pages.size(), std::size_t(1));
    QStringList got;
    for (const ComponentRecord &r : doc.pages[0].records)
        got << r.className;
    QCOMPARE(got, classes);
    QStringList said;
    for (const BrokenRecord &b : found) {
        // record index:resumed flag, or "tail" when the index is below 0.
        said << (b.record < 0 ? QStringLiteral("tail") : QStringLiteral("%1:%2").arg(b.record).arg(int(b.resumed)));
        QCOMPARE(b.page, 0);
        QCOMPARE(b.file, pageFile);
        // A broken record keeps exactly its bytes from offset for size, and the tail keeps
        // everything from its offset to the end.
        if (b.record >= 0)
            QCOMPARE(doc.pages[0].records[std::size_t(b.record)].unread, page.mid(b.offset, b.size));
        else
            QCOMPARE(doc.pages[0].unreadTail, page.mid(b.offset));
    }
    QCOMPARE(said, broken);

    // The load tells each in one box for the page.
    RecordingFactory factory;
    // Load makes a control for every record read, broken ones included, and shows one error box
    // for the page.
    const SchemeLoader::Result loaded = SchemeLoader::Load(index, factory);
    QCOMPARE(loaded.controls, int(classes.size()));
    QCOMPARE(factory.errors.size(), 1);
    const QString box = factory.errors.first();
    // The box opens with the class of the first broken record only when that is a record rather
    // than a tail.
    QCOMPARE(box.contains(QStringLiteral("Component download failed - TZAV_Switch1\n")), found.front().record >= 0);
    for (const BrokenRecord &b : found) {
        // Each broken record is named by its class, its 1-based number and its byte offset; a tail
        // is named from its offset to the end of the file.
        const QString part = b.record < 0 ? QStringLiteral("с байта %1 до конца файла").arg(b.offset)
                                          : QStringLiteral("%1 № %2 (с байта %3)").arg(b.className).arg(b.record + 1).arg(b.offset);
        QVERIFY2(box.contains(part), qPrintable(box + QStringLiteral(" / ") + part));
    }

    // Saved with no edit: the file as it was.
    QString error;
    // A save with no edit gives the file back exactly, broken records and tail included.
    QVERIFY2(SchemeFiles::Save(doc, index, &error), qPrintable(error));
    QCOMPARE(readFile(pageFile).toHex(' '), page.toHex(' '));

    // Another record moved: it is written anew, what was not read stays.
    const int brokenAt = found.front().record;
    // other is record 0, or record 1 when record 0 is the broken one. Rows with only a tail have
    // brokenAt -1 and use 0.
    const std::size_t other = brokenAt == 0 ? 1 : 0;
    SchemeDocument edited = doc;
    ComponentRecord &moved = edited.pages[0].records[other];
    for (RecordEntry &e : moved.entries)
        if (e.path == QLatin1String("Left"))
            e.value = RecordValue::Integer(300);
    // 300 needs the 16-bit tag, so this record is written anew and longer than before.
    QVERIFY2(SchemeFiles::Save(edited, index, &error), qPrintable(error));
    const QByteArray after = readFile(pageFile);
    // Read again, the page has as many records, the moved one at 300, each broken range's bytes
    // still in the file, and the tail at its end.
    const SchemeFiles::PageContents again = SchemeFiles::ReadPage(after);
    QCOMPARE(again.records.size(), doc.pages[0].records.size());
    QCOMPARE(again.records[other].find(QStringLiteral("Left"))->value.integer, 300);
    for (const BrokenRecord &b : found)
        QVERIFY(after.contains(page.mid(b.offset, b.size)));
    QVERIFY(after.endsWith(doc.pages[0].unreadTail));

    // The broken record itself changed: its unread bytes would be lost, so
    // nothing is saved, and the page and control are named.
    if (brokenAt < 0)
        return;
    SchemeDocument changed = doc;
    // An entry added to the broken record: its unread bytes could not be kept beside it, so Save
    // refuses. The error names the page in quotes and the control by class and number, and the
    // file is left as the last save wrote it.
    changed.pages[0].records[std::size_t(brokenAt)].entries.push_back(
        {QStringLiteral("Width"), RecordValue::Integer(99)});
    QVERIFY(!SchemeFiles::Save(changed, index, &error));
    QVERIFY2(error.contains(QStringLiteral("\"Котельная\"")) &&
                 error.contains(QStringLiteral("TZAV_Switch1 № %1").arg(brokenAt + 1)),
             qPrintable(error));
    QCOMPARE(readFile(pageFile), after);
}

void TestSchemeCore::failedSaveLeavesTheEarlierScheme_data()
{
    QTest::addColumn<QString>("blocker"); // what stands in the new save's way
    QTest::newRow("page folder is a file") << "folder";
    QTest::newRow("second page file is a folder") << "page";
}

void TestSchemeCore::failedSaveLeavesTheEarlierScheme()
{
    QFETCH(QString, blocker);
    const QString index = m_dir + QStringLiteral("plant.ini");
    SchemeDocument before;
    ComponentRecord led;
    led.className = QStringLiteral("TZAV_Led1");
    before.pages = {{QStringLiteral("A"), {led}}};
    before.activeIndex = 0;
    // A good save first, then [Scheme] File set to old.ini, so any later change to it shows.
    QVERIFY(SchemeFiles::Save(before, index));
    IniFile(Globals::SettingsFile).writeString(QStringLiteral("Scheme"), QStringLiteral("File"), QStringLiteral("old.ini"));

    if (blocker == QLatin1String("folder")) {
        // "folder" row: a regular file stands where the page folder goes.
        QVERIFY(QDir(m_dir + QStringLiteral("plant")).removeRecursively());
        writeFile(m_dir + QStringLiteral("plant"), "not a folder");
    } else {
        // "page" row: a directory at Page1.sch, so the second page file cannot be written while
        // the first can.
        QVERIFY(QDir().mkpath(m_dir + QStringLiteral("plant/Page1.sch")));
    }
    SchemeDocument after;
    after.pages = {{QStringLiteral("X"), {}}, {QStringLiteral("Y"), {}}};
    after.activeIndex = 1;
    QString error;
    QVERIFY(!SchemeFiles::Save(after, index, &error));
    // Shown to the operator: in the interface's language (Russian here).
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось ")), qPrintable(error));
    // The failed save leaves the index at Count 1 and the settings at old.ini. In the "page" row
    // Read still gives the first document, so Page0.sch was not replaced either.
    QCOMPARE(IniFile(index).readInteger(QStringLiteral("Pages"), QStringLiteral("Count")), 1);
    QCOMPARE(IniFile(Globals::SettingsFile).readString(QStringLiteral("Scheme"), QStringLiteral("File")),
             QStringLiteral("old.ini"));
    // The earlier pages are untouched: no page file is replaced before all
    // of them are written.
    if (blocker == QLatin1String("page"))
        QCOMPARE(SchemeFiles::Read(index), before);
}

void TestSchemeCore::loaderMakesControlsAndReportsBrokenRecords()
{
    const QString index = m_dir + QStringLiteral("plant.ini");
    writeFile(index, "[Pages]\nCount=3\nIndex=1\n[Page0]\nName=A\n[Page1]\nName=B\n[Page2]\nName=C\n");
    // Page 0: a sensor, then a shape whose record breaks inside its values,
    // then bytes that would read as a record if reading resumed.
    QByteArray broken = name("TShape") + hex("00") + name("Left") + hex("02 21") + name("Hint") + hex("0A FF FF FF 7F");
    // Page 0 holds the golden sensor, then a shape whose Hint is binary data of length 0x7FFFFFFF,
    // far past the file, then a Led1 record. Left 0x21, 33, is read before the break.
    writeFile(m_dir + QStringLiteral("plant/Page0.sch"),
              goldenSensor() + broken + name("TZAV_Led1") + hex("00 00 00"));
    writeFile(m_dir + QStringLiteral("plant/Page1.sch"), goldenChannel());
    writeFile(m_dir + QStringLiteral("plant/Page2.sch"), name("TZAV_Fan1") + hex("00 00 00") + name("TZAV_Led2") + hex("00 00 00"));

    RecordingFactory factory;
    // The fan refused on page C ends that page, so the Led2 after it is never made.
    factory.refuse = QStringLiteral("TZAV_Fan1"); // a control the frame cannot make ends its page
    const LogMark log;
    const SchemeLoader::Result r = SchemeLoader::Load(index, factory);
    QCOMPARE(factory.pages, QStringList({"A", "B", "C"}));
    // The sensor and the broken shape come from page A and the channel from B. The Led1 after the
    // break on page A is not made, and page C makes nothing.
    QCOMPARE(factory.classes, QStringList({"TZAV_Sensor1", "TShape", "TZAV_Channel1"}));
    // One box for the page, naming what broke, where, and what became of
    // the rest; the log says the same.
    QCOMPARE(factory.errors.size(), 1);
    const QString box = factory.errors.first();
    // "Error" is the caption, joined to the text by ShowError's formatting.
    QVERIFY2(box.startsWith(QStringLiteral("Error: Component download failed - TShape\n")), qPrintable(box));
    // The shape starts where the sensor's record ends, so its byte offset is goldenSensor's size,
    // and it is record 2 of the page.
    const qsizetype shapeAt = goldenSensor().size();
    for (const QString &part : {QDir::toNativeSeparators(index), QStringLiteral("\"A\""),
                                QDir::toNativeSeparators(m_dir + QStringLiteral("plant/Page0.sch")),
                                QStringLiteral("TShape № 2 (с байта %1)").arg(shapeAt),
                                QStringLiteral("не найден ни один элемент")})
        QVERIFY2(box.contains(part), qPrintable(box + QStringLiteral(" / ") + part));
    // The problem is the box text without its caption.
    QCOMPARE(r.problems, QStringList{box.mid(QStringLiteral("Error: ").size())});
    QVERIFY2(log.text().contains(QStringLiteral("TShape № 2")), qPrintable(log.text()));
    // Index 1 from the index file makes B the active page.
    QCOMPARE(factory.active, 1);
    QCOMPARE(r.pages, 3);
    QCOMPARE(r.controls, 3);
    // The broken shape keeps what was read before the break.
    QCOMPARE(factory.controls[0][1]->property("Left").toInt(), 33);
    // The shape keeps Left 33, read before its break, and the other pages' values come through
    // whole.
    QCOMPARE(factory.controls[0][0]->property("DomName").toString(), QStringLiteral("Котёл"));
    QCOMPARE(factory.controls[1][0]->property("CaptionText").toString(), QString(300, QLatin1Char('x')));
    // Loading never touches [Scheme] File.
    QVERIFY(!QFile::exists(Globals::SettingsFile));
}

void TestSchemeCore::startupSchemePath()
{
    IniFile s(Globals::SettingsFile);
    // init removed the settings file, so there is no [Scheme] File and the path is empty.
    QCOMPARE(SchemeFiles::StartupSchemePath(), QString());
    s.writeString(QStringLiteral("Scheme"), QStringLiteral("File"), QStringLiteral("plant.ini"));
    // flush writes the value out before StartupSchemePath looks for it.
    s.flush();
    // A bare name is taken inside SchemeDir, while an absolute path is used as it stands.
    QCOMPARE(SchemeFiles::StartupSchemePath(), Globals::SchemeDir + QStringLiteral("plant.ini"));
    s.writeString(QStringLiteral("Scheme"), QStringLiteral("File"), QStringLiteral("/srv/schemes/plant.ini"));
    s.flush();
    QCOMPARE(SchemeFiles::StartupSchemePath(), QStringLiteral("/srv/schemes/plant.ini"));
}

// --------------------------------------------------------------- decoding

void TestSchemeCore::decoding_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<double>("divider");
    QTest::addColumn<bool>("orderHi");
    QTest::addColumn<bool>("formatIntel");
    QTest::addColumn<int>("r0");
    QTest::addColumn<int>("r1");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fault");

    // By the row names, types 0, 1, 2, 5, 6 and 7 are unspecified, uint16, int16, int32, uint32
    // and float. An integer is divided by the divider: 0xFF38 as int16 is -200, and -200 / 10 =
    // -20.
    QTest::newRow("int16 -200 / 10") << 2 << 10.0 << false << false << 0xFF38 << 0 << "-20" << false;
    // For int16, 0x7FF0 shows Off and 0x7FFA, 0x7FF0 + 10, shows Err.10. 0x7FFB, one past, is a
    // plain value: 32763 / 10 = 3276.3.
    QTest::newRow("int16 Off") << 2 << 10.0 << false << false << 0x7FF0 << 0 << "Off" << true;
    QTest::newRow("int16 Err.10") << 2 << 10.0 << false << false << 0x7FFA << 0 << "Err.10" << true;
    QTest::newRow("int16 above the band") << 2 << 10.0 << false << false << 0x7FFB << 0 << "3276.3" << false;
    // For uint16 the codes sit at 0xFFF0 and up: 0xFFF3 is Err.3, while 0xFFEF, 65519, lies below
    // them.
    QTest::newRow("uint16 Err.3") << 1 << 1.0 << false << false << 0xFFF3 << 0 << "Err.3" << true;
    QTest::newRow("uint16 below the band") << 1 << 1.0 << false << false << 0xFFEF << 0 << "65519" << false;
    // 1 / 3 is shown with 15 significant digits.
    QTest::newRow("unspecified one third") << 0 << 3.0 << false << false << 1 << 0 << "0.333333333333333" << false;
    // With the high word first, 0x7FFFFFF1 is the code Err.1. With orderHi the low word comes
    // first, giving 0xFFF17FFF, which as a signed int32 is -950273.
    QTest::newRow("int32 Err.1") << 5 << 1.0 << false << false << 0x7FFF << 0xFFF1 << "Err.1" << true;
    QTest::newRow("int32 low word first") << 5 << 1.0 << true << false << 0x7FFF << 0xFFF1 << "-950273" << false;
    QTest::newRow("uint32 Err.2") << 6 << 1.0 << false << false << 0xFFFF << 0xFFF2 << "Err.2" << true;
    // formatIntel swaps the bytes of each word: 0x0100 becomes 1 and 0x0200 becomes 2, so
    // 0x00010002 is 65538, and 65538 / 100 = 655.38.
    QTest::newRow("uint32 bytes swapped") << 6 << 100.0 << false << true << 0x0100 << 0x0200 << "655.38" << false;
    // 0x41AC0000 is 21.5 as an IEEE single. In the float rows the divider gives the count of
    // decimals instead of dividing: 2 gives two places, 0.5 and 0.9 none, and 0, made 1, one
    // place, so 0x41ACCCCD, about 21.6, shows as 21.6.
    QTest::newRow("float 21.5") << 7 << 1.0 << false << false << 0x41AC << 0x0000 << "21.5" << false;
    QTest::newRow("float low word first") << 7 << 1.0 << true << false << 0x0000 << 0x41AC << "21.5" << false;
    QTest::newRow("float bytes swapped") << 7 << 1.0 << false << true << 0xAC41 << 0x0000 << "21.5" << false;
    QTest::newRow("float divider 0 keeps one decimal") << 7 << 0.0 << false << false << 0x41AC << 0xCCCD << "21.6" << false;
    // 0x3F80FFF0 is a float just above 1: a low word in the code band does not make a float a
    // code.
    QTest::newRow("float with a code-band word") << 7 << 0.5 << false << false << 0x3F80 << 0xFFF0 << "1" << false;
    // Halves away from zero where the poll road rounds to even.
    QTest::newRow("float 0.125 to 2") << 7 << 2.0 << false << false << 0x3E00 << 0x0000 << "0.13" << false;
    // 0x3E000000 is 0.125 and 0x40200000 is 2.5, with the sign bit set for the negative rows.
    QTest::newRow("float -0.125 to 2") << 7 << 2.0 << false << false << 0xBE00 << 0x0000 << "-0.13" << false;
    QTest::newRow("float 2.5 to 0") << 7 << 0.5 << false << false << 0x4020 << 0x0000 << "3" << false;
    QTest::newRow("float -2.5 to 0") << 7 << 0.9 << false << false << 0xC020 << 0x0000 << "-3" << false;
}

void TestSchemeCore::decoding()
{
    QFETCH(int, storedType);
    QFETCH(double, divider);
    // As the description sets them: a divider of 0 becomes 1.
    Register reg;
    // The rows' type and divider go through the setters the description uses.
    reg.SetStoredType(storedType);
    reg.SetDivider(divider);
    QFETCH(bool, orderHi);
    QFETCH(bool, formatIntel);
    reg.OrderHi = orderHi;
    reg.FormatIntel = formatIntel;
    RegValue rv;
    QFETCH(int, r0);
    QFETCH(int, r1);
    rv.Regs[0] = quint16(r0);
    rv.Regs[1] = quint16(r1);
    DecodeRegisterValue(reg, rv);
    QTEST(rv.ValueText, "text");
    QTEST(rv.Fault, "fault");
    // ErrorText carries the shown code only on a fault, and AuxText stays empty in every row.
    QCOMPARE(rv.ErrorText, rv.Fault ? rv.ValueText : QString());
    QVERIFY(rv.AuxText.isEmpty());
}

void TestSchemeCore::deviceCodeLeavesNoValue()
{
    Register reg;
    reg.StoredType = Register::TypeUInt16;
    RegValue rv;
    rv.Regs[0] = 5;
    DecodeRegisterValue(reg, rv);
    QVERIFY(rv.HasValue);
    QCOMPARE(rv.Value, 5.0);
    rv.Regs[0] = 0xFFF0;
    // For uint16, 0xFFF0 is the Off code, so HasValue turns false while Value keeps the 5 from
    // before: a reader must check HasValue, not Value.
    DecodeRegisterValue(reg, rv);
    // The old value stays in Value, but nothing may show it.
    QVERIFY(!rv.HasValue);
    QCOMPARE(rv.Value, 5.0);
    QCOMPARE(rv.ValueText, QStringLiteral("Off"));
}

// A register's value is written as the tiles write it: the interface
// language's decimal separator, whatever the system's locale.
void TestSchemeCore::localeSeparator()
{
    // The guard puts back the C locale and the interface language from Globals even when a check
    // fails.
    const auto restore = qScopeGuard([] {
        QLocale::setDefault(QLocale::c());
        DisplayFormat::SetInterface(Globals::LanguageBaseName());
    });
    Register reg;
    reg.StoredType = Register::TypeFloat;
    RegValue rv;
    rv.Regs[0] = 0x41AC;
    // A US system locale with a Russian interface gives a comma, and a Russian locale with an
    // English interface gives a point: only the interface language decides.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    DisplayFormat::SetInterface(QStringLiteral("Русский"));
    DecodeRegisterValue(reg, rv);
    QCOMPARE(rv.ValueText, QStringLiteral("21,5"));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    DisplayFormat::SetInterface(QStringLiteral("English"));
    DecodeRegisterValue(reg, rv);
    QCOMPARE(rv.ValueText, QStringLiteral("21.5"));
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSchemeCore)
#include "tst_schemecore.moc"
