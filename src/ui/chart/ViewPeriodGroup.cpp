/*
 * Edits one tree object's view period as a count field and a unit list, and writes each change
 * back to the object; for the network, the change goes through the main window's callbacks, and
 * any unset callback is skipped. Fill loads the controls from a node with Filling set. The change
 * handler it calls then updates the object and the view span, but stores nothing and leaves the
 * chart alone. A change made outside Fill also saves the object's settings and has the page's
 * builder run SetupChartAxes and then RefreshChart.
 */
#include "ViewPeriodGroup.h"

#include "ChartSettingsPage.h"
#include "SeriesBuilder.h"

#include "Globals.h"
#include "NumberField.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include <QComboBox>

#include <algorithm>
#include <QHBoxLayout>
#include <QSignalBlocker>

// The count starts at 1 within 1..m_maximum, and a change in either control runs the same handler.
ViewPeriodGroup::ViewPeriodGroup(ChartSettings::Level level, QWidget *parent)
    : QGroupBox(QStringLiteral("Диапазон отображения"), parent), m_level(level)
{
    setObjectName(QStringLiteral("GroupViewPeriod"));
    auto *layout = new QHBoxLayout(this);
    RzSpinEditlInterval = new IntField(this);
    RzSpinEditlInterval->setObjectName(QStringLiteral("RzSpinEditlInterval"));
    RzSpinEditlInterval->setRange(1, m_maximum);
    RzSpinEditlInterval->setValue(1);
    RzComboBoxlMeasInterval = new QComboBox(this);
    RzComboBoxlMeasInterval->setObjectName(QStringLiteral("RzComboBoxlMeasInterval"));
    layout->addWidget(RzSpinEditlInterval);
    layout->addWidget(RzComboBoxlMeasInterval);
    connect(RzSpinEditlInterval, &IntField::valueChanged, this, [this] { RzSpinEditlIntervalChange(); });
    connect(RzComboBoxlMeasInterval, &QComboBox::currentIndexChanged, this, [this] { RzSpinEditlIntervalChange(); });
}

void ViewPeriodGroup::Fill(TreeNode *node)
{
    m_node = node;
    Filling = 1;
    // These defaults (1, list index 2) stay when the node lacks the level's object or no network
    // callback is set.
    int count = 1, unit = 2;
    if (m_level == ChartSettings::Net) {
        if (NetPeriod)
            NetPeriod(count, unit);
    } else if (TLDomain *d = node && m_level == ChartSettings::Domain ? node->Domain() : nullptr) {
        count = d->Interval, unit = d->IntervalMeas;
    } else if (TLDevice *d = node && m_level == ChartSettings::Device ? node->Device() : nullptr) {
        count = d->Interval, unit = d->IntervalMeas;
    } else if (TLChannel *c = node && m_level == ChartSettings::Channel ? node->Channel() : nullptr) {
        count = c->Interval, unit = c->IntervalMeas;
    }
    // Refilling the list must not pass through other units on the way.
    const QSignalBlocker block(RzComboBoxlMeasInterval);
    RzComboBoxlMeasInterval->clear();
    const QString common = QStringLiteral("Common");
    RzComboBoxlMeasInterval->addItems({LangText(common, QStringLiteral("MsgYear"), QStringLiteral("год")),
                                       LangText(common, QStringLiteral("MsgMonth"), QStringLiteral("месяц")),
                                       LangText(common, QStringLiteral("MsgDay"), QStringLiteral("день")),
                                       LangText(common, QStringLiteral("MsgHour"), QStringLiteral("час(а)")),
                                       LangText(common, QStringLiteral("MsgMinute"), QStringLiteral("мин."))});
    // This runs under the blocker, so selecting the stored unit does not call the handler.
    RzComboBoxlMeasInterval->setCurrentIndex(unit);
    RzSpinEditlInterval->setValue(count);
    // Called explicitly, so the object and view span are updated even when setting the value
    // raised no change signal.
    RzSpinEditlIntervalChange();
    Filling = 0;
}

void ViewPeriodGroup::SetMaximum(int maximum)
{
    m_maximum = maximum;
    RzSpinEditlInterval->setRange(1, maximum);
}

void ViewPeriodGroup::RzSpinEditlIntervalChange()
{
    // The clamped count is capped again at m_maximum: with a maximum of 59, nothing above 59 is
    // ever written to the object.
    const int count = std::min(ChartSettings::ClampPeriodCount(RzSpinEditlInterval->value()), m_maximum);
    const int unit = RzComboBoxlMeasInterval->currentIndex();
    if (unit < 0)
        return; // the unit list is being refilled
    TreeNode *node = m_node;
    // This part runs during Fill too: the object's period and the view span always follow the
    // controls.
    switch (m_level) {
    case ChartSettings::Net:
        if (SetNetPeriod)
            SetNetPeriod(count, unit);
        break;
    case ChartSettings::Domain:
        if (TLDomain *d = node ? node->Domain() : nullptr) {
            d->Interval = count, d->IntervalMeas = unit;
            if (SetViewSpan)
                SetViewSpan(d->PeriodDays());
        }
        break;
    case ChartSettings::Device:
        if (TLDevice *d = node ? node->Device() : nullptr) {
            d->Interval = count, d->IntervalMeas = unit;
            if (SetViewSpan)
                SetViewSpan(d->PeriodDays());
        }
        break;
    case ChartSettings::Channel:
        if (TLChannel *c = node ? node->Channel() : nullptr) {
            c->Interval = count, c->IntervalMeas = unit;
            if (SetViewSpan)
                SetViewSpan(c->PeriodDays());
        }
        break;
    }
    // While Fill runs, or with no node, nothing is saved and the chart is not rebuilt; the Net
    // level also needs a node to get past here.
    if (Filling || !node)
        return;
    switch (m_level) {
    case ChartSettings::Net:
        if (SaveNetPeriod)
            SaveNetPeriod();
        // The network's span follows from its axis set-up.
        if (SetViewSpan)
            SetViewSpan(PeriodToDays(unit, count));
        break;
    case ChartSettings::Domain:
        node->Domain()->SaveSettings();
        break;
    case ChartSettings::Device:
        node->Device()->SaveSettings();
        break;
    case ChartSettings::Channel:
        node->Channel()->SaveSettings();
        break;
    }
    // SetupChartAxes runs before RefreshChart, so the stale fill is replaced and the axes are set
    // for the new span before the series are put back.
    if (m_page && m_page->Builder()) {
        m_page->Builder()->SetupChartAxes();
        m_page->Builder()->RefreshChart();
    }
}
