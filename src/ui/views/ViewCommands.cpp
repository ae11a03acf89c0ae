/*
 * Handles the chart, monitor and scheme view toggles, their menu items and the splitters' hot
 * spots, all acting on the window's panes. The tool buttons hold the state: each menu handler
 * flips its button, runs the button's handler, then copies the button's state to its menu item.
 * Turning the scheme view on hides the side panes, remembers whether the chart and monitor panes
 * were visible and holds the splitters; turning it off restores all of these.
 */
#include "ViewCommands.h"

#include "Globals.h"
#include "IniFile.h"
#include "TSchemeFrame.h"
#include "TZAV_MAIN.h"
#include "layout/MainSplitters.h"

#include <QAction>
#include <QBoxLayout>
#include <QChartView>
#include <QSplitter>
#include <QSplitterHandle>
#include <QToolButton>

namespace {

// A grip on the splitter's handle that folds a pane away; its arrow points
// the way the pane goes (a hidden pane takes the handle with it).
QToolButton *hotSpot(QSplitter *splitter, const char *name, Qt::ArrowType towards)
{
    // handle(1) lies between the first and second widget; when the splitter has no handle there,
    // no grip is made.
    QSplitterHandle *handle = splitter->handle(1);
    if (!handle)
        return nullptr;
    auto *layout = new QVBoxLayout(handle);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *b = new QToolButton(handle);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("keepText", true);
    b->setAutoRaise(true);
    b->setArrowType(towards);
    // At least 6 px wide even if the handle is thinner, and 40 px tall, centred by the stretches
    // above and below.
    b->setFixedSize(std::max(splitter->handleWidth(), 6), 40);
    b->setCursor(Qt::PointingHandCursor);
    layout->addStretch();
    layout->addWidget(b);
    layout->addStretch();
    return b;
}

} // namespace

ViewCommands::ViewCommands(TZAV_MAIN &window) : QObject(&window), w(window)
{
    HotSpotLeft = hotSpot(w.SplitterLeft, "HotSpotLeft", Qt::LeftArrow);
    HotSpotRight = hotSpot(w.SplitterRight, "HotSpotRight", Qt::RightArrow);
    // Connected only when the grip exists; a splitter without that handle leaves its hot-spot
    // pointer null.
    if (HotSpotLeft)
        connect(HotSpotLeft, &QToolButton::clicked, this, &ViewCommands::RzSplittrLeftHotSpotClick);
    if (HotSpotRight)
        connect(HotSpotRight, &QToolButton::clicked, this, &ViewCommands::SplitterRightHotSpotClick);
    connect(w.BtnViewChart, &QToolButton::clicked, this, &ViewCommands::BtnViewChartClick);
    connect(w.BtnViewMonitor, &QToolButton::clicked, this, &ViewCommands::BtnViewMonitorClick);
    connect(w.BtnViewScheme, &QToolButton::clicked, this, &ViewCommands::BtnViewSchemeClick);
    connect(w.NChart, &QAction::triggered, this, &ViewCommands::NChartClick);
    connect(w.NMonitor, &QAction::triggered, this, &ViewCommands::NMonitorClick);
    connect(w.NScheme, &QAction::triggered, this, &ViewCommands::NSchemeClick);
    connect(w.AdjusterScheme, &QAction::triggered, this, &ViewCommands::AdjusterSchemeClick);
}

void ViewCommands::BtnViewChartClick()
{
    const bool down = w.BtnViewChart->isChecked();
    w.RzPanel2->setVisible(down);
    w.NChart->setChecked(down);
    // Written on every toggle, so the next start opens with the chart in the same state.
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("Chart"), QStringLiteral("StartChart"), down);
    w.DBChartMain->setVisible(down);
    if (!ChartShownOnce && down) {
        // The chart was never filled in this run: fill it now.
        ChartShownOnce = true;
        w.DevicesListChange(w.SelectedNode());
    }
}

void ViewCommands::BtnViewMonitorClick()
{
    if (!w.SelectedNode())
        return;
    const bool down = w.BtnViewMonitor->isChecked();
    w.RzPanelMonitor->setVisible(down);
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("Monitor"), QStringLiteral("StartMonitor"), down);
    w.ToggleMonitorFrame(down ? 0x8088 : 0x8000);
    // Without polling nothing fills the new tiles but the database.
    if (!w.IsPollingOn())
        w.DevicesListChange(w.SelectedNode());
    w.NMonitor->setChecked(down);
}

