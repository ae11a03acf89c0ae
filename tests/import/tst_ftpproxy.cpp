// The import's FTP client through FTP proxies: each login scheme against a
// proxy peer of its own (tests/peers/ftp_proxy.py) that accepts only that
// scheme's dialogue and relays to a pyftpdlib server on loopback, then the
// listing, download and delete the import makes over it. Then, directly and
// through a proxy, servers whose file or listing never ends or trickles
// (tests/peers/ftp_hostile.py).

#include "FtpPeer.h"
#include "FtpProxyPeer.h"

#include "import/FtpClient.h"
#include "import/FtpProxyLogin.h"
#include "import/ListedDataFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString ProxyUser = QStringLiteral("gate");
const QString ProxyPassword = QStringLiteral("g4te-Pw");
const QByteArray Content = QByteArray("01.12.2026 10:00:00;1;2;3\r\n").repeated(2000) + QByteArray(1, '\0') + "\xff\r\n";

ProxySettings proxyTo(int type, quint16 port, const QString &user = ProxyUser, const QString &password = ProxyPassword,
                      int timeoutMs = 5000)
{
    ProxySettings p;
    p.Type = type;
    p.Host = QStringLiteral("127.0.0.1");
    p.Port = port;
    p.UserName = user;
    p.Password = password;
    p.ConnectTimeout = p.ReadTimeout = p.TransferTimeout = timeoutMs;
    return p;
}

FtpSettings serverAt(quint16 port, bool passive, const QString &password = FtpPeer::password())
{
    FtpSettings s;
    s.FTP_IP = QStringLiteral("127.0.0.1");
    s.FTP_Port = port;
    s.FTP_Login = FtpPeer::user();
    s.FTP_Password = password;
    s.FTP_Passive = passive;
    return s;
}

// Resident memory of this process.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

QStringList shown(const QList<FtpLoginStep> &steps)
{
    QStringList out;
    for (const FtpLoginStep &s : steps)
        out << s.Shown();
    return out;
}

} // namespace

class FtpProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void schemes_data();
    void schemes();
    void customDialogue_data();
    void customDialogue();
    void refusedLogins_data();
    void refusedLogins();
    void unanswered_data();
    void unanswered();
    void hostileServer_data();
    void hostileServer();

private:
    bool putDataFile();
    QString remotePath() const { return m_server.root() + QStringLiteral("GSM_LOGGER/17.txt"); }

    FtpPeer m_server;
    QTemporaryDir m_local;
};

void FtpProxyTest::initTestCase()
{
    QVERIFY(m_local.isValid());
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QVERIFY(QDir().mkpath(m_server.root() + QStringLiteral("GSM_LOGGER")));
}

bool FtpProxyTest::putDataFile()
{
    QFile f(remotePath());
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Content) == Content.size();
}

void FtpProxyTest::schemes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("peerScheme");
    QTest::addColumn<QString>("proxyUser"); // empty: no proxy login of its own
    QTest::addColumn<QString>("customLogin");
    QTest::addColumn<bool>("passive");

    QTest::newRow("UserSite, proxy login first") << int(ProxySettings::UserSite) << "UserSite" << ProxyUser << "" << true;
    QTest::newRow("UserSite, no proxy login, active") << int(ProxySettings::UserSite) << "UserSite" << "" << "" << false;
    QTest::newRow("Site") << int(ProxySettings::Site) << "Site" << ProxyUser << "" << true;
    QTest::newRow("Site, no proxy login") << int(ProxySettings::Site) << "Site" << "" << "" << true;
    QTest::newRow("Open, active") << int(ProxySettings::Open) << "Open" << ProxyUser << "" << false;
    QTest::newRow("Open, no proxy login") << int(ProxySettings::Open) << "Open" << "" << "" << true;
    QTest::newRow("UserPass") << int(ProxySettings::UserPass) << "UserPass" << ProxyUser << "" << true;
    QTest::newRow("Transparent") << int(ProxySettings::Transparent) << "Transparent" << ProxyUser << "" << true;
    QTest::newRow("UserHostFireWallID, active")
        << int(ProxySettings::UserHostFireWallID) << "UserHostFireWallID" << ProxyUser << "" << false;
    QTest::newRow("NovellBorder") << int(ProxySettings::NovellBorder) << "NovellBorder" << ProxyUser << "" << true;
    QTest::newRow("CustomProxy, default dialogue")
        << int(ProxySettings::CustomProxy) << "UserSite" << ProxyUser << "" << true;
    QTest::newRow("CustomProxy, written dialogue")
        << int(ProxySettings::CustomProxy) << "Site" << ProxyUser << "USER %s; PASS %w; SITE %h:%o; USER %u; PASS %p"
        << false;
}

