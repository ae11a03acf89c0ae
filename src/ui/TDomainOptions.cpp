#include "TDomainOptions.h"

#include <QTabWidget>
#include <QVBoxLayout>

TDomainOptions::TDomainOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DomainOptions"));
    setProperty("langSection", QStringLiteral("TDomainOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlDom = new QTabWidget(this);
    PageControlDom->setObjectName(QStringLiteral("PageControlDom"));
    layout->addWidget(PageControlDom);
    cxTabSheet1 = new QWidget(PageControlDom);
    cxTabSheet1->setObjectName(QStringLiteral("cxTabSheet1"));
    PageControlDom->addTab(cxTabSheet1, QStringLiteral("Информация"));
    cxTabSheet3 = new QWidget(PageControlDom);
    cxTabSheet3->setObjectName(QStringLiteral("cxTabSheet3"));
    PageControlDom->addTab(cxTabSheet3, QStringLiteral("Параметры"));
    cxTabSheet2 = new QWidget(PageControlDom);
    cxTabSheet2->setObjectName(QStringLiteral("cxTabSheet2"));
    PageControlDom->addTab(cxTabSheet2, QStringLiteral("График"));
}
