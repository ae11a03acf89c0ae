#pragma once

#include "ModbusMap.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// One request the slave received, in arrival order.
struct ModbusPeerRequest
{
    int unit = 0;
    int function = 0;
    int address = 0;
    int count = 0;
    QList<int> values; // written values (functions 6 and 16)

    bool operator==(const ModbusPeerRequest &) const = default;
};

// tests/peers/modbus_slave.py as a child process: a Modbus slave on
// 127.0.0.1 or on a serial device (a PtyPair end). Or
// tests/peers/faulty_slave.py, whose replies are wrong or slow on purpose
// (the unit id picks the fault; see the script). Stopped and reaped on
// destruction; it also ends by itself when the test process dies or after
// maxSeconds. Every wait is bounded.
class ModbusPeer
{
public:
    ModbusPeer();
    ~ModbusPeer();
    ModbusPeer(const ModbusPeer &) = delete;
    ModbusPeer &operator=(const ModbusPeer &) = delete;

    // Port 0: the slave takes a free port, see port().
    bool startTcp(const ModbusMap &map, quint16 port = 0);
    bool startRtu(const ModbusMap &map, const QString &device, int baud = 9600, char parity = 'N');
    // options: more of the faulty slave's own ("--plant", "read").
    bool startFaultyTcp(quint16 port = 0, const QStringList &options = {});
    bool startFaultyRtu(const QString &device, const QStringList &options = {});

    // Replaces the slave's map while it runs (registers written by clients are
    // forgotten). False when the slave did not confirm in time.
    bool updateMap(const ModbusMap &map);

    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }        // TCP
    QString device() const { return m_device; }    // RTU
    QString errorString() const { return m_error; }
    QString mapPath() const;
    QString logPath() const;

    // Requests logged so far (the slave logs each one before answering it).
    QList<ModbusPeerRequest> requests() const;
    void clearRequests();

    // TCP connections of modbus_slave.py (the faulty slave counts none):
    // how many clients have connected so far, and how many of those
    // connections are still open.
    int connectionsMade() const;
    int connectionsOpen() const;
    QString connectionsPath() const;

    int readyTimeoutMs = 10000;
    int maxSeconds = 120;

private:
    // map: null for the faulty slave, which has none.
    bool start(const QString &script, const ModbusMap *map, const QStringList &transportArgs);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_device;
    QString m_error;
};