void ViewCommands::BtnViewSchemeClick()
{
    const bool down = w.BtnViewScheme->isChecked();
    if (down) {
        // Saved before anything is hidden, so switching the scheme off restores exactly these;
        // Hold is paired with the Release further down.
        SchemeSavedChartPane = w.RzPanel2->isVisible();
        SchemeSavedMonitorPane = w.RzPanelMonitor->isVisible();
        w.Splits->Hold();
        w.RzPanel1->hide();
        w.RzPanelRight->hide();
    } else {
        w.RzPanel2->setVisible(SchemeSavedChartPane);
        w.RzPanelMonitor->setVisible(SchemeSavedMonitorPane);
        w.RzPanel1->show();
        w.RzPanelRight->show();
    }
    // While the scheme shows, the other view buttons are disabled, so their panes cannot change
    // behind the saved state.
    for (QToolButton *b : {w.BtnViewChart, w.BtnViewMonitor, w.BtnViewTree, w.BtnViewInfo})
        b->setEnabled(!down);
    if (!down) {
        const QList<int> sizes = w.SplitterRight->sizes();
        int total = 0;
        for (int s : sizes)
            total += s;
        if (w.BtnViewInfo->isChecked()) {
            int pos = IniFile(Globals::SettingsFile)
                          .readInteger(QStringLiteral("SplitterRight"), QStringLiteral("Position"), sizes.value(0));
            // With no stored position the splitter's own may be the whole
            // width (the pane was hidden): the button is down, so the pane
            // comes back where it was before the scheme.
            const int before = w.Splits->HeldPosition(w.SplitterRight);
            // Worked example: with a total of 1000 and no stored position, pos is sizes[0], which
            // may be 1000; a held position of 700 then gives sizes {700, 300}. A stored 650 is
            // kept as it is.
            if (pos >= total && before >= 0 && before < total)
                pos = before;
            w.SplitterRight->setSizes({pos, std::max(total - pos, 0)});
        } else {
            // With the properties button up, the whole width goes to the first pane, which folds
            // the right pane away.
            w.SplitterRight->setSizes({total, 0});
        }
    }
    if (!down)
        w.Splits->Release();
    w.SchemeFrame->setVisible(down);
    // Raised so the frame sits above any sibling still shown in the same place.
    if (down)
        w.SchemeFrame->raise();
    w.NScheme->setChecked(down);
}

void ViewCommands::NChartClick()
{
    // The button is flipped first because BtnViewChartClick reads its checked state; the menu mark
    // is then set again from the button.
    w.BtnViewChart->setChecked(!w.BtnViewChart->isChecked());
    BtnViewChartClick();
    w.NChart->setChecked(w.BtnViewChart->isChecked());
}

void ViewCommands::NMonitorClick()
{
    w.BtnViewMonitor->setChecked(!w.BtnViewMonitor->isChecked());
    BtnViewMonitorClick();
    w.NMonitor->setChecked(w.BtnViewMonitor->isChecked());
}

void ViewCommands::NSchemeClick()
{
    w.BtnViewScheme->setChecked(!w.BtnViewScheme->isChecked());
    BtnViewSchemeClick();
    w.NScheme->setChecked(w.BtnViewScheme->isChecked());
}

void ViewCommands::AdjusterSchemeClick()
{
    // The undo history is cleared on each switch, whether on or off.
    w.SchemeFrame->ResetUndo();
    // The item is checkable: the click has already inverted the mark.
    const bool on = w.AdjusterScheme->isChecked();
    Globals::AdjusterSessionFlag = on ? 1 : 0;
    w.SchemeFrame->Panel_SchemePalette->setVisible(on);
    w.SchemeFrame->Splitter_SchemePalette->setVisible(on);
}

void ViewCommands::RzSplittrLeftHotSpotClick()
{
    w.BtnViewTree->setChecked(!w.BtnViewTree->isChecked());
    // The hot spots act like the tree and properties buttons: flip the button, then run the
    // window's own handler, which reads the new state.
    w.BtnViewTreeClick();
}

void ViewCommands::SplitterRightHotSpotClick()
{
    w.BtnViewInfo->setChecked(!w.BtnViewInfo->isChecked());
    w.BtnViewInfoClick();
}
