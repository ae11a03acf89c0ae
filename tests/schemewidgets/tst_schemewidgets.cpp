// The scheme page's controls: construction, state operations, setter
// effects, mouse forwarding with commands recorded first, the slider's
// rules, painting, and a save and load of every class through the records.

#include "ComponentRecord.h"
#include "RecordMapper.h"
#include "SchemeClasses.h"
#include "SchemeTrackBar.h"
#include "SchemeWidgets.h"
#include "TImage.h"
#include "TRzLabel.h"
#include "TShape.h"
#include "TZAV_Channel1.h"
#include "TZAV_Fan1.h"
#include "TZAV_Led1.h"
#include "TZAV_Led2.h"
#include "TZAV_Led3.h"
#include "TZAV_Sensor1.h"
#include "TZAV_Slider1.h"
#include "TZAV_Switch1.h"
#include "TZAV_Switch2.h"

#include <QImage>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace SchemeColours;

namespace {

// "background/font" a panel shows, by colour names.
QString look(const SchemePanel *p)
{
    // Both halves come from the colours a panel shows, not the ones it stores, so the result is a
    // string such as "clGray/clBlack". Every look check in this file compares these strings. The
    // shown and stored colours can differ: after SetCaptionBackColor(clWhite) a channel shows
    // white while Color() stays clSkyBlue.
    return NameOf(p->ShownColor()) + QLatin1Char('/') + NameOf(p->ShownFontColor());
}

// Puts the width first and the position after it. For example, "96x21@2,2" is a 96 by 21 rectangle
// whose top-left corner is at (2,2) in the parent's coordinates.
QString geometry(const QWidget *w)
{
    const QRect r = w->geometry();
    return QStringLiteral("%1x%2@%3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Each control is built without a parent and shown at once. Without this, isVisible() on a child
// would report false no matter what the control decides. The unique_ptr deletes the control when
// the caller's scope ends.
template <class T>
std::unique_ptr<T> make()
{
    auto w = std::make_unique<T>();
    w->show();
    return w;
}

} // namespace

// QtTest runs every slot whose name ends in _data just before the slot of the same base name. Each
// row that the data slot adds becomes one run, and the run reads its row with QFETCH or QTEST.
class TestSchemeWidgets : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void constructionDetails();
    void states_data();
    void states();
    void setterEffects();
    void blink();
    void blinkShowsOnTheValue();
    void defaultSizesFitTheirTexts_data();
    void defaultSizesFitTheirTexts();
    void pictureFrameOnlyWhileEditing();
    void slider_data();
    void slider();
    void sliderMouse();
    void anyCount();
    void picture_data();
    void picture();
    void labelAndShape();
    void align();
    void forwarding_data();
    void forwarding();
    void commandsFirst();
    void gateClosed();
    void properties();
    void roundTrip_data();
    void roundTrip();
    void painting_data();
    void painting();
};

// ------------------------------------------------------------ construction

void TestSchemeWidgets::construction_data()
{
    // A row gives a class as the factory names it, the size it is built with, its tooltip hint,
    // and the value every id property starts at. That value is -1 for most widgets and 0 for the
    // picture, shape, label, both single lamps and the fan.
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("ids"); // DBID_DOM, DBID_DEV and the register or channel ids

    // The picture, shape and label have an empty hint, so for them ShowHint() must be false and
    // the tooltip empty.
    QTest::newRow("TImage") << "TImage" << QSize(105, 105) << "" << 0;
    QTest::newRow("TShape") << "TShape" << QSize(65, 65) << "" << 0;
    QTest::newRow("TRzLabel") << "TRzLabel" << QSize(65, 17) << "" << 0;
    QTest::newRow("TZAV_Channel1") << "TZAV_Channel1" << QSize(98, 48) << "Не подключен канал!" << -1;
    QTest::newRow("TZAV_Sensor1") << "TZAV_Sensor1" << QSize(80, 45) << "Не подключен датчик!" << -1;
    QTest::newRow("TZAV_Switch1") << "TZAV_Switch1" << QSize(80, 56) << "Не подключен переключатель!" << -1;
    QTest::newRow("TZAV_Switch2") << "TZAV_Switch2" << QSize(141, 110) << "Не подключен переключатель!" << -1;
    QTest::newRow("TZAV_Led1") << "TZAV_Led1" << QSize(40, 40) << "Не подключен светодиод!" << 0;
    QTest::newRow("TZAV_Led2") << "TZAV_Led2" << QSize(20, 20) << "Не подключен светодиод!" << 0;
    QTest::newRow("TZAV_Led3") << "TZAV_Led3" << QSize(141, 80) << "Не подключена светодиодная панель!" << -1;
    QTest::newRow("TZAV_Fan1") << "TZAV_Fan1" << QSize(100, 50) << "Не подключен вентилятор!" << 0;
    QTest::newRow("TZAV_Slider1") << "TZAV_Slider1" << QSize(150, 80) << "Не подключен ползунок!" << -1;
}

void TestSchemeWidgets::construction()
{
    QFETCH(QString, cls);
    QFETCH(QSize, size);
    QFETCH(QString, hint);
    QFETCH(int, ids);
    // Create returns a bare pointer to a control with no parent, so the unique_ptr takes
    // ownership. The control is never shown here.
    std::unique_ptr<SchemeControl> w(SchemeWidgets::Create(cls));
    QVERIFY(w);
    // The meta-object's class name has to equal the requested name exactly. This proves the
    // factory built that class and not a base class.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    QCOMPARE(w->size(), size);
    QCOMPARE(w->Hint(), hint);
    // Widgets show their not-connected hint; the others show none.
    QCOMPARE(w->ShowHint(), !hint.isEmpty());
    QCOMPARE(w->toolTip(), hint);

    // Every stored property has the constructor's value the class table gives.
    const ClassSpec *info = SchemeClasses::Find(cls);
    QVERIFY(info);
    // Properties whose constructor value is null, and all pictures, have no value to compare, so
    // they are skipped. Colours are unpacked as QColor on both sides before comparing; every other
    // kind compares as QVariant.
    for (const PropertySpec &p : info->properties) {
        if (p.constructorValue.isNull() || p.kind == PropKind::Picture)
            continue;
        const QVariant v = w->property(p.qtName().toLatin1().constData());
        if (p.kind == PropKind::Colour)
            QVERIFY2(v.value<QColor>() == p.constructorValue.value<QColor>(), qPrintable(p.path));
        else
            QVERIFY2(v == p.constructorValue, qPrintable(p.path + QLatin1String(" = ") + v.toString()));
        // An id property must match both the class table and the row's ids column, so the two
        // sources are checked against each other. It counts as an id if its path starts with DBID_
        // or RegID, or is RegWR or RegRD.
        if (p.path.startsWith(QLatin1String("DBID_")) || p.path.startsWith(QLatin1String("RegID")) || p.path == "RegWR"
            || p.path == "RegRD")
            QCOMPARE(v.toInt(), ids);
    }
}

// Each braced block builds one class through make(), so its children can be checked for
// visibility. The control is deleted when its block ends, before the next block starts.
void TestSchemeWidgets::constructionDetails()
{
    {
        auto c = make<TZAV_Channel1>();
        QCOMPARE(c->ValueLabel->Caption(), QStringLiteral("100"));
        QCOMPARE(look(c->ValueLabel), QStringLiteral("clGray/clBlack"));
        // The caption label starts hidden even though the channel is shown, so a new channel shows
        // only its value.
        QVERIFY(!c->CaptionLabel->isVisible());
        // State -1 is the grey state that the states test maps to clGray/clBlack, and no blink has
        // run yet.
        QCOMPARE(c->State, -1);
        QCOMPARE(c->BlinkCount, 0);
        // Domain, Device and Channel all start as null pointers.
        QVERIFY(!c->Domain && !c->Device && !c->Channel);
    }
    {
        auto s = make<TZAV_Sensor1>();
        QCOMPARE(s->Caption(), QString());
        QCOMPARE(look(s.get()), QStringLiteral("clGray/clBlack"));
        QVERIFY(!s->Domain && !s->Device && !s->Reg);
    }
    {
        auto l = make<TZAV_Led3>();
        // Three labels are stacked under a caption 28 pixels high, each label 16 pixels high.
        // Label i starts at 28 + 16 * i, which gives y values of 28, 44 and 60.
        QCOMPARE(l->CaptionLabel->Caption(), QStringLiteral("Caption"));
        QCOMPARE(l->LabelCount(), 3);
        QCOMPARE(int(l->Labels().size()), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(l->Labels()[i]->Caption(), QStringLiteral("label %1").arg(i + 1));
            QCOMPARE(l->Labels()[i]->height(), 16);
            QCOMPARE(l->Labels()[i]->y(), 28 + 16 * i);
        }
        QCOMPARE(l->State, 0);
        // State 0 lights label 0 in the on look (clGray/clWhite), while label 1 keeps the off look
        // (clSilver/clBlack).
        QCOMPARE(look(l->Labels()[0]), QStringLiteral("clGray/clWhite"));
        QCOMPARE(look(l->Labels()[1]), QStringLiteral("clSilver/clBlack"));
    }
    {
        auto s = make<TZAV_Switch2>();
        // The multi-position switch uses the same layout as the lamp panel: five buttons captioned
        // 1 to 5, stacked 16 pixels apart from y 28.
        QCOMPARE(s->ButtonCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(s->Buttons()[i]->Caption(), QString::number(i + 1));
            QCOMPARE(s->Buttons()[i]->height(), 16);
            QCOMPARE(s->Buttons()[i]->y(), 28 + 16 * i);
        }
        QCOMPARE(s->State, 0);
        QVERIFY(!s->Changed);
        QCOMPARE(look(s->Buttons()[0]), QStringLiteral("clGray/clWhite"));
    }
    {
        auto f = make<TZAV_Fan1>();
        // The state label runs across the top. The stop and start buttons share the row below it,
        // each 48 wide. Start begins at x 51, which is 2 + 48 + 1.
        QCOMPARE(geometry(f->StateLabel), QStringLiteral("96x21@2,2"));
        QCOMPARE(geometry(f->StopButton), QStringLiteral("48x23@2,25"));
        QCOMPARE(geometry(f->StartButton), QStringLiteral("48x23@51,25"));
        QCOMPARE(f->StateLabel->Caption() + f->StopButton->Caption() + f->StartButton->Caption(),
                 QStringLiteral("statestopstart"));
        for (SchemePanel *part : {f->StateLabel, f->StopButton, f->StartButton})
            QCOMPARE(look(part), QStringLiteral("clGray/clBlack"));
        // No button has been pressed yet, so PressedButton is -1 and no command is pending.
        QCOMPARE(f->PressedButton, -1);
        QVERIFY(!f->Command);
        QCOMPARE(f->StateState + f->StateStop + f->StateStart, -3);
        // PanelBackColor is stored but not applied until set.
        QCOMPARE(f->Color(), Colour(clSilver));
    }
    {
        auto s = make<TZAV_Switch1>();
        // The caption fills the top 26 pixels inside a one-pixel margin, and the button sits under
        // it at x 3.
        QCOMPARE(geometry(s->CaptionLabel), QStringLiteral("78x26@1,1"));
        QCOMPARE(geometry(s->ButtonLabel), QStringLiteral("38x24@3,29"));
        QCOMPARE(s->ButtonLabel->Caption(), QStringLiteral("OFF"));
        QCOMPARE(s->State, 0);
        QVERIFY(!s->Changed);
        // Switching on moves the button right by 36 pixels to x 39 and changes its caption from
        // OFF to ON.
        s->SetState(1);
        QCOMPARE(s->ButtonLabel->x(), 39);
        QCOMPARE(s->ButtonLabel->Caption(), QStringLiteral("ON"));
    }
    {
        auto s = make<TZAV_Slider1>();
        QCOMPARE(s->CaptionLabel->Caption(), QStringLiteral("Caption"));
        // The label shows "Caption" while CaptionText() is empty, so the stored text and the
        // label's caption are kept apart.
        QCOMPARE(s->CaptionText(), QString());
        QCOMPARE(s->ValueLabel->Caption(), QStringLiteral("50"));
        // The thumb starts in the middle of a 0 to 100 range and Pos() agrees with it. The test
        // does not check the tick interval of 5 against anything else.
        QCOMPARE(s->TrackBar->value(), 50);
        QCOMPARE(s->TrackBar->minimum(), 0);
        QCOMPARE(s->TrackBar->maximum(), 100);
        QCOMPARE(s->TrackBar->tickInterval(), 5);
        QCOMPARE(s->Pos(), 50);
        QVERIFY(!s->Changed);
        QCOMPARE(look(s->ValueLabel), QStringLiteral("clSilver/clBlue"));
        QCOMPARE(s->CaptionLabel->height(), 20);
    }
    {
        auto l = make<TZAV_Led2>();
        // The round lamp draws a circle filled with the grey brush used for the grey state.
        QCOMPARE(l->ShapeKind(), int(SchemeShape::stCircle));
        QCOMPARE(l->BrushColor(), Colour(clGray));
    }
}

// ------------------------------------------------------------------ states

void TestSchemeWidgets::states_data()
{
    // Each class gets six rows, one for each value in states[]. The expected string is built
    // differently for each class, as the comments inside rows describe.
    QTest::addColumn<QString>("cls");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expected");

    struct Row
    {
        // The six entries in looks line up one for one with the six entries in states.
        const char *cls;
        const char *looks[6]; // for 1, 0, -1, -2, 5, 65535
    };
    // The states cover on (1), off (0), grey (-1), another negative (-2), a positive other than 1
    // (5) and a large value (65535).
    const int states[6] = {1, 0, -1, -2, 5, 65535};
    // For the channel, state -1 and every value other than 0 and 1 keep the text "old" in grey.
    // The sensor keeps "old" only at -1 and shows empty text at -2, 5 and 65535.
    const Row rows[] = {
        // value: its look and text; caption label's look.
        {"TZAV_Channel1",
         {"clMoneyGreen/clGreen new | clSkyBlue/clBlue", "clYellow/clRed new | clGray/clBlack",
          "clGray/clBlack old | clGray/clBlack", "clGray/clBlack old | clGray/clBlack",
          "clGray/clBlack old | clGray/clBlack", "clGray/clBlack old | clGray/clBlack"}},
        {"TZAV_Sensor1",
         {"clSilver/clLime new", "clSilver/clRed new", "clGray/clBlack old", "clGray/clBlack ", "clGray/clBlack ",
          "clGray/clBlack "}},
        {"TZAV_Led1",
         {"clLime/clBlack", "clRed/clBlack", "clGray/clBlack", "clGray/clBlack", "clGray/clBlack", "clGray/clBlack"}},
        {"TZAV_Led2", {"clLime", "clRed", "clGray", "clGray", "clGray", "clGray"}},
        // button: look, text, left.
        {"TZAV_Switch1",
         {"clGray/clWhite ON 39", "clSilver/clBlack OFF 3", "clGray/clBlack OFF 3", "clGray/clBlack OFF 3",
          "clGray/clBlack OFF 3", "clGray/clBlack OFF 3"}},
        // widget background; caption; every item.
        {"TZAV_Switch2",
         {"clSilver | clSilver/clBlack | clSilver/clBlack clGray/clWhite clSilver/clBlack clSilver/clBlack "
          "clSilver/clBlack",
          "clSilver | clSilver/clBlack | clGray/clWhite clSilver/clBlack clSilver/clBlack clSilver/clBlack "
          "clSilver/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack clGray/clBlack"}},
        {"TZAV_Led3",
         {"clSilver | clSilver/clBlack | clSilver/clBlack clGray/clWhite clSilver/clBlack",
          "clSilver | clSilver/clBlack | clGray/clWhite clSilver/clBlack clSilver/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack",
          "clGray | clGray/clBlack | clGray/clBlack clGray/clBlack clGray/clBlack"}},
        // the stop button after SetStateStop(1) then the state, and the stored value.
        {"TZAV_Fan1",
         {"clLime/clBlack 1", "clRed/clBlack 0", "clGray/clBlack -1", "clLime/clBlack -2", "clLime/clBlack 5",
          "clLime/clBlack 65535"}},
        // value label look and text, thumb, Pos.
        {"TZAV_Slider1",
         {"clSilver/clBlue 1 1 1", "clSilver/clBlue 0 0 0", "clGray/clBlack 50 50 -1", "clGray/clBlack 50 50 -2",
          "clSilver/clBlue 5 5 5", "clSilver/clBlue 100 100 100"}},
    };
    // Row names are built from the class and the state, for example "TZAV_Led1 -2".
    for (const Row &r : rows)
        for (int i = 0; i < 6; ++i)
            QTest::addRow("%s %d", r.cls, states[i]) << r.cls << states[i] << r.looks[i];
}

void TestSchemeWidgets::states()
{
    QFETCH(QString, cls);
    QFETCH(int, state);
    std::unique_ptr<SchemeControl> w(SchemeWidgets::Create(cls));
    QString got;
    // Joins the looks of a list of panels with single spaces, in list order.
    auto items = [](const std::vector<SchemePanel *> &list) {
        QStringList out;
        for (const SchemePanel *p : list)
            out << look(p);
        return out.join(QLatin1Char(' '));
    };
    // The checks run in a fixed order, and SchemeListPanel catches both the lamp panel and the
    // multi-position switch. Each branch builds got in the same format as its row in states_data.
    if (auto *c = qobject_cast<TZAV_Channel1 *>(w.get())) {
        // The channel first shows "old" in the on state and then the state under test, so the row
        // reveals whether the new text replaced the old. For state -1, the expected text is still
        // "old".
        c->SetValue(QStringLiteral("old"), 1);
        c->SetValue(QStringLiteral("new"), state);
        QCOMPARE(c->State, state);
        got = look(c->ValueLabel) + QLatin1Char(' ') + c->ValueLabel->Caption() + QStringLiteral(" | ")
              + look(c->CaptionLabel);
    } else if (auto *s = qobject_cast<TZAV_Sensor1 *>(w.get())) {
        s->SetValue(QStringLiteral("old"), 1);
        s->SetValue(QStringLiteral("new"), state);
        got = look(s) + QLatin1Char(' ') + s->ShownText();
    } else if (auto *l = qobject_cast<TZAV_Led1 *>(w.get())) {
        l->SetState(state);
        QCOMPARE(l->State(), state);
        got = look(l);
    } else if (auto *l2 = qobject_cast<TZAV_Led2 *>(w.get())) {
        l2->SetState(state);
        got = NameOf(l2->ShownBrushColor());
    } else if (auto *s1 = qobject_cast<TZAV_Switch1 *>(w.get())) {
        s1->SetState(state);
        QCOMPARE(s1->State, state);
        got = look(s1->ButtonLabel) + QLatin1Char(' ') + s1->ButtonLabel->Caption() + QLatin1Char(' ')
              + QString::number(s1->ButtonLabel->x());
    } else if (auto *list = qobject_cast<SchemeListPanel *>(w.get())) {
        list->SetState(state);
        QCOMPARE(list->State, state);
        // The static_cast is chosen by the qobject_cast before it. Of the classes in these rows,
        // the lamp panel and the multi-position switch are the only list panels.
        const auto &all = qobject_cast<TZAV_Led3 *>(list) ? static_cast<TZAV_Led3 *>(list)->Labels()
                                                          : static_cast<TZAV_Switch2 *>(list)->Buttons();
        got = NameOf(list->ShownColor()) + QStringLiteral(" | ") + look(list->CaptionLabel) + QStringLiteral(" | ")
              + items(all);
    } else if (auto *f = qobject_cast<TZAV_Fan1 *>(w.get())) {
        // Stop is set to 1 first. The rows then show that -1 greys the button, while -2, 5 and
        // 65535 leave the earlier lime look in place even though StateStop stores the new value.
        f->SetStateStop(1);
        f->SetStateStop(state);
        got = look(f->StopButton) + QLatin1Char(' ') + QString::number(f->StateStop);
    } else if (auto *sl = qobject_cast<TZAV_Slider1 *>(w.get())) {
        // -1 greys the value label but leaves the thumb and text at 50, while Pos() reports -1.
        // The value 65535 is clamped to 100. Changed stays false because a program call is not an
        // operator change.
        sl->SetPos(state);
        got = look(sl->ValueLabel) + QLatin1Char(' ') + sl->ValueLabel->Caption() + QLatin1Char(' ')
              + QString::number(sl->TrackBar->value()) + QLatin1Char(' ') + QString::number(sl->Pos());
        QVERIFY(!sl->Changed);
    }
    // QTEST fetches the "expected" column of the current row and compares got with it.
    QTEST(got, "expected");
}

// ----------------------------------------------------------- setter effects

void TestSchemeWidgets::setterEffects()
{
    {
        auto c = make<TZAV_Channel1>();
        // The caption's back colour also becomes the colour the whole channel shows, as the next
        // two checks confirm.
        c->SetCaptionBackColor(Colour(clWhite));
        QCOMPARE(c->CaptionLabel->Color(), Colour(clWhite));
        QCOMPARE(c->ShownColor(), Colour(clWhite));
        QCOMPARE(c->Color(), Colour(clSkyBlue)); // what the page stores stays
        // The caption's place follows its position; its width only matters beside.
        c->SetCaptionShow(true);
        QVERIFY(c->CaptionLabel->isVisible());
        // Once shown, the caption label is 35 pixels wide by default.
        QCOMPARE(c->CaptionLabel->width(), 35);
        c->SetCaptionPosition(TZAV_Channel1::lpAbove);
        c->SetCaptionFontHeight(20);
        // With the caption above the value, a font height of 20 gives a label 22 pixels high. The
        // slider gives 24 for the same font height.
        QCOMPARE(c->CaptionLabel->height(), 22);
        const QRect above = c->CaptionLabel->geometry();
        c->SetCaptionWidth(60);
        QCOMPARE(c->CaptionLabel->geometry(), above);
        // QRect::bottom() is top + height - 1, so the value label begins on the row right under
        // the caption.
        QCOMPARE(c->ValueLabel->y(), above.bottom() + 1);
        c->SetCaptionShow(false);
        QVERIFY(!c->CaptionLabel->isVisible());
    }
    {
        auto s = make<TZAV_Switch1>();
        // Setting the on caption also switches the button to state 1, so the new caption is
        // visible at once at x 39.
        s->SetButtonCaptionOn(QStringLiteral("ВКЛ"));
        QCOMPARE(s->State, 1);
        QCOMPARE(s->ButtonLabel->Caption(), QStringLiteral("ВКЛ"));
        QCOMPARE(s->ButtonLabel->x(), 39);
        QCOMPARE(look(s->ButtonLabel), QStringLiteral("clGray/clWhite"));
        // Setting an off colour switches the button back to state 0, which shows the new font
        // colour on the off back colour.
        s->SetButtonFontColorOff(Colour(clRed));
        QCOMPARE(s->State, 0);
        QCOMPARE(look(s->ButtonLabel), QStringLiteral("clSilver/clRed"));
        // SetToggle flips the state and sets Changed. The test clears Changed by hand, because
        // nothing shown here resets it between the two toggles.
        s->SetToggle();
        QCOMPARE(s->State, 1);
        QVERIFY(s->Changed);
        s->Changed = false;
        s->SetToggle();
        QCOMPARE(s->State, 0);
        QVERIFY(s->Changed);
    }
    {
        auto l = make<TZAV_Led3>();
        // While the panel is grey, new on colours change no label. They take effect at the next
        // state that lights a label.
        l->SetState(-1);
        l->SetLabelBackColorOn(Colour(clBlue));
        l->SetLabelFontColorOn(Colour(clYellow));
        for (const SchemePanel *p : l->Labels())
            QCOMPARE(look(p), QStringLiteral("clGray/clBlack"));
        // State 2 lights the third label, the one with index 2.
        l->SetState(2);
        QCOMPARE(look(l->Labels()[2]), QStringLiteral("clBlue/clYellow"));
        // A new off colour reaches the unlit labels at once and leaves the lit one alone.
        l->SetLabelBackColorOff(Colour(clWhite));
        QCOMPARE(look(l->Labels()[0]), QStringLiteral("clWhite/clBlack"));
        QCOMPARE(look(l->Labels()[2]), QStringLiteral("clBlue/clYellow"));
        // No labels: only the background and the caption.
        l->SetLabelCount(0);
        l->CreateLabels();
        QVERIFY(l->Labels().empty());
        QCOMPARE(l->CaptionLabel->height(), 28);
        l->SetState(-1);
        QCOMPARE(look(l->CaptionLabel), QStringLiteral("clGray/clBlack"));
    }
    {
        auto f = make<TZAV_Fan1>();
        // The stop button shows the new on colour as soon as it is set. State 0 then turns it
        // clRed/clBlack.
        f->SetStopBackColorOn(Colour(clBlue));
        QCOMPARE(f->StopButton->Color(), Colour(clBlue));
        f->SetStateStop(0);
        QCOMPARE(look(f->StopButton), QStringLiteral("clRed/clBlack"));
        // The panel back colour changes what the fan shows, but the stored Color() stays clSilver.
        f->SetPanelBackColor(Colour(clYellow));
        QCOMPARE(f->ShownColor(), Colour(clYellow));
        QCOMPARE(f->Color(), Colour(clSilver));
    }
    {
        auto l = make<TZAV_Led1>();
        l->SetState(1);
        // Setting the off colour shows it at once, even though the lamp is on. The next
        // SetState(1) brings back the lime on look.
        l->SetBackColorOff(Colour(clBlue));
        QCOMPARE(l->ShownColor(), Colour(clBlue));
        l->SetState(1);
        QCOMPARE(l->ShownColor(), Colour(clLime));
        QCOMPARE(l->Color(), Colour(clGray)); // what the page stores stays
        // The stored State property keeps its -1 no matter what state the lamp shows.
        QCOMPARE(l->StoredState(), -1);
        // SetValueInt writes the number as decimal text into the caption, including the minus
        // sign.
        l->SetValueInt(-12);
        QCOMPARE(l->Caption(), QStringLiteral("-12"));
    }
    {
        auto s = make<TZAV_Slider1>();
        s->SetCaptionFontHeight(20);
        // A caption font height of 20 gives the slider's caption label a height of 24.
        QCOMPARE(s->CaptionLabel->height(), 24);
        QCOMPARE(s->CaptionLabel->FontHeight(), 20);
        s->SetTrackBarHeight(30);
        QCOMPARE(s->TrackBar->height(), 30);
        // The track bar stays 2 pixels above the slider's bottom edge, and the value label ends on
        // the row just above the track bar.
        QCOMPARE(s->TrackBar->geometry().bottom(), s->height() - 2);
        QCOMPARE(s->ValueLabel->geometry().bottom() + 1, s->TrackBar->y());
    }
}

void TestSchemeWidgets::blink()
{
    auto c = make<TZAV_Channel1>();
    // State 0 is the yellow-on-red alarm look, which the blink alternates.
    c->SetValue(QStringLiteral("5"), 0);
    // The background stays yellow. The font turns red on odd blink counts and yellow on even ones,
    // so every second blink hides the text in the background colour.
    const QString expected[] = {"clYellow/clRed", "clYellow/clYellow", "clYellow/clRed", "clYellow/clYellow"};
    for (int i = 0; i < 4; ++i) {
        c->SetBlink();
        QCOMPARE(c->BlinkCount, i + 1);
        QCOMPARE(look(c.get()), expected[i]);
    }
}

void TestSchemeWidgets::blinkShowsOnTheValue()
{
    // The value label covers the panel: the blink must change what it shows.
    auto c = make<TZAV_Channel1>();
    c->SetValue(QStringLiteral("88"), 0);
    // Only the value label's rectangle is grabbed, because this test is about the part that covers
    // the panel.
    const QRect value = c->ValueLabel->geometry();
    c->SetBlink();
    // The first blink matches the normal alarm look. The second must give different pixels, and
    // the third must repeat the first, which gives a cycle of two.
    const QImage lit = c->grab(value).toImage();
    c->SetBlink();
    const QImage dark = c->grab(value).toImage();
    QVERIFY(lit != dark);
    c->SetBlink();
    QCOMPARE(c->grab(value).toImage(), lit);
    // Back to normal: the normal look, whatever the phase was.
    c->SetValue(QStringLiteral("88"), 1);
    QCOMPARE(look(c->ValueLabel), QStringLiteral("clMoneyGreen/clGreen"));
}

void TestSchemeWidgets::defaultSizesFitTheirTexts_data()
{
    QTest::addColumn<QString>("cls");
    // There is one row for each class in the class table, named after the class.
    for (const ClassSpec &c : SchemeClasses::All())
        QTest::newRow(qPrintable(c.className)) << c.className;
}

// Every text a new control shows, its own caption or a child's, fits inside
// its frame in the font it is drawn in.
void TestSchemeWidgets::defaultSizesFitTheirTexts()
{
    QFETCH(QString, cls);
    std::unique_ptr<SchemeControl> w(SchemeWidgets::Create(cls));
    QVERIFY(w);
    w->show();
    // findChildren searches recursively. When the control is itself a panel it is checked too,
    // ahead of its children.
    QList<SchemePanel *> panels = w->findChildren<SchemePanel *>();
    if (auto *own = qobject_cast<SchemePanel *>(w.get()))
        panels.prepend(own);
    for (SchemePanel *p : panels) {
        // Hidden children, such as the channel's caption label, are skipped. The control itself is
        // always checked.
        if (!p->isVisibleTo(w.get()) && p != w.get())
            continue;
        if (!p->ShowCaption() || p->Caption().isEmpty())
            continue;
        // ClientInset is taken off all four sides. For example, an inset of 2 on a 96 by 21 panel
        // leaves 92 by 17 for the text.
        const int inset = p->ClientInset();
        const QRect room = p->rect().adjusted(inset, inset, -inset, -inset);
        const QRect text = QFontMetrics(p->CaptionFont()).boundingRect(p->Caption());
        QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                 qPrintable(QStringLiteral("\"%1\" needs %2x%3 in %4x%5")
                                .arg(p->Caption())
                                .arg(text.width())
                                .arg(text.height())
                                .arg(room.width())
                                .arg(room.height())));
    }
}

