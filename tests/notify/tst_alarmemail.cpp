// The alarm e-mail: the message as composed, and its delivery to a real SMTP
// server on loopback in every mode the settings allow.

#include "AlarmEmail.h"
#include "AlarmOutbox.h"
#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "NotifyAlarmSender.h"
#include "SmtpSender.h"
#include "SmallDisk.h"
#include "SmtpSink.h"
#include "TestEnv.h"
#include "TextCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A distinctive password string, so that cleanupTestCase can search the whole log for it after
// every test has run.
const QString kPassword = QStringLiteral("Pw-7f3c9e-secret");

// Returns the whole log, or an empty string if it cannot be opened. Tests take its length before
// acting and call mid() afterwards, so they see only what their own step appended.
QString readLog()
{
    QFile f(Globals::SettingsDir + QStringLiteral("Log.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Our own reading of one encoded word, to check the encoder against.
QString decodeWord(const QString &word)
{
    // Captures the charset and the payload of a Q-encoded word; any other form is reported back
    // inside the returned text.
    static const QRegularExpression re(QStringLiteral("^=\\?([^?]+)\\?Q\\?(.*)\\?=$"));
    const auto m = re.match(word);
    if (!m.hasMatch())
        return QStringLiteral("<not an encoded word: %1>").arg(word);
    QByteArray bytes;
    const QString q = m.captured(2);
    for (int i = 0; i < q.size(); ++i) {
        // In Q encoding '_' stands for a space and "=XX" for one byte in hex, so the loop skips
        // the two hex digits after '='.
        if (q.at(i) == QLatin1Char('_'))
            bytes += ' ';
        else if (q.at(i) == QLatin1Char('=')) {
            bytes += char(q.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            bytes += q.at(i).toLatin1();
    }
    // Only "utf-8" is read as UTF-8; every other charset label is read as Windows-1251.
    return m.captured(1) == QLatin1String("utf-8") ? QString::fromUtf8(bytes) : TextCodec::fromCp1251(bytes);
}

// The account fields that writeAccount stores in the AlarmEmail section. The defaults are
// loopback, no login and no TLS, and port stays 0 until a test sets it.
struct Account
{
    QString server = QStringLiteral("127.0.0.1");
    int port = 0;
    QString user;
    QString password;
    bool ssl = false;
    bool startTls = false;
    QString caFile;
};

} // namespace

class TestAlarmEmail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void encodeHeaderQ_data();
    void encodeHeaderQ();
    void longSubjectSplits();
    void composedMessage();
    void delivery_data();
    void delivery();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void closingDoesNotWait();
    void closingKeepsItsBound_data();
    void closingKeepsItsBound();
    void silentServerEndsWithinTimeOut();
    void queueOverflowIsDropped();
    void recipients_data();
    void recipients();
    void namedRecipientsDelivered();
    void retryPauses_data();
    void retryPauses();
    void outageThenDeliveredOnce();
    void restartInBetweenStillDelivers();
    void unconfirmedMessageGoesAgain_data();
    void unconfirmedMessageGoesAgain();
    void deliveryKeptBeforeTheQuit();
    void serverFaultsNamed_data();
    void serverFaultsNamed();
    void givenUpAfterItsTime();
    void unreadableOutboxIsSetAside();
    void waitingAlarmsSurviveAFullDisk_data();
    void waitingAlarmsSurviveAFullDisk();
    void cleanupTestCase();

private:
    void writeAccount(const Account &a);
    // A server that never answers, and the account pointing at it.
    bool startSilentServer(SmtpSink &sink);
    // Sends one message and waits for its report.
    AlarmSendOutcome sendAndWait(NotifyAlarmSender &sender, const QString &recipients, const QString &subject,
                                 const QStringList &body, int timeoutMs);

    // A server that is down: its port is free, the account points at it.
    quint16 downServer();
    // Limits for the outbox tests: short pauses, outbox in folder.
    static NotifyAlarmSender::Limits quickRetry(const QString &folder);

    TestEnv m_env;
    QTemporaryDir m_certs;
    QString m_cert;      // the sink's certificate
    QString m_otherCert; // a certificate the sink does not use
};

void TestAlarmEmail::initTestCase()
{
    QVERIFY(m_env.isValid());
    // The settings paths are set before the log is opened. readLog looks for Log.txt in this same
    // folder.
    Globals::SettingsDir = m_env.settingsDir();
    Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
    QVERIFY(QDir().mkpath(Globals::SettingsDir));
    QVERIFY(AppLog::Open());
    Globals::LogEventsFlag = 1;
    QString error;
    // Two certificates: m_cert is the one the TLS sink presents, and m_otherCert lets a test point
    // the CA file at a certificate the sink does not use.
    m_cert = SmtpSink::makeCertificate(m_certs.path(), QStringLiteral("sink"), &error);
    QVERIFY2(!m_cert.isEmpty(), qPrintable(error));
    m_otherCert = SmtpSink::makeCertificate(m_certs.path(), QStringLiteral("other"), &error);
    QVERIFY2(!m_otherCert.isEmpty(), qPrintable(error));
}

void TestAlarmEmail::cleanupTestCase()
{
    // No line of the log, from any test here, ever held the password.
    QVERIFY(!readLog().contains(kPassword));
    AppLog::Close();
}

// Every field is written each time, so an empty user, password or CA file also overwrites an
// earlier test's value. A failing QVERIFY here only returns from this helper.
void TestAlarmEmail::writeAccount(const Account &a)
{
    IniFile ini(Globals::SettingsFile);
    const QString s = QStringLiteral("AlarmEmail");
    ini.writeString(s, QStringLiteral("SMTP"), a.server);
    ini.writeInteger(s, QStringLiteral("Port"), a.port);
    ini.writeString(s, QStringLiteral("UserName"), a.user);
    ini.writeString(s, QStringLiteral("Password"), a.password);
    ini.writeString(s, QStringLiteral("EmailSender"), QStringLiteral("zav@plant.example"));
    ini.writeBool(s, QStringLiteral("SSL"), a.ssl);
    ini.writeBool(s, QStringLiteral("StartTLS"), a.startTls);
    ini.writeString(s, QStringLiteral("CAFile"), a.caFile);
    QVERIFY(ini.flush());
}

bool TestAlarmEmail::startSilentServer(SmtpSink &sink)
{
    // Returns false with a warning rather than using QVERIFY, because QVERIFY cannot return a
    // value from a bool function.
    if (!sink.start({QStringLiteral("--silent")})) {
        qWarning("%s", qPrintable(sink.errorString()));
        return false;
    }
    Account a;
    a.port = sink.port();
    writeAccount(a);
    return true;
}

// Pumps the event loop in 20 ms slices until the report arrives or timeoutMs passes. If no report
// comes, it returns Sent false with "<no report>", so the failing comparison shows that nothing
// answered.
AlarmSendOutcome TestAlarmEmail::sendAndWait(NotifyAlarmSender &sender, const QString &recipients,
                                             const QString &subject, const QStringList &body, int timeoutMs)
{
    bool done = false;
    AlarmSendOutcome result{false, QStringLiteral("<no report>")};
    sender.SendAlarmEmail(0, recipients, subject, body, [&](const AlarmSendOutcome &o) {
        result = o;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
}

// The text goes as Windows-1251 when every character fits and as UTF-8 otherwise. A space becomes
// '_', and '?', '_', '=' and a tab become "=XX": for example, '=' becomes "=3D". Empty text still
// yields an empty encoded word.
void TestAlarmEmail::encodeHeaderQ_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    // The expected word is built with replace() so that the Cyrillic device name appears as its
    // byte escapes.
    QTest::newRow("alarm subject") << QStringLiteral("Alarm notifiation: Dev=Котёл")
                                   << QStringLiteral("=?windows-1251?Q?Alarm_notifiation:_Dev=3DКотёл?=")
                                          .replace(QStringLiteral("Котёл"), QStringLiteral("=CA=EE=F2=B8=EB"));
    QTest::newRow("cyrillic") << QStringLiteral("Ав") << QStringLiteral("=?windows-1251?Q?=C0=E2?=");
    QTest::newRow("sender name") << QStringLiteral("TOLVAN ZAV") << QStringLiteral("=?windows-1251?Q?TOLVAN_ZAV?=");
    QTest::newRow("specials") << QStringLiteral("a?b_c=d\t") << QStringLiteral("=?windows-1251?Q?a=3Fb=5Fc=3Dd=09?=");
    QTest::newRow("empty") << QString() << QStringLiteral("=?windows-1251?Q?" "?=");
    // Characters Windows-1251 lacks: UTF-8, never "?".
    QTest::newRow("outside 1251") << QStringLiteral("ä€😀") << QStringLiteral("=?utf-8?Q?=C3=A4=E2=82=AC=F0=9F=98=80?=");
}

void TestAlarmEmail::encodeHeaderQ()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(AlarmEmail::EncodeHeaderQ(text), encoded);
}

// Long subjects split into several encoded words of at most 75 characters each. Each word must
// decode alone without a replacement character, so no multi-byte character is cut between words.
// EncodeHeaderQ joins the words with CRLF and a space, which folds the header.
void TestAlarmEmail::longSubjectSplits()
{
    const QString cyrillic = QStringLiteral("Alarm notifiation: Dev=") + QStringLiteral("Котельная №3, насос циркуляции ").repeated(4);
    const QString mixed = QStringLiteral("Ω😀 ").repeated(30); // UTF-8 with 4-byte characters
    for (const QString &text : {cyrillic, mixed}) {
        const QStringList words = AlarmEmail::EncodeHeaderQWords(text);
        QVERIFY(words.size() > 1);
        QString joined;
        for (const QString &w : words) {
            QVERIFY2(w.size() <= 75, qPrintable(w));
            // Each word holds whole characters: it decodes on its own.
            const QString part = decodeWord(w);
            QVERIFY2(!part.contains(QChar::ReplacementCharacter), qPrintable(w));
            joined += part;
        }
        QCOMPARE(joined, text);
        QCOMPARE(AlarmEmail::EncodeHeaderQ(text), words.join(QStringLiteral("\r\n ")));
    }
}

void TestAlarmEmail::composedMessage()
{
    AlarmEmail::Settings s;
    s.EmailSender = QStringLiteral("zav@plant.example");
    const QStringList body{QStringLiteral("Error started"), QStringLiteral("Давление: 5,2\n"), QString()};
    // The recipient text mixes ';' and ',', surrounding blanks and an empty entry; the parsed list
    // keeps just the three trimmed addresses.
    const AlarmEmail::Message m = AlarmEmail::Compose(s, QStringLiteral(" a@x.example ;b@y.example,, c@z.example "),
                                                      QStringLiteral("Тема"), body);
    QCOMPARE(m.Sender, QStringLiteral("zav@plant.example"));
    QCOMPARE(m.Recipients, (QStringList{QStringLiteral("a@x.example"), QStringLiteral("b@y.example"),
                                        QStringLiteral("c@z.example")}));
    // The headers end at the first blank line; everything after the four bytes "\r\n\r\n" is the
    // body.
    const int split = int(m.Data.indexOf("\r\n\r\n"));
    QVERIFY(split > 0);
    const QList<QByteArray> headers = m.Data.left(split).split('\n');
    // Returns the rest of the first header line that begins with name, trimmed, or "<missing>".
    // "Subject:" has no space after it, and trimmed() removes any space that does follow.
    auto header = [&](const QByteArray &name) {
        for (const QByteArray &h : headers) {
            if (h.startsWith(name))
                return h.mid(name.size()).trimmed();
        }
        return QByteArray("<missing>");
    };
    QCOMPARE(header("From: "), QByteArray("=?windows-1251?Q?TOLVAN_ZAV?= <zav@plant.example>"));
    QCOMPARE(header("To: "), QByteArray("a@x.example, b@y.example, c@z.example"));
    QCOMPARE(header("Subject:"), QByteArray("=?windows-1251?Q?=D2=E5=EC=E0?="));
    QCOMPARE(header("Content-Type: "), QByteArray("text/plain; charset=windows-1251"));
    QCOMPARE(header("Content-Transfer-Encoding: "), QByteArray("base64"));
    // The Message-ID domain is expected to be the sender address's domain.
    QVERIFY(header("Message-ID: ").endsWith("@plant.example>"));
    QVERIFY(header("Date: ") != "<missing>");
    // The cut stops before the CRLF that closes the last header, so only the lines before the last
    // still end in '\r'.
    for (const QByteArray &h : headers.mid(0, headers.size() - 1))
        QVERIFY2(h.endsWith('\r'), h.constData());

    // The body: the lines joined by CRLF in Windows-1251, base64 in lines of 76.
    const QList<QByteArray> b64 = m.Data.mid(split + 4).split('\n');
    QByteArray joined;
    for (const QByteArray &line : b64) {
        // 76 base64 characters plus the '\r' left by splitting on '\n' make 77.
        QVERIFY(line.size() <= 77);
        joined += line.trimmed();
    }
    // The trailing empty line in body leaves the joined text ending in CRLF, and that CRLF must
    // survive encoding.
    QCOMPARE(QByteArray::fromBase64(joined), TextCodec::toCp1251(body.join(QStringLiteral("\r\n"))));

    // A body with a character Windows-1251 lacks goes as UTF-8.
    const AlarmEmail::Message u = AlarmEmail::Compose(s, QStringLiteral("a@x.example"), QStringLiteral("t"),
                                                      {QStringLiteral("Temperatur 5 °C, Druck ≥ 3")});
    QVERIFY(u.Data.contains("Content-Type: text/plain; charset=utf-8\r\n"));
    // Removing CRLF rejoins the base64 lines before decoding.
    const QByteArray ub = u.Data.mid(u.Data.indexOf("\r\n\r\n") + 4).replace("\r\n", "");
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(ub)), QStringLiteral("Temperatur 5 °C, Druck ≥ 3"));
}

// Each row: the sink's mode, the account, and whether the message arrives.
void TestAlarmEmail::delivery_data()
{
    // "closed" in sinkArgs is a marker, not a sink option: the sink is started and then stopped.
    QTest::addColumn<QStringList>("sinkArgs");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("tls"); // 0 none, 1 SSL (implicit), 2 StartTLS
    QTest::addColumn<QString>("caFile"); // "sink", "other" or none
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<bool>("sent");
    // "onnect" matches both "Connect" and "connect"; 535 and 550 are the SMTP reply codes for a
    // failed login and a refused mailbox.
    QTest::addColumn<QString>("reason"); // part of the failure reason

    const QString to = QStringLiteral("ops@plant.example; chief@plant.example");
    const QStringList implicitTls{QStringLiteral("--tls"), QStringLiteral("implicit")};
    const QStringList startTls{QStringLiteral("--tls"), QStringLiteral("starttls")};
    const QStringList auth{QStringLiteral("--auth"), QStringLiteral("zav:") + kPassword};

    QTest::newRow("plain") << QStringList() << QString() << kPassword << 0 << QString() << to << true << QString();
    QTest::newRow("auth") << auth << QStringLiteral("zav") << kPassword << 0 << QString() << to << true << QString();
    QTest::newRow("implicit TLS") << implicitTls + auth << QStringLiteral("zav") << kPassword << 1
                                  << QStringLiteral("sink") << to << true << QString();
    QTest::newRow("STARTTLS") << startTls << QString() << QString() << 2 << QStringLiteral("sink") << to << true
                              << QString();
    QTest::newRow("untrusted certificate") << implicitTls << QString() << QString() << 1 << QStringLiteral("other")
                                           << to << false << QStringLiteral("certificate");
    QTest::newRow("STARTTLS not offered") << QStringList() << QString() << QString() << 2 << QStringLiteral("sink")
                                          << to << false << QStringLiteral("STARTTLS");
    QTest::newRow("wrong password") << auth << QStringLiteral("zav") << QStringLiteral("wrong-one") << 0
                                    << QString() << to << false << QStringLiteral("535");
    QTest::newRow("rejected recipient") << QStringList{QStringLiteral("--reject"), QStringLiteral("chief@plant.example")}
                                        << QString() << QString() << 0 << QString() << to << false
                                        << QStringLiteral("550");
    QTest::newRow("closed port") << QStringList{QStringLiteral("closed")} << QString() << QString() << 0 << QString()
                                 << to << false << QStringLiteral("onnect");
}

void TestAlarmEmail::delivery()
{
    QFETCH(QStringList, sinkArgs);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, tls);
    QFETCH(QString, caFile);
    QFETCH(QString, recipients);
    QFETCH(bool, sent);
    QFETCH(QString, reason);

    const bool closed = sinkArgs == QStringList{QStringLiteral("closed")};
    QStringList args = closed ? QStringList() : sinkArgs;
    // TLS modes need the certificate and its key; the key path is the certificate path with ".crt"
    // replaced by ".key".
    if (args.contains(QStringLiteral("--tls"))) {
        QString key = m_cert;
        key.replace(QStringLiteral(".crt"), QStringLiteral(".key"));
        args << QStringLiteral("--cert") << m_cert << QStringLiteral("--key") << key;
    }
    SmtpSink sink;
    QVERIFY2(sink.start(args), qPrintable(sink.errorString()));
    if (closed)
        sink.stop(); // its port is free now: nobody listens

    Account a;
    a.port = sink.port();
    a.user = user;
    a.password = password;
    a.ssl = tls == 1;
    a.startTls = tls == 2;
    // "sink" selects the certificate the sink presents, "other" the unrelated one, and an empty
    // cell no CA file.
    a.caFile = caFile.isEmpty() ? QString() : caFile == QLatin1String("sink") ? m_cert : m_otherCert;
    writeAccount(a);

    NotifyAlarmSender::Limits limits;
    // The 15 s total limit sits below the 20 s that sendAndWait waits, so a failure is reported
    // before the wait ends.
    limits.Smtp.ConnectTimeoutMs = 5000;
    limits.Smtp.TotalTimeoutMs = 15000;
    NotifyAlarmSender sender(limits);
    // A long Cyrillic subject needs several encoded words; the sink's decoded subject must still
    // equal it exactly.
    const QString subject = QStringLiteral("Alarm notifiation: Dev=Насос №2 ") + QStringLiteral("длинное имя ").repeated(5);
    const QStringList body{QStringLiteral("Error started"), QStringLiteral("-").repeated(44),
                           QStringLiteral(": Нет ответа"), QStringLiteral("Domain name: Котельная\n"), QString()};
    const qint64 logBefore = readLog().size();

    const AlarmSendOutcome outcome = sendAndWait(sender, recipients, subject, body, 20000);
    QCOMPARE(outcome.Sent, sent);
    const QString added = readLog().mid(logBefore);
    if (sent) {
        QVERIFY(outcome.Reason.isEmpty());
        const QJsonObject m = sink.nextMessage(5000);
        QVERIFY(!m.isEmpty());
        QCOMPARE(m.value(QLatin1String("mail_from")).toString(), QStringLiteral("zav@plant.example"));
        QCOMPARE(m.value(QLatin1String("rcpt_tos")).toArray().toVariantList(),
                 (QVariantList{QStringLiteral("ops@plant.example"), QStringLiteral("chief@plant.example")}));
        // The sink records TLS for both implicit TLS and STARTTLS, so any tls value other than 0
        // expects it.
        QCOMPARE(m.value(QLatin1String("tls")).toBool(), tls != 0);
        QCOMPARE(m.value(QLatin1String("login")).toString(), user);
        const QJsonObject p = m.value(QLatin1String("parsed")).toObject();
        QCOMPARE(p.value(QLatin1String("subject")).toString(), subject);
        // The From display name, decoded by the sink, comes back as plain text with the sender
        // address.
        QCOMPARE(p.value(QLatin1String("from")).toString(), QStringLiteral("TOLVAN ZAV <zav@plant.example>"));
        QCOMPARE(p.value(QLatin1String("to")).toString(), QStringLiteral("ops@plant.example, chief@plant.example"));
        QCOMPARE(p.value(QLatin1String("charset")).toString(), QStringLiteral("windows-1251"));
        QCOMPARE(p.value(QLatin1String("transfer_encoding")).toString(), QStringLiteral("base64"));
        QCOMPARE(p.value(QLatin1String("body")).toString(), body.join(QStringLiteral("\r\n")));
        QVERIFY(!p.value(QLatin1String("message_id")).toString().isEmpty());
        QVERIFY(!p.value(QLatin1String("date")).toString().isEmpty());
    } else {
        QVERIFY2(outcome.Reason.contains(reason), qPrintable(outcome.Reason));
        // A failure is logged as " not sent: " followed by the very reason handed to the callback.
        QVERIFY2(added.contains(QStringLiteral(" not sent: ") + outcome.Reason), qPrintable(added));
        // A stopped sink has nothing to read, so the check for no message is skipped for the
        // closed port.
        if (!closed)
            QVERIFY(sink.nextMessage(300).isEmpty());
    }
    QVERIFY(!outcome.Reason.contains(kPassword));
    QVERIFY(!added.contains(kPassword));
    // Only its owner may read the settings that hold the password.
    QCOMPARE(QFile::permissions(Globals::SettingsFile) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// What can never be sent is refused at once, with its reason.
void TestAlarmEmail::refusedAtOnce_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no server") << QString() << 25 << QStringLiteral("ops@plant.example") << QStringLiteral("no SMTP server set");
    // 70000 is above the largest TCP port, 65535.
    QTest::newRow("port") << QStringLiteral("127.0.0.1") << 70000 << QStringLiteral("ops@plant.example")
                          << QStringLiteral("SMTP port 70000 is out of range");
    QTest::newRow("no recipient") << QStringLiteral("127.0.0.1") << 25 << QStringLiteral(" ; , ") << QStringLiteral("no recipient");
    // A CR LF inside an address would start a new header line; the whole send is refused.
    QTest::newRow("header in an address") << QStringLiteral("127.0.0.1") << 25
                                          << QStringLiteral("ops@plant.example\r\nBcc: x@y.example")
                                          << QStringLiteral("recipient address");
}

void TestAlarmEmail::refusedAtOnce()
{
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(QString, recipients);
    QFETCH(QString, reason);
    Account a;
    a.server = server;
    a.port = port;
    writeAccount(a);
    NotifyAlarmSender sender;
    bool reported = false;
    AlarmSendOutcome outcome;
    const qint64 logBefore = readLog().size();
    // SendAlarmEmail returns false for a refused send, yet the callback still runs, later and from
    // the event loop.
    QVERIFY(!sender.SendAlarmEmail(0, recipients, QStringLiteral("s"), {},
                                   [&](const AlarmSendOutcome &o) { outcome = o; reported = true; }));
    QVERIFY(!reported); // reports come after the call, never inside it
    QTRY_VERIFY_WITH_TIMEOUT(reported, 2000);
    QVERIFY(!outcome.Sent);
    QVERIFY2(outcome.Reason.startsWith(reason), qPrintable(outcome.Reason));
    QVERIFY(readLog().mid(logBefore).contains(QStringLiteral(" not sent: ") + reason));
}

// Closing the program never waits for a mail server: the message under way
// is abandoned, the queued one is logged as not sent.
void TestAlarmEmail::closingDoesNotWait()
{
    SmtpSink sink;
    QVERIFY(startSilentServer(sink));
    const qint64 logBefore = readLog().size();
    bool reported = false;
    QElapsedTimer t;
    {
        NotifyAlarmSender sender; // the real time-outs: 20 s and 120 s
        QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("a@plant.example"), QStringLiteral("under way"), {},
                                      [&](const AlarmSendOutcome &) { reported = true; }));
        QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("a@plant.example"), QStringLiteral("queued"), {},
                                      [&](const AlarmSendOutcome &) { reported = true; }));
        // 300 ms lets the first message reach the silent server while the second is still queued.
        QTest::qWait(300);
        // The timer starts just before the sender goes out of scope, so it measures only the
        // destruction.
        t.start();
    }
    QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
    QCoreApplication::processEvents();
    // Callbacks of a destroyed sender are never called, so reported stays false.
    QVERIFY(!reported); // nobody is left to hear it
    const QString added = readLog().mid(logBefore);
    // The message under way is logged with a trailing ": " and detail; the queued one is not
    // required to have it.
    QVERIFY2(added.contains(QStringLiteral("Alarm e-mail \"under way\" to \"a@plant.example\" not sent: the program ended first: ")),
             qPrintable(added));
    QVERIFY(added.contains(QStringLiteral("Alarm e-mail \"queued\" to \"a@plant.example\" not sent: the program ended first")));
}

