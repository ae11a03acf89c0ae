#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QTimer;

// The status-bar pane of the measurement storage: empty while values are
// committed as they come; says so when the database is unreachable and how
// many values wait, while a backlog is being written, and while the opening
// of an older database builds the indexes it lacks.
class TStoreStatus : public QObject
{
    Q_OBJECT
public:
    // The pane's text for the storage state (empty: nothing to say); while
    // the opening builds the indexes an older database lacks, indexesTotal
    // is above 0 and indexesBuilt says how many are done.
    static QString Text(bool open, bool reachable, quint64 waiting, int indexesBuilt = 0, int indexesTotal = 0);

    // Follows DB() from now on, writing into pane (owned by the caller).
    TStoreStatus(QLabel *pane, QObject *parent = nullptr);

    void Refresh();

private:
    QLabel *m_pane;
    QTimer *m_timer;
};