void TestSchemeWidgets::pictureFrameOnlyWhileEditing()
{
    // The control is rendered onto a fully transparent ARGB image, so any pixel it does not paint
    // keeps alpha 0.
    auto shot = [](TImage &t) {
        QImage image(t.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        t.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // Counts the pixels that have any alpha, which means the pixels the control painted.
    auto drawn = [](const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) != 0;
        return n;
    };
    TImage t;
    // A picture control with no picture and no edit frame paints nothing.
    QCOMPARE(drawn(shot(t)), 0); // run time: nothing at all
    t.SetEditFrame(true);
    const QImage editing = shot(t);
    QVERIFY(drawn(editing) > 0);
    // Its outline only: the middle stays clear.
    QCOMPARE(qAlpha(editing.pixel(t.width() / 2, t.height() / 2)), 0);
    // At least a third of the left column must be painted. For the default height of 105, that is
    // more than 35 pixels.
    int left = 0;
    for (int y = 0; y < t.height(); ++y)
        left += qAlpha(editing.pixel(0, y)) != 0;
    QVERIFY(left > t.height() / 3);
    // A picture draws itself and no outline.
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    t.SetPicture(red);
    QCOMPARE(qAlpha(shot(t).pixel(t.width() - 1, t.height() - 1)), 0);
    t.SetEditFrame(false);
    // With the frame off and the picture cleared, the control once again paints nothing.
    t.SetPicture(QImage());
    QCOMPARE(drawn(shot(t)), 0);
}

// ------------------------------------------------------------------ slider

void TestSchemeWidgets::slider_data()
{
    // For each row, the program positions are applied first, then SetMax, then the optional drag.
    // After that, Pos(), the label text and Changed are compared.
    QTest::addColumn<QList<int>>("program"); // SetPos calls
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("drag");           // an operator move, -1: none
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("changed");

    // A grey -1 reports Pos() as -1 but leaves the label at "50", because the text and the thumb
    // keep their last position.
    QTest::newRow("grey keeps the thumb") << QList<int>{-1} << 100 << -1 << -1 << "50" << false;
    QTest::newRow("program move") << QList<int>{30} << 100 << -1 << 30 << "30" << false;
    QTest::newRow("beyond the range") << QList<int>{150} << 100 << -1 << 100 << "100" << false;
    QTest::newRow("beyond, at the end already") << QList<int>{100, 150} << 100 << -1 << 100 << "100" << false;
    QTest::newRow("same position again") << QList<int>{30, 30} << 100 << -1 << 30 << "30" << false;
    QTest::newRow("drag") << QList<int>{30} << 100 << 70 << 70 << "70" << true;
    QTest::newRow("drag to where it is") << QList<int>{70} << 100 << 70 << 70 << "70" << false;
    // Lowering the maximum below the position pulls the position down to the new maximum: 80
    // becomes 60.
    QTest::newRow("range cut below the position") << QList<int>{80} << 60 << -1 << 60 << "60" << false;
}

void TestSchemeWidgets::slider()
{
    QFETCH(QList<int>, program);
    QFETCH(int, max);
    QFETCH(int, drag);
    auto s = make<TZAV_Slider1>();
    for (int p : program)
        s->SetPos(p);
    s->SetMax(max);
    // The drag imitates an operator. The slider is held down, its position is set, and it is
    // released. Changed is set only when the drag ends somewhere new, as the "drag to where it is"
    // row shows.
    if (drag >= 0) {
        s->TrackBar->setSliderDown(true);
        s->TrackBar->setSliderPosition(drag);
        s->TrackBar->setSliderDown(false);
    }
    QTEST(s->Pos(), "pos");
    QTEST(s->ValueLabel->Caption(), "text");
    QTEST(s->Changed, "changed");
    // The thumb is compared only when a position is shown. In the grey row, Pos() is -1 while the
    // thumb stays at 50.
    if (s->Pos() >= 0)
        QCOMPARE(s->TrackBar->value(), s->Pos());
}

void TestSchemeWidgets::sliderMouse()
{
    auto s = make<TZAV_Slider1>();
    // The window must be exposed before HandleRect gives a real thumb rectangle and before mouse
    // events reach the track bar.
    QVERIFY(QTest::qWaitForWindowExposed(s.get()));
    SchemeTrackBar *t = s->TrackBar;
    // A click on the track beside the thumb does nothing.
    const QRect handle = t->HandleRect();
    // The click lands 4 pixels from the right end, at the thumb's height, which puts it on the
    // track and not on the thumb.
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(t->width() - 4, handle.center().y()));
    QCOMPARE(t->value(), 50);
    QVERIFY(!s->Changed);
    // Dragging the thumb does.
    QTest::mousePress(t, Qt::LeftButton, {}, handle.center());
    QTest::mouseMove(t, handle.center() + QPoint(30, 0));
    QTest::mouseRelease(t, Qt::LeftButton, {}, handle.center() + QPoint(30, 0));
    QVERIFY(t->value() > 50);
    QCOMPARE(s->Pos(), t->value());
    QCOMPARE(s->ValueLabel->Caption(), QString::number(t->value()));
    QVERIFY(s->Changed);
}

