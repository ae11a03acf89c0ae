/*
 * Runs a Python Modbus slave script as a child process for tests, keeping its map and logs in a
 * temporary folder. Every public start goes through start(), which stops any earlier child, resets
 * port, device and error, writes the map, deletes old logs, launches the script and waits for its
 * READY line naming the TCP port or the serial device. updateMap rewrites the same map file and
 * signals the running child to reload it. requests() and the connection counts parse log files the
 * child appends to, so they can be read while it runs.
 */
#include "ModbusPeer.h"

#include "PeerProcess.h"

#include <QFile>

#include <signal.h>

ModbusPeer::ModbusPeer() = default;

// Stopping in the destructor body ends the child while its map and logs in m_dir still exist.
ModbusPeer::~ModbusPeer()
{
    stop();
}

QString ModbusPeer::mapPath() const
{
    return m_dir.filePath(QStringLiteral("map.json"));
}

QString ModbusPeer::logPath() const
{
    return m_dir.filePath(QStringLiteral("requests.log"));
}

QString ModbusPeer::connectionsPath() const
{
    return m_dir.filePath(QStringLiteral("connections.log"));
}

namespace {
// start() compares against SlaveScript to decide whether a connection log is asked for.
const QString SlaveScript = QStringLiteral("modbus_slave.py");
const QString FaultyScript = QStringLiteral("faulty_slave.py");
} // namespace

bool ModbusPeer::startTcp(const ModbusMap &map, quint16 port)
{
    return start(SlaveScript, &map, {QStringLiteral("--tcp"), QString::number(port)});
}

bool ModbusPeer::startRtu(const ModbusMap &map, const QString &device, int baud, char parity)
{
    // The parity character goes over as one letter, e.g. 'E' becomes "E".
    return start(SlaveScript, &map,
                 {QStringLiteral("--rtu"), device, QStringLiteral("--baud"), QString::number(baud),
                  QStringLiteral("--parity"), QString(QChar::fromLatin1(parity))});
}

bool ModbusPeer::startFaultyTcp(quint16 port, const QStringList &options)
{
    // The faulty slave gets no map, so the map pointer is null; options follow the transport
    // arguments.
    return start(FaultyScript, nullptr, QStringList{QStringLiteral("--tcp"), QString::number(port)} + options);
}

bool ModbusPeer::startFaultyRtu(const QString &device, const QStringList &options)
{
    return start(FaultyScript, nullptr, QStringList{QStringLiteral("--rtu"), device} + options);
}

bool ModbusPeer::start(const QString &scriptName, const ModbusMap *map, const QStringList &transportArgs)
{
    // Resetting here keeps port() and device() from reporting the previous child after a failed
    // start.
    stop();
    m_port = 0;
    m_device.clear();
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    // save() fills m_error itself on failure.
    if (map && !map->save(mapPath(), &m_error))
        return false;
    // Old logs are removed so requests() and the connection counts cover only this run.
    QFile::remove(logPath());
    QFile::remove(connectionsPath());

    const QString script = PeerProcess::sourceDir() + QStringLiteral("/tests/peers/") + scriptName;
    QStringList args{script};
    args << transportArgs;
    if (map)
        args << QStringLiteral("--map") << mapPath();
    // Only modbus_slave.py over TCP writes a connection log; otherwise the file stays absent and
    // both counts read 0.
    if (scriptName == SlaveScript && transportArgs.first() == QLatin1String("--tcp"))
        args << QStringLiteral("--connections") << connectionsPath();
    args << QStringLiteral("--log") << logPath()
         << QStringLiteral("--max-seconds") << QString::number(maxSeconds);
    // Must come before start(), since the modifier runs at fork time.
    PeerProcess::bindLifetime(m_process);
    m_process.start(PeerProcess::python(), args);
    if (!m_process.waitForStarted(readyTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(PeerProcess::python(), m_process.errorString());
        return false;
    }
    // The rest of the READY line, e.g. "READY 50213" gives "50213"; empty means time-out or exit,
    // with m_error already set.
    const QString where = PeerProcess::waitForLine(m_process, QStringLiteral("READY"),
                                                   QDeadlineTimer(readyTimeoutMs), &m_error);
    if (where.isEmpty()) {
        stop();
        return false;
    }
    if (transportArgs.first() == QLatin1String("--tcp")) {
        bool ok = false;
        // toUShort rejects text that is not a number or above 65535; 0 is also refused.
        m_port = where.toUShort(&ok);
        if (!ok || m_port == 0) {
            m_error = QStringLiteral("the slave announced no port: %1").arg(where);
            stop();
            return false;
        }
    } else {
        // Over RTU the announced text is kept as the device path.
        m_device = where;
    }
    return true;
}

bool ModbusPeer::updateMap(const ModbusMap &map)
{
    m_error.clear();
    if (!isRunning()) {
        m_error = QStringLiteral("the slave is not running");
        return false;
    }
    // The child reads the same file it was given with --map.
    if (!map.save(mapPath(), &m_error))
        return false;
    ::kill(pid_t(m_process.processId()), SIGHUP);
    // The reply after "RELOAD" is expected to be exactly "OK".
    const QString answer = PeerProcess::waitForLine(m_process, QStringLiteral("RELOAD"),
                                                    QDeadlineTimer(readyTimeoutMs), &m_error);
    if (answer != QLatin1String("OK")) {
        // An error from waitForLine is kept; otherwise the refusing answer is reported.
        if (m_error.isEmpty())
            m_error = QStringLiteral("the slave refused the map: %1").arg(answer);
        return false;
    }
    return true;
}

void ModbusPeer::stop()
{
    PeerProcess::stop(m_process);
}

bool ModbusPeer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QList<ModbusPeerRequest> ModbusPeer::requests() const
{
    QList<ModbusPeerRequest> out;
    for (const QString &line : PeerProcess::readLogLines(logPath())) {
        // simplified() collapses runs of spaces, so "1 16 100 2 7 8" gives unit 1, function 16,
        // address 100, count 2, values [7, 8]; lines of fewer than four fields are skipped and
        // non-numbers read as 0.
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 4)
            continue;
        ModbusPeerRequest r;
        r.unit = fields.at(0).toInt();
        r.function = fields.at(1).toInt();
        r.address = fields.at(2).toInt();
        r.count = fields.at(3).toInt();
        for (int i = 4; i < fields.size(); ++i)
            r.values.append(fields.at(i).toInt());
        out.append(r);
    }
    return out;
}

void ModbusPeer::clearRequests()
{
    // The slave appends, so truncating in place keeps its handle valid.
    QFile file(logPath());
    // A missing log is left missing rather than created.
    if (file.exists())
        file.resize(0);
}

namespace {
// Lines of the connection log that begin with what ("open", "close").
int connectionLines(const QString &path, QLatin1String what)
{
    // A missing or unreadable file counts 0.
    int n = 0;
    for (const QString &line : PeerProcess::readLogLines(path))
        if (line.startsWith(what))
            ++n;
    return n;
}
} // namespace

int ModbusPeer::connectionsMade() const
{
    return connectionLines(connectionsPath(), QLatin1String("open"));
}

int ModbusPeer::connectionsOpen() const
{
    const QString path = connectionsPath();
    // Opens minus closes, e.g. three opens and two closes give 1.
    return connectionLines(path, QLatin1String("open")) - connectionLines(path, QLatin1String("close"));
}
