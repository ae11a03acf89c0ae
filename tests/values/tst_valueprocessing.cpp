// Readings of a channel against a real measurement database: the rows of LOG
// and ERRORS_LOG, states, texts and views, the alarm notifiers with their
// timers and texts, readings from the past, and a failing error-text lookup.

#include "DbFixture.h"
#include "ProgramSetup.h"
#include "TestEnv.h"

#include "AppLog.h"
#include "Globals.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "model/RunContext.h"
#include "storage/ErrorCodeTexts.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"
#include "model/ViewInterfaces.h"
#include "storage/Database.h"
#include "values/AlarmMessages.h"
#include "values/LoggingAlarmSender.h"
#include "values/ValueTexts.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <thread>

namespace {

const QDateTime kBase(QDate(2024, 5, 6), QTime(9, 0, 0));
const QString kSep = QStringLiteral(" \u00A4 ");

// --- Fakes of the views and outputs -----------------------------------------

// Everything announced, in order: "beep 2500 500", "wave <path>",
// "email <first body line> <code line or ->", "sms <text>".
struct Announcements
{
    QStringList all;
    QList<QStringList> emails; // bodies
    QStringList emailRecipients;
    QStringList emailSubjects;
    QStringList smsPhones;

    QStringList take()
    {
        QStringList out = all;
        all.clear();
        return out;
    }
};

class FakeSound : public ISoundOutput
{
public:
    explicit FakeSound(Announcements &a) : m_a(a) {}
    void Beep(int frequencyHz, int durationMs) override
    {
        m_a.all << QStringLiteral("beep %1 %2").arg(frequencyHz).arg(durationMs);
    }
    void PlayWave(const QString &path) override { m_a.all << QStringLiteral("wave ") + QFileInfo(path).fileName(); }

private:
    Announcements &m_a;
};

class FakeSender : public IAlarmSender
{
public:
    explicit FakeSender(Announcements &a) : m_a(a) {}
    bool SendAlarmEmail(int, const QString &recipients, const QString &subject, const QStringList &body,
                        AlarmSendReport) override
    {
        const QString work = body.value(3).startsWith(QLatin1String("Work range")) ? body.value(3) : QStringLiteral("-");
        m_a.all << QStringLiteral("email %1 %2").arg(body.value(0), work);
        m_a.emails << body;
        m_a.emailRecipients << recipients;
        m_a.emailSubjects << subject;
        return true;
    }
    bool SendAlarmSms(const QString &phone, const QString &text, AlarmSendReport) override
    {
        m_a.all << QStringLiteral("sms ") + text;
        m_a.smsPhones << phone;
        return true;
    }

private:
    Announcements &m_a;
};

class FakeMonitor : public IMonitorView
{
public:
    void ShowValue(int tile, const QString &value, ViewColour colour, const QDateTime &, const QString &hint) override
    {
        shown << QStringLiteral("%1 %2 %3 %4").arg(tile).arg(value).arg(colour, 8, 16, QLatin1Char('0')).arg(hint);
    }
    ViewColour ValueColor() const override { return 0xFF000000; }
    void SetTileTexts(TLChannel *) override {}
    QStringList shown;
};

class FakeCharts : public IChartView
{
public:
    void AddPoint(TLChannel *, const QDateTime &x, double y) override
    {
        points << QStringLiteral("%1 %2").arg(kBase.secsTo(x)).arg(y);
    }
    void RefreshMainChartWindow(TLChannel *) override { ++refreshes; }
    QStringList points;
    int refreshes = 0;
};

class FakeFrame : public IChannelFrameView
{
public:
    Page ShownPage(const TLChannel *channel) const override { return channel == shows ? page : OtherPage; }
    void SetLastRequest(const QDateTime &time) override { calls << QStringLiteral("request %1").arg(kBase.secsTo(time)); }
    void SetLastSaveToDB(const QDateTime &time) override { calls << QStringLiteral("saved %1").arg(kBase.secsTo(time)); }
    void RefreshData(TLChannel *) override { calls << QStringLiteral("data"); }
    const TLChannel *shows = nullptr;
    Page page = OtherPage;
    QStringList calls;
};

// --- Database reads ----------------------------------------------------------

QList<QVariantList> rows(const QString &sql, const QVariantList &params = {})
{
    Database &db = DB();
    db.Flush(); // rows are read once committed
    fb::Transaction tx(db.MainConnection(), {QStringLiteral("read_committed"), QStringLiteral("read")});
    fb::Statement s(db.MainConnection(), tx, sql);
    s.execute(tx, params);
    QList<QVariantList> out;
    while (s.next()) {
        QVariantList r;
        for (int i = 0; i < s.columnCount(); ++i)
            r << s.value(i);
        out << r;
    }
    tx.commit();
    return out;
}

void ddl(const QString &sql)
{
    fb::Transaction tx(DB().MainConnection());
    DB().MainConnection().executeImmediate(tx, sql);
    tx.commit();
}

// LOG rows of the channel as "seconds-from-kBase value".
QStringList logRows(int channel)
{
    QStringList out;
    for (const QVariantList &r : rows(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? "
                                                     "ORDER BY LOG_TIME"),
                                      {channel}))
        out << QStringLiteral("%1 %2").arg(kBase.secsTo(r[0].toDateTime())).arg(r[1].toDouble());
    return out;
}

struct Episode
{
    int code;
    QDateTime start;
    QDateTime end; // invalid while open
    QVariant edge;
};

QList<Episode> episodes(int channel)
{
    QList<Episode> out;
    for (const QVariantList &r : rows(QStringLiteral("SELECT ERR_CODE_ID, ERR_START, ERR_END, VAL_SET FROM ERRORS_LOG "
                                                     "WHERE CHANNEL_ID=? ORDER BY ERR_START, ERR_CODE_ID"),
                                      {channel}))
        out << Episode{r[0].toInt(), r[1].toDateTime(), r[2].isNull() ? QDateTime() : r[2].toDateTime(), r[3]};
    return out;
}

