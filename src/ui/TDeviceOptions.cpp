#include "TDeviceOptions.h"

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
    sTabSheetConnect = new QWidget(PageControlDev);
    sTabSheetConnect->setObjectName(QStringLiteral("sTabSheetConnect"));
    PageControlDev->addTab(sTabSheetConnect, QStringLiteral("Подключение"));
    sTabSheetAlarm = new QWidget(PageControlDev);
    sTabSheetAlarm->setObjectName(QStringLiteral("sTabSheetAlarm"));
    PageControlDev->addTab(sTabSheetAlarm, QStringLiteral("Сигнализация"));
    sTabSheetLogger = new QWidget(PageControlDev);
    sTabSheetLogger->setObjectName(QStringLiteral("sTabSheetLogger"));
    PageControlDev->addTab(sTabSheetLogger, QStringLiteral("Логгер"));
}
