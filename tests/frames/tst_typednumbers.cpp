// Numbers typed into the main window's frames and its settings dialog, key by
// key, under several system locales and interface languages: what is stored
// is the number the field then shows, in the interface language's way, or
// the text is refused, kept in the field with the allowed range, and nothing
// is stored. One field of each kind: a channel's alarm edge and poll period,
// a chart bound, a device's answer wait, port and address, and the settings
// dialog's retries and e-mail port.

#include "AdminKit.h"
#include "AdminPassword.h"
#include "AppLog.h"
#include "DisplayFormat.h"
#include "NumberField.h"
#include "TreeKit.h"
#include "WindowKit.h"

#include "chart/ChartSettingsPage.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "settings/SettingsCommands.h"
#include "settings/TAppOptions.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QLocale>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace TreeKit;

namespace {

constexpr int TcpDevice = 4;
constexpr int TcpChannel = 101;
constexpr int TcpUnit = 3;
constexpr quint16 TcpPort = 1502;
constexpr int PerChannelDevice = 2; // polled channel by channel: the channel's period is its own
constexpr int WholeDevice = 1;      // polled as a whole: the device's answer wait is its own

// One stored value as text.
QString dbText(const QString &sql, const QVariantList &values)
{
    const QList<QVariantList> rows = querySql(sql, values);
    return rows.isEmpty() ? QStringLiteral("<no row>") : rows.first().value(0).toString();
}

QString iniText(const QString &section, const QString &key)
{
    return IniFile(Globals::SettingsFile).readString(section, key, QStringLiteral("<none>"));
}

} // namespace

class TestTypedNumbers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void typedNumbers_data();
    void typedNumbers();

private:
    // The field of a kind, shown on its page and filled afresh; where its
    // value is stored (read as text).
    NumberField *field(const QString &kind, std::function<QString()> &stored);
    void useLanguage(const QString &language);

    TestEnv m_env;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<TAppOptions> m_dialog;
};

void TestTypedNumbers::initTestCase()
{
    QVERIFY(m_env.isValid());
    WindowKit::setupProgram(m_env, QStringLiteral("English"));
    addTcpDemoDevice(TcpDevice, TcpUnit, TcpChannel, TcpPort);
    writeSetting(QStringLiteral("DEVICE_%1").arg(PerChannelDevice), QStringLiteral("MassRequest"), QStringLiteral("0"));
    m_window = std::make_unique<Window>();
    (*m_window)->show();
    QVERIFY(AdminPassword::Set(QString()));
    (*m_window)->NAdminEnterClick();
    QCOMPARE(int(Globals::AdminFlag), 1);
}

void TestTypedNumbers::cleanupTestCase()
{
    QLocale::setDefault(QLocale::c());
    m_dialog.reset();
    m_window.reset();
    Globals::AdminFlag = 0;
    AppLog::Close();
}

void TestTypedNumbers::useLanguage(const QString &language)
{
    for (QAction *a : (*m_window)->LangGroup->actions())
        if (a->objectName() == language) {
            a->trigger();
            break;
        }
    QCOMPARE(Globals::LanguageBaseName(), language);
}

