#include "maintenance/PortList.h"

#include "ComMapping.h"
#include "Globals.h"
#include "PtyPair.h"
#include "TestEnv.h"
#include "model/lCP.h"

#include <QProcess>
#include <QtTest>

namespace {

// Another program holding a port: flock(LOCK_EX) on it until stdin closes.
class PortHolder
{
public:
    bool hold(const QString &device)
    {
        const QString script = QStringLiteral(
            "import fcntl,os,sys\n"
            "fd=os.open(sys.argv[1], os.O_RDWR|os.O_NOCTTY|os.O_NONBLOCK)\n"
            "fcntl.flock(fd, fcntl.LOCK_EX)\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n");
        m_process.start(qEnvironmentVariable("ZAV_PYTHON", QStringLiteral("/usr/bin/python3")),
                        {QStringLiteral("-c"), script, device});
        return m_process.waitForReadyRead(5000) && m_process.readAll().contains("held");
    }
    void release()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }
    ~PortHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QProcess m_process;
};

QMap<QString, PortList::State> states(const PortList &list)
{
    QMap<QString, PortList::State> m;
    for (const PortList::Entry &e : list.Entries())
        m.insert(e.Name, e.Check);
    return m;
}

} // namespace

class TestPortList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        Globals::SetupPaths(m_env.programFolder());
    }

    // A port another program holds with flock is grayed; once it lets go
    // the next refresh shows it unchecked. The probe itself leaves no lock.
    void heldPortGrayedUntilReleased()
    {
        PtyPair pty;
        QVERIFY2(pty.start(), qPrintable(pty.errorString()));
        QVERIFY(MapComPort(Globals::SettingsFile, 7, pty.linkA()));
        PortList list;
        PortList::Sources s;
        s.Present = {QStringLiteral("COM7")};
        s.Held = [](int) { return false; };
        s.CanOpen = [](const QString &name) {
            return PortProbe::CanOpen(ComPorts::DevicePath(name.mid(3).toInt(), Globals::SettingsFile));
        };

        list.Refresh(s);
        QCOMPARE(list.StateOf(QStringLiteral("COM7")), PortList::Unchecked);

        PortHolder holder;
        QVERIFY(holder.hold(pty.linkA()));
        list.Refresh(s);
        QCOMPARE(list.StateOf(QStringLiteral("COM7")), PortList::Grayed);

        holder.release();
        list.Refresh(s);
        QCOMPARE(list.StateOf(QStringLiteral("COM7")), PortList::Unchecked);

        // A device path that is gone cannot be opened.
        QVERIFY(!PortProbe::CanOpen(m_env.root() + QStringLiteral("no-such-tty")));
    }

    // Ports a device uses and ports this program holds are checked without
    // being probed; the rest by the probe.
    void checkedWithoutProbing()
    {
        PortList list;
        QStringList probed;
        PortList::Sources s;
        s.Present = {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4 ")};
        s.DevicePorts = {QStringLiteral("COM2")};
        s.Held = [](int n) { return n == 3; };
        s.CanOpen = [&probed](const QString &name) {
            probed << name;
            return name != QLatin1String("COM4");
        };
        list.Refresh(s);
        const QMap<QString, PortList::State> expected = {{QStringLiteral("COM1"), PortList::Unchecked},
                                                         {QStringLiteral("COM2"), PortList::Checked},
                                                         {QStringLiteral("COM3"), PortList::Checked},
                                                         {QStringLiteral("COM4"), PortList::Grayed}};
        QCOMPARE(states(list), expected);
        QCOMPARE(probed, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM4")}));

        // No longer held: probed again and shown as it is now.
        s.Held = [](int) { return false; };
        list.Refresh(s);
        QCOMPARE(list.StateOf(QStringLiteral("COM3")), PortList::Unchecked);
    }

    // Entries whose port is gone all leave in one refresh, wherever they
    // stand; new ports join at the end.
    void goneEntriesRemoved()
    {
        PortList list;
        PortList::Sources s;
        s.CanOpen = [](const QString &) { return true; };
        s.Present = {QStringLiteral("COM1"), QStringLiteral("COM5"), QStringLiteral("COM9"), QStringLiteral("COM12")};
        list.Refresh(s);
        s.Present = {QStringLiteral("COM1"), QStringLiteral("COM12"), QStringLiteral("COM20")};
        list.Refresh(s);
        QStringList names;
        for (const PortList::Entry &e : list.Entries())
            names << e.Name;
        QCOMPARE(names, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM12"), QStringLiteral("COM20")}));
    }

private:
    TestEnv m_env;
};

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
