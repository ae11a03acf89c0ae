#pragma once

#include <QObject>
#include <QPointer>

class ChartSettingsPage;
class MainChart;
class QDialog;
class QPainter;
class QPrinter;
class TZAV_MAIN;
class TreeNode;

// The main chart in the main window: the chart itself on DBChartMain (the
// run's live chart and the status refresh's stored rows), the chart pages
// of the four property frames, the chart editor with its settings file,
// preview and print.
class ChartCommands : public QObject
{
    Q_OBJECT
public:
    explicit ChartCommands(TZAV_MAIN &window);
    ~ChartCommands() override;

    MainChart *Chart() const { return m_chart; }

    // Chart editor: a small dialog over the chart's looks; closing it
    // writes the selected node's SetChart file.
    void NChartSettingClick();
    void ChartEditor1Close();
    // The SetChart file of the selected node (empty when it has none).
    QString SettingsFileOfSelection() const;
    QPointer<QDialog> ChartEditor1;

    // Preview and print of the main chart.
    void NChartPreviewClick();
    void NChartPrintClick();
    // Draws the chart onto the printer's page (preview and print).
    void PrintChart(QPrinter *printer);

    // The channels of a network that is being freed lose their series.
    void ReleaseSeries();

private:
    TZAV_MAIN &w;
    MainChart *m_chart = nullptr;
};
