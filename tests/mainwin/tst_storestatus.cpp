// The storage pane of the status bar: what it says for each state of the
// measurement writer, in the built-in Russian and from a language file; and
// the pane of alarm messages waiting to go out.

#include "TestEnv.h"

#include "Globals.h"
#include "alarms/TAlarmStatus.h"
#include "storage/TStoreStatus.h"

#include <QTest>

// Checks, row by row, the text that TStoreStatus::Text and TAlarmStatus::Text give for a state
// under a chosen language file. Each data function builds a table of inputs and expected strings.
// The matching test function points Globals at the Data/Lang folder beside the test binary, names
// the language file, reloads it with OpenLanguageFile, then compares. Every row sets the language
// again because rows of both languages alternate and the loaded texts live in shared Globals
// state.
class TestStoreStatus : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void alarmTexts_data();
    void alarmTexts();

private:
    // Built once with the test object and kept for every row of both tests.
    TestEnv m_env;
};

void TestStoreStatus::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<quint64>("waiting");
    QTest::addColumn<int>("indexesBuilt");
    QTest::addColumn<int>("indexesTotal");
    QTest::addColumn<QString>("expected");
    // Rows naming none.lng expect the built-in Russian texts; rows naming English.lng expect the
    // texts read from that file.
    const QString none = QStringLiteral("none.lng");
    const QString en = QStringLiteral("English.lng");
    // A closed writer shows nothing, even with 5 values waiting.
    QTest::newRow("closed") << none << false << false << quint64(5) << 0 << 0 << QString();
    // Reachable with 1500 waiting gives an empty text, but 250000 waiting gives the backlog text.
    // So the backlog is only reported above some count between those two.
    QTest::newRow("storing") << none << true << true << quint64(1500) << 0 << 0 << QString();
    // With nothing waiting the unreachable text carries no count; with 999 waiting the count is
    // appended after a comma.
    QTest::newRow("unreachable, nothing waits") << none << true << false << quint64(0) << 0 << 0
                                                << QStringLiteral("База данных недоступна");
    QTest::newRow("unreachable, values wait") << none << true << false << quint64(999) << 0 << 0
                                              << QStringLiteral("База данных недоступна, ожидают записи: 999");
    QTest::newRow("backlog after an outage") << none << true << true << quint64(250000) << 0 << 0
                                             << QStringLiteral("Запись отложенных значений: 250000");
    QTest::newRow("English") << en << true << false << quint64(42) << 0 << 0
                             << QStringLiteral("Database unreachable, values waiting: 42");
    // The opening of an older database builds the indexes it lacks.
    QTest::newRow("building indexes") << none << true << true << quint64(0) << 2 << 5
                                      << QStringLiteral("Построение индексов базы данных (один раз): 2 из 5");
    // Zero of one is still shown, so a built count of zero does not hide the index text.
    QTest::newRow("building indexes, English") << en << true << true << quint64(0) << 0 << 1
                                               << QStringLiteral("Building the database's indexes (once): 0 of 1");
}

// LangDir is set before OpenLanguageFile, so the file named by LanguageFileName is read from that
// folder.
void TestStoreStatus::texts()
{
    QFETCH(QString, language);
    QFETCH(bool, open);
    QFETCH(bool, reachable);
    QFETCH(quint64, waiting);
    QFETCH(int, indexesBuilt);
    QFETCH(int, indexesTotal);
    QFETCH(QString, expected);
    Globals::LangDir = TestEnv::binDir() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = language;
    Globals::OpenLanguageFile();
    QCOMPARE(TStoreStatus::Text(open, reachable, waiting, indexesBuilt, indexesTotal), expected);
}

void TestStoreStatus::alarmTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("expected");
    // Zero waiting gives an empty string, which is how the pane ends up hidden.
    QTest::newRow("all delivered: hidden") << QStringLiteral("none.lng") << 0 << QString();
    QTest::newRow("waiting") << QStringLiteral("none.lng") << 3 << QStringLiteral("Ожидают отправки оповещений: 3");
    QTest::newRow("English") << QStringLiteral("English.lng") << 1 << QStringLiteral("Alarm messages waiting to be sent: 1");
}

void TestStoreStatus::alarmTexts()
{
    QFETCH(QString, language);
    QFETCH(int, waiting);
    QFETCH(QString, expected);
    Globals::LangDir = TestEnv::binDir() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = language;
    Globals::OpenLanguageFile();
    QCOMPARE(TAlarmStatus::Text(waiting), expected);
}

QTEST_GUILESS_MAIN(TestStoreStatus)
#include "tst_storestatus.moc"