void TestAlarmEmail::closingKeepsItsBound_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<bool>("handedOver"); // the server has the whole message when the program closes
    QTest::addColumn<QString>("logged");

    // The server accepts the connection but never greets, so the message never reaches it.
    QTest::newRow("the server never greets") << QStringList{QStringLiteral("--silent")} << false
                                             << QStringLiteral(" not sent yet: the program ended first: ");
    // Stored, its reply held: without the server's 250 the alarm is still
    // the program's, and goes again after the next start.
    QTest::newRow("the server holds its reply to the message")
        << QStringList{QStringLiteral("--late"), QStringLiteral("40")} << true
        << QStringLiteral(" not sent yet: the program ended first: ");
}

// Closing the program while an alarm e-mail is under way takes about a
// second whatever the server does (also when it holds its reply to the whole
// message, which libcurl's closing QUIT waited for the reply time): what the
// server has not confirmed waits in the outbox file for the next start.
void TestAlarmEmail::closingKeepsItsBound()
{
    // The outbox lives in a temporary folder, so the file this test checks is its own.
    QFETCH(QStringList, server);
    QFETCH(bool, handedOver);
    QFETCH(QString, logged);
    QTemporaryDir folder;
    SmtpSink sink;
    QVERIFY2(sink.start(server), qPrintable(sink.errorString()));
    Account a;
    a.port = sink.port();
    writeAccount(a);
    const QString file = NotifyAlarmSender::EmailOutboxFile(folder.path());
    const qint64 logBefore = readLog().size();
    QElapsedTimer t;
    {
        NotifyAlarmSender::Limits limits; // the real time-outs: 20 s, 30 s a reply
        limits.OutboxFolder = folder.path();
        NotifyAlarmSender sender(limits);
        QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("held"), {QStringLiteral("x")}));
        // With a late-replying server, wait until the sink has recorded the whole message;
        // otherwise give the send 300 ms to start.
        if (handedOver)
            QVERIFY(!sink.nextMessage(10000).isEmpty());
        else
            QTest::qWait(300);
        // The alarm is already in the outbox file while its send is still under way.
        QVERIFY(QFile::exists(file));
        t.start();
    }
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    const QString added = readLog().mid(logBefore);
    QVERIFY2(added.contains(QStringLiteral("Alarm e-mail \"held\" to \"ops@plant.example\"") + logged), qPrintable(added));
    // Kept for the next start, also when the server may have it.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file is JSON and keeps the alarm's subject for the next start.
    QVERIFY(f.readAll().contains("\"subject\":\"held\""));
}

