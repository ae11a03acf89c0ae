/*
 * Builds the device properties frame with six pages (information, parameters, chart, connection,
 * alarm, logger) and serves as the view through which a data-file import updates the connection
 * page. ShowDevice fills the chart, connection and logger pages from a device while the main
 * window's DeviceFrameFilling is held at 1. The import handlers reset the stop and cancel flags,
 * switch the buttons and queue a request on the device. The view methods pick the FTP or FILE
 * widgets by page.
 */
#include "TDeviceOptions.h"

#include "Globals.h"
#include "TZAV_MAIN.h"
#include "model/TLDevice.h"
#include "chart/ChartSettingsPage.h"
#include "device/TDeviceImportPanel.h"
#include "device/TLoggerPage.h"

#include "IniFile.h"
#include "PollRequest.h"
#include "import/FtpSettings.h"
#include "model/TLDevice.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <QTabWidget>

#include <algorithm>
#include <QVBoxLayout>

TDeviceOptions::TDeviceOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DeviceOptions"));
    // Gives ApplyLanguage the section "TDeviceOptions" and keeps an enclosing form's walk out of
    // this frame.
    setProperty("langSection", QStringLiteral("TDeviceOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlDev = new QTabWidget(this);
    PageControlDev->setObjectName(QStringLiteral("PageControlDev"));
    layout->addWidget(PageControlDev);
    sTabSheet1 = new QWidget(PageControlDev);
    sTabSheet1->setObjectName(QStringLiteral("sTabSheet1"));
    PageControlDev->addTab(sTabSheet1, QStringLiteral("Информация"));
    sTabSheet3 = new QWidget(PageControlDev);
    sTabSheet3->setObjectName(QStringLiteral("sTabSheet3"));
    PageControlDev->addTab(sTabSheet3, QStringLiteral("Параметры"));
    sTabSheet2 = new QWidget(PageControlDev);
    sTabSheet2->setObjectName(QStringLiteral("sTabSheet2"));
    PageControlDev->addTab(sTabSheet2, QStringLiteral("График"));
    ChartPage = new ChartSettingsPage(ChartSettings::Device, sTabSheet2);
    (new QVBoxLayout(sTabSheet2))->addWidget(ChartPage);
    sTabSheetConnect = new QWidget(PageControlDev);
    sTabSheetConnect->setObjectName(QStringLiteral("sTabSheetConnect"));
    PageControlDev->addTab(sTabSheetConnect, QStringLiteral("Подключение"));
    sTabSheetAlarm = new QWidget(PageControlDev);
    sTabSheetAlarm->setObjectName(QStringLiteral("sTabSheetAlarm"));
    PageControlDev->addTab(sTabSheetAlarm, QStringLiteral("Сигнализация"));
    sTabSheetLogger = new QWidget(PageControlDev);
    sTabSheetLogger->setObjectName(QStringLiteral("sTabSheetLogger"));
    PageControlDev->addTab(sTabSheetLogger, QStringLiteral("Логгер"));
    // Every page switch re-reads the administrator flag.
    connect(PageControlDev, &QTabWidget::currentChanged, this, [this] { PageControlDevChange(); });

    LoggerPage = new TLoggerPage(sTabSheetLogger);
    (new QVBoxLayout(sTabSheetLogger))->addWidget(LoggerPage);

    auto *connectLayout = new QVBoxLayout(sTabSheetConnect);
    ImportPanel = new TDeviceImportPanel(sTabSheetConnect);
    connectLayout->addWidget(ImportPanel);
    // Each lambda passes its own button as the sender.
    connect(ImportPanel->BtnImportFTP, &QPushButton::clicked, this, [this] { BtnImportFTPClick(ImportPanel->BtnImportFTP); });
    connect(ImportPanel->BtnImportFTPCancel, &QPushButton::clicked, this,
            [this] { BtnImportFTPCancelClick(ImportPanel->BtnImportFTPCancel); });
    connect(ImportPanel->BtnImportFile, &QPushButton::clicked, this, [this] { BtnImportFileClick(ImportPanel->BtnImportFile); });
    connect(ImportPanel->BtnImportFileCancel, &QPushButton::clicked, this,
            [this] { BtnImportFileCancelClick(ImportPanel->BtnImportFileCancel); });
}

void TDeviceOptions::ShowDevice(QWidget *panel, TLDevice *device)
{
    if (!panel || !device)
        return;
    TZAV_MAIN *main = TZAV_MAIN::instance();
    // The main window may not exist, in which case the flag is neither raised nor reset.
    if (main)
        main->DeviceFrameFilling = 1;
    Device = device;
    ChartPage->Fill(device->GetNode());
    // The connection page: the import log of a file device, its data-file path.
    const bool ftp = device->GetKind() == TLDevice::Kind::Ftp;
    const bool file = device->GetKind() == TLDevice::Kind::File;
    ImportPanel->ShowKind(ftp, file);
    // Both lists are cleared, so lines from a previously shown device never remain, even for a
    // device of neither kind.
    ImportPanel->RzListBox_FTP->clear();
    ImportPanel->RzListBox_File->clear();
    if (ftp || file)
        SetImportLines(ftp ? FtpPage : FilePage, device->ImportLog);
    // Only a file device reads its data-file path, from its own section of the settings file;
    // other devices show an empty path.
    ImportPanel->File_PathData->setText(
        file ? FtpSettings::Load(IniFile(Globals::SettingsFile), device->SettingsSection()).File_PathData : QString());
    LoggerPage->ShowDevice(device);
    if (main)
        main->DeviceFrameFilling = 0;
    // Runs after the flag is reset to 0.
    PageControlDevChange();
    show();
}

void TDeviceOptions::PageControlDevChange(QObject *sender)
{
    Q_UNUSED(sender);
    EditingEnabled = Globals::AdminFlag != 0;
}

void TDeviceOptions::BtnImportFTPClick(QObject *sender)
{
    Q_UNUSED(sender);
    // Every handler does nothing while no device is shown.
    if (!Device)
        return;
    // Both flags are cleared before queuing, so an earlier stop or cancel cannot end the new
    // import at once.
    Globals::PollStopFlag = 0;
    Device->ImportCancel = 0;
    // Import off and cancel on, before the request is queued.
    SetImportButtons(FtpPage, false, true);
    // Refused (a request of the device is under way, or the ring is full):
    // the buttons come back unless that request will bring them back.
    if (Device->QueueFtpRequest(PollRequest::QueuedByImportButton) != 0 && !Device->FileRequestPending)
        SetImportButtons(FtpPage, true, false);
}

void TDeviceOptions::BtnImportFTPCancelClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Device)
        return;
    Device->ImportCancel = 1;
    // An FTP cancel restores the buttons at once; a file cancel (below) only sets the flag.
    SetImportButtons(FtpPage, true, false);
}

