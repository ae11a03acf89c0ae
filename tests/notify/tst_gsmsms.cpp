// SMS through the GSM modem: the SMS-SUBMIT lines as built, and whole
// exchanges with a scripted modem on a pseudo-terminal.

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "LogMark.h"
#include "ModemPeer.h"
#include "NotifyAlarmSender.h"
#include "TGsmSms.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each PDU line goes to the scripted modem with this character appended, as sms() builds it.
const QChar kCtrlZ(0x1A);

// Builds one script step: the text the modem must receive and, only when given, what it replies; a
// null reply leaves the key out, so the modem stays silent, as the "no prompt" and "silence" rows
// use.
QJsonObject step(const QString &expect, const QJsonValue &reply = QJsonValue())
{
    QJsonObject o{{QStringLiteral("expect"), expect}};
    if (!reply.isNull())
        o.insert(QStringLiteral("reply"), reply);
    return o;
}

// Builds a reply that arrives in pieces, each piece with its own delay. This lets the rows test
// replies split across reads.
QJsonArray chunks(const QList<QPair<QString, double>> &parts)
{
    QJsonArray a;
    for (const auto &p : parts)
        a.append(QJsonObject{{QStringLiteral("data"), p.first}, {QStringLiteral("delay"), p.second}});
    return a;
}

// The replies used by most steps: a bare OK, and an accepted submit with its reference line and
// OK.
const QString kOk = QStringLiteral("\r\nOK\r\n");
const QString kSent = QStringLiteral("\r\n+CMGS: 7\r\n\r\nOK\r\n");
// The submit line that SubmitLines gives for "Ав" to 0975318642 with reference 0, as submitLine
// checks; the exchange rows expect it character for character.
const QString kAvLine = QStringLiteral("0011000C918390571368240008C10404100432");

// The steps of one SMS: command, prompt, line, reply.
QJsonArray sms(const QString &line, const QJsonValue &reply = kSent)
{
    // The length in AT+CMGS comes from CommandLength, so for kAvLine the command is
    // "AT+CMGS=18\r", which the rows that write that command out by hand rely on.
    return {step(QStringLiteral("AT+CMGS=%1\r").arg(SmsPdu::CommandLength(line)), QStringLiteral("\r\n> ")),
            step(line + kCtrlZ, reply)};
}

// The left operand is taken by value, so the copy is extended and returned. This lets rows chain
// scripts such as QJsonArray{pdu} + sms(a) + sms(b).
QJsonArray operator+(QJsonArray a, const QJsonArray &b)
{
    for (const QJsonValue &v : b)
        a.append(v);
    return a;
}

} // namespace

// QtTest runs initTestCase first and then these slots in the order declared; all of them share one
// settings file and one scripted modem, restarted with a fresh script per test.
class TestGsmSms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void numbers_data();
    void numbers();
    void submitLine();
    void longTextInParts();
    void exchange_data();
    void exchange();
    void portLogLines();
    void closingDoesNotWait_data();
    void closingDoesNotWait();
    void unsolicitedLinesLoggedInBrief();
    void numberField_data();
    void numberField();
    void longSmsPartRefusedOnce();

private:
    // Writes the AlarmSMS port name and TimeOut into the settings file. Tests call it before each
    // TGsmSms or NotifyAlarmSender is made; portLogLines checks that the default 100 is what the
    // modem object reads.
    void setModemPort(const QString &name, int timeOut = 100);

    // Supplies the settings directory; initTestCase fails at once if it is not valid.
    TestEnv m_env;
    // The scripted modem on a pseudo-terminal; each test starts it with a script and checks with
    // finish() that the script ran to its end.
    ModemPeer m_modem;
};

void TestGsmSms::initTestCase()
{
    QVERIFY(m_env.isValid());
    // All settings, the log and the port map go under the test's own directory, so no real
    // settings are touched.
    Globals::SettingsDir = m_env.settingsDir();
    Globals::SettingsFile = Globals::SettingsDir + QStringLiteral("Settings.ini");
    QVERIFY(QDir().mkpath(Globals::SettingsDir));
    QVERIFY(AppLog::Open());
    // Started with an empty script only so that portPath() is known, then stopped; later tests
    // restart it with their own scripts on the same path.
    QVERIFY2(m_modem.start({}), qPrintable(m_modem.errorString())); // makes the pair
    m_modem.stop();
    IniFile ini(Globals::SettingsFile);
    // Maps the name "COM7" to the pseudo-terminal, so any test that sets AddressCOMport to COM7
    // talks to the scripted modem.
    ini.writeString(QStringLiteral("COM7"), QStringLiteral("Device"), m_modem.portPath());
    QVERIFY(ini.flush());
}