void TestAlarmEmail::silentServerEndsWithinTimeOut()
{
    SmtpSink sink;
    QVERIFY(startSilentServer(sink));
    NotifyAlarmSender::Limits limits;
    // One second to connect and three in all; the check below allows 1.5 s beyond the total limit.
    limits.Smtp.ConnectTimeoutMs = 1000;
    limits.Smtp.TotalTimeoutMs = 3000;
    NotifyAlarmSender sender(limits);
    QElapsedTimer t;
    t.start();
    const AlarmSendOutcome outcome = sendAndWait(sender, QStringLiteral("ops@plant.example"), QStringLiteral("s"),
                                                 {QStringLiteral("x")}, 10000);
    QVERIFY(!outcome.Sent);
    // "imeout" matches both "Timeout" and "timeout".
    QVERIFY2(outcome.Reason.contains(QStringLiteral("imeout")) || outcome.Reason.contains(QStringLiteral("timed out")),
             qPrintable(outcome.Reason));
    QVERIFY2(t.elapsed() < 3000 + 1500, qPrintable(QString::number(t.elapsed())));
}

void TestAlarmEmail::queueOverflowIsDropped()
{
    SmtpSink sink;
    QVERIFY(startSilentServer(sink));
    NotifyAlarmSender::Limits limits;
    limits.Smtp.ConnectTimeoutMs = 800;
    // A queue of one: one message may wait behind the one being sent.
    limits.QueueCapacity = 1;
    NotifyAlarmSender sender(limits);

    QList<AlarmSendOutcome> outcomes;
    auto report = [&](const AlarmSendOutcome &o) { outcomes << o; };
    const qint64 logBefore = readLog().size();
    // One goes out (and hangs on the silent server), one may wait, the
    // rest find no room: those are refused at once.
    int accepted = 0;
    for (int i = 1; i <= 4; ++i)
        accepted += sender.SendAlarmEmail(0, QStringLiteral("a@plant.example"), QString::number(i), {}, report);
    // Whether the first message has left the queue before the second arrives is not fixed, so one
    // or two are accepted.
    QVERIFY2(accepted >= 1 && accepted <= 2, qPrintable(QString::number(accepted)));
    // Every one of the four gets a report, the accepted ones through the 800 ms connect limit,
    // within 8 s.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 4, 8000);
    int dropped = 0;
    for (const AlarmSendOutcome &o : outcomes) {
        QVERIFY(!o.Sent);
        dropped += o.Reason.startsWith(QStringLiteral("dropped"));
    }
    // Exactly the refused ones carry a reason starting with "dropped", and the fourth is always
    // among them.
    QCOMPARE(dropped, 4 - accepted);
    QVERIFY(readLog().mid(logBefore).contains(QStringLiteral("Alarm e-mail \"4\" to \"a@plant.example\" not sent: dropped")));
}