// "code open|closed edge" per episode, in order of start.
QStringList episodeShapes(int channel)
{
    QStringList out;
    for (const Episode &e : episodes(channel))
        out << QStringLiteral("%1 %2 %3")
                   .arg(e.code)
                   .arg(e.end.isValid() ? QStringLiteral("closed") : QStringLiteral("open"))
                   .arg(e.edge.isNull() ? QStringLiteral("-") : QString::number(e.edge.toDouble()));
    return out;
}

QString logPath()
{
    return Globals::SettingsDir + QStringLiteral("Log.txt");
}

QString readLog()
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

} // namespace

class TestValueProcessing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void liveSequence();
    void edgeAcrossAndRepeatedHighs();
    void noAnswerDuringAlarm();
    void deviceCodeEpisodes();
    void repeatedErr10();
    void deviceCodeDuringEdgeAlarm();
    void switchedOffCode();
    void stateQuantity_data();
    void stateQuantity();
    void viewsAndFrame();
    void demoLabels();
    void notLiveReadings();
    void notifierTexts();
    void notifierTiming();
    void soundFiles_data();
    void soundFiles();
    void deviceNotifiers();
    void loggingSender();
    void missingRegister();
    void edgeStatusText();
    void numbersFollowTheInterfaceLanguage_data();
    void numbersFollowTheInterfaceLanguage();
    void statusFollowsALanguageSwitch_data();
    void statusFollowsALanguageSwitch();
    void errorTextLookupFails();  // the last: it drops the table of error texts

private:
    // One live reading of a one-register channel at kBase + second.
    void live(TLChannel *ch, quint16 w0, int second);
    // Lets every started notifier fire.
    void settle();
    void writeSettings(const QString &text);
    TLChannel *ch(int index) const { return m_device->GetChannel(index); }

    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    Announcements m_ann;
    std::unique_ptr<FakeSound> m_sound;
    std::unique_ptr<FakeSender> m_sender;
    FakeMonitor m_monitor;
    FakeCharts m_charts;
    FakeFrame m_frame;
    std::unique_ptr<RunContext> m_run;
    std::unique_ptr<TLDomain> m_domain;
    std::unique_ptr<TLDevice> m_device;
    TreeNode m_root;
};

void TestValueProcessing::initTestCase()
{
    QVERIFY(m_env.isValid());
    QLocale::setDefault(QLocale::c());
    QVERIFY(ProgramSetup::settingsWithBuiltInTexts(m_env));
    Globals::SoundsDir = Globals::SettingsDir + QStringLiteral("Sounds/");
    QVERIFY(QDir().mkpath(Globals::SoundsDir));

    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);

    m_sound = std::make_unique<FakeSound>(m_ann);
    m_sender = std::make_unique<FakeSender>(m_ann);
}

void TestValueProcessing::init()
{
    writeSettings(QStringLiteral("[CHANNEL_1]\nAlarmHigh=high.wav\nAlarmLow=\nAlarmDamage=%1damage.wav\n")
                      .arg(Globals::SoundsDir));
    QVERIFY(DB().Flush()); // nothing of the test before lands after the clean-up
    ddl(QStringLiteral("DELETE FROM LOG"));
    ddl(QStringLiteral("DELETE FROM ERRORS_LOG"));

    m_run = std::make_unique<RunContext>();
    m_run->Sound = m_sound.get();
    m_run->AlarmSender = m_sender.get();
    m_run->Monitor = &m_monitor;
    m_run->Charts = &m_charts;
    m_run->ChannelFrame = &m_frame;

    // Device 1 of the demo network, on a COM port: channel 1 is temperature
    // in tenths (signed 16-bit, divider 10) with the edges 5 and 80.
    m_domain = std::make_unique<TLDomain>(1, QStringLiteral("Демо"), QString(), 0);
    m_device = std::make_unique<TLDevice>(1, 1000, 1, QStringLiteral("COM1"), m_domain.get());
    QCOMPARE(m_device->GetChannelCount(), 4);
    m_device->NAME_SHORT = QStringLiteral("Демо 1");
    m_device->FACTORY_NUMB = QStringLiteral("DEMO-0001");
    m_device->NAME = QStringLiteral("Демо-прибор");
    QCOMPARE(ch(0)->CHANNEL_ID, 1);
    QCOMPARE(ch(0)->WORKING_RANGE_HI, 80);
    QCOMPARE(ch(0)->WORKING_RANGE_LO, 5);
    ch(0)->SetNode(m_root.AddChild(QStringLiteral("node")));
    ch(0)->MonitorTile = 0;

    m_ann = Announcements();
    m_monitor.shown.clear();
    m_charts.points.clear();
    m_charts.refreshes = 0;
    m_frame.calls.clear();
    m_frame.shows = nullptr;
}

void TestValueProcessing::cleanup()
{
    m_device.reset();
    m_domain.reset();
    m_root.DeleteChildren();
    m_run.reset();
}

void TestValueProcessing::cleanupTestCase()
{
    DB().Close();
    AppLog::Close();
}

void TestValueProcessing::live(TLChannel *c, quint16 w0, int second)
{
    const quint16 raw[2] = {w0, 0};
    c->ProcessValue(raw, true, kBase.addSecs(second));
}

void TestValueProcessing::settle()
{
    for (TLChannel *c : {ch(0), ch(1), ch(2), ch(3)})
        QTRY_VERIFY(!c->SoundTimer.isActive() && !c->EmailTimer.isActive() && !c->SmsTimer.isActive());
    QTRY_VERIFY(!m_device->SoundAlarmTimer->isActive());
}