// The mend: as many labels or buttons as named values, not ten.
void TestSchemeWidgets::anyCount()
{
    auto s = make<TZAV_Switch2>();
    // The height is 28 + 2 + 120 = 150. That leaves room for twelve buttons, each 10 pixels high,
    // under the 28-pixel caption, so button 11 starts at y 138.
    s->resize(141, 28 + 2 + 12 * 10);
    s->SetButtonCount(12);
    s->CreateButtons();
    QCOMPARE(int(s->Buttons().size()), 12);
    QCOMPARE(s->Buttons()[11]->Caption(), QStringLiteral("12"));
    QCOMPARE(s->Buttons()[11]->y(), 28 + 11 * 10);
    // State 11 lights the last button. State 12 is past the last index, so every button and the
    // background turn grey.
    s->SetState(11);
    QCOMPARE(look(s->Buttons()[11]), QStringLiteral("clGray/clWhite"));
    s->SetState(12);
    QCOMPARE(look(s->Buttons()[11]), QStringLiteral("clGray/clBlack"));
    QCOMPARE(s->ShownColor(), Colour(clGray));

    auto l = make<TZAV_Led3>();
    l->SetLabelCount(11);
    l->CreateLabels();
    l->SetLabelText(10, QStringLiteral("Авария"));
    QCOMPARE(l->Labels()[10]->Caption(), QStringLiteral("Авария"));
    // DeleteLabels empties the list but keeps the stored count of 11.
    l->DeleteLabels();
    QVERIFY(l->Labels().empty());
    QCOMPARE(l->LabelCount(), 11);
}