void TestGsmSms::setModemPort(const QString &name, int timeOut)
{
    IniFile ini(Globals::SettingsFile);
    ini.writeString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"), name);
    ini.writeInteger(QStringLiteral("AlarmSMS"), QStringLiteral("TimeOut"), timeOut);
    QVERIFY(ini.flush());
}

void TestGsmSms::numbers_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("address"); // length, type, swapped digits
    // A leading "0" gets "38" put in front: 0975318642 becomes 380975318642, 12 digits, hence
    // length 0C and the swapped pairs 83 90 57 13 68 24.
    QTest::newRow("0…") << QStringLiteral("0975318642") << QStringLiteral("380975318642") << QStringLiteral("0C91839057136824");
    // A leading "8" is replaced the same way, giving the same 12 digits as the "0…" row.
    QTest::newRow("8…") << QStringLiteral("80975318642") << QStringLiteral("380975318642") << QStringLiteral("0C91839057136824");
    QTest::newRow("380…") << QStringLiteral("380975318642") << QStringLiteral("380975318642") << QStringLiteral("0C91839057136824");
    QTest::newRow("+380…") << QStringLiteral("+380975318642") << QStringLiteral("380975318642") << QStringLiteral("0C91839057136824");
    // Brackets, dashes and blanks are dropped before the prefix rules apply.
    QTest::newRow("mask") << QStringLiteral("+38(097)531-8642") << QStringLiteral("380975318642") << QStringLiteral("0C91839057136824");
    // Eleven digits: length 0B, and the last digit is padded with F before swapping, so "4" ends
    // as "F4".
    QTest::newRow("odd digits") << QStringLiteral("38097531864") << QStringLiteral("38097531864") << QStringLiteral("0B918390571368F4");
    // Written with "+", a number keeps its digits: no "0"/"8" rules.
    QTest::newRow("+81…") << QStringLiteral("+81312345678") << QStringLiteral("81312345678") << QStringLiteral("0B911813325476F8");
    QTest::newRow("+0…") << QStringLiteral("+0123") << QStringLiteral("0123") << QStringLiteral("04911032");
    // Nothing left after dropping the mask characters gives an empty result, and numbers() then
    // skips the address check.
    QTest::newRow("no digits") << QStringLiteral("+  (   )   -    ") << QString() << QString();
}

void TestGsmSms::numbers()
{
    QFETCH(QString, phone);
    QFETCH(QString, digits);
    QFETCH(QString, address);
    QCOMPARE(SmsPdu::NormaliseNumber(phone), digits);
    // The address starts at character 6 of the first submit line; the text "x" and reference 0 do
    // not affect it.
    if (!digits.isEmpty())
        QCOMPARE(SmsPdu::SubmitLines(digits, QStringLiteral("x"), 0).value(0).mid(6, address.size()), address);
}

void TestGsmSms::submitLine()
{
    const QStringList lines = SmsPdu::SubmitLines(SmsPdu::NormaliseNumber(QStringLiteral("0975318642")),
                                                  QStringLiteral("Ав"), 0);
    QCOMPARE(lines, QStringList{kAvLine});
    // The command length for kAvLine is 18, the value the exchange rows hard-code in
    // "AT+CMGS=18\r".
    QCOMPARE(QStringLiteral("AT+CMGS=%1\r").arg(SmsPdu::CommandLength(lines.first())), QStringLiteral("AT+CMGS=18\r"));
    // Unicode as it stands: "é" is U+00E9, not a Cyrillic letter.
    QCOMPARE(TComPort::EncodeUcs2(QStringLiteral("éЁ😀")), QStringLiteral("00E90401D83DDE00"));
    // Both ";" and "," separate numbers, blanks around them are trimmed, and empty entries are
    // dropped.
    QCOMPARE(SmsPdu::SplitNumbers(QStringLiteral(" 0975318642; +81312345678 ,,")),
             (QStringList{QStringLiteral("0975318642"), QStringLiteral("+81312345678")}));
    // 70 units still fit one message.
    const QString seventy = QStringLiteral("я").repeated(70);
    // 70 UCS-2 units make 140 bytes, the most one part holds without a header.
    const QStringList one = SmsPdu::SubmitLines(QStringLiteral("380975318642"), seventy, 0);
    QCOMPARE(one.size(), 1);
    // Character 28 holds TP-UDL in hex: 0x8C is 140.
    QCOMPARE(one.first().mid(28, 2), QStringLiteral("8C")); // TP-UDL 140
}