void TestValueProcessing::writeSettings(const QString &text)
{
    QFile f(Globals::SettingsFile);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// ok -> high alarm -> ok -> device error -> ok -> no answer, with every
// notifier on: the rows, the states and what is announced at each step.
void TestValueProcessing::liveSequence()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;

    struct Step
    {
        const char *name;
        int raw;            // -1: a failed request (the workers' failure hand-back)
        int state;
        const char *status;
        QStringList announced;
        QStringList log;
        QStringList episodes;
    };
    const QString sms = QStringLiteral("sms ZAV_Error::Демо:Демо 1:Температура:");
    const QList<Step> steps = {
        {"ok", 200, 1, " Температура: 20 °С", {}, {"0 20"}, {}},
        {"high", 900, 3, " Выход за верхнюю границу (90 °С)",
         {"wave high.wav", "email Error started Work range: (5;80)", sms + "90"},
         {"0 20", "1 90"}, {"32764 open 80"}},
        {"ok again", 250, 1, " Температура: 25 °С",
         {"email Error ended -", sms + "25"},
         {"0 20", "1 90", "2 25"}, {"32764 closed 80"}},
        {"Err.3", 0x7FF3, 2, ": Помилка приладу Err.3",
         {"wave damage.wav", "email Error started -", sms + "25"},
         {"0 20", "1 90", "2 25"}, {"32764 closed 80", "32755 open -"}},
        {"ok after error", 300, 1, " Температура: 30 °С",
         {"email Error ended -", sms + "30"},
         {"0 20", "1 90", "2 25", "4 30"}, {"32764 closed 80", "32755 closed -"}},
        {"no answer", -1, 2, " Температура: 30 °С", {"beep 2500 500"},
         {"0 20", "1 90", "2 25", "4 30"}, {"32764 closed 80", "32755 closed -"}},
    };

    int second = 0;
    for (const Step &s : steps) {
        const QByteArray at = QByteArray("step ") + s.name;
        if (s.raw < 0) {
            // What the workers do with a failed one-channel request.
            c->AlarmCode = 32765;
            c->SoundTimer.start();
            c->CountFailure();
            c->SetState(TLChannel::StateError);
        } else {
            live(c, quint16(s.raw), second);
        }
        settle();
        QVERIFY2(c->State == s.state, at.constData());
        QVERIFY2(c->StatusText == QString::fromUtf8(s.status), qPrintable(at + ": " + c->StatusText.toUtf8()));
        const QStringList got = m_ann.take();
        QVERIFY2(got == s.announced, qPrintable(at + ": " + got.join(QStringLiteral(" | ")).toUtf8()));
        QVERIFY2(logRows(1) == s.log, qPrintable(at + ": " + logRows(1).join(QStringLiteral(" | ")).toUtf8()));
        QVERIFY2(episodeShapes(1) == s.episodes,
                 qPrintable(at + ": " + episodeShapes(1).join(QStringLiteral(" | ")).toUtf8()));
        ++second;
    }

    // Episodes follow each other: the alarm ended before the error began.
    const QList<Episode> e = episodes(1);
    QVERIFY(e[0].start <= e[0].end);
    QVERIFY(e[0].end <= e[1].start);
    QVERIFY(e[1].start <= e[1].end);
    // The other channels of the device saw nothing.
    QVERIFY(logRows(2).isEmpty());
    QVERIFY(episodeShapes(2).isEmpty());
}

// Several readings above the edge open one episode and send one e-mail and
// SMS, but sound each time; a jump from above the high edge to below the low
// one ends the first episode and opens the other.
void TestValueProcessing::edgeAcrossAndRepeatedHighs()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;

    for (int i = 0; i < 3; ++i) {
        live(c, 900 + quint16(i), i);
        settle();
    }
    const QStringList highs = m_ann.take();
    QCOMPARE(highs.count(QStringLiteral("wave high.wav")), 3);
    QCOMPARE(highs.filter(QStringLiteral("email")).size(), 1);
    QCOMPARE(highs.filter(QStringLiteral("sms")).size(), 1);
    QCOMPARE(episodeShapes(1), QStringList{QStringLiteral("32764 open 80")});

    // A value exactly on the edge is in range.
    live(c, 800, 3);
    settle();
    QCOMPARE(c->State, int(TLChannel::StateOk));
    QCOMPARE(episodeShapes(1), QStringList{QStringLiteral("32764 closed 80")});
    m_ann.take();

    live(c, 900, 4);
    settle();
    live(c, quint16(qint16(-100)), 5); // -10: below the low edge
    settle();
    QCOMPARE(c->State, int(TLChannel::StateAlarm));
    QCOMPARE(c->StatusText, QStringLiteral(" Выход за нижнюю границу (-10 °С)"));
    QCOMPARE(episodeShapes(1), (QStringList{QStringLiteral("32764 closed 80"), QStringLiteral("32764 closed 80"),
                                            QStringLiteral("32763 open 5")}));
    // AlarmLow is empty: the low alarm beeps.
    QCOMPARE(m_ann.take(), (QStringList{QStringLiteral("wave high.wav"),
                                        QStringLiteral("email Error started Work range: (5;80)"),
                                        QStringLiteral("sms ZAV_Error::Демо:Демо 1:Температура:90"),
                                        QStringLiteral("beep 2500 500"),
                                        QStringLiteral("email Error started Work range: (5;80)"),
                                        QStringLiteral("sms ZAV_Error::Демо:Демо 1:Температура:-10")}));

    // A channel that is not saved opens no episode but still announces.
    live(c, 500, 6);
    settle();
    m_ann.take();
    c->SetSaveToDb(false);
    live(c, 900, 7);
    settle();
    QCOMPARE(c->State, int(TLChannel::StateAlarm));
    QCOMPARE(episodeShapes(1).filter(QStringLiteral("open")), QStringList());
    QCOMPARE(m_ann.take().size(), 3);
    QCOMPARE(logRows(1).size(), 7);
}

