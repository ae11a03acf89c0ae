#pragma once

#include "model/ViewInterfaces.h"

#include <QFrame>

class ChartSettingsPage;
class QTabWidget;
class TDeviceImportPanel;
class TLoggerPage;
class TLDevice;

// The device properties frame: one instance for the run, shown in the main
// window's right panel while a node of its level is selected. Its pages are
// filled by their own work; the main window creates it, selects its first
// page, hides it and re-texts it on a language switch.
class TDeviceOptions : public QFrame, public IImportFrameView
{
    Q_OBJECT
public:
    explicit TDeviceOptions(QWidget *parent = nullptr);

    // Fills the frame from its object and makes it visible in panel; nothing
    // without a panel or device.
    void ShowDevice(QWidget *panel, TLDevice *device);
    // Re-applies the state of the current page: editing only in
    // administrator mode.
    void PageControlDevChange(QObject *sender = nullptr);

    // The import buttons of the connection page (FTP and FILE devices).
    void BtnImportFTPClick(QObject *sender = nullptr);
    void BtnImportFTPCancelClick(QObject *sender = nullptr);
    void BtnImportFileClick(QObject *sender = nullptr);
    void BtnImportFileCancelClick(QObject *sender = nullptr);

    // IImportFrameView: the connection page as the data-file import uses it.
    TLDevice *ShownDevice() const override;
    void SetImportLines(Page page, const QStringList &lines) override;
    void SetImportProgress(Page page, int total, int done) override;
    void SetImportButtons(Page page, bool importEnabled, bool cancelEnabled) override;
    bool DeleteDataFile() const override;
    QString File_PathData() const override;

    // What the frame shows; cleared when the network is rebuilt.
    TLDevice *Device = nullptr;
    // Editing controls are enabled (administrator mode when last applied).
    bool EditingEnabled = false;

    // The page "График" (the main chart's settings for this level).
    ChartSettingsPage *ChartPage = nullptr;
    QTabWidget *PageControlDev;
    QWidget *sTabSheet1;
    QWidget *sTabSheet3;
    QWidget *sTabSheet2;
    QWidget *sTabSheetConnect;
    QWidget *sTabSheetAlarm;
    QWidget *sTabSheetLogger;
    TDeviceImportPanel *ImportPanel; // on sTabSheetConnect
    TLoggerPage *LoggerPage;         // on sTabSheetLogger
};