void FtpProxyTest::schemes()
{
    QFETCH(int, type);
    QFETCH(QString, peerScheme);
    QFETCH(QString, proxyUser);
    QFETCH(QString, customLogin);
    QFETCH(bool, passive);
    QVERIFY(putDataFile());
    m_server.clearLog();
    FtpProxyPeer proxy;
    QVERIFY2(proxy.start({peerScheme, m_server.port(), FtpPeer::user(), FtpPeer::password(), proxyUser, ProxyPassword}),
             qPrintable(proxy.errorString()));

    ProxySettings settings = proxyTo(type, proxy.port(), proxyUser);
    settings.CustomLogin = customLogin;
    FtpClient ftp;
    QVERIFY2(ftp.Configure(settings, serverAt(m_server.port(), passive)), qPrintable(ftp.ErrorText()));
    QVERIFY2(ftp.Connect(), qPrintable(ftp.ErrorText() + QLatin1Char(' ') + proxy.log().join(QLatin1Char('|'))));
    // The proxy took its scheme's dialogue, command for command.
    QCOMPARE(proxy.log().value(0), QStringLiteral("CONNECT"));
    QCOMPARE(proxy.log().last(), QStringLiteral("LOGIN"));

    // What the import does next, over the same connection.
    QStringList names;
    QVERIFY2(ftp.ListNames(ListedDataFile::Specifier(QStringLiteral("17"), QStringLiteral("GSM_LOGGER")), names),
             qPrintable(ftp.ErrorText()));
    QCOMPARE(names.size(), 1);
    const ListedDataFile file = ListedDataFile::Resolve(names.first(), QStringLiteral("17"), QStringLiteral("GSM_LOGGER"));
    QVERIFY(file.Valid);
    const QString local = m_local.filePath(QStringLiteral("17.txt"));
    QVERIFY2(ftp.Get(file.Remote, local), qPrintable(ftp.ErrorText()));
    QFile got(local);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), Content); // byte for byte: binary type
    // Nothing to list is no failure.
    QVERIFY(ftp.ListNames(QStringLiteral("GSM_LOGGER/none.txt"), names));
    QVERIFY(names.isEmpty());
    QVERIFY2(ftp.Delete(file.Remote), qPrintable(ftp.ErrorText()));
    QVERIFY(!QFile::exists(remotePath()));
    ftp.Disconnect();

    // The server saw one login, with the device's user, and the goodbye.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.log().value(m_server.log().size() - 1), QStringLiteral("QUIT"), 5000);
    const QStringList serverLog = m_server.log();
    QCOMPARE(serverLog.count(QStringLiteral("CONNECT")), 1);
    QCOMPARE(serverLog.count(QStringLiteral("USER ") + FtpPeer::user()), 1);
    QVERIFY(serverLog.contains(QStringLiteral("TYPE I")));
    QVERIFY(std::any_of(serverLog.begin(), serverLog.end(),
                        [&](const QString &l) { return l.startsWith(passive ? "PASV" : "PORT"); }));
}

void FtpProxyTest::customDialogue_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("proxyUser");
    QTest::addColumn<QStringList>("commands"); // empty: refused

    QTest::newRow("percent and blanks") << " SITE 100%% %h ; USER %u;PASS %p ;" << ProxyUser
                                        << QStringList{"SITE 100% 127.0.0.1", "USER logger", "PASS"};
    QTest::newRow("proxy commands left out without a proxy user")
        << "USER %s;PASS %w;OPEN %h:%o;USER %u;PASS %p" << ""
        << QStringList{"OPEN 127.0.0.1:2121", "USER logger", "PASS"};
    QTest::newRow("unknown placeholder") << "USER %u@%x;PASS %p" << ProxyUser << QStringList();
    QTest::newRow("placeholder cut off") << "USER %u;PASS %" << ProxyUser << QStringList();
    QTest::newRow("nothing left to send") << "USER %s;PASS %w" << "" << QStringList();
}

void FtpProxyTest::customDialogue()
{
    QFETCH(QString, script);
    QFETCH(QString, proxyUser);
    QFETCH(QStringList, commands);
    ProxySettings proxy = proxyTo(ProxySettings::CustomProxy, 3128, proxyUser);
    proxy.CustomLogin = script;
    QList<FtpLoginStep> steps;
    QString error;
    QCOMPARE(FtpProxyLogin::Build(proxy, serverAt(2121, true), steps, &error), !commands.isEmpty());
    QCOMPARE(shown(steps), commands);
    QCOMPARE(error.isEmpty(), !commands.isEmpty());
}

