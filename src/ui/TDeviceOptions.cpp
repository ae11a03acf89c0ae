#include "TDeviceOptions.h"

#include "Globals.h"
#include "TZAV_MAIN.h"
#include "model/TLDevice.h"
#include "chart/ChartSettingsPage.h"

#include <QTabWidget>
#include <QVBoxLayout>

TDeviceOptions::TDeviceOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DeviceOptions"));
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
    connect(PageControlDev, &QTabWidget::currentChanged, this, [this] { PageControlDevChange(); });
}

void TDeviceOptions::ShowDevice(QWidget *panel, TLDevice *device)
{
    if (!panel || !device)
        return;
    TZAV_MAIN *main = TZAV_MAIN::instance();
    if (main)
        main->DeviceFrameFilling = 1;
    Device = device;
    ChartPage->Fill(device->GetNode());
    if (main)
        main->DeviceFrameFilling = 0;
    PageControlDevChange();
    show();
}

void TDeviceOptions::PageControlDevChange(QObject *sender)
{
    Q_UNUSED(sender);
    EditingEnabled = Globals::AdminFlag != 0;
}