void TestGsmSms::longTextInParts()
{
    // 66 letters, then a surrogate pair across the 67-unit boundary.
    const QString text = QStringLiteral("Б").repeated(66) + QStringLiteral("😀") + QStringLiteral("в").repeated(80)
                         + QStringLiteral(":42.5");
    // With reference 0x1A7 only the low byte A7 appears in the headers, as the check on each part
    // shows.
    const QStringList lines = SmsPdu::SubmitLines(QStringLiteral("380975318642"), text, 0x1A7);
    QCOMPARE(lines.size(), 3);
    QString joined;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &l = lines.at(i);
        // Every part carries the same prefix; it differs from the single-part kAvLine in its
        // second byte.
        QVERIFY(l.startsWith(QStringLiteral("0051000C918390571368240008C1")));
        const int udl = l.mid(28, 2).toInt(nullptr, 16);
        QVERIFY(udl <= 140);
        // The length check holds 30 characters before the user data, plus two hex digits per
        // user-data byte.
        QCOMPARE(l.size(), 30 + udl * 2);
        // Header: reference (low byte), count, sequence.
        QCOMPARE(l.mid(30, 12), QStringLiteral("050003A703%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        // After the 12 header characters the rest is UCS-2; decoding it four digits at a time
        // rebuilds the text for the final comparison.
        const QString ucs = l.mid(42);
        for (int k = 0; k < ucs.size(); k += 4)
            joined += QChar(ushort(ucs.mid(k, 4).toUShort(nullptr, 16)));
    }
    // A part with a header holds 67 units: 6 + 67 × 2 = 140 bytes. After 66 letters the pair would
    // need 6 + 68 × 2 = 142 bytes, so part 1 stops at 66. Of the 153 units, part 2 takes 67 and
    // part 3 the last 20.
    QCOMPARE(lines.at(0).size(), 42 + 66 * 4); // the pair went whole to the second part
    QCOMPARE(joined, text);
    QVERIFY(joined.endsWith(QStringLiteral(":42.5")));
}

// Each row: a modem script, the phone field, the text, the outcome.
void TestGsmSms::exchange_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("reason");

    const QString av = QStringLiteral("Ав");
    const QString num = QStringLiteral("0975318642");
    // Every attempt begins by switching the modem to PDU mode with AT+CMGF=0.
    const QJsonObject pdu = step(QStringLiteral("AT+CMGF=0\r"), kOk);
    // An echoing modem that answers in pieces.
    const QJsonObject pduEcho = step(QStringLiteral("AT+CMGF=0\r"),
                                     chunks({{QStringLiteral("AT+CMGF=0\r\r\n"), 0}, {QStringLiteral("OK\r\n"), 0.2}}));

    QTest::newRow("OK") << QJsonArray{pdu} + sms(kAvLine) << num << av << true << QString();
    // The modem echoes the command, and the final OK is cut after its "O" with 0.4 s before the
    // rest, so the sender must join reads until a whole final line arrives.
    QTest::newRow("echo, split OK") << QJsonArray{pduEcho} + sms(kAvLine, chunks({{QStringLiteral("\r\n+CMGS: 7\r\n\r\nO"), 0.05},
                                                                                  {QStringLiteral("K\r\n"), 0.4}}))
                                    << num << av << true << QString();
    QTest::newRow("split CRLF OK") << QJsonArray{pdu} + sms(kAvLine, chunks({{QStringLiteral("\r\n"), 0},
                                                                             {QStringLiteral("OK\r\n"), 0.3}}))
                                   << num << av << true << QString();
    // The modem never sends the "> " prompt, yet the row expects success: the sender writes the
    // line after PromptMs and the modem then accepts it.
    QTest::newRow("no prompt") << QJsonArray{pdu, step(QStringLiteral("AT+CMGS=18\r")), step(kAvLine + kCtrlZ, kSent)}
                               << num << av << true << QString();
    // Each number gets its own AT+CMGS. The second line carries the address of +81312345678, the
    // same 0B911813325476F8 that the numbers test checks.
    QTest::newRow("two numbers") << QJsonArray{pdu} + sms(kAvLine)
                                        + sms(QStringLiteral("0011000B911813325476F80008C10404100432"))
                                 << QStringLiteral("0975318642; +81312345678") << av << true << QString();
    // An ERROR to PDU mode ends the exchange before any AT+CMGS, and the reason contains "ERROR".
    QTest::newRow("ERROR to PDU mode") << QJsonArray{step(QStringLiteral("AT+CMGF=0\r"), QStringLiteral("\r\nERROR\r\n"))}
                                       << num << av << false << QStringLiteral("ERROR");
    QTest::newRow("+CMS ERROR") << QJsonArray{pdu} + sms(kAvLine, QStringLiteral("\r\n+CMS ERROR: 500\r\n"))
                                << num << av << false << QStringLiteral("+CMS ERROR: 500");
    // Here the reason names the command that was refused.
    QTest::newRow("ERROR to CMGS") << QJsonArray{pdu, step(QStringLiteral("AT+CMGS=18\r"), QStringLiteral("\r\nERROR\r\n"))}
                                   << num << av << false << QStringLiteral("AT+CMGS");
    // No reply to the submitted line: the sender gives up after SubmitReplyMs, and the reason says
    // "no answer".
    QTest::newRow("silence") << QJsonArray{pdu} + sms(kAvLine, QJsonValue()) << num << av << false
                             << QStringLiteral("no answer");
    QTest::newRow("silent modem") << QJsonArray{step(QStringLiteral("AT+CMGF=0\r"))} << num << av << false
                                  << QStringLiteral("no answer");

    // A long text in three parts under one reference (any byte there).
    const QString longText = QStringLiteral("ZAV_Error::Котельная:Насос 2:") + QStringLiteral("Давление выше нормы ").repeated(7);
    QJsonArray parts{pdu};
    // The sender picks its own reference, so characters 36–37, where the reference sits after
    // "050003", are set to NUL; the existing comment calls these places any byte.
    for (QString line : SmsPdu::SubmitLines(QStringLiteral("380975318642"), longText, 0)) {
        line.replace(36, 2, QString(2, QChar(0)));
        parts = parts + sms(line);
    }
    // Seven steps: PDU mode plus two steps for each of the three parts. The text is 29 + 7 × 20 =
    // 169 units, more than two parts of 67 can hold.
    QCOMPARE(parts.size(), 7);
    QTest::newRow("long text") << parts << num << longText << true << QString();
}