// A failed request during a high alarm beeps, and the next reading above the
// edge is the same alarm: no second e-mail or SMS.
void TestValueProcessing::noAnswerDuringAlarm()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;
    live(c, 900, 0);
    settle();
    QCOMPARE(m_ann.take().size(), 3);

    c->AlarmCode = 32765;
    c->SoundTimer.start();
    settle();
    QCOMPARE(m_ann.take(), QStringList{QStringLiteral("beep 2500 500")});

    live(c, 910, 1);
    settle();
    QCOMPARE(m_ann.take(), QStringList{QStringLiteral("wave high.wav")});
    QCOMPARE(episodeShapes(1), QStringList{QStringLiteral("32764 open 80")});

    // The same through the channel's own start.
    c->StartSoundAlarm(32765);
    settle();
    live(c, 920, 2);
    settle();
    QCOMPARE(m_ann.take(), (QStringList{QStringLiteral("beep 2500 500"), QStringLiteral("wave high.wav")}));
}

// "Err.3", then "Err.5", then a value: two rows, one notice at the start
// (code 32755), both rows closed by the value and one end notice. The damage
// sound plays on every reading of a device error, whatever e-mail and SMS do.
void TestValueProcessing::deviceCodeEpisodes()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;

    live(c, 0x7FF3, 0);
    settle();
    QCOMPARE(m_ann.take(), (QStringList{QStringLiteral("wave damage.wav"), QStringLiteral("email Error started -"),
                                        QStringLiteral("sms ZAV_Error::Демо:Демо 1:Температура:0")}));
    QCOMPARE(m_ann.emails.last().value(2), QStringLiteral(": Помилка приладу Err.3"));
    QCOMPARE(c->ActiveCodes, QStringList{QStringLiteral("32755")});

    live(c, 0x7FF5, 1);
    settle();
    QCOMPARE(m_ann.take(), QStringList{QStringLiteral("wave damage.wav")});
    QCOMPARE(c->ActiveCodes, QStringList{QStringLiteral("32755")});
    QCOMPARE(episodeShapes(1), (QStringList{QStringLiteral("32755 open -"), QStringLiteral("32757 open -")}));
    QCOMPARE(c->GetNode()->Text(), QStringLiteral("Температура: Помилка приладу Err.5"));
    QCOMPARE(m_monitor.shown.last(), QStringLiteral("0 Err.5 ff800000 Помилка приладу Err.5"));

    // The same code again writes nothing.
    live(c, 0x7FF5, 2);
    settle();
    QCOMPARE(episodes(1).size(), 2);
    m_ann.take();

    live(c, 300, 3);
    settle();
    QCOMPARE(m_ann.take(), (QStringList{QStringLiteral("email Error ended -"),
                                        QStringLiteral("sms ZAV_Error::Демо:Демо 1:Температура:30")}));
    QCOMPARE(episodeShapes(1), (QStringList{QStringLiteral("32755 closed -"), QStringLiteral("32757 closed -")}));
    QVERIFY(c->ActiveCodes.isEmpty());
    QCOMPARE(logRows(1), QStringList{QStringLiteral("3 30")});
}

// Each "Err.10" ends the previous one's episode and starts its own, with its
// own notices; the next value ends the last one without an end notice.
void TestValueProcessing::repeatedErr10()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;
    for (int i = 0; i < 3; ++i) {
        live(c, 0x7FFA, i);
        settle();
    }
    QCOMPARE(m_ann.take().size(), 6);
    QCOMPARE(episodeShapes(1), (QStringList{QStringLiteral("32762 closed -"), QStringLiteral("32762 closed -"),
                                            QStringLiteral("32762 open -")}));
    live(c, 300, 3);
    settle();
    QCOMPARE(m_ann.take(), QStringList());
    QCOMPARE(episodeShapes(1).filter(QStringLiteral("open")), QStringList());
    QVERIFY(c->ActiveCodes.isEmpty());
}

// A device code during an edge alarm ends the alarm and its episode: the
// code's notices stand for it, and a high value after the code is a new alarm.
void TestValueProcessing::deviceCodeDuringEdgeAlarm()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationEmail = true;
    live(c, 900, 0);
    settle();
    live(c, 0x7FF3, 1);
    settle();
    QCOMPARE(episodeShapes(1), (QStringList{QStringLiteral("32764 closed 80"), QStringLiteral("32755 open -")}));
    QCOMPARE(c->EdgeAlarm, 0);
    // The episode's end notice and the new alarm's notice are one e-mail:
    // the latest start decides what it says.
    live(c, 950, 2);
    settle();
    QCOMPARE(m_ann.take(), (QStringList{QStringLiteral("email Error started Work range: (5;80)"),
                                        QStringLiteral("email Error started -"),
                                        QStringLiteral("email Error started Work range: (5;80)")}));
    QCOMPARE(episodeShapes(1), (QStringList{QStringLiteral("32764 closed 80"), QStringLiteral("32755 closed -"),
                                            QStringLiteral("32764 open 80")}));
}

// The switched-off code is an episode like a device error but makes no
// damage sound.
void TestValueProcessing::switchedOffCode()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = true;
    live(c, 0x7FF0, 0);
    settle();
    QCOMPARE(m_ann.take(), QStringList());
    QCOMPARE(c->State, int(TLChannel::StateError));
    QCOMPARE(m_monitor.shown.last().section(QLatin1Char(' '), 0, 1), QStringLiteral("0 Выключен"));
    QCOMPARE(episodeShapes(1), QStringList{QStringLiteral("32752 open -")});
}