NumberField *TestTypedNumbers::field(const QString &kind, std::function<QString()> &stored)
{
    TZAV_MAIN *w = m_window->get();
    // A fill of its own for each row: the field shows what is stored.
    w->SelectNode(networkNode(w));
    if (kind == QLatin1String("retries") || kind == QLatin1String("e-mail port")) {
        m_dialog = std::make_unique<TAppOptions>(*w->Settings, w);
        m_dialog->Fill(w->Run()->PollDispatcher.get());
        // Shown without a loop of its own, and not modal: the boxes it shows
        // are the only modal windows the test answers.
        m_dialog->setWindowModality(Qt::NonModal);
        m_dialog->show();
        if (kind == QLatin1String("retries")) {
            m_dialog->RzPageControl1->setCurrentWidget(m_dialog->TabSheet1);
            stored = [] { return iniText(QStringLiteral("Option"), QStringLiteral("CountReplyAnswer")); };
            return m_dialog->RzGlobalCountReplyAnswer;
        }
        m_dialog->RzPageControl1->setCurrentWidget(m_dialog->TabSheetEmail);
        stored = [] { return iniText(QStringLiteral("AlarmEmail"), QStringLiteral("Port")); };
        return m_dialog->ePort;
    }
    if (kind == QLatin1String("edge") || kind == QLatin1String("poll period") || kind == QLatin1String("chart bound")) {
        TLChannel *ch = device(w, PerChannelDevice)->GetChannel(0);
        w->SelectNode(ch->GetNode());
        TChanOptions *frame = w->ChanOptions;
        const int id = ch->CHANNEL_ID;
        const QString section = ch->SettingsSection();
        if (kind == QLatin1String("edge")) {
            frame->PageControl->setCurrentWidget(frame->TabSheetAlarm);
            stored = [id] {
                return dbText(QStringLiteral("SELECT WORKING_RANGE_HI FROM CHANNELS WHERE CHANNEL_IDX = ?"), {id});
            };
            return frame->WRH;
        }
        if (kind == QLatin1String("poll period")) {
            frame->PageControl->setCurrentWidget(frame->TabSheetParams);
            stored = [section] { return iniText(section, QStringLiteral("RequestInterval")); };
            return frame->RqstPeriod;
        }
        frame->PageControl->setCurrentWidget(frame->TabSheetChart);
        if (frame->ChartPage->ChartBoardAuto->isChecked())
            frame->ChartPage->ChartBoardAuto->click(); // the bounds are typed only when not automatic
        stored = [section] { return iniText(section, QStringLiteral("ChartAxesYMin")); };
        return frame->ChartPage->ChartBoardLow;
    }
    const bool tcp = kind != QLatin1String("answer wait");
    TLDevice *d = device(w, tcp ? TcpDevice : WholeDevice);
    w->SelectNode(d->GetNode());
    TDeviceOptions *frame = w->DeviceOptions;
    const QString section = d->SettingsSection();
    if (!tcp) {
        frame->PageControlDev->setCurrentWidget(frame->sTabSheet3);
        stored = [section] { return iniText(section, QStringLiteral("WaitInterval")); };
        return frame->DevWtInt;
    }
    frame->PageControlDev->setCurrentWidget(frame->sTabSheetConnect);
    if (kind == QLatin1String("port")) {
        stored = [section] { return iniText(section, QStringLiteral("ETH_Port")); };
        return frame->RzEdit_Eth_Port;
    }
    stored = [section] { return iniText(section, QStringLiteral("ETH_Net")); };
    return frame->RzEditSpin_Eth_Net;
}

