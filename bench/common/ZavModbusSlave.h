#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace bench {

// zav-modbus-slave on 127.0.0.1 for the benchmarks (the target using this
// defines ZAV_MODBUS_SLAVE as the program's path): holding registers
// 0..registers-1 for any unit, any number of connections at once, a free
// port; ended with the object.
class ZavModbusSlave
{
public:
    // Units silentFrom and above never answer.
    bool start(int registers, int maxSeconds, int silentFrom = 256)
    {
        m_process.setProgram(QStringLiteral(ZAV_MODBUS_SLAVE));
        m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--registers"),
                                QString::number(registers), QStringLiteral("--max-seconds"),
                                QString::number(maxSeconds), QStringLiteral("--silent-from"),
                                QString::number(silentFrom)});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        QByteArray line;
        while (!line.endsWith('\n') && t.elapsed() < 5000) {
            m_process.waitForReadyRead(100);
            line += m_process.readLine();
        }
        if (!line.startsWith("READY "))
            return false;
        m_port = line.mid(6).trimmed().toInt();
        return m_port > 0;
    }
    ~ZavModbusSlave()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

} // namespace bench