void TestGsmSms::exchange()
{
    QFETCH(QJsonArray, script);
    QFETCH(QString, phone);
    QFETCH(QString, text);
    QFETCH(bool, sent);
    QFETCH(QString, reason);

    setModemPort(QStringLiteral("COM7"));
    QVERIFY2(m_modem.start(script), qPrintable(m_modem.errorString()));
    NotifyAlarmSender::Limits limits;
    // Shorter bounds than the defaults keep each failing row within the 8000 ms checked below.
    limits.PduModeReplyMs = 1500;
    limits.PromptMs = 800;
    limits.SubmitReplyMs = 1500;
    NotifyAlarmSender sender(limits);

    bool done = false;
    AlarmSendOutcome outcome;
    QElapsedTimer t;
    t.start();
    // The callback records the outcome; done is only polled below, while QTRY_VERIFY_WITH_TIMEOUT
    // processes events.
    QVERIFY(sender.SendAlarmSms(phone, text, [&](const AlarmSendOutcome &o) { outcome = o; done = true; }));
    QVERIFY(t.elapsed() < 200); // queued, not sent on this thread
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QVERIFY(t.elapsed() < 8000); // every wait is bounded
    QCOMPARE(outcome.Sent, sent);
    QVERIFY2(outcome.Reason.contains(reason), qPrintable(outcome.Reason));
    QString last;
    // finish() waits for the modem to end its script; "DONE" means every scripted step was met, so
    // nothing was left unsent or extra.
    QVERIFY2(m_modem.finish(5000, &last), qPrintable(last));
    QCOMPARE(last, QStringLiteral("DONE"));
}