// Each row: the recipients as an operator writes them, the envelope and
// what is left out.
void TestAlarmEmail::recipients_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("envelope");
    QTest::addColumn<QStringList>("unusable");
    const QString ops = QStringLiteral("ops@example.com");
    const QString chief = QStringLiteral("chief@example.com");
    // A display name with an address in angle brackets gives that address; a quoted name may hold
    // a comma without splitting the entry.
    QTest::newRow("name and angle brackets") << QStringLiteral("Оператор <ops@example.com>, chief@example.com")
                                             << QStringList{ops, chief} << QStringList();
    QTest::newRow("quoted name with a comma") << QStringLiteral("\"Иванов, И. И.\" <ops@example.com>; chief@example.com")
                                              << QStringList{ops, chief} << QStringList();
    QTest::newRow("brackets only") << QStringLiteral("<ops@example.com>") << QStringList{ops} << QStringList();
    QTest::newRow("one bad among good") << QStringLiteral("ops@example.com, дежурный, chief@example.com")
                                        << QStringList{ops, chief} << QStringList{QStringLiteral("дежурный")};
    QTest::newRow("no @, two @, nothing after @")
        << QStringLiteral("ops.example.com; a@@example.com, a@") << QStringList()
        << QStringList{QStringLiteral("ops.example.com"), QStringLiteral("a@@example.com"), QStringLiteral("a@")};
    // Text after the closing bracket makes the whole entry unusable, and it is reported exactly as
    // written.
    QTest::newRow("text after the bracket") << QStringLiteral("Оператор <ops@example.com> дежурный, chief@example.com")
                                            << QStringList{chief}
                                            << QStringList{QStringLiteral("Оператор <ops@example.com> дежурный")};
    // An entry holding a CR LF is unusable as a whole, and none of its parts reach the envelope.
    QTest::newRow("header smuggled in") << QStringLiteral("ops@example.com\r\nBcc: x@evil.example") << QStringList()
                                        << QStringList{QStringLiteral("ops@example.com\r\nBcc: x@evil.example")};
    QTest::newRow("blanks and separators only") << QStringLiteral(" ; , ") << QStringList() << QStringList();
}

