/*
 * Builds the mimic diagram frame: a tab widget that takes the spare width, then a divider and a
 * 210-pixel palette panel, both hidden until scheme editing shows them, and an update timer that
 * is configured but never started here. ClearPages empties the tab widget and frees its pages.
 */
#include "TSchemeFrame.h"

#include <QHBoxLayout>
#include <QTabWidget>
#include <QTimer>

TSchemeFrame::TSchemeFrame(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("SchemeFrame"));
    setProperty("langSection", QStringLiteral("TSchemeFrame"));
    setAutoFillBackground(true);  // it lies over the chart and the monitor

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    RzPageControl_Scheme = new QTabWidget(this);
    RzPageControl_Scheme->setObjectName(QStringLiteral("RzPageControl_Scheme"));
    // Stretch 1 against the palette's fixed width makes the tabs take all the width the palette
    // leaves.
    layout->addWidget(RzPageControl_Scheme, 1);

    Splitter_SchemePalette = new QFrame(this);
    Splitter_SchemePalette->setObjectName(QStringLiteral("Splitter_SchemePalette"));
    Splitter_SchemePalette->setFrameShape(QFrame::VLine);
    Splitter_SchemePalette->hide();
    layout->addWidget(Splitter_SchemePalette);

    Panel_SchemePalette = new QFrame(this);
    Panel_SchemePalette->setObjectName(QStringLiteral("Panel_SchemePalette"));
    Panel_SchemePalette->setFixedWidth(210);
    Panel_SchemePalette->hide();
    layout->addWidget(Panel_SchemePalette);

    // The main window sets the period from [Monitor] RefreshScheme.
    TimerUpdate = new QTimer(this);
    TimerUpdate->setObjectName(QStringLiteral("TimerUpdate"));
    // 5000 ms is only the default, and nothing here starts the timer.
    TimerUpdate->setInterval(5000);
}

void TSchemeFrame::ClearPages()
{
    // Tab 0 is taken on each pass until none is left, so three pages take three passes. removeTab
    // alone would leave the page widget alive, so it is deleted once it is out of the tab widget.
    while (RzPageControl_Scheme->count() > 0) {
        QWidget *page = RzPageControl_Scheme->widget(0);
        RzPageControl_Scheme->removeTab(0);
        delete page;
    }
}