void TestValueProcessing::stateQuantity_data()
{
    QTest::addColumn<QString>("language");  // empty: a language file without the words
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("text");
    QTest::newRow("on") << QString() << 1 << "On";
    QTest::newRow("off") << QString() << 0 << "Off";
    QTest::newRow("other: the value itself") << QString() << 3 << "3";
    QTest::newRow("Russian on") << QStringLiteral("Русский") << 1 << QStringLiteral("Вкл");
    QTest::newRow("Russian off") << QStringLiteral("Русский") << 0 << QStringLiteral("Выкл");
    QTest::newRow("Ukrainian on") << QStringLiteral("Український") << 1 << QStringLiteral("Увімк");
    QTest::newRow("English off") << QStringLiteral("English") << 0 << QStringLiteral("Off");
}

// Channel 4 reads "Состояние": ACCURACY is the on value, DIGITIZATION the off;
// the words are the interface language's, on the tile and in the tree.
void TestValueProcessing::stateQuantity()
{
    QFETCH(QString, language);
    QFETCH(int, raw);
    QFETCH(QString, text);
    const auto restore = qScopeGuard([this] {
        Globals::LangDir = m_env.root();
        Globals::LanguageFileName = QStringLiteral("none.lng");
        Globals::OpenLanguageFile();
    });
    if (!language.isEmpty()) {
        Globals::LangDir = TestEnv::sourceDir() + QStringLiteral("resources/lang/");
        Globals::LanguageFileName = language + QStringLiteral(".lng");
        Globals::OpenLanguageFile();
    }
    TLChannel *c = ch(3);
    QCOMPARE(c->MEASURE_UNIT_DSCR, QStringLiteral("Состояние"));
    c->ACCURACY = 1;
    c->DIGITIZATION = 0;
    c->MonitorTile = 5;
    c->SetNode(m_root.AddChild(QStringLiteral("state")));
    live(c, quint16(raw), 0);
    QCOMPARE(c->StatusText, QStringLiteral(" Состояние: ") + text + QLatin1Char(' ') + c->MEASURE_UNIT);
    QCOMPARE(m_monitor.shown.last(), QStringLiteral("5 %1 ff000000 %1").arg(text));
    QCOMPARE(logRows(4), QStringList{QStringLiteral("0 %1").arg(raw)});
}

// What a live value shows: monitor, chart, tree label and the channel frame.
void TestValueProcessing::viewsAndFrame()
{
    TLChannel *c = ch(0);
    m_frame.shows = c;
    m_frame.page = IChannelFrameView::ParamsPage;
    live(c, 215, 0);
    // Stored means committed: the frame learns it from the writer's report.
    QCOMPARE(m_frame.calls, QStringList{QStringLiteral("request 0")});
    QVERIFY(!c->LastSaveToDB.isValid() || c->LastSaveToDB < kBase);
    QVERIFY(DB().Flush());
    QCOMPARE(m_monitor.shown, QStringList{QStringLiteral("0 21.5 ff000000 21.5")});
    QCOMPARE(m_charts.points, QStringList{QStringLiteral("0 21.5")});
    QCOMPARE(m_charts.refreshes, 1);
    QCOMPARE(c->GetNode()->Text(), QStringLiteral("Температура") + kSep + QStringLiteral(" Температура: 21.5 °С"));
    QCOMPARE(m_frame.calls, (QStringList{QStringLiteral("request 0"), QStringLiteral("saved 0")}));
    QCOMPARE(c->LastSaveToDB, kBase);

    m_frame.calls.clear();
    m_frame.page = IChannelFrameView::DataPage;
    live(c, 900, 1);
    QVERIFY(DB().Flush());
    QCOMPARE(m_frame.calls, QStringList{QStringLiteral("data")});
    QCOMPARE(m_monitor.shown.last(), QStringLiteral("0 90 ffff0000 90"));
    QCOMPARE(m_charts.points.last(), QStringLiteral("1 90"));

    // Another channel shown in the frame: nothing there.
    m_frame.calls.clear();
    m_frame.shows = ch(1);
    live(c, 300, 2);
    QVERIFY(DB().Flush());
    QCOMPARE(m_frame.calls, QStringList());

    // Not on the monitor: the chart still gets the point.
    m_monitor.shown.clear();
    c->MonitorTile = -1;
    live(c, 310, 3);
    QCOMPARE(m_monitor.shown, QStringList());
    QCOMPARE(m_charts.points.size(), 4);

    // A failed LOG write does not count as stored.
    DB().Close();
    const QDateTime saved = c->LastSaveToDB;
    live(c, 320, 4);
    QVERIFY(DB().Flush());
    QCOMPARE(c->LastSaveToDB, saved);
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
}

// A simulated device labels its channels with the poll interval when they
// are polled one by one.
void TestValueProcessing::demoLabels()
{
    TLDevice demo(2, 1000, 2, QStringLiteral("DEMO"), m_domain.get());
    TLChannel *c = demo.GetChannel(0);
    c->SetNode(m_root.AddChild(QStringLiteral("demo")));
    demo.MassRequest = 1;
    live(c, 200, 0);
    QCOMPARE(c->GetNode()->Text(), QStringLiteral("Температура Температура: 20 °С"));
    demo.MassRequest = 0;
    c->RequestInterval = 60;
    live(c, 210, 1);
    QCOMPARE(c->GetNode()->Text(), QStringLiteral("Температура") + kSep + QStringLiteral("60") + kSep
                                       + QStringLiteral(" Температура: 21 °С"));
}

