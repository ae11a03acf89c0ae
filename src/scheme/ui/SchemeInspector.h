#pragma once

#include <QPointer>
#include <QTableWidget>

class QLineEdit;
class QObject;
struct PropertySpec;

// The scheme's property inspector: a grid of the inspected control's
// properties that its class lets the operator edit (the class table's
// inspector list, a path tested by its part before the first "."), one row
// per property with an editor by its kind. Edits act on the control at once
// and are not journalled. The grid empties when its control goes.
class SchemeInspector : public QTableWidget
{
    Q_OBJECT
public:
    explicit SchemeInspector(QWidget *parent = nullptr);

    void SetObject(QObject *object);
    QObject *Object() const { return m_object.data(); }
    // The property paths shown, in row order.
    QStringList Paths() const;
    // The editor of a path (tests drive it); null when not shown.
    QWidget *Editor(const QString &path) const;

private:
    void rebuild();
    QWidget *makeEditor(const PropertySpec &info);
    void pickFont(QObject *target, QLineEdit *nameEdit);

    QPointer<QObject> m_object;
    QMetaObject::Connection m_destroyed;
};
