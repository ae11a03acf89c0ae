#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

class QLabel;
class QToolBar;
class QToolButton;

// How the main tool bar looks: an icon on every button (the desktop's theme,
// else one drawn here), group captions that read as captions rather than as
// buttons, a caption hidden where its group's button already says the same
// word, and text beside the icons only while the bar is wide enough to show
// every group; narrower, the buttons show icons alone and keep their
// captions as tool tips.
class ToolBarLook : public QObject
{
    Q_OBJECT
public:
    struct Group
    {
        QLabel *Caption = nullptr;
        QList<QToolButton *> Buttons;
    };

    ToolBarLook(QToolBar *bar, QList<Group> groups);

    // After the captions changed (a language switch).
    void Refresh();

    // The icon of a tool button by its component name: the theme's, else
    // the program's own. Null for an unknown name.
    static QIcon IconFor(const QString &buttonName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QToolBar *m_bar;
    QList<Group> m_groups;
    bool m_fitting = false;
};