// Records from the past are stored and open and close their episodes at the
// record's time, without alarms, notices or views; a device code still turns
// the channel's state to 2.
void TestValueProcessing::notLiveReadings()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;
    const QString label = c->GetNode()->Text();
    const QDateTime past = kBase.addDays(-3);
    auto record = [&](quint16 w0, int minute) {
        const quint16 raw[2] = {w0, 0};
        c->ProcessValue(raw, false, past.addSecs(60 * minute));
    };

    record(900, 0); // above the edge
    QCOMPARE(c->State, int(TLChannel::StateOk));
    QCOMPARE(c->LastRequestTime, past);
    record(0x7FFA, 1);
    QCOMPARE(c->State, int(TLChannel::StateError));
    record(0x7FFA, 2);
    record(0x7FF3, 3);
    record(0x7FF5, 4);
    record(250, 5);
    settle();

    QCOMPARE(m_ann.take(), QStringList());
    QCOMPARE(m_monitor.shown, QStringList());
    QCOMPARE(m_charts.points, QStringList());
    QCOMPARE(c->GetNode()->Text(), label);
    QCOMPARE(logRows(1), (QStringList{QStringLiteral("%1 90").arg(kBase.secsTo(past)),
                                      QStringLiteral("%1 25").arg(kBase.secsTo(past) + 300)}));

    QStringList got;
    for (const Episode &e : episodes(1))
        got << QStringLiteral("%1 %2-%3").arg(e.code).arg(past.secsTo(e.start) / 60).arg(past.secsTo(e.end) / 60);
    // Each Err.10 lasts until the next reading; Err.3 and Err.5 until the value.
    QCOMPARE(got, (QStringList{QStringLiteral("32762 1-2"), QStringLiteral("32762 2-3"), QStringLiteral("32755 3-5"),
                               QStringLiteral("32757 4-5")}));
}

// The texts handed to the senders.
void TestValueProcessing::notifierTexts()
{
    TLChannel *c = ch(0);
    c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;
    c->SetAlarmEmail(QStringLiteral("ops@example.org"));
    c->SetAlarmSms(QStringLiteral("+380501234567"));
    c->LastValueDB = 12.5;
    c->LastTimeDB = kBase.addSecs(-60);
    live(c, 900, 0);
    settle();

    QCOMPARE(m_ann.emailRecipients, QStringList{QStringLiteral("ops@example.org")});
    QCOMPARE(m_ann.emailSubjects, QStringList{QStringLiteral("Alarm notifiation: Dev=Температура")});
    QCOMPARE(m_ann.smsPhones, QStringList{QStringLiteral("+380501234567")});
    const QString rule(44, QLatin1Char('-'));
    const QStringList body = {
        QStringLiteral("Error started"),
        rule,
        QStringLiteral(" Выход за верхнюю границу (90 °С)"),
        QStringLiteral("Work range: (5;80)"),
        rule,
        QStringLiteral("Domain name: Демо"),
        QString(),
        QStringLiteral("Device name: Демо 1"),
        QStringLiteral("Device Factory name: Демо-прибор"),
        QStringLiteral("Device Factory number: DEMO-0001"),
        QString(),
        QStringLiteral("Channel Full name: Температура"),
        QStringLiteral("Factory name: Канал 1"),
        QStringLiteral("Factory number: DEMO-0001-1"),
        QString(),
        QStringLiteral("Last request time: ") + ValueTexts::DateTimeToStr(kBase),
        QStringLiteral("Last value: 90"),
        QString(),
        QStringLiteral("Last time DB: ") + ValueTexts::DateTimeToStr(kBase.addSecs(-60)),
        QStringLiteral("Last value DB: 12.5"),
    };
    QCOMPARE(m_ann.emails.value(0), body);

    // The end of the alarm.
    live(c, 250, 1);
    settle();
    const QStringList end = m_ann.emails.value(1);
    QCOMPARE(end.value(0), QStringLiteral("Error ended"));
    QCOMPARE(end.value(2), QStringLiteral(" Температура: 25 °С"));
    QCOMPARE(end.value(3), rule);

    // Empty addresses are handed over all the same.
    m_ann.smsPhones.clear();
    c->SetAlarmSms(QString());
    live(c, 900, 2);
    settle();
    QCOMPARE(m_ann.smsPhones, QStringList{QString()});
}

// The timers: sound after 5 ms, e-mail and SMS after 60 ms, one shot each; a
// second start before one fires gives one announcement of the latest code,
// and each notifier keeps its own code.
void TestValueProcessing::notifierTiming()
{
    TLChannel *c = ch(0);
    QCOMPARE(c->SoundTimer.interval(), 5);
    QCOMPARE(c->EmailTimer.interval(), 60);
    QCOMPARE(c->SmsTimer.interval(), 60);

    c->StartSoundAlarm(32762);
    c->StartEmailAlarm(32755);
    c->StartSmsAlarm(32755);
    c->StartSoundAlarm(32764);
    QCOMPARE(c->AlarmCode, 32764);
    QVERIFY(c->SoundTimer.isActive());
    QVERIFY(m_ann.all.isEmpty()); // nothing before the timers fire
    settle();
    // Sound fires first: AlarmHigh; the e-mail still reports its own code,
    // which is no edge alarm: no work-range line.
    QCOMPARE(m_ann.take(), (QStringList{QStringLiteral("wave high.wav"), QStringLiteral("email Error ended -"),
                                        QStringLiteral("sms ZAV_Error::Демо:Демо 1:Температура:0")}));
    QVERIFY(!c->SoundTimer.isActive() && !c->EmailTimer.isActive() && !c->SmsTimer.isActive());
    // Nothing more comes later.
    QTest::qWait(100);
    QCOMPARE(m_ann.take(), QStringList());
}