void FtpProxyTest::refusedLogins_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("proxyPassword");
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<bool>("configured"); // false: refused before any traffic

    QTest::newRow("wrong proxy password") << int(ProxySettings::Site) << "wrong-gate" << FtpPeer::password() << true;
    QTest::newRow("wrong server password") << int(ProxySettings::UserPass) << ProxyPassword << "wrong-server" << true;
    QTest::newRow("line break in the device's password")
        << int(ProxySettings::UserSite) << ProxyPassword << "pw\r\nDELE GSM_LOGGER/17.txt" << false;
    QTest::newRow("line break in the proxy's password")
        << int(ProxySettings::NovellBorder) << "pw\nSITE x" << FtpPeer::password() << false;
}

void FtpProxyTest::refusedLogins()
{
    QFETCH(int, type);
    QFETCH(QString, proxyPassword);
    QFETCH(QString, serverPassword);
    QFETCH(bool, configured);
    QVERIFY(putDataFile());
    FtpProxyPeer proxy;
    QVERIFY2(proxy.start({ProxySettings::SchemeName(type), m_server.port(), FtpPeer::user(), FtpPeer::password(),
                          ProxyUser, ProxyPassword}),
             qPrintable(proxy.errorString()));
    FtpClient ftp;
    QCOMPARE(ftp.Configure(proxyTo(type, proxy.port(), ProxyUser, proxyPassword), serverAt(m_server.port(), true, serverPassword)),
             configured);
    if (configured) {
        QVERIFY(!ftp.Connect());
        QVERIFY(ftp.ErrorText().startsWith(QStringLiteral("login: ")));
        QTRY_VERIFY_WITH_TIMEOUT(!proxy.log().filter(QStringLiteral("BAD")).isEmpty(), 5000);
    } else {
        QVERIFY(proxy.log().isEmpty());
    }
    // No password in what the program may show or log.
    QVERIFY(!ftp.ErrorText().contains(proxyPassword));
    QVERIFY(!ftp.ErrorText().contains(serverPassword));
    QVERIFY(QFile::exists(remotePath()));
}

void FtpProxyTest::unanswered_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("stopMs"); // 0: no stop
    QTest::newRow("proxy greets never") << true << int(ProxySettings::Open) << 300 << 0;
    QTest::newRow("no proxy on the port") << false << int(ProxySettings::Open) << 300 << 0;
    // Waits far longer than the stop: the stop ends them.
    QTest::newRow("proxy greets never, stopped") << true << int(ProxySettings::Open) << 20000 << 300;
    QTest::newRow("server greets never, stopped") << true << int(ProxySettings::None) << 20000 << 300;
}

void FtpProxyTest::unanswered()
{
    QFETCH(bool, listening);
    QFETCH(int, type);
    QFETCH(int, timeoutMs);
    QFETCH(int, stopMs);
    QTcpServer silent; // takes connections, never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const quint16 port = silent.serverPort();
    if (!listening)
        silent.close();
    FtpClient ftp;
    QElapsedTimer t;
    if (stopMs > 0)
        ftp.SetStop([&t, stopMs] { return t.isValid() && t.elapsed() > stopMs; });
    const bool direct = type == ProxySettings::None;
    QVERIFY(ftp.Configure(proxyTo(type, port, ProxyUser, ProxyPassword, timeoutMs), serverAt(direct ? port : 21, true)));
    t.start();
    QVERIFY(!ftp.Connect());
    // The timeouts of 300 ms end it within 3 s, a stop within 2 s of it.
    QVERIFY2(t.elapsed() < (stopMs > 0 ? stopMs + 2000 : 3000), qPrintable(QString::number(t.elapsed())));
    QVERIFY(!ftp.ErrorText().isEmpty());
    QCOMPARE(ftp.Ending() == FtpTransferGuard::Stopped, stopMs > 0);
}

void FtpProxyTest::hostileServer_data()
{
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ending"); // "stop" at 500 ms, "grace" of 1 s, or "bound"
    QTest::addColumn<int>("verdict");

    for (const bool proxy : {false, true}) {
        const char *road = proxy ? "through a proxy" : "direct";
        const auto row = [&](const char *what, FtpPeer::Misbehaviour mode, const char *ending, FtpTransferGuard::Verdict v) {
            QTest::addRow("%s, %s", what, road) << proxy << int(mode) << QString::fromLatin1(ending) << int(v);
        };
        row("endless file", FtpPeer::EndlessFile, "bound", FtpTransferGuard::TooLarge);
        row("trickling file, stopped", FtpPeer::TrickleFile, "stop", FtpTransferGuard::Stopped);
        row("trickling file, too slow", FtpPeer::TrickleFile, "grace", FtpTransferGuard::TooSlow);
        row("endless listing", FtpPeer::EndlessListing, "bound", FtpTransferGuard::TooLarge);
        row("trickling listing, stopped", FtpPeer::TrickleListing, "stop", FtpTransferGuard::Stopped);
        row("trickling listing, too slow", FtpPeer::TrickleListing, "grace", FtpTransferGuard::TooSlow);
    }
}

