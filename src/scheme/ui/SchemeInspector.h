#pragma once

#include <QPointer>
#include <QTableWidget>

class QLabel;
class QLineEdit;
class QObject;
struct PropertySpec;

// The scheme's property inspector: a grid of the inspected control's
// properties that its class lets the operator edit (the class table's
// inspector list, a path tested by its part before the first "."), one row
// per property with an editor by its kind. Edits act on the control at once
// and are not journalled. The grid empties when its control goes. A set shows
// its names in brackets ("[fsBold,fsItalic]") over one check box row per
// name ("Font.Style.fsBold").
class SchemeInspector : public QTableWidget
{
    Q_OBJECT
public:
    explicit SchemeInspector(QWidget *parent = nullptr);

    void SetObject(QObject *object);
    QObject *Object() const { return m_object.data(); }
    // The property paths shown, in row order.
    QStringList Paths() const;
    // The editor of a path, or of a set's name under its path ("Font.Style.fsBold");
    // null when not shown.
    QWidget *Editor(const QString &path) const;
    // A set's value as the inspector shows it: its names in brackets.
    static QString SetText(const PropertySpec &info, int bits);
    // The width that shows every class's names and values uncut: the name
    // column, the widest editor that must not cut its text, the frame and the
    // vertical scroll bar.
    int NeededWidth();

protected:
    // Focusing an editor scrolls its row into view, never the grid sideways.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

private:
    void rebuild();
    int addRow(const QString &label, const QString &path, QWidget *editor);
    QWidget *makeEditor(const PropertySpec &info, QObject *object);
    void addSetNames(const PropertySpec &info, QObject *object, QLabel *text);
    void pickFont(QObject *target, QLineEdit *nameEdit);

    QPointer<QObject> m_object;
    QMetaObject::Connection m_destroyed;
};