void TestValueProcessing::soundFiles_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("sound"); // empty: none

    const QString all = QStringLiteral("[CHANNEL_1]\nAlarmHigh=high.wav\nAlarmLow=low.wav\nAlarmDamage=damage.wav\n");
    QTest::newRow("high") << all << 32764 << "wave high.wav";
    QTest::newRow("low") << all << 32763 << "wave low.wav";
    QTest::newRow("damage") << all << 32762 << "wave damage.wav";
    QTest::newRow("no answer beeps") << all << 32765 << "beep 2500 500";
    QTest::newRow("end beeps") << all << 0 << "beep 2500 500";
    QTest::newRow("empty key beeps") << "[CHANNEL_1]\nAlarmHigh=\n" << 32764 << "beep 2500 500";
    QTest::newRow("other channel's key") << "[CHANNEL_2]\nAlarmHigh=high.wav\n" << 32764 << "beep 2500 500";
    QTest::newRow("no settings file") << QString() << 32764 << QString();
}

void TestValueProcessing::soundFiles()
{
    QFETCH(QString, settings);
    QFETCH(int, code);
    QFETCH(QString, sound);
    if (settings.isNull())
        QFile::remove(Globals::SettingsFile);
    else
        writeSettings(settings);
    ch(0)->StartSoundAlarm(code);
    settle();
    QCOMPARE(m_ann.take(), sound.isEmpty() ? QStringList() : QStringList{sound});

    // Without a sound output nothing plays, and nothing breaks.
    m_run->Sound = nullptr;
    ch(0)->StartSoundAlarm(code);
    settle();
    QCOMPARE(m_ann.take(), QStringList());
}

// The device's own notifiers: AlarmDamage of its section or, for a failed
// request, a short beep; e-mail and SMS with the device texts.
void TestValueProcessing::deviceNotifiers()
{
    TLDevice &d = *m_device;
    d.AlarmCode = 32765;
    d.SoundAlarmTimer->start();
    settle();
    QCOMPARE(m_ann.take(), QStringList{QStringLiteral("beep 2500 300")});

    d.AlarmCode = 0;
    d.SoundAlarmTimer->start();
    settle();
    QCOMPARE(m_ann.take(), QStringList());

    writeSettings(QStringLiteral("[DEVICE_1]\nAlarmDamage=dev.wav\n"));
    d.AlarmCode = 32765;
    d.SoundAlarmTimer->start();
    settle();
    QCOMPARE(m_ann.take(), QStringList{QStringLiteral("wave dev.wav")});

    d.AlarmEmail = QStringLiteral("chief@example.org");
    d.AlarmSMS = QStringLiteral("+380500000000");
    d.OnEmailAlarmTimer();
    d.OnSmsAlarmTimer();
    QCOMPARE(m_ann.emailRecipients, QStringList{QStringLiteral("chief@example.org")});
    QCOMPARE(m_ann.emailSubjects, QStringList{QStringLiteral("Alarm notifiation: Dev=Демо-прибор")});
    QCOMPARE(m_ann.emails.value(0), (QStringList{QStringLiteral("Factory number: DEMO-0001"),
                                                 QStringLiteral("Full name: Демо-прибор")}));
    QCOMPARE(m_ann.take().last(), QStringLiteral("sms ZAV_Error_Dev::Демо:Демо-прибор"));
    QCOMPARE(m_ann.smsPhones, QStringList{QStringLiteral("+380500000000")});
}

// Without a sender hung on the run, the messages go to the log, one line
// each, whatever the event-logging option.
void TestValueProcessing::loggingSender()
{
    Globals::LogEventsFlag = 0;
    m_run->AlarmSender = nullptr;
    TLChannel *c = ch(0);
    c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;
    c->SetAlarmEmail(QStringLiteral("ops@example.org"));
    c->SetAlarmSms(QStringLiteral("+380501234567"));
    const qint64 before = readLog().size();
    live(c, 900, 0);
    settle();
    const QString added = readLog().mid(int(before));
    const QStringList lines = added.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].contains(QStringLiteral("Alarm e-mail not sent")));
    QVERIFY(lines[0].contains(QStringLiteral("ops@example.org")));
    QVERIFY(lines[0].contains(QStringLiteral("Alarm notifiation: Dev=Температура")));
    QVERIFY(lines[0].contains(QStringLiteral("Error started | ----")));
    QVERIFY(lines[1].contains(QStringLiteral("Alarm SMS not sent")));
    QVERIFY(lines[1].contains(QStringLiteral("ZAV_Error::Демо:Демо 1:Температура:90")));

    // Line breaks inside a text stay on one line.
    LoggingAlarmSender sender;
    AlarmSendOutcome outcome{true, QString()};
    QVERIFY(!sender.SendAlarmSms(QStringLiteral("1"), QStringLiteral("a\nb\r\nc"),
                                 [&](const AlarmSendOutcome &o) { outcome = o; }));
    QTRY_VERIFY(!outcome.Reason.isEmpty()); // reported after the call, on this thread
    QVERIFY(!outcome.Sent);
    QCOMPARE(outcome.Reason, QStringLiteral("not sent: no SMS sender"));
    QCOMPARE(LoggingAlarmSender::SmsLine(QStringLiteral("1"), QStringLiteral("a\nb\r\nc")),
             QStringLiteral("Alarm SMS not sent (no SMS sender): to \"1\", text \"a b c\""));
}

// A channel whose register the description lacks stores nothing.
void TestValueProcessing::missingRegister()
{
    TLChannel *c = ch(0);
    c->RegisterAddress = 4242;
    live(c, 900, 0);
    QVERIFY(logRows(1).isEmpty());
    QVERIFY(episodes(1).isEmpty());
    QCOMPARE(c->LastRequestTime, kBase);
}