void TestTypedNumbers::typedNumbers_data()
{
    QTest::addColumn<QString>("system");   // the system's locale (QLocale's default)
    QTest::addColumn<QString>("language"); // the interface language
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");   // "refused": nothing stored, the text kept and named
    QTest::addColumn<QString>("end");      // how the edit ends in a frame: Return, Tab (the field left), Up (a step)
    // The other mark is a decimal mark where it cannot group digits; the
    // edge is a whole number, cut as the channel keeps it.
    QTest::newRow("C, English, edge 150,5") << "C" << "English" << "edge" << "150,5" << "150" << "Return";
    QTest::newRow("C, English, edge 150,5, field left") << "C" << "English" << "edge" << "150,5" << "150" << "Tab";
    // A step goes on from the number typed, once it is taken.
    QTest::newRow("C, English, edge 150,5, a step up") << "C" << "English" << "edge" << "150,5" << "151" << "Up";
    QTest::newRow("C, English, edge -5,5") << "C" << "English" << "edge" << "-5,5" << "-5" << "Return";
    QTest::newRow("C, English, edge 0,25") << "C" << "English" << "edge" << "0,25" << "0" << "Return";
    // Eight digits kept whole (no single-precision number on the way).
    QTest::newRow("C, English, edge 99999999") << "C" << "English" << "edge" << "99999999" << "99999999" << "Return";
    QTest::newRow("C, English, chart bound 7,5") << "C" << "English" << "chart bound" << "7,5" << "7.5" << "Return";
    QTest::newRow("C, English, chart bound 1.5") << "C" << "English" << "chart bound" << "1.5" << "1.5" << "Return";
    // "," groups thousands in English: "1,500" may mean fifteen hundred.
    QTest::newRow("C, English, chart bound 1,500") << "C" << "English" << "chart bound" << "1,500" << "refused" << "Return";
    QTest::newRow("C, English, chart bound 7.555") << "C" << "English" << "chart bound" << "7.555" << "refused" << "Return";
    // Whole numbers take no mark at all.
    QTest::newRow("C, English, poll period 2,5") << "C" << "English" << "poll period" << "2,5" << "refused" << "Return";
    QTest::newRow("C, English, retries 4,5") << "C" << "English" << "retries" << "4,5" << "refused" << "Return";
    QTest::newRow("C, English, retries 7.5") << "C" << "English" << "retries" << "7.5" << "refused" << "Return";
    // One digit past the maximum: refused, never a tenth of it.
    QTest::newRow("C, English, edge 3000000000") << "C" << "English" << "edge" << "3000000000" << "refused" << "Return";
    QTest::newRow("C, English, edge 3000000000, field left") << "C" << "English" << "edge" << "3000000000" << "refused" << "Tab";
    QTest::newRow("C, English, edge 3000000000, a step up") << "C" << "English" << "edge" << "3000000000" << "refused" << "Up";
    QTest::newRow("C, English, poll period 10000001") << "C" << "English" << "poll period" << "10000001" << "refused" << "Return";
    QTest::newRow("C, English, answer wait 10001") << "C" << "English" << "answer wait" << "10001" << "refused" << "Return";
    QTest::newRow("C, English, retries 100") << "C" << "English" << "retries" << "100" << "refused" << "Return";
    QTest::newRow("C, English, e-mail port 65536") << "C" << "English" << "e-mail port" << "65536" << "refused" << "Return";
    QTest::newRow("C, English, e-mail port 1e3") << "C" << "English" << "e-mail port" << "1e3" << "refused" << "Return";
    QTest::newRow("C, English, port 65536") << "C" << "English" << "port" << "65536" << "refused" << "Return";
    QTest::newRow("C, English, address 256") << "C" << "English" << "address" << "256" << "refused" << "Return";
    QTest::newRow("C, English, address empty") << "C" << "English" << "address" << "" << "refused" << "Return";
    // Taken as typed.
    QTest::newRow("C, English, poll period 25") << "C" << "English" << "poll period" << "25" << "25" << "Return";
    QTest::newRow("C, English, answer wait 750") << "C" << "English" << "answer wait" << "750" << "750" << "Return";
    QTest::newRow("C, English, port 40003") << "C" << "English" << "port" << "40003" << "40003" << "Return";
    QTest::newRow("C, English, address 17") << "C" << "English" << "address" << "17" << "17" << "Return";
    QTest::newRow("C, English, retries 4") << "C" << "English" << "retries" << "4" << "4" << "Return";
    QTest::newRow("C, English, e-mail port 2525") << "C" << "English" << "e-mail port" << "2525" << "2525" << "Return";
    // The interface language's mark whatever the system's: in Ukrainian
    // and Russian "." groups nothing, so it is a decimal mark too.
    QTest::newRow("uk_UA, Ukrainian, edge 99.9") << "uk_UA" << "Український" << "edge" << "99.9" << "99" << "Return";
    QTest::newRow("uk_UA, Ukrainian, chart bound 99.9") << "uk_UA" << "Український" << "chart bound" << "99.9" << "99.9" << "Return";
    QTest::newRow("uk_UA, Ukrainian, chart bound 99,9") << "uk_UA" << "Український" << "chart bound" << "99,9" << "99.9" << "Return";
    QTest::newRow("uk_UA, Ukrainian, chart bound 1.500") << "uk_UA" << "Український" << "chart bound" << "1.500" << "1.5" << "Return";
    QTest::newRow("uk_UA, Ukrainian, retries 4.5") << "uk_UA" << "Український" << "retries" << "4.5" << "refused" << "Return";
    QTest::newRow("uk_UA, English, chart bound 7.5") << "uk_UA" << "English" << "chart bound" << "7.5" << "7.5" << "Return";
    QTest::newRow("uk_UA, English, chart bound 7,5") << "uk_UA" << "English" << "chart bound" << "7,5" << "7.5" << "Return";
    QTest::newRow("en_US, Russian, chart bound -7,25") << "en_US" << "Русский" << "chart bound" << "-7,25" << "-7.25" << "Return";
    QTest::newRow("en_US, Russian, chart bound 1 500") << "en_US" << "Русский" << "chart bound" << "1 500" << "refused" << "Return";
    QTest::newRow("en_US, Russian, edge 1,500") << "en_US" << "Русский" << "edge" << "1,500" << "1" << "Return";
    QTest::newRow("en_US, Russian, e-mail port 1,000") << "en_US" << "Русский" << "e-mail port" << "1,000" << "refused" << "Return";
    QTest::newRow("ru_RU, Ukrainian, port 502") << "ru_RU" << "Український" << "port" << "502" << "502" << "Return";
}

