#include "TNetOptions.h"

#include "Globals.h"
#include "TZAV_MAIN.h"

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
    connect(PageControlNet, &QTabWidget::currentChanged, this, [this] { PageControlNetChange(); });
}

void TNetOptions::ShowNet(QWidget *panel)
{
    if (!panel)
        return;
    if (TZAV_MAIN *main = TZAV_MAIN::instance())
        main->LoadNetInterval();
    PageControlNetChange();
    show();
}

void TNetOptions::PageControlNetChange(QObject *sender)
{
    Q_UNUSED(sender);
    EditingEnabled = Globals::AdminFlag != 0;
}