// The error texts cannot be read: the reading goes on with the short text,
// stores its episode, and returns to the caller (which restarts the polling).
void TestValueProcessing::errorTextLookupFails()
{
    ddl(QStringLiteral("DROP TABLE ERR_CODES"));
    ErrorCodeTexts::Shared().Forget();  // what an earlier reading kept
    TLChannel *c = ch(0);
    c->AlarmNotificationSound = true;
    Globals::LogEventsFlag = 1;
    QVERIFY_THROWS_NO_EXCEPTION(live(c, 0x7FF3, 0));
    QCOMPARE(c->StatusText, QStringLiteral(": Err.3"));
    QCOMPARE(c->State, int(TLChannel::StateError));
    QCOMPARE(episodeShapes(1), QStringList{QStringLiteral("32755 open -")});
    settle();
    QCOMPARE(m_ann.take(), QStringList{QStringLiteral("wave damage.wav")});
    QVERIFY(readLog().contains(QStringLiteral("An exception occured during reading the text of error 32755")));
}

// The edge alarm's status as the tree shows it, and as the tree pane's
// first width measures it; a channel without a unit has no blank before
// the bracket.
void TestValueProcessing::edgeStatusText()
{
    TLChannel *c = ch(0);
    const QString unit = c->MEASURE_UNIT;
    QCOMPARE(ValueTexts::EdgeStatus(*c, false, 90), QStringLiteral(" Выход за верхнюю границу (90 ") + unit + QLatin1Char(')'));
    QCOMPARE(ValueTexts::EdgeStatus(*c, true, 2.5), QStringLiteral(" Выход за нижнюю границу (2.5 ") + unit + QLatin1Char(')'));
    c->MEASURE_UNIT.clear();
    QCOMPARE(ValueTexts::EdgeStatus(*c, false, 536), QStringLiteral(" Выход за верхнюю границу (536)"));
    c->MEASURE_UNIT = unit;
}

// A reading's number in the tree is written as the tiles and the chart's
// axes write it: the interface language's way, whatever the system's
// locale, on the GUI thread and on a worker alike.
void TestValueProcessing::numbersFollowTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Russian on an English system") << QStringLiteral("Русский") << QStringLiteral("en_US") << QStringLiteral("48,5");
    QTest::newRow("Ukrainian on an English system") << QStringLiteral("Український") << QStringLiteral("en_US") << QStringLiteral("48,5");
    QTest::newRow("English on a Russian system") << QStringLiteral("English") << QStringLiteral("ru_RU") << QStringLiteral("48.5");
}

void TestValueProcessing::numbersFollowTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, system);
    QFETCH(QString, shown);
    const auto restore = qScopeGuard([this] {
        QLocale::setDefault(QLocale::c());
        Globals::LangDir = m_env.root();
        Globals::LanguageFileName = QStringLiteral("none.lng");
        Globals::OpenLanguageFile();
    });
    QLocale::setDefault(QLocale(system));
    Globals::LangDir = TestEnv::sourceDir() + QStringLiteral("resources/lang/");
    Globals::LanguageFileName = language + QStringLiteral(".lng");
    Globals::OpenLanguageFile();
    QCOMPARE(ValueTexts::FloatToStr(48.5), shown);
    QCOMPARE(ValueTexts::FloatToStr(-1234567.5), QStringLiteral("-1234567") + shown.at(2) + QLatin1Char('5'));
    QString onWorker;
    std::thread worker([&] { onWorker = ValueTexts::FloatToStr(48.5); });
    worker.join();
    QCOMPARE(onWorker, shown);
    QVERIFY2(ValueTexts::EdgeStatus(*ch(0), true, 48.5).contains(QLatin1Char('(') + shown + QLatin1Char(' ')),
             qPrintable(ValueTexts::EdgeStatus(*ch(0), true, 48.5)));
}

QTEST_GUILESS_MAIN(TestValueProcessing)
void TestValueProcessing::statusFollowsALanguageSwitch_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("english");  // empty: the device code's description in English
    QTest::newRow("above the upper edge") << 900 << QStringLiteral(" Above the upper limit (90 °С)");
    QTest::newRow("below the lower edge") << 20 << QStringLiteral(" Below the lower limit (2 °С)");
    QTest::newRow("device code") << 0x7FF3 << QString();
}

// A status on screen is said again in the new language at once, in the
// channel's label too; a value's status has no words to change.
void TestValueProcessing::statusFollowsALanguageSwitch()
{
    QFETCH(int, raw);
    QFETCH(QString, english);
    TLChannel *c = ch(0);
    live(c, quint16(raw), 0);
    settle();
    const QString before = c->StatusText;
    c->SetLabel(c->NAME + ValueTexts::LabelSeparator() + before);
    QVERIFY(!before.isEmpty());

    writeSettings(QStringLiteral("[TZAV_MAIN]\nLanguage=English\n"));
    Globals::LangDir = TestEnv::sourceDir() + QStringLiteral("resources/lang/");
    Globals::LanguageFileName = QStringLiteral("English.lng");
    Globals::OpenLanguageFile();
    if (english.isEmpty())
        english = QStringLiteral(": ") + c->GetErrorText(0x7FF3);
    c->RetextStatus();
    Globals::LangDir = m_env.root();
    Globals::LanguageFileName = QStringLiteral("none.lng");
    Globals::OpenLanguageFile();

    QVERIFY2(english != before, qPrintable(before));
    QCOMPARE(c->StatusText, english);
    QCOMPARE(c->GetNode()->Text(), c->NAME + ValueTexts::LabelSeparator() + english);

    // Back in range: nothing of the language left to say again.
    live(c, 200, 1);
    settle();
    const QString value = c->StatusText;
    c->RetextStatus();
    QCOMPARE(c->StatusText, value);
}

#include "tst_valueprocessing.moc"