void TestGsmSms::portLogLines()
{
    QStringList log;
    auto hook = [&](const QString &line) { log << line; };

    // No port named: opening fails, nothing reaches a modem, closing says so.
    setModemPort(QString());
    {
        TGsmSms modem;
        modem.OnLog = hook;
        QElapsedTimer t;
        t.start();
        QVERIFY(!modem.OpenModem());
        // Sending on the unopened port fails at its first write, which is logged as "WRITE ERR"
        // for AT+CMGF=0.
        QVERIFY(!modem.SendSms(TSMSMessage{QStringLiteral("0975318642"), QStringLiteral("Ав"), QString()}));
        // CloseModem returns true even though nothing was open, while its log line still reports
        // Error.
        QVERIFY(modem.CloseModem());
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(log.value(0), QStringLiteral("  OPEN : Error"));
        QCOMPARE(log.value(1), QStringLiteral("WRITE ERR: AT+CMGF=0\r"));
        QCOMPARE(log.last(), QStringLiteral("CLOSE: Error"));
    }

    // A real exchange: each step in its line; closing twice.
    setModemPort(QStringLiteral("COM7"));
    QVERIFY2(m_modem.start({step(QStringLiteral("AT+CMGF=0\r"), kOk)}), qPrintable(m_modem.errorString()));
    log.clear();
    {
        TGsmSms modem;
        modem.OnLog = hook;
        // OpenModem also sets PDU mode: the log below shows its write and the OK read before
        // ReadText is called.
        QVERIFY(modem.OpenModem());
        QCOMPARE(modem.TimeOut, 100);
        QString nothing;
        QVERIFY(!modem.ReadText(nothing)); // silence: false, empty, within TimeOut
        QVERIFY(nothing.isEmpty());
        modem.Close();
        // A second Close is harmless but logs "CLOSE: Error", the last line expected below.
        modem.Close();
    }
    // The whole OK reply lands in one READ line, and the OPEN line names the device behind COM7.
    QCOMPARE(log, (QStringList{QStringLiteral(" OPEN ") + m_modem.portPath() + QStringLiteral(": Success"),
                               QStringLiteral("WRITE: AT+CMGF=0\r"), QStringLiteral("  READ: \r\nOK\r\n"),
                               QStringLiteral("CLOSE: Success"), QStringLiteral("CLOSE: Error")}));
    QString last;
    QVERIFY2(m_modem.finish(5000, &last), qPrintable(last));

    // TimeOut 0: writes report false at once.
    setModemPort(QStringLiteral("COM7"), 0);
    QVERIFY2(m_modem.start({}), qPrintable(m_modem.errorString()));
    log.clear();
    {
        TGsmSms modem;
        modem.OnLog = hook;
        // Open, not OpenModem, so that the only write is the one under test; log.value(1) skips
        // the OPEN line.
        QVERIFY(modem.Open());
        QVERIFY(!modem.WriteText(QStringLiteral("AT\r")));
        modem.Close();
    }
    QCOMPARE(log.value(1), QStringLiteral("WRITE ERR: AT\r"));
    QVERIFY2(m_modem.finish(5000, &last), qPrintable(last));
}

void TestGsmSms::closingDoesNotWait_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("underWay"); // the text whose exchange the close cuts short
    QTest::addColumn<QString>("said");     // what the log says the modem had not done when the program ended
    QTest::addColumn<QString>("wait");     // the whole wait, which the close cut short: never claimed
    // "a" is under way and "b" only queued; both must still be counted as waiting in the file.
    QTest::newRow("no answer to PDU mode") << QJsonArray{step(QStringLiteral("AT+CMGF=0\r"))}
                                           << QStringList{QStringLiteral("a"), QStringLiteral("b")} << "a"
                                           << "the modem had not answered AT+CMGF=0 after " << "within 5000 ms";
    // The modem took the message and holds its confirmation (60 s allowed):
    // unconfirmed, the part goes again at the next start, as after any
    // missing confirmation (an SMS twice rather than an alarm lost).
    QTest::newRow("the confirmation of the message held")
        << QJsonArray{step(QStringLiteral("AT+CMGF=0\r"), kOk)} + sms(kAvLine, QJsonValue())
        << QStringList{QStringLiteral("Ав")} << QStringLiteral("Ав")
        << "0975318642: the modem had not confirmed the message after "
        << "within 60000 ms";
}

