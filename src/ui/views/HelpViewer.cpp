/*
 * A top-level window that belongs to another widget and holds a single browser filling it. Show
 * finds the owner's viewer or makes one, and loads a file only when it differs from the one
 * already shown.
 */
#include "HelpViewer.h"

#include "ScreenFit.h"

#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpViewer::HelpViewer(QWidget *owner)
    : QWidget(owner, Qt::Window)
    , m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("HelpViewer"));
    m_browser->setObjectName(QStringLiteral("HelpBrowser"));
    // Links inside the manual move within it; links that leave it go to the
    // desktop, which may or may not have a program for them.
    m_browser->setOpenLinks(true);
    m_browser->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    // The title follows every navigation, including links followed inside the manual, not only
    // files passed to Load.
    connect(m_browser, &QTextBrowser::sourceChanged, this,
            [this] { setWindowTitle(m_browser->documentTitle()); });
    ResizeWithinScreen(this, QSize(800, 900));
}

void HelpViewer::Load(const QString &file)
{
    m_file = file;
    m_browser->setSource(QUrl::fromLocalFile(file));
    setWindowTitle(m_browser->documentTitle());
}

HelpViewer *HelpViewer::Show(QWidget *owner, const QString &file)
{
    // Only direct children count, so a nested widget's viewer is not reused; a null owner always
    // gets a new window.
    auto *viewer = owner ? owner->findChild<HelpViewer *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!viewer)
        viewer = new HelpViewer(owner);
    if (viewer->m_file != file)
        viewer->Load(file);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}