// ------------------------------------------------- picture, label, shape

void TestSchemeWidgets::picture_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<bool>("center");
    // In every row the picture control is 100 by 50. Proportional stretching of a 20 by 20 image
    // scales it by min(100/20, 50/20) = 2.5, giving 50 by 50. Centring that puts it at x = (100 -
    // 50) / 2 = 25.
    QTest::addColumn<QRect>("drawn"); // in a 100 x 50 picture

    QTest::newRow("own size, top left") << QSize(20, 10) << false << false << false << QRect(0, 0, 20, 10);
    // Centring an image at its own size gives x = (100 - 20) / 2 = 40 and y = (50 - 10) / 2 = 20.
    QTest::newRow("own size, centred") << QSize(20, 10) << false << false << true << QRect(40, 20, 20, 10);
    QTest::newRow("stretched") << QSize(20, 10) << true << false << false << QRect(0, 0, 100, 50);
    QTest::newRow("stretched, proportional") << QSize(20, 20) << true << true << false << QRect(0, 0, 50, 50);
    QTest::newRow("stretched, proportional, centred") << QSize(20, 20) << true << true << true << QRect(25, 0, 50, 50);
    QTest::newRow("proportional never enlarges alone") << QSize(20, 20) << false << true << false << QRect(0, 0, 20, 20);
    // A 400 by 100 image scales by min(100/400, 50/100) = 0.25, which gives 100 by 25 at the top
    // left.
    QTest::newRow("proportional shrinks a large one") << QSize(400, 100) << false << true << false << QRect(0, 0, 100, 25);
}