// Closing the program never waits for a modem that does not answer, and the
// alarms not delivered yet wait in their file for the next start.
void TestGsmSms::closingDoesNotWait()
{
    QFETCH(QJsonArray, script);
    QFETCH(QStringList, texts);
    QFETCH(QString, underWay);
    QFETCH(QString, said);
    QFETCH(QString, wait);
    setModemPort(QStringLiteral("COM7"));
    QVERIFY2(m_modem.start(script), qPrintable(m_modem.errorString()));
    const LogMark log;
    QTemporaryDir folder;
    // Nothing but the folder is changed, so the close has to cut the full 5 s or 60 s waits short.
    NotifyAlarmSender::Limits limits; // the real bounds: 5 s for AT+CMGF, 60 s for the confirmation
    limits.OutboxFolder = folder.path();
    QElapsedTimer t;
    {
        NotifyAlarmSender sender(limits);
        for (const QString &text : texts)
            QVERIFY(sender.SendAlarmSms(QStringLiteral("0975318642"), text));
        // Gives the sender time to reach the step under way before the close.
        QTest::qWait(700);
        // Timing starts just before the sender is destroyed at the closing brace, so elapsed
        // covers only the close.
        t.start();
    }
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    const QString added = log.text();
    // The log line names the text under way and what the modem had not done, followed by the time
    // it had waited so far.
    QVERIFY2(added.contains(QStringLiteral("Alarm SMS \"%1\" to \"0975318642\" not sent yet: the program ended first: ")
                                .arg(underWay) + said),
             qPrintable(added));
    // The full bound must not appear, since the close cut the wait short.
    QVERIFY2(!added.contains(wait), qPrintable(added));
    QVERIFY(added.contains(QStringLiteral("%1 alarm message(s) wait in ").arg(texts.size())));
    const QString file = NotifyAlarmSender::SmsOutboxFile(folder.path());
    // The 0x0FFF mask drops Qt's owner bits, leaving only user, group and other bits: the outbox
    // must be readable and writable by its user alone.
    QCOMPARE(QFile::permissions(file) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
    QString last;
    QVERIFY2(m_modem.finish(5000, &last), qPrintable(last));
}

// A modem that answers AT+CMGF=0 with lines it sends unasked, without end:
// the log gets a few hundred characters of them, the failure line names
// their beginning, their end and their count, and the alarm waits for the
// next attempt.
void TestGsmSms::unsolicitedLinesLoggedInBrief()
{
    QList<QPair<QString, double>> lines;
    for (int i = 0; i < 400; ++i)
        lines.append({QStringLiteral("\r\n+CMTI: \"SM\",%1\r\n").arg(i + 1), 0.004});
    setModemPort(QStringLiteral("COM7"));
    QVERIFY2(m_modem.start({step(QStringLiteral("AT+CMGF=0\r"), chunks(lines))}), qPrintable(m_modem.errorString()));
    // Set before the sender starts; the checks below look for the READ lines it logs.
    Globals::LogEventsFlag = 1;
    const LogMark log;
    QTemporaryDir folder;
    NotifyAlarmSender::Limits limits;
    limits.PduModeReplyMs = 1500;
    limits.Retry.FirstPauseMs = 60000; // one attempt here
    limits.OutboxFolder = folder.path();
    NotifyAlarmSender sender(limits);
    QVERIFY(sender.SendAlarmSms(QStringLiteral("0975318642"), QStringLiteral("Ав")));
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("not sent yet (attempt 1)")), 10000);
    const QString added = log.text();
    // However much the modem sends, the added log stays under 3000 characters.
    QVERIFY2(added.size() < 3000, qPrintable(QString::number(added.size())));
    QVERIFY2(added.contains(QStringLiteral("  READ: … ")) && added.contains(QStringLiteral(" more characters")),
             qPrintable(added));
    // The failure line keeps at least 150 characters of the start and 50 of the end, joined by " …
    // ", and then the total count.
    QVERIFY2(added.contains(QRegularExpression(
                 QStringLiteral("the modem answered AT\\+CMGF=0 with \"\\+CMTI: .{150,} … .{50,} \\(\\d+ characters\\)\""))),
             qPrintable(added));
    // The failed alarm stays in the outbox for a later attempt.
    QCOMPARE(sender.Waiting(), 1);
    m_modem.stop();
}