void TestAlarmEmail::recipients()
{
    QFETCH(QString, text);
    QFETCH(QStringList, envelope);
    QFETCH(QStringList, unusable);
    AlarmEmail::Settings s;
    s.SMTP = QStringLiteral("127.0.0.1");
    s.EmailSender = QStringLiteral("zav@plant.example");
    const AlarmEmail::Message m = AlarmEmail::Compose(s, text, QStringLiteral("s"), {});
    QCOMPARE(m.Recipients, envelope);
    QCOMPARE(m.Unusable, unusable);
    // Refused only when nobody is left to send to.
    QCOMPARE(SmtpSender::Refusal(s, m).isEmpty(), !envelope.isEmpty());
}

// A named recipient and a bad one: the mail reaches every good address, and
// the log names the one left out.
void TestAlarmEmail::namedRecipientsDelivered()
{
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.errorString()));
    Account a;
    a.port = sink.port();
    writeAccount(a);
    NotifyAlarmSender sender;
    const qint64 logBefore = readLog().size();
    const AlarmSendOutcome outcome =
        sendAndWait(sender, QStringLiteral("Оператор <ops@plant.example>, дежурный; chief@plant.example"),
                    QStringLiteral("s"), {QStringLiteral("x")}, 15000);
    QVERIFY2(outcome.Sent, qPrintable(outcome.Reason));
    const QJsonObject m = sink.nextMessage(5000);
    QCOMPARE(m.value(QLatin1String("rcpt_tos")).toArray().toVariantList(),
             (QVariantList{QStringLiteral("ops@plant.example"), QStringLiteral("chief@plant.example")}));
    // The To header keeps the display name and drops the unusable entry.
    QCOMPARE(m.value(QLatin1String("parsed")).toObject().value(QLatin1String("to")).toString(),
             QStringLiteral("Оператор <ops@plant.example>, chief@plant.example"));
    QVERIFY(readLog().mid(logBefore).contains(QStringLiteral("recipient address \"дежурный\" is not usable, left out")));
}

// The pause starts at 10 s and doubles with each attempt, 10000 x 2^(attempts - 1): attempt 6
// gives 320000. Attempt 7 would give 640000, so the 600000 cap applies; at attempt 500 the pause
// must still be the cap.
void TestAlarmEmail::retryPauses_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("pause");
    QTest::newRow("after the first") << 1 << qint64(10000);
    QTest::newRow("doubled") << 3 << qint64(40000);
    QTest::newRow("last below the cap") << 6 << qint64(320000);
    QTest::newRow("capped") << 7 << qint64(600000);
    QTest::newRow("long after") << 500 << qint64(600000);
}

