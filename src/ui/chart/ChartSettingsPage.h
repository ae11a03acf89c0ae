#pragma once

#include "chart/ChartSettings.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class MainChart;
class QCheckBox;
class RealField;
class QComboBox;
class QFrame;
class QLabel;
class QSlider;
class SeriesBuilder;
class TreeNode;

// The page "График" of the four property frames: the vertical scale, the
// theme, 3D, value marks and point markers of the main chart while the
// frame's tree object is selected, each kept in that object's section of
// Settings.ini; on the channel frame also the channel's series colour, pen
// width and pen style. One instance per frame, for the frame's level.
//
// Filling (every selection of the object) reads the keys into the controls
// with the fill guard set, applies the theme and rebuilds the series, then
// clears the guard, applies the vertical scale (storing ChartAxesYAuto) and
// sets up queries and axes. Handlers store their key at once, except while
// filling.
class ChartSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit ChartSettingsPage(ChartSettings::Level level, QWidget *parent = nullptr);
    ~ChartSettingsPage() override;

    // The main chart the page governs; null: the controls only.
    void SetChart(MainChart *chart);
    SeriesBuilder *Builder() const { return m_builder.get(); }
    ChartSettings::Level Level() const { return m_level; }

    // Fills the page for the object of node (the network node at level 0).
    void Fill(TreeNode *node);
    // The object is going away (network rebuilt): forget it.
    void Forget();
    // The id of the section (0 for the network).
    int ObjectId() const;

    // Handlers.
    void ChartBoardAutoClick();
    void ChartBoardHighChange();
    void ChartBoardLowChange();
    void ComboBoxThemeChange();
    void CheckBox3DClick();
    void CheckBoxMarkerClick();
    void CheckBoxPointsClick();
    void cbColorChartChChange();
    void ComboBoxStyleChange();
    void WidthLineChartChChange();

    // The plain message box of the page; tests replace it.
    std::function<void(const QString &)> Message;

    uint8_t Filling = 0;

    QFrame *RzPanelGraph;
    RealField *ChartBoardLow;
    RealField *ChartBoardHigh;
    QCheckBox *ChartBoardAuto;
    QComboBox *ComboBoxTheme;
    QCheckBox *CheckBox3D;
    QCheckBox *CheckBoxMarker;
    QCheckBox *CheckBoxPoints;
    // Channel level only (null otherwise).
    QComboBox *cbColorChartCh = nullptr;
    QComboBox *ComboBoxStyle = nullptr;
    QSlider *WidthLineChartCh = nullptr;
    QLabel *LabelWidth = nullptr;

private:
    void store(const QString &key, const QString &value);
    void setColourBox(qint64 colour);
    qint64 colourOfBox() const;
    QString section() const;
    // The channel of a channel page.
    class TLChannel *channel() const;

    ChartSettings::Level m_level;
    MainChart *m_chart = nullptr;
    std::unique_ptr<SeriesBuilder> m_builder;
    TreeNode *m_node = nullptr;
};