// Each row: a phone field as an operator writes it, and the numbers refused.
void TestGsmSms::numberField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("refused");
    // Rows that are fully usable expect an empty list.
    QTest::newRow("as the README writes them") << QStringLiteral("0975318642, +380975318643") << QStringList();
    QTest::newRow("stored by the old mask") << QStringLiteral("+38(097)531-8642") << QStringList();
    QTest::newRow("8, blanks, semicolon") << QStringLiteral("8 097 531 86 42; 0975318643") << QStringList();
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("separators only") << QStringLiteral(" , ;") << QStringList();
    // Though NormaliseNumber accepts "380…", this check refuses a number without a leading "+",
    // "0" or "8", and keeps the other number of the field.
    QTest::newRow("no leading +, 0 or 8") << QStringLiteral("380975318642, 0975318642")
                                          << QStringList{QStringLiteral("380975318642")};
    // Nine digits after the 0 is one digit too few.
    QTest::newRow("digit short") << QStringLiteral("097531864") << QStringList{QStringLiteral("097531864")};
    // A blank does not separate numbers, so the field is refused as one entry.
    QTest::newRow("blank for a comma") << QStringLiteral("0975318642 0975318643")
                                       << QStringList{QStringLiteral("0975318642 0975318643")};
    QTest::newRow("a letter") << QStringLiteral("+38097531864O") << QStringList{QStringLiteral("+38097531864O")};
    // The refused entry is reported trimmed, without its trailing blanks.
    QTest::newRow("the old mask left empty") << QStringLiteral("+  (   )   -    ")
                                             << QStringList{QStringLiteral("+  (   )   -")};
    QTest::newRow("too long with +") << QStringLiteral("+3809753186421234") << QStringList{QStringLiteral("+3809753186421234")};
}

void TestGsmSms::numberField()
{
    QFETCH(QString, field);
    QFETCH(QStringList, refused);
    QCOMPARE(SmsPdu::UnusableNumbers(field), refused);
}

// A long SMS whose second part the modem refuses once: the next attempt
// sends that part alone, and part 1 never reaches the phone twice.
void TestGsmSms::longSmsPartRefusedOnce()
{
    // 29 + 3 × 20 = 89 units, more than the 70 of one part, giving the two parts checked next.
    const QString text = QStringLiteral("ZAV_Error::Котельная:Насос 2:") + QStringLiteral("Давление выше нормы ").repeated(3);
    QStringList lines = SmsPdu::SubmitLines(QStringLiteral("380975318642"), text, 0);
    QCOMPARE(lines.size(), 2);
    for (QString &line : lines)
        line.replace(36, 2, QString(2, QChar(0))); // the reference: any byte
    const QJsonObject pdu = step(QStringLiteral("AT+CMGF=0\r"), kOk);
    // First attempt: part 1 is accepted and part 2 refused. Second attempt: PDU mode again, then
    // only part 2. A resent part 1 would not match the script.
    const QJsonArray script = QJsonArray{pdu} + sms(lines.at(0)) + sms(lines.at(1), QStringLiteral("\r\n+CMS ERROR: 38\r\n"))
                              + QJsonArray{pdu} + sms(lines.at(1));
    setModemPort(QStringLiteral("COM7"));
    m_modem.lingerSeconds = 1.0; // a part sent again would show here
    QVERIFY2(m_modem.start(script), qPrintable(m_modem.errorString()));
    // Set back for the tests that run after this one on the shared modem.
    m_modem.lingerSeconds = 0.3;

    QTemporaryDir folder;
    NotifyAlarmSender::Limits limits;
    limits.PduModeReplyMs = 1500;
    limits.PromptMs = 800;
    limits.SubmitReplyMs = 1500;
    // A short first pause lets the second attempt come well within the 15 s wait.
    limits.Retry.FirstPauseMs = 300;
    limits.OutboxFolder = folder.path();
    const LogMark log;
    {
        NotifyAlarmSender sender(limits);
        QVERIFY(sender.SendAlarmSms(QStringLiteral("0975318642"), text));
        // Waiting reaches 0 only after part 2 is accepted at the second attempt.
        QTRY_COMPARE_WITH_TIMEOUT(sender.Waiting(), 0, 15000);
    }
    QString last;
    QVERIFY2(m_modem.finish(5000, &last), qPrintable(last));
    QCOMPARE(last, QStringLiteral("DONE"));
    const QString added = log.text();
    QVERIFY2(added.contains(QStringLiteral("not sent yet (attempt 1): 0975318642: the modem answered \"+CMS ERROR: 38\" (part 2 of 2)")),
             qPrintable(added));
    QVERIFY(added.contains(QStringLiteral("sent at attempt 2")));
    // With nothing left waiting, the outbox file is removed.
    QVERIFY(!QFile::exists(NotifyAlarmSender::SmsOutboxFile(folder.path())));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestGsmSms)
#include "tst_gsmsms.moc"