void TestSchemeWidgets::picture()
{
    QFETCH(QSize, image);
    TImage t;
    t.resize(100, 50);
    QImage img(image, QImage::Format_RGB32);
    img.fill(Qt::red);
    t.SetPicture(img);
    QFETCH(bool, stretch);
    QFETCH(bool, proportional);
    QFETCH(bool, center);
    t.SetStretch(stretch);
    t.SetProportional(proportional);
    t.SetCenter(center);
    // PictureRect gives the rectangle the image is drawn into, so the layout is checked without
    // painting anything.
    QTEST(t.PictureRect(), "drawn");
}

void TestSchemeWidgets::labelAndShape()
{
    // A transparent picture leaves out its bottom-left pixel's colour.
    TImage t;
    // The image is white except for one red pixel at (1,1). With transparency on, the white of the
    // bottom-left pixel is dropped everywhere, leaving pixel (0,0) clear and the red pixel drawn.
    t.resize(4, 4);
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixel(1, 1, qRgb(255, 0, 0));
    t.SetPicture(img);
    t.SetTransparent(true);
    QImage shot(4, 4, QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    t.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(QColor(shot.pixel(1, 1)), QColor(Qt::red));
    QCOMPARE(qAlpha(shot.pixel(0, 0)), 0);
    // With transparency off, the white is painted again.
    t.SetTransparent(false);
    shot.fill(Qt::transparent);
    t.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(QColor(shot.pixel(0, 0)), QColor(Qt::white));
    // AutoSize takes the picture's size.
    t.SetAutoSize(true);
    // With AutoSize on, a new picture resizes the control to the picture's size of 30 by 12.
    t.SetPicture(QImage(30, 12, QImage::Format_RGB32));
    QCOMPARE(t.size(), QSize(30, 12));

    // An auto-sized label fits its text; one that is not keeps its size.
    TRzLabel l;
    // A new label sizes itself to its text, so a long caption widens it past its default width of
    // 65.
    QVERIFY(l.AutoSize());
    l.SetCaption(QStringLiteral("Давление в магистрали"));
    const QSize fitted = l.size();
    QVERIFY(fitted.width() > 65);
    // The font height -22 must still make the label taller than it was with the default font.
    l.SetFontHeight(-22);
    QVERIFY(l.height() > fitted.height());
    // Once AutoSize is off, a later caption leaves the 40 by 40 size alone.
    l.SetAutoSize(false);
    l.resize(40, 40);
    l.SetCaption(QStringLiteral("Длинный текст подписи"));
    QCOMPARE(l.size(), QSize(40, 40));
    // The value given to SetLayout is read back as AlignmentVertical.
    l.SetLayout(2);
    QCOMPARE(l.AlignmentVertical(), 2);

    // A shape draws its pen and brush: the centre has the brush's colour.
    TShape s;
    // The centre of a 20 by 20 circle, pixel (10,10), shows the brush colour. With bsClear, the
    // brush colour no longer appears there.
    s.resize(20, 20);
    s.SetBrushColor(Colour(clBlue));
    s.SetShapeKind(SchemeShape::stCircle);
    QImage round = s.grab().toImage();
    QCOMPARE(QColor(round.pixel(10, 10)), Colour(clBlue));
    s.SetBrushStyle(SchemeShape::bsClear);
    round = s.grab().toImage();
    QVERIFY(QColor(round.pixel(10, 10)) != Colour(clBlue));
}

void TestSchemeWidgets::align()
{
    // The lamp is a child of a 300 by 200 page. Alignment places it against the page and follows
    // the page when it is resized.
    QWidget page;
    page.resize(300, 200);
    auto *l = new TZAV_Led1(&page);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    l->SetAlign(SchemeControl::alBottom);
    // Aligned to the bottom, the lamp keeps its height of 40, takes the page's full width and sits
    // at y 160, which is 200 - 40. When the page grows to 250, it moves to y 210.
    QCOMPARE(l->geometry(), QRect(0, 160, 300, 40));
    page.resize(400, 250);
    QCOMPARE(l->geometry(), QRect(0, 210, 400, 40));
    // alClient fills the whole page. alNone then keeps the last geometry even when the page
    // shrinks below it.
    l->SetAlign(SchemeControl::alClient);
    QCOMPARE(l->geometry(), QRect(0, 0, 400, 250));
    l->SetAlign(SchemeControl::alNone);
    page.resize(100, 100);
    QCOMPARE(l->geometry(), QRect(0, 0, 400, 250));
}

// -------------------------------------------------------------- forwarding

namespace {

// The children of a control by name, as the forwarding table names them.
QWidget *child(SchemeControl *w, const QString &name)
{
    // Every name this function does not recognise falls through to a class's second part. For the
    // list panels, the part is a fixed middle item: button 2 or label 1.
    if (auto *c = qobject_cast<TZAV_Channel1 *>(w))
        return name == "caption" ? c->CaptionLabel : c->ValueLabel;
    if (auto *s = qobject_cast<TZAV_Switch1 *>(w))
        return name == "caption" ? s->CaptionLabel : s->ButtonLabel;
    if (auto *s = qobject_cast<TZAV_Switch2 *>(w))
        return name == "caption" ? s->CaptionLabel : s->Buttons()[2];
    if (auto *l = qobject_cast<TZAV_Led3 *>(w))
        return name == "caption" ? l->CaptionLabel : l->Labels()[1];
    if (auto *f = qobject_cast<TZAV_Fan1 *>(w))
        return name == "state" ? f->StateLabel : name == "stop" ? f->StopButton : f->StartButton;
    if (auto *s = qobject_cast<TZAV_Slider1 *>(w))
        return name == "caption" ? static_cast<QWidget *>(s->CaptionLabel)
               : name == "value" ? static_cast<QWidget *>(s->ValueLabel)
                                 : s->TrackBar;
    // Classes without parts, and every name for them, give the control itself.
    return w;
}

} // namespace

void TestSchemeWidgets::forwarding_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("forwards");

    // The switch caption is the only part expected not to pass mouse events on to the control's
    // signals.
    QTest::newRow("channel caption") << "TZAV_Channel1" << "caption" << true;
    QTest::newRow("channel value") << "TZAV_Channel1" << "value" << true;
    QTest::newRow("switch caption") << "TZAV_Switch1" << "caption" << false;
    QTest::newRow("switch button") << "TZAV_Switch1" << "button" << true;
    QTest::newRow("multi switch caption") << "TZAV_Switch2" << "caption" << true;
    QTest::newRow("multi switch button") << "TZAV_Switch2" << "button" << true;
    QTest::newRow("lamp panel caption") << "TZAV_Led3" << "caption" << true;
    QTest::newRow("lamp panel label") << "TZAV_Led3" << "label" << true;
    QTest::newRow("fan state") << "TZAV_Fan1" << "state" << true;
    QTest::newRow("fan stop") << "TZAV_Fan1" << "stop" << true;
    QTest::newRow("fan start") << "TZAV_Fan1" << "start" << true;
    QTest::newRow("slider caption") << "TZAV_Slider1" << "caption" << true;
    QTest::newRow("slider value") << "TZAV_Slider1" << "value" << true;
    QTest::newRow("slider track bar") << "TZAV_Slider1" << "track" << true;
    QTest::newRow("lamp itself") << "TZAV_Led1" << "self" << true;
    QTest::newRow("round lamp itself") << "TZAV_Led2" << "self" << true;
    QTest::newRow("sensor itself") << "TZAV_Sensor1" << "self" << true;
    QTest::newRow("picture itself") << "TImage" << "self" << true;
}

