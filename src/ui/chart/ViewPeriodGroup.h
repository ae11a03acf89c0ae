#pragma once

#include "chart/ChartSettings.h"

#include <QGroupBox>

#include <cstdint>
#include <functional>

class ChartSettingsPage;
class QComboBox;
class IntField;
class TreeNode;

// The group "Диапазон отображения" of the property frames: the view period
// of the frame's object as a count and a unit (0 years ... 4 minutes). The
// object keeps it (the network's in the main window) and stores it with its
// settings; a change outside the fill re-queries the chart for the new span.
class ViewPeriodGroup : public QGroupBox
{
    Q_OBJECT
public:
    ViewPeriodGroup(ChartSettings::Level level, QWidget *parent = nullptr);

    // The chart page whose builder redraws after a change (may be null).
    void SetPage(ChartSettingsPage *page) { m_page = page; }
    // The network's period lives in the main window: how to read, write and
    // store it, and where the span of the selection goes.
    std::function<void(int &count, int &unit)> NetPeriod;
    std::function<void(int count, int unit)> SetNetPeriod;
    std::function<void()> SaveNetPeriod;
    std::function<void(double days)> SetViewSpan;

    // The highest count (1000; the domain's period stops at 59). A larger
    // count typed is refused by the field and named; one set is held to it.
    void SetMaximum(int maximum);

    // Fills the controls from the object of node with the guard set.
    void Fill(TreeNode *node);
    void RzSpinEditlIntervalChange();

    uint8_t Filling = 0;
    IntField *RzSpinEditlInterval;
    QComboBox *RzComboBoxlMeasInterval;

private:
    ChartSettings::Level m_level;
    TreeNode *m_node = nullptr;
    ChartSettingsPage *m_page = nullptr;
    int m_maximum = 1000;
};