void TestAlarmEmail::retryPauses()
{
    QFETCH(int, attempts);
    QFETCH(qint64, pause);
    QCOMPARE(AlarmOutbox::PauseAfter(AlarmOutbox::Schedule(), attempts), pause);
}

// Starts a sink to obtain a free port, stops it and points the account there. It returns 0 if the
// sink cannot start, which callers check with QVERIFY.
quint16 TestAlarmEmail::downServer()
{
    SmtpSink probe;
    if (!probe.start())
        return 0;
    const quint16 port = probe.port();
    probe.stop(); // its port is free now: nobody listens
    Account a;
    a.port = port;
    writeAccount(a);
    return port;
}

// Short limits keep these tests fast: 300 ms before the first retry, never more than 600 ms, and
// the outbox in the given folder.
NotifyAlarmSender::Limits TestAlarmEmail::quickRetry(const QString &folder)
{
    NotifyAlarmSender::Limits limits;
    limits.Smtp.ConnectTimeoutMs = 2000;
    limits.Smtp.ReplyTimeoutMs = 2000;
    limits.Smtp.TotalTimeoutMs = 5000;
    limits.Retry.FirstPauseMs = 300;
    limits.Retry.MaxPauseMs = 600;
    limits.OutboxFolder = folder;
    return limits;
}

// The server is down when the alarm comes and up a little later: the alarm
// waits in its file, is tried again, arrives once, and the file goes.
void TestAlarmEmail::outageThenDeliveredOnce()
{
    QTemporaryDir folder;
    const quint16 port = downServer();
    QVERIFY(port);
    const QString file = NotifyAlarmSender::EmailOutboxFile(folder.path());
    const qint64 logBefore = readLog().size();
    NotifyAlarmSender sender(quickRetry(folder.path()));
    QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("outage"),
                                  {QStringLiteral("Error started")}));
    // A log entry for attempt 2 shows that a failed attempt is retried, not dropped.
    QTRY_VERIFY_WITH_TIMEOUT(readLog().mid(logBefore).contains(QStringLiteral("not sent yet (attempt 2)")), 10000);
    QCOMPARE(sender.Waiting(), 1);
    QVERIFY(QFile::exists(file));
    // The outbox file holds mail settings and content, so, as with the settings file, only the
    // user may read and write it.
    QCOMPARE(QFile::permissions(file) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);

    SmtpSink sink;
    // The working server takes the very port the account points at.
    QVERIFY2(sink.start({QStringLiteral("--port"), QString::number(port)}), qPrintable(sink.errorString()));
    const QJsonObject m = sink.nextMessage(10000);
    QCOMPARE(m.value(QLatin1String("parsed")).toObject().value(QLatin1String("subject")).toString(),
             QStringLiteral("outage"));
    // Once the server takes the alarm, it leaves the outbox and the file is removed.
    QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 5000);
    QVERIFY(!QFile::exists(file));
    // A second message within 1.5 s would mean a duplicate delivery.
    QVERIFY(sink.nextMessage(1500).isEmpty()); // once
    const QString added = readLog().mid(logBefore);
    QVERIFY2(added.contains(QRegularExpression(QStringLiteral("Alarm e-mail \"outage\" to \"ops@plant.example\" sent at attempt \\d+"))),
             qPrintable(added));
}

// The program closes while the server is down and starts again after it is
// back: the alarm kept in the file goes out then, once.
void TestAlarmEmail::restartInBetweenStillDelivers()
{
    QTemporaryDir folder;
    const quint16 port = downServer();
    QVERIFY(port);
    const qint64 logBefore = readLog().size();
    {
        NotifyAlarmSender::Limits limits = quickRetry(folder.path());
        limits.Retry.FirstPauseMs = 60000; // no second attempt in this run
        NotifyAlarmSender sender(limits);
        QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("across a restart"),
                                      {QStringLiteral("Error started")}));
        QTRY_VERIFY_WITH_TIMEOUT(readLog().mid(logBefore).contains(QStringLiteral("not sent yet (attempt 1)")), 10000);
    }
    // The destroyed sender logs how many alarms still wait, and its file stays behind.
    QVERIFY(readLog().mid(logBefore).contains(QStringLiteral("1 alarm message(s) wait in ")));
    QVERIFY(QFile::exists(NotifyAlarmSender::EmailOutboxFile(folder.path())));

    SmtpSink sink;
    QVERIFY2(sink.start({QStringLiteral("--port"), QString::number(port)}), qPrintable(sink.errorString()));
    // A new sender on the same folder picks up the kept alarm on its own; no new SendAlarmEmail
    // call is made.
    NotifyAlarmSender again(quickRetry(folder.path()));
    const QJsonObject m = sink.nextMessage(10000);
    QCOMPARE(m.value(QLatin1String("parsed")).toObject().value(QLatin1String("subject")).toString(),
             QStringLiteral("across a restart"));
    QCOMPARE(m.value(QLatin1String("rcpt_tos")).toArray().toVariantList(), QVariantList{QStringLiteral("ops@plant.example")});
    QTRY_COMPARE_WITH_TIMEOUT(again.Waiting(), 0, 5000);
    // The first run never got a second attempt, so one message is all that may arrive.
    QVERIFY(sink.nextMessage(1000).isEmpty());
}

void TestAlarmEmail::unconfirmedMessageGoesAgain_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<bool>("kept");     // the server kept a copy of the message
    QTest::addColumn<QString>("said");  // what the log says happened
    QTest::addColumn<bool>("unsent");   // nothing of the message went
    const QString closedAfter354 = QStringLiteral(
        "the server closed the connection after its 354 without confirming the message: the message may not have "
        "been delivered (");
    // Closing at DATA before the 354 means nothing of the message went, so the log says it was not
    // delivered.
    QTest::newRow("closed at DATA")
        << QStringList{QStringLiteral("--drop"), QStringLiteral("on-data")} << false
        << QStringLiteral("the server closed the connection at DATA, without its 354 (its last reply 250): the "
                          "message was not delivered (")
        << true;
    QTest::newRow("354, then closed before the message")
        << QStringList{QStringLiteral("--drop"), QStringLiteral("after-354")} << false
        << QStringLiteral("the server closed the connection after its 354") << false;
    QTest::newRow("the message read, closed before its reply")
        << QStringList{QStringLiteral("--drop"), QStringLiteral("before-250")} << true << closedAfter354 << false;
    // The sink replies after 5 while the reply limit is set to 1000 ms, so the confirmation comes
    // too late.
    QTest::newRow("the reply past the reply limit")
        << QStringList{QStringLiteral("--late"), QStringLiteral("5")} << true
        << QStringLiteral("the server did not confirm the whole message in time: it may have been delivered (") << false;
}