void TestSchemeWidgets::forwarding()
{
    QFETCH(QString, cls);
    QFETCH(QString, part);
    QFETCH(bool, forwards);
    QWidget page;
    page.resize(300, 200);
    // The control sits at (40,30) on the page, so the control's coordinates and the page's
    // coordinates are different.
    SchemeControl *w = SchemeWidgets::Create(cls, &page);
    w->move(40, 30);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The mouse events go straight to the named part, which may be a child or the control itself.
    QWidget *hit = child(w, part);

    QList<QPoint> downs, ups;
    QList<QWidget *> senders;
    // The lambdas capture the lists by reference. The control belongs to page and is deleted with
    // it when the function ends, so no signal can reach the lists afterwards.
    connect(w, &SchemeControl::MouseDown, this, [&](QWidget *sender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint p) {
        senders << sender;
        downs << p;
    });
    connect(w, &SchemeControl::MouseUp, this, [&](QWidget *sender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint p) {
        senders << sender;
        ups << p;
    });
    QSignalSpy moves(w, &SchemeControl::MouseMove);
    // Beside the thumb on a track bar, so the click moves nothing.
    const QPoint at(hit->width() - 3, 2);
    QTest::mousePress(hit, Qt::RightButton, Qt::ShiftModifier, at);
    QTest::mouseMove(hit, at + QPoint(-1, 1));
    QTest::mouseRelease(hit, Qt::RightButton, Qt::ShiftModifier, at);
    if (!forwards) {
        QVERIFY(downs.isEmpty() && ups.isEmpty());
        QCOMPARE(moves.count(), 0);
        return;
    }
    // Down and up each arrive exactly once, with the same point in the clicked part's coordinates.
    // This holds even for the fan's buttons, which do not sit at the control's origin.
    QCOMPARE(downs, QList<QPoint>{at});
    QCOMPARE(ups, QList<QPoint>{at});
    QVERIFY(moves.count() >= 1);
    // The fourth signal argument, at index 3, is the point, and the last move must be the one sent
    // by mouseMove.
    QCOMPARE(moves.last().at(3).toPoint(), at + QPoint(-1, 1));
    // The sender given in every signal is the control, not the part that was clicked.
    QCOMPARE(senders, (QList<QWidget *>{w, w}));
}

