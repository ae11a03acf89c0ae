#include "TNetOptions.h"

#include <QTabWidget>
#include <QVBoxLayout>

TNetOptions::TNetOptions(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("NetOptions"));
    setProperty("langSection", QStringLiteral("TNetOptions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControlNet = new QTabWidget(this);
    PageControlNet->setObjectName(QStringLiteral("PageControlNet"));
    layout->addWidget(PageControlNet);
}
