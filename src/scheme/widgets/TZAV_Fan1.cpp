/*
 * Builds the drive panel from a state label above stop and start buttons, each painted from its
 * own off and on colour set. The three SetState methods store the latest state and repaint their
 * part through Paint. RecordCommand turns a click on a button into PressedButton and the Command
 * flag. The constructor relies on the colour setters painting at once, then greys all three parts
 * with state -1.
 */
#include "TZAV_Fan1.h"

#include "SchemeClasses.h"

using namespace SchemeColours;

TZAV_Fan1::TZAV_Fan1(QWidget *parent)
    : SchemePanel(parent)
    , m_panelBackColor(Colour(clBlack))
{
    resize(100, 50);
    StateLabel = MakeLabel(this, false);
    StopButton = MakeButton(this);
    StartButton = MakeButton(this);
    SetStateCaption(QStringLiteral("state"));
    SetStopCaption(QStringLiteral("stop"));
    SetStartCaption(QStringLiteral("start"));
    SetStateBackColorOff(Colour(clSilver));
    SetStateBackColorOn(Colour(clLime));
    SetStateFontColorOff(Colour(clBlack));
    SetStateFontColorOn(Colour(clBlack));
    SetStopBackColorOff(Colour(clRed));
    SetStopBackColorOn(Colour(clLime));
    SetStopFontColorOff(Colour(clBlack));
    SetStopFontColorOn(Colour(clBlack));
    SetStartBackColorOff(Colour(clRed));
    SetStartBackColorOn(Colour(clLime));
    SetStartFontColorOff(Colour(clBlack));
    SetStartFontColorOn(Colour(clBlack));
    SetShowCaption(false);
    SetHint(QStringLiteral("Не подключен вентилятор!"));
    SetShowHint(true);
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    ControlResize();
    // Dynamic Tag properties mark each part: -1 for the label, 0 for stop and 1 for start,
    // matching PressedButton's codes.
    StateLabel->setProperty("Tag", -1);
    StopButton->setProperty("Tag", 0);
    StartButton->setProperty("Tag", 1);
    Forward(StateLabel);
    Forward(StopButton);
    Forward(StartButton);
    SetStateState(-1);
    SetStateStop(-1);
    SetStateStart(-1);
}

void TZAV_Fan1::Paint(SchemePanel *part, const PartColours &colours, int state)
{
    // Values other than -1, 0 and 1 leave the part's look as it was.
    if (state == 0)
        part->SetLook(colours.backOff, colours.fontOff);
    else if (state == 1)
        part->SetLook(colours.backOn, colours.fontOn);
    else if (state == -1)
        part->Grey();
}

void TZAV_Fan1::SetStateState(int state)
{
    StateState = state;
    Paint(StateLabel, m_state, state);
}

void TZAV_Fan1::SetStateStop(int state)
{
    StateStop = state;
    Paint(StopButton, m_stop, state);
}

void TZAV_Fan1::SetStateStart(int state)
{
    StateStart = state;
    Paint(StartButton, m_start, state);
}

void TZAV_Fan1::SetPanelBackColor(const QColor &c)
{
    m_panelBackColor = c;
    ShowColor(c);
}

void TZAV_Fan1::ControlResize()
{
    if (!StateLabel || !StopButton || !StartButton)
        return;
    // Example: at 100x50 the label is 96x21 at (2,2), stop is 48x23 at (2,25) and start is 48x23
    // at (51,25).
    const int w = width(), h = height();
    StateLabel->setGeometry(2, 2, w - 4, h / 2 - 4);
    StopButton->setGeometry(2, h / 2, w / 2 - 2, h / 2 - 2);
    StartButton->setGeometry(w / 2 + 1, h / 2, w / 2 - 2, h / 2 - 2);
}

void TZAV_Fan1::RecordCommand(QWidget *child)
{
    // Any other child clears the last button without touching Command; this code never clears
    // Command.
    PressedButton = -1;
    if (child == StopButton || child == StartButton) {
        PressedButton = child == StopButton ? 0 : 1;
        Command = true;
    }
}