void TestSchemeWidgets::commandsFirst()
{
    {
        auto s = make<TZAV_Switch2>();
        int seenState = -9;
        bool seenChanged = false;
        // The handler reads the control's fields while MouseUp is being delivered. Finding State
        // and Changed already updated shows that the command is recorded before the signal goes
        // out.
        connect(s.get(), &SchemeControl::MouseUp, this, [&](QWidget *sender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
            seenState = static_cast<TZAV_Switch2 *>(sender)->State;
            seenChanged = static_cast<TZAV_Switch2 *>(sender)->Changed;
        });
        // Clicking the third button selects state 2, marks Changed and lights that button.
        QTest::mouseClick(s->Buttons()[2], Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(seenState, 2);
        QVERIFY(seenChanged);
        QCOMPARE(look(s->Buttons()[2]), QStringLiteral("clGray/clWhite"));
        // The caption is no button: nothing recorded.
        s->Changed = false;
        QTest::mouseClick(s->CaptionLabel, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!s->Changed);
        QCOMPARE(s->State, 2);
    }
    {
        auto f = make<TZAV_Fan1>();
        int seenPressed = -9;
        bool seenCommand = false;
        connect(f.get(), &SchemeControl::MouseUp, this, [&](QWidget *sender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
            seenPressed = static_cast<TZAV_Fan1 *>(sender)->PressedButton;
            seenCommand = static_cast<TZAV_Fan1 *>(sender)->Command;
        });
        // Stop records PressedButton 0, start records 1, and both set Command.
        QTest::mouseClick(f->StopButton, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(seenPressed, 0);
        QVERIFY(seenCommand);
        QTest::mouseClick(f->StartButton, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(seenPressed, 1);
        // The state label clears the button and keeps the command.
        QTest::mouseClick(f->StateLabel, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(seenPressed, -1);
        QVERIFY(seenCommand);
        QVERIFY(f->Command);
    }
}

void TestSchemeWidgets::gateClosed()
{
    QList<Qt::MouseButton> asked;
    // The gate records every button it is asked about and returns false for all of them, so it is
    // closed.
    auto gate = [&](Qt::MouseButton b) {
        asked << b;
        return b == Qt::LeftButton && false;
    };
    auto s = make<TZAV_Switch2>();
    s->SetCommandGate(gate);
    QSignalSpy ups(s.get(), &SchemeControl::MouseUp);
    // A right click on a button still emits MouseUp once. The closed gate, asked once and about
    // the right button, keeps the state and Changed unchanged.
    QTest::mouseClick(s->Buttons()[3], Qt::RightButton, {}, QPoint(3, 3));
    QCOMPARE(ups.count(), 1);
    QCOMPARE(s->State, 0);
    QVERIFY(!s->Changed);
    QCOMPARE(asked, QList<Qt::MouseButton>{Qt::RightButton});

    auto f = make<TZAV_Fan1>();
    f->SetCommandGate(gate);
    // With the gate closed, a left click on stop records no pressed button and no command.
    QTest::mouseClick(f->StopButton, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(f->PressedButton, -1);
    QVERIFY(!f->Command);

    auto sl = make<TZAV_Slider1>();
    sl->SetCommandGate(gate);
    // With the gate closed, a drag still moves the slider to 70, but it is not marked as an
    // operator change.
    sl->TrackBar->setSliderDown(true);
    sl->TrackBar->setSliderPosition(70);
    sl->TrackBar->setSliderDown(false);
    QCOMPARE(sl->Pos(), 70);
    QVERIFY(!sl->Changed);

    // An open gate records.
    s->SetCommandGate([](Qt::MouseButton b) { return b == Qt::LeftButton; });
    QTest::mouseClick(s->Buttons()[3], Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(s->State, 3);
    QVERIFY(s->Changed);
}

// --------------------------------------------------- properties and records

void TestSchemeWidgets::properties()
{
    // For every class in the table, each stored property must exist on the control under its Qt
    // name and be writable.
    for (const ClassSpec &c : SchemeClasses::All()) {
        std::unique_ptr<SchemeControl> w(SchemeWidgets::Create(c.className));
        QVERIFY2(w, qPrintable(c.className));
        const QMetaObject *m = w->metaObject();
        for (const PropertySpec &p : c.properties) {
            const int i = m->indexOfProperty(p.qtName().toLatin1().constData());
            QVERIFY2(i >= 0, qPrintable(c.className + QLatin1Char('.') + p.qtName()));
            QVERIFY2(m->property(i).isWritable(), qPrintable(c.className + QLatin1Char('.') + p.qtName()));
        }
        // The inspector's names are properties of the control too (a group
        // such as Font or Pen by its members).
        for (const QString &name : c.inspector) {
            bool found = m->indexOfProperty(name.toLatin1().constData()) >= 0;
            // An inspector name that is not a property counts as found when some property starts
            // with that name plus "_", as group members do.
            for (int i = 0; i < m->propertyCount() && !found; ++i)
                found = QString::fromLatin1(m->property(i).name()).startsWith(name + QLatin1Char('_'));
            // A picture is held in the property Picture_Data.
            if (name == QLatin1String("Picture"))
                found = m->indexOfProperty("Picture_Data") >= 0;
            // The two-position switch's list names colours it does not have.
            if (!found && c.className == QLatin1String("TZAV_Switch1") && name.startsWith(QLatin1String("BackColor")))
                continue;
            QVERIFY2(found, qPrintable(c.className + QLatin1String(" inspector ") + name));
        }
    }
}

namespace {

// A value of p unlike its constructor's.
QVariant otherValue(const PropertySpec &p, int salt)
{
    // Each kind gets a value that differs from the constructor value, and the salt makes the
    // values of different properties differ. For example, an Integer with constructor value 0 and
    // salt 2 gives 9.
    switch (p.kind) {
    case PropKind::Integer:
        return p.constructorValue.toInt() + 7 + salt;
    case PropKind::Bool:
        return !p.constructorValue.toBool();
    case PropKind::Text:
        return QStringLiteral("Текст %1").arg(salt);
    case PropKind::Colour: {
        const QColor c(10 + salt, 20, 30);
        return QVariant::fromValue(c);
    }
    case PropKind::Enum:
    case PropKind::Set: {
        const int now = p.constructorValue.toInt();
        // For a set, the lowest bit is flipped, so 4 becomes 5. An enum takes the first named
        // value that differs from the current one, or keeps the current value if none differs.
        if (p.kind == PropKind::Set)
            return now ^ 1;
        for (const EnumName &e : p.names)
            if (e.value != now)
                return e.value;
        return now;
    }
    case PropKind::Picture: {
        QImage img(5, 3, QImage::Format_RGB32);
        img.fill(QColor(1, 2, 3 + salt));
        return QVariant::fromValue(img);
    }
    }
    // Any other kind gives an invalid QVariant, which setAll skips.
    return {};
}

void setAll(QObject &w, const ClassSpec &c, bool declared)
{
    int salt = 0;
    // The properties are set in load order. The salt advances only for values that otherValue
    // produced, so roundTrip can rebuild the same value for each property by walking the same
    // order.
    for (const PropertySpec *p : c.loadOrder()) {
        QVariant v = declared ? p->declaredDefault : otherValue(*p, salt++);
        // Properties without a declared default are skipped in the declared pass, so they keep
        // their constructor values.
        if (!v.isValid())
            continue;
        // A failed QVERIFY2 here only returns from setAll. That is why roundTrip checks
        // currentTestFailed() right after calling it.
        QVERIFY2(w.setProperty(p->qtName().toLatin1().constData(), v), qPrintable(p->path));
    }
}

// Through the bytes of a record and back onto a fresh control.
std::unique_ptr<SchemeControl> reload(const SchemeControl &w, const QString &cls, ComponentRecord *captured)
{
    *captured = RecordMapper::Capture(w, cls);
    // The control is captured into a record, written to bytes and read back from offset 0. A read
    // that does not end in Ok gives nullptr, and each caller checks for that.
    const QByteArray bytes = captured->Write();
    qsizetype pos = 0;
    ComponentRecord read;
    if (ComponentRecord::Read(bytes, pos, read) != ComponentRecord::ReadStatus::Ok)
        return nullptr;
    std::unique_ptr<SchemeControl> fresh(SchemeWidgets::Create(cls));
    QStringList notes;
    // Notes from Apply are printed as warnings and do not fail the test.
    RecordMapper::Apply(read, *fresh, &notes);
    if (!notes.isEmpty())
        qWarning() << notes;
    return fresh;
}

// What the live update and the blink do to a control: values, states and
// positions shown.
void showLive(SchemeControl &c)
{
    // Each branch only changes what the control shows live: values, states, a blink and a slider
    // step of 3. roundTrip then checks that none of this reaches the captured record.
    if (auto *w = qobject_cast<TZAV_Channel1 *>(&c)) {
        w->SetValue(QStringLiteral("12,5"), 0);
        w->SetBlink();
    } else if (auto *w = qobject_cast<TZAV_Sensor1 *>(&c)) {
        w->SetValue(QStringLiteral("77"), 1);
    } else if (auto *w = qobject_cast<TZAV_Led1 *>(&c)) {
        w->SetState(1);
    } else if (auto *w = qobject_cast<TZAV_Led2 *>(&c)) {
        w->SetState(0);
    } else if (auto *w = qobject_cast<TZAV_Switch1 *>(&c)) {
        w->SetState(1);
    } else if (auto *w = qobject_cast<SchemeListPanel *>(&c)) {
        w->SetState(1);
    } else if (auto *w = qobject_cast<TZAV_Fan1 *>(&c)) {
        w->SetStateState(1);
        w->SetStateStop(0);
        w->SetStateStart(-1);
    } else if (auto *w = qobject_cast<TZAV_Slider1 *>(&c)) {
        w->SetPos(w->Pos() + 3);
    }
}

} // namespace

void TestSchemeWidgets::roundTrip_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<bool>("declared");
    for (const ClassSpec &c : SchemeClasses::All()) {
        // Each class runs twice: once with every property changed, and once with every declared
        // default set.
        QTest::addRow("%s changed", qPrintable(c.className)) << c.className << false;
        QTest::addRow("%s declared defaults", qPrintable(c.className)) << c.className << true;
    }
}

// A record read and written back is the record read: after the load, after
// the live update showed values in the control, and, but for what the
// operator changed, after an edit.
void TestSchemeWidgets::roundTrip()
{
    QFETCH(QString, cls);
    QFETCH(bool, declared);
    const ClassSpec *c = SchemeClasses::Find(cls);
    std::unique_ptr<SchemeControl> w(SchemeWidgets::Create(cls));
    setAll(*w, *c, declared);
    // setAll can only fail inside itself, so the test stops here if any property could not be set.
    if (QTest::currentTestFailed())
        return;
    ComponentRecord first, second, third;
    // There are three generations. w is captured as first and loaded into fresh, fresh is captured
    // as second and loaded into again, and again is captured as third.
    std::unique_ptr<SchemeControl> fresh = reload(*w, cls, &first);
    QVERIFY(fresh);
    std::unique_ptr<SchemeControl> again = reload(*fresh, cls, &second);
    QVERIFY(again);
    reload(*again, cls, &third);
    // The entries are compared one by one first, so a failure names the path where the records
    // part. The whole-record and byte comparisons follow.
    for (size_t i = 0; i < first.entries.size() && i < second.entries.size(); ++i)
        QVERIFY2(first.entries[i] == second.entries[i], qPrintable(cls + QLatin1Char('.') + first.entries[i].path));
    QCOMPARE(second, first);
    QCOMPARE(third, first);
    QCOMPARE(second.Write(), first.Write());

    showLive(*fresh);
    // Live values, states and blinks on the loaded control must leave its capture equal to the
    // record it was loaded from.
    QCOMPARE(RecordMapper::Capture(*fresh, cls), first);

    // An edit writes what changed; the rest stays as read. (The height is
    // the control's own also while it is aligned to the top.)
    fresh->SetHeight(fresh->Height() + 5);
    const ComponentRecord edited = RecordMapper::Capture(*fresh, cls);
    // After the edit, the entries keep their number and their order of paths. Only Height differs,
    // by exactly 5.
    QCOMPARE(edited.entries.size(), first.entries.size());
    for (size_t i = 0; i < edited.entries.size(); ++i) {
        QCOMPARE(edited.entries[i].path, first.entries[i].path);
        if (edited.entries[i].path == QLatin1String("Height"))
            QCOMPARE(edited.entries[i].value.integer, first.entries[i].value.integer + 5);
        else
            QVERIFY2(edited.entries[i] == first.entries[i], qPrintable(cls + QLatin1Char('.') + first.entries[i].path));
    }

    // A property with no declared default, other than a picture, always has an entry. In the
    // declared pass, every other property was set to its declared default, so it must have no
    // entry.
    for (const PropertySpec &p : c->properties) {
        const RecordEntry *e = first.find(p.path);
        if (!p.declaredDefault.isValid() && p.kind != PropKind::Picture)
            QVERIFY2(e, qPrintable(cls + QLatin1Char('.') + p.path)); // no declared default: always written
        else if (declared)
            QVERIFY2(!e, qPrintable(cls + QLatin1Char('.') + p.path));
    }

    if (declared)
        return;
    // What was set is what came back, but where the control sizes itself.
    int salt = 0;
    // This walks the load order again with a fresh salt, so each property gets the same value that
    // setAll gave it.
    for (const PropertySpec *p : c->loadOrder()) {
        const QVariant set = otherValue(*p, salt++);
        if (!first.find(p->path))
            continue; // set to its declared default: the constructor's value came back
        // The picture and the label size themselves, so the width and height they end with can
        // differ from the ones that were set.
        if ((cls == "TImage" || cls == "TRzLabel") && (p->path == "Width" || p->path == "Height"))
            continue;
        const QVariant got = again->property(p->qtName().toLatin1().constData());
        // The picture read back is converted to RGB32, the format of the image that was set,
        // before the two are compared.
        if (p->kind == PropKind::Picture)
            QCOMPARE(got.value<QImage>().convertToFormat(QImage::Format_RGB32), set.value<QImage>());
        else if (p->kind == PropKind::Colour)
            QVERIFY2(got.value<QColor>() == set.value<QColor>(), qPrintable(p->path));
        else
            QVERIFY2(got == set, qPrintable(p->path + QLatin1String(": ") + got.toString() + " != " + set.toString()));
    }
}

// ---------------------------------------------------------------- painting

void TestSchemeWidgets::painting_data()
{
    QTest::addColumn<QString>("cls");
    // Only classes marked as widgets in the table get a row.
    for (const ClassSpec &c : SchemeClasses::All())
        if (c.isWidget)
            QTest::newRow(qPrintable(c.className)) << c.className;
}

void TestSchemeWidgets::painting()
{
    QFETCH(QString, cls);
    std::unique_ptr<SchemeControl> w(SchemeWidgets::Create(cls));
    // apply shows one state and grabs the control. The slider has no states, so it goes to
    // position 70 for on, 30 for off and -1 for grey.
    auto apply = [&](int state) {
        if (auto *c = qobject_cast<TZAV_Channel1 *>(w.get()))
            c->SetValue(QStringLiteral("12"), state);
        else if (auto *s = qobject_cast<TZAV_Sensor1 *>(w.get()))
            s->SetValue(QStringLiteral("12"), state);
        else if (auto *l = qobject_cast<TZAV_Led1 *>(w.get()))
            l->SetState(state);
        else if (auto *l2 = qobject_cast<TZAV_Led2 *>(w.get()))
            l2->SetState(state);
        else if (auto *s1 = qobject_cast<TZAV_Switch1 *>(w.get()))
            s1->SetState(state);
        else if (auto *list = qobject_cast<SchemeListPanel *>(w.get()))
            list->SetState(state);
        else if (auto *f = qobject_cast<TZAV_Fan1 *>(w.get())) {
            f->SetStateState(state);
            f->SetStateStop(state);
            f->SetStateStart(state);
        } else if (auto *sl = qobject_cast<TZAV_Slider1 *>(w.get()))
            sl->SetPos(state < 0 ? -1 : 30 + 40 * state);
        return w->grab().toImage();
    };
    // The on, off and grey images must each be non-empty and all differ from one another, so every
    // widget paints each state visibly.
    const QImage on = apply(1), off = apply(0), grey = apply(-1);
    QVERIFY(!on.isNull());
    QVERIFY(on != off);
    QVERIFY(on != grey);
    QVERIFY(off != grey);
}

// QTEST_MAIN supplies main(). The moc file is included because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestSchemeWidgets)
#include "tst_schemewidgets.moc"