// An alarm stays the program's until the server has answered 250 to it. A
// server that closes at DATA, after its 354, or after the message without
// its reply, or that answers past the reply limit, has not taken it: the log
// says which, it stays in the outbox, and the good server that takes the
// port later gets it, once, under the Message-ID of the copy the first
// server may have kept.
void TestAlarmEmail::unconfirmedMessageGoesAgain()
{
    QFETCH(QStringList, server);
    QFETCH(bool, kept);
    QFETCH(QString, said);
    QFETCH(bool, unsent);
    QTemporaryDir folder;
    SmtpSink hostile;
    QVERIFY2(hostile.start(server), qPrintable(hostile.errorString()));
    const quint16 port = hostile.port();
    Account a;
    a.port = port;
    writeAccount(a);
    NotifyAlarmSender::Limits limits = quickRetry(folder.path());
    // One second, so the row with the late reply runs over this limit.
    limits.Smtp.ReplyTimeoutMs = 1000;
    // Time to put the good server in place before the next attempt.
    limits.Retry.FirstPauseMs = limits.Retry.MaxPauseMs = 3000;
    const QString file = NotifyAlarmSender::EmailOutboxFile(folder.path());
    const qint64 logBefore = readLog().size();
    NotifyAlarmSender sender(limits);
    QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("unconfirmed"),
                                  {QStringLiteral("Error started")}));
    QString firstId;
    // When the hostile server kept a copy, its Message-ID is recorded; the resend must carry the
    // same one.
    if (kept) {
        const QJsonObject copy = hostile.nextMessage(10000);
        QVERIFY(!copy.isEmpty());
        firstId = copy.value(QLatin1String("parsed")).toObject().value(QLatin1String("message_id")).toString();
        QVERIFY(!firstId.isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(readLog().mid(logBefore).contains(QStringLiteral("not sent yet (attempt 1)")), 10000);
    const QString failed = readLog().mid(logBefore);
    QVERIFY2(failed.contains(QStringLiteral("Alarm e-mail \"unconfirmed\" to \"ops@plant.example\" not sent yet (attempt 1): ")),
             qPrintable(failed));
    // The log must state which case happened, in the program's words, not as an unknown outcome or
    // a bare errno.
    QVERIFY2(!failed.contains(QStringLiteral("outcome unknown")), qPrintable(failed));
    QVERIFY2(failed.contains(QStringLiteral("(attempt 1): ") + said), qPrintable(failed));
    QVERIFY2(!failed.contains(QStringLiteral("errno")), qPrintable(failed));
    // The row where the server closes after 354 neither kept a copy nor left the message unsent,
    // so neither Message-ID check applies to it.
    if (kept)
        QVERIFY2(failed.contains(QStringLiteral("same Message-ID ") + firstId), qPrintable(failed));
    else if (unsent)
        QVERIFY2(!failed.contains(QStringLiteral("same Message-ID")), qPrintable(failed));
    QCOMPARE(sender.Waiting(), 1);
    QVERIFY(QFile::exists(file));
    // Stopping the hostile sink frees the port for the good one before the next attempt, which
    // comes 3 s after the failure.
    hostile.stop();

    SmtpSink good;
    QVERIFY2(good.start({QStringLiteral("--port"), QString::number(port)}), qPrintable(good.errorString()));
    const QJsonObject m = good.nextMessage(10000);
    QVERIFY(!m.isEmpty());
    const QJsonObject p = m.value(QLatin1String("parsed")).toObject();
    QCOMPARE(p.value(QLatin1String("subject")).toString(), QStringLiteral("unconfirmed"));
    if (kept)
        QCOMPARE(p.value(QLatin1String("message_id")).toString(), firstId);
    QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 5000);
    QVERIFY(!QFile::exists(file));
    QVERIFY(good.nextMessage(1500).isEmpty()); // once
    QVERIFY(readLog().mid(logBefore).contains(QRegularExpression(
        QStringLiteral("Alarm e-mail \"unconfirmed\" to \"ops@plant.example\" sent at attempt \\d+"))));
}

// The delivery is kept as soon as the server's 250 has come: by the time the
// QUIT that follows reaches the server (which holds its answer), the outbox
// file no longer holds the alarm, so a kill then sends nothing twice.
void TestAlarmEmail::deliveryKeptBeforeTheQuit()
{
    QTemporaryDir folder;
    SmtpSink sink;
    QVERIFY2(sink.start({QStringLiteral("--quit-late"), QStringLiteral("10")}), qPrintable(sink.errorString()));
    Account a;
    a.port = sink.port();
    writeAccount(a);
    const QString file = NotifyAlarmSender::EmailOutboxFile(folder.path());
    NotifyAlarmSender sender(quickRetry(folder.path()));
    QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("kept"), {QStringLiteral("x")}));
    QVERIFY(!sink.nextMessage(10000).isEmpty());
    // The sink holds its answer to QUIT, so at this point the session is still open, yet the file
    // must already be gone.
    QVERIFY(sink.waitForLine(QStringLiteral("QUIT"), 10000));
    QVERIFY(!QFile::exists(file));
    // The QUIT's answer is waited for a second at most.
    QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 5000);
    QVERIFY(!QFile::exists(file));
}

void TestAlarmEmail::serverFaultsNamed_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a reply line of 1 MB") << QStringList{QStringLiteral("--long-reply")}
                                          << QStringLiteral("the server sent a reply of more than 300 KB, which no mail server sends (Too large");
    QTest::newRow("every reply twice")
        << QStringList{QStringLiteral("--double")}
        << QStringLiteral("the server answered DATA with 250 where 354 was due: its replies are out of step");
}

// What a broken server did is named in the program's words, libcurl's own
// text after it.
void TestAlarmEmail::serverFaultsNamed()
{
    QFETCH(QStringList, server);
    QFETCH(QString, reason);
    SmtpSink sink;
    QVERIFY2(sink.start(server), qPrintable(sink.errorString()));
    Account a;
    a.port = sink.port();
    writeAccount(a);
    NotifyAlarmSender::Limits limits;
    limits.Smtp.ReplyTimeoutMs = 3000;
    NotifyAlarmSender sender(limits);
    const AlarmSendOutcome outcome = sendAndWait(sender, QStringLiteral("ops@plant.example"), QStringLiteral("s"),
                                                 {QStringLiteral("x")}, 15000);
    QVERIFY(!outcome.Sent);
    // The full reason is printed to the test output so it can be read even when the check passes.
    qInfo("%s", qPrintable(outcome.Reason));
    QVERIFY2(outcome.Reason.contains(reason), qPrintable(outcome.Reason));
}

void TestAlarmEmail::givenUpAfterItsTime()
{
    QTemporaryDir folder;
    QVERIFY(downServer());
    NotifyAlarmSender::Limits limits = quickRetry(folder.path());
    // With the server down and 300 to 600 ms pauses, a few attempts fit into 1.2 s before the
    // alarm is given up.
    limits.Retry.GiveUpMs = 1200;
    NotifyAlarmSender sender(limits);
    const qint64 logBefore = readLog().size();
    QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("stale"), {}));
    QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 8000);
    QVERIFY(readLog().mid(logBefore).contains(QRegularExpression(
        QStringLiteral("Alarm e-mail \"stale\" to \"ops@plant.example\" not sent: given up after \\d+ attempts"))));
    // A given-up alarm is also removed from the outbox, and with no alarm left the file goes.
    QVERIFY(!QFile::exists(NotifyAlarmSender::EmailOutboxFile(folder.path())));
}

