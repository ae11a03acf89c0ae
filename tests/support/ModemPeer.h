#pragma once

#include "PtyPair.h"

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// tests/peers/gsm_modem.py on the far end of a PtyPair: a GSM modem that
// plays a script and checks every byte the program writes. The program's end
// is portPath(); map a COM name to it. Every wait is bounded.
class ModemPeer
{
public:
    ModemPeer();
    ~ModemPeer();
    ModemPeer(const ModemPeer &) = delete;
    ModemPeer &operator=(const ModemPeer &) = delete;

    // Starts the pair (once) and the modem with script (see the peer).
    bool start(const QJsonArray &script);
    // Waits for the modem to end; its last line ("DONE", "MISMATCH …",
    // "TIMEOUT …", "EXTRA …") and whether it exited 0.
    bool finish(int timeoutMs, QString *lastLine);
    void stop();

    QString portPath() const { return m_pty.linkA(); }
    QString errorString() const { return m_error; }

    int maxSeconds = 60;
    double lingerSeconds = 0.3;

private:
    PtyPair m_pty;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
};