void TDeviceOptions::BtnImportFileClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (!Device)
        return;
    Globals::PollStopFlag = 0;
    Device->ImportCancel = 0;
    SetImportButtons(FilePage, false, true);
    // Unlike the FTP import, the file import starts with an empty log.
    ImportPanel->RzListBox_File->clear();
    if (Device->QueueFileRequest(PollRequest::QueuedByImportButton) != 0 && !Device->FileRequestPending)
        SetImportButtons(FilePage, true, false);
}

void TDeviceOptions::BtnImportFileCancelClick(QObject *sender)
{
    Q_UNUSED(sender);
    if (Device)
        Device->ImportCancel = 1;
}

TLDevice *TDeviceOptions::ShownDevice() const
{
    // A hidden frame reports no device, so an import's updates reach the page only while it is on
    // screen.
    return isHidden() ? nullptr : Device;
}

void TDeviceOptions::SetImportLines(Page page, const QStringList &lines)
{
    // Any page other than FtpPage selects the FILE widgets; the same choice holds in the two
    // methods below.
    QListWidget *list = page == FtpPage ? ImportPanel->RzListBox_FTP : ImportPanel->RzListBox_File;
    list->clear();
    list->addItems(lines);
    // Keeps the newest line in view.
    list->scrollToBottom();
}

void TDeviceOptions::SetImportProgress(Page page, int total, int done)
{
    QProgressBar *bar = page == FtpPage ? ImportPanel->RzProgressBarFTP : ImportPanel->RzProgressBarFILE;
    // The maximum is at least 1 and the value is clamped to the range: total 0 with done 3 gives
    // range 0..1 and value 1; total 10 with done -2 gives 0.
    bar->setRange(0, std::max(1, total));
    bar->setValue(std::clamp(done, 0, std::max(1, total)));
}

void TDeviceOptions::SetImportButtons(Page page, bool importEnabled, bool cancelEnabled)
{
    const bool ftp = page == FtpPage;
    (ftp ? ImportPanel->BtnImportFTP : ImportPanel->BtnImportFile)->setEnabled(importEnabled);
    (ftp ? ImportPanel->BtnImportFTPCancel : ImportPanel->BtnImportFileCancel)->setEnabled(cancelEnabled);
}

bool TDeviceOptions::DeleteDataFile() const
{
    // Read from the connection page's check box.
    return ImportPanel->DeleteDataFile->isChecked();
}

QString TDeviceOptions::File_PathData() const
{
    return ImportPanel->File_PathData->text();
}