void TestTypedNumbers::typedNumbers()
{
    QFETCH(QString, system);
    QFETCH(QString, language);
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, end);
    const bool leave = end == QLatin1String("Tab");
    QLocale::setDefault(system == QLatin1String("C") ? QLocale::c() : QLocale(system));
    useLanguage(language);
    std::function<QString()> storedNow;
    NumberField *f = field(kind, storedNow);
    QVERIFY(f);
    QVERIFY2(f->isEnabled(), qPrintable(kind));
    const QString before = storedNow();
    const QString shownBefore = f->text();

    if (leave) {
        f->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f->window()));
        f->setFocus();
        QVERIFY(f->hasFocus());
    }
    f->selectAll();
    if (typed.isEmpty())
        QTest::keyClick(f, Qt::Key_Backspace);
    QTest::keyClicks(f, typed);
    // Nothing is taken while typing.
    QCOMPARE(storedNow(), before);
    // The edit ends: the settings dialog's Apply, or Return in a frame.
    AdminKit::Answerer answer(QMessageBox::Ok);
    if (m_dialog && f->window() == m_dialog.get()) {
        m_dialog->BtnApply->click();
    } else if (leave) {
        QTest::keyClick(f, Qt::Key_Tab);
        QVERIFY(!f->hasFocus());
    } else if (end == QLatin1String("Up")) {
        QTest::keyClick(f, Qt::Key_Up);
    } else {
        QTest::keyClick(f, Qt::Key_Return);
    }

    if (stored == QLatin1String("refused")) {
        QVERIFY2(f->Refused(), qPrintable(f->text()));
        QCOMPARE(f->text(), typed);
        QVERIFY2(f->RefusalText().contains(f->RangeText()), qPrintable(f->RefusalText()));
        QCOMPARE(f->toolTip(), f->RefusalText());
        QCOMPARE(storedNow(), before);
        if (m_dialog && f->window() == m_dialog.get()) {
            // Apply says which field and why, and stores nothing else.
            QTRY_COMPARE(answer.boxTexts.size(), 1);
            QCOMPARE(answer.boxTexts.first(), f->NamedRefusal());
            QVERIFY2(!f->Caption().isEmpty(), qPrintable(answer.boxTexts.first()));
        }
        // Escape takes the typed text back.
        QTest::keyClick(f, Qt::Key_Escape);
        QCOMPARE(f->text(), shownBefore);
        QVERIFY(!f->Refused());
    } else {
        QVERIFY2(!f->Refused(), qPrintable(f->RefusalText()));
        QCOMPARE(storedNow(), stored);
        // The field shows what is stored, in the interface language's way.
        QCOMPARE(f->text(), DisplayFormat::Number(stored.toDouble(), DisplayFormat::LocaleOf(language), f->Decimals()));
        QVERIFY2(answer.boxTexts.isEmpty(), qPrintable(answer.boxTexts.join(QLatin1Char('\n'))));
    }
    m_dialog.reset();
}

QTEST_MAIN(TestTypedNumbers)
#include "tst_typednumbers.moc"
