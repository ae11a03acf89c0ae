#pragma once

#include <QObject>
#include <QString>

class DatabaseWait;
class QLabel;

// Safe mode that came from a measurement database whose server did not
// answer, or that is shut down (gfix -shut): the program waits for that
// server, or for the database to be brought online. It tries again at the
// storage's reconnect period (Database::ReconnectInterval), off the GUI
// thread, each attempt first finishing a maintenance step a program began
// on the database and did not end; says which it waits for in its
// status-bar pane, in the window's caption mark and in the log; and tells
// the main window once the database answers, so that the run begins.
class ServerWaitStatus : public QObject
{
    Q_OBJECT
public:
    // Writes into pane (owned by the caller), hidden while nothing is waited for.
    explicit ServerWaitStatus(QLabel *pane, QObject *parent = nullptr);
    ~ServerWaitStatus() override;

    // Starts waiting for the database the settings name: for its server, or
    // (shutDown) for the database to be brought online.
    void Begin(bool shutDown = false);
    // Stops waiting (the run began, or the operator set things up otherwise).
    void End();
    bool IsWaiting() const;
    // Attempts ended in the wait under way.
    int Attempts() const;

    // The caption's mark while waiting (empty otherwise).
    QString CaptionMark() const;
    // What the safe-mode message adds while waiting: that the program tries
    // again by itself, and how often.
    QString RemedyText() const;
    // The pane's text again, in the language now in use.
    void Retext();

signals:
    // The server answered (the wait has ended): refusal is the engine's
    // reason when it refused the database, empty when the database attached.
    void ServerBack(const QString &refusal);
    // What is waited for changed (the server, or the database shut down):
    // the caption's mark with it.
    void ReasonChanged();

private:
    void answered(const QString &refusal);
    int periodSeconds() const;

    QLabel *m_pane;
    DatabaseWait *m_wait;
};