// A damaged file of waiting alarms is set aside, not overwritten, and the
// sender works on.
void TestAlarmEmail::unreadableOutboxIsSetAside()
{
    QTemporaryDir folder;
    const QString file = NotifyAlarmSender::EmailOutboxFile(folder.path());
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A JSON document cut off partway, so the outbox cannot be parsed.
        f.write("{\"version\":1,\"messages\":[{\"what\":\"cut off");
    }
    const qint64 logBefore = readLog().size();
    {
        NotifyAlarmSender sender(quickRetry(folder.path()));
        // The sender moves the damaged file to the ".unreadable" name, starts with an empty
        // outbox, and keeps its content for inspection.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file + QStringLiteral(".unreadable")), 3000);
        QCOMPARE(sender.Waiting(), 0);
    }
    QVERIFY(readLog().mid(logBefore).contains(QStringLiteral("could not be read")));
    QFile aside(file + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QVERIFY(aside.readAll().endsWith("cut off"));
}

void TestAlarmEmail::waitingAlarmsSurviveAFullDisk_data()
{
    QTest::addColumn<bool>("oldLarger"); // the kept file is larger than the room left, else smaller
    QTest::newRow("kept file larger than the room left") << true;
    QTest::newRow("kept file smaller than the room left") << false;
}

// Sixteen alarms wait for a mail server that is down; the program starts
// again on a disk under the outbox that has filled meanwhile: a save that no
// longer fits leaves the last whole file (all sixteen at least), the log
// says why, and after the next start every alarm it keeps goes out once.
void TestAlarmEmail::waitingAlarmsSurviveAFullDisk()
{
    QFETCH(bool, oldLarger);
    SmallDisk disk;
    // The test needs a small mounted file system and is skipped when none can be set up.
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.error()));
    const quint16 port = downServer();
    QVERIFY(port);
    const QString file = NotifyAlarmSender::EmailOutboxFile(disk.path());
    // Reads the subjects in file order from messages[].data.subject; a missing or unparsable file
    // gives an empty list.
    const auto kept = [&file] {
        QFile f(file);
        QStringList subjects;
        if (f.open(QIODevice::ReadOnly)) {
            for (const QJsonValue &m : QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("messages")).toArray())
                subjects << m.toObject().value(QLatin1String("data")).toObject().value(QLatin1String("subject")).toString();
        }
        return subjects;
    };
    QStringList subjects;
    {
        NotifyAlarmSender sender(quickRetry(disk.path()));
        // A larger body makes the kept file outgrow the room that is left.
        const QStringList body{QString(oldLarger ? 600 : 100, QLatin1Char('x'))};
        for (int i = 0; i < 16; ++i) {
            subjects << QStringLiteral("alarm %1").arg(i + 1);
            QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), subjects.last(), body));
        }
        // Wait until all sixteen are saved, in the order they were sent.
        QTRY_COMPARE_WITH_TIMEOUT(kept(), subjects, 10000);
    }
    // Filled while nothing saves: the room left is a page less than the file
    // takes, or a page more.
    const qint64 size = QFileInfo(file).size();
    const qint64 page = 4096;
    // Rounds to whole 4096-byte pages. For a 9000-byte file, the larger case leaves (8999 / 4096)
    // x 4096 = 8192 bytes, less than the file. The smaller case leaves (9000 + 4096) / 4096 x 4096
    // = 12288 bytes, more than the file.
    const qint64 left = oldLarger ? (size - 1) / page * page : (size + page) / page * page;
    QVERIFY2(oldLarger ? left > 0 && left < size : left > size, qPrintable(QString::number(size)));
    QVERIFY(disk.fillUpTo(left));

    const qint64 logBefore = readLog().size();
    {
        NotifyAlarmSender sender(quickRetry(disk.path()));
        // The next save: the attempts counted, or (smaller file) sixteen
        // more alarms that make it outgrow the room.
        if (!oldLarger) {
            for (int i = 0; i < 16; ++i)
                QVERIFY(sender.SendAlarmEmail(0, QStringLiteral("ops@plant.example"), QStringLiteral("later %1").arg(i + 1),
                                              {QString(600, QLatin1Char('y'))}));
        }
        // In the larger case the first save after the start no longer fits. In the smaller case
        // the sixteen 600-character alarms make a save outgrow the room.
        QTRY_VERIFY_WITH_TIMEOUT(readLog().mid(logBefore).contains(QStringLiteral("could not be kept in ")), 10000);
        // The last save that fitted: the sixteen, and what came after them
        // while there was room.
        const QStringList last = kept();
        // The file may also hold later alarms that fitted before the room ran out, but the first
        // sixteen must be unchanged.
        QCOMPARE(last.mid(0, 16), subjects);
        subjects = last;
    }
    const QString added = readLog().mid(logBefore);
    // The log names the file and the system's error text, not an unknown error.
    QVERIFY2(added.contains(QStringLiteral("could not be kept in %1 (No space left on device)").arg(file)), qPrintable(added));
    QVERIFY2(!added.contains(QStringLiteral("Unknown error")), qPrintable(added));
    QVERIFY2(added.contains(QStringLiteral("could not be written (No space left on device); it keeps those of its last "
                                           "whole save")),
             qPrintable(added));
    // A failed save leaves no partial or temporary file beside the outbox.
    QCOMPARE(disk.files(), QStringList{QFileInfo(file).fileName()});
    QCOMPARE(kept(), subjects);

    // The next start, the disk still full: every alarm kept arrives, once.
    SmtpSink sink;
    QVERIFY2(sink.start({QStringLiteral("--port"), QString::number(port)}), qPrintable(sink.errorString()));
    NotifyAlarmSender again(quickRetry(disk.path()));
    QStringList arrived;
    // Exactly as many messages as the file keeps must arrive; their order is not fixed, so both
    // lists are sorted before comparing.
    for (int i = 0; i < subjects.size(); ++i) {
        const QJsonObject m = sink.nextMessage(10000);
        QVERIFY2(!m.isEmpty(), qPrintable(QString::number(i)));
        arrived << m.value(QLatin1String("parsed")).toObject().value(QLatin1String("subject")).toString();
    }
    QTRY_COMPARE_WITH_TIMEOUT(again.Waiting(), 0, 5000);
    QVERIFY(sink.nextMessage(1000).isEmpty());
    arrived.sort();
    subjects.sort();
    QCOMPARE(arrived, subjects);
    QTRY_VERIFY(!QFile::exists(file));
}

// A GUI-less main still creates a QCoreApplication, which the event-driven sender and the QTRY_
// waits need.
QTEST_GUILESS_MAIN(TestAlarmEmail)
#include "tst_alarmemail.moc"
