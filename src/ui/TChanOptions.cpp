#include "TChanOptions.h"

#include <QTabWidget>
#include <QVBoxLayout>

TChanOptions::TChanOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ChanOptions"));
    setProperty("langSection", QStringLiteral("TChanOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl);
    TabSheetParams = new QWidget(PageControl);
    TabSheetParams->setObjectName(QStringLiteral("TabSheetParams"));
    PageControl->addTab(TabSheetParams, QStringLiteral("Параметры"));
    TabSheetChData = new QWidget(PageControl);
    TabSheetChData->setObjectName(QStringLiteral("TabSheetChData"));
    PageControl->addTab(TabSheetChData, QStringLiteral("Данные"));
}
