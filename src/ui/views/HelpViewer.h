#pragma once

#include <QWidget>

class QTextBrowser;

// The program's own window for the HTML manual, used where the desktop has
// no program to open it. One window per main window: showing another file
// reuses it.
class HelpViewer : public QWidget
{
    Q_OBJECT
public:
    explicit HelpViewer(QWidget *owner);

    // Shows file in owner's viewer, creating it on first use.
    static HelpViewer *Show(QWidget *owner, const QString &file);

    QString File() const { return m_file; }
    QTextBrowser *Browser() const { return m_browser; }

private:
    void Load(const QString &file);

    QTextBrowser *m_browser;
    QString m_file;
};