// A server sending without end, or a byte now and then, holds a download or
// a listing no longer than its bound, the guard's time or a stop: nothing of
// it is kept, an earlier copy stays whole, memory stays flat.
void FtpProxyTest::hostileServer()
{
    QFETCH(bool, viaProxy);
    QFETCH(int, mode);
    QFETCH(QString, ending);
    QFETCH(int, verdict);
    FtpPeer hostile;
    FtpPeer::Options misbehaving;
    misbehaving.misbehave = FtpPeer::Misbehaviour(mode);
    misbehaving.intervalMs = 300; // a byte each 300 ms: faster than any timeout (5 s), slower than the guard
    QVERIFY2(hostile.start(misbehaving), qPrintable(hostile.errorString()));
    FtpProxyPeer proxy;
    if (viaProxy)
        QVERIFY2(proxy.start({QStringLiteral("Site"), hostile.port(), FtpPeer::user(), FtpPeer::password(), ProxyUser,
                              ProxyPassword}),
                 qPrintable(proxy.errorString()));
    ProxySettings settings = proxyTo(viaProxy ? int(ProxySettings::Site) : int(ProxySettings::None),
                                     viaProxy ? proxy.port() : quint16(9));
    settings.MaxFileMB = 1;

    const bool listing = mode == FtpPeer::EndlessListing || mode == FtpPeer::TrickleListing;
    const QString local = m_local.filePath(QStringLiteral("17.txt"));
    const QByteArray earlier = "the copy of an earlier download\r\n";
    {
        QFile old(local);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write(earlier);
    }

    QElapsedTimer t;
    FtpClient ftp;
    if (ending == QLatin1String("stop"))
        ftp.SetStop([&t] { return t.isValid() && t.elapsed() > 500; });
    if (ending == QLatin1String("grace"))
        ftp.TransferGraceMs = 1000;
    QVERIFY2(ftp.Configure(settings, serverAt(hostile.port(), true)), qPrintable(ftp.ErrorText()));
    QVERIFY2(ftp.Connect(), qPrintable(ftp.ErrorText()));
    const qint64 memoryBefore = residentBytes();
    t.start();
    QStringList names;
    const bool ok = listing ? ftp.ListNames(ListedDataFile::Specifier(QStringLiteral("17"), QStringLiteral("GSM_LOGGER")), names)
                            : ftp.Get(QStringLiteral("GSM_LOGGER/17.txt"), local);
    const qint64 took = t.elapsed();
    QVERIFY(!ok);
    QCOMPARE(int(ftp.Ending()), verdict);
    // Over in a second or two after what ends it: the stop at 500 ms, the
    // grace at 1 s, the bound as soon as the bytes come.
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
    if (verdict == FtpTransferGuard::TooLarge)
        QVERIFY2(ftp.ErrorText().contains(listing ? QStringLiteral("names listing") : QStringLiteral("[Proxy] MaxFileMB=1")),
                 qPrintable(ftp.ErrorText()));
    QVERIFY(names.isEmpty());
    // Memory held a bounded buffer at most, not what the server sent.
    if (memoryBefore > 0)
        QVERIFY2(residentBytes() - memoryBefore < 16 * 1024 * 1024,
                 qPrintable(QString::number(residentBytes() - memoryBefore)));
    // Nothing of the transfer is kept; the earlier copy is whole.
    QFile kept(local);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), earlier);
    QCOMPARE(QDir(m_local.path()).entryList(QDir::Files), QStringList{QStringLiteral("17.txt")});
    t.restart();
    ftp.Disconnect();
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    // The server saw the client break the stream off. On a loaded machine
    // the client may give up before it opened the stream (the server tells
    // so when its wait for the data connection ends, after 10 s), or before
    // it asked for the transfer at all: the grace counts from the start of
    // the transfer, and then nothing was streamed.
    QTRY_VERIFY_WITH_TIMEOUT(hostile.log().contains(QStringLiteral("CLOSED")), 15000);
    const QStringList served = hostile.log();
    if (!served.filter(QRegularExpression(QStringLiteral("^(NLST|RETR) "))).isEmpty())
        QVERIFY2(!served.filter(QRegularExpression(QStringLiteral("^ABORTED "))).isEmpty(),
                 qPrintable(served.join(QLatin1Char('|'))));
    else
        qInfo("The client gave up before it asked for the transfer: %s", qPrintable(served.join(QLatin1Char('|'))));
}

QTEST_GUILESS_MAIN(FtpProxyTest)
#include "tst_ftpproxy.moc"
