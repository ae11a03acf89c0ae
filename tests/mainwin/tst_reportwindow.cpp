// The main window with the report generator: a termination signal closes the
// program while the form lists an odd template folder or a report runs, and
// every date and number on the screen and in a report follows the interface
// language's one convention.

#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "ReportEngine.h"
#include "ReportFilters.h"
#include "ReportPreview.h"
#include "ReportVariables.h"
#include "ShutdownSignals.h"
#include "TReporter.h"
#include "TZAV_MAIN.h"
#include "TestEnv.h"
#include "WindowKit.h"
#include "admin/ExitController.h"
#include "model/RunContext.h"
#include "monitor/TChViz.h"
#include "monitor/TMonitorFrm.h"
#include "report/ReportController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>

namespace {

QPointer<TZAV_MAIN> g_window;  // the window a termination signal closes

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

// The report folder of the field report: a link back up, a template with a
// 5 MB title, thousands of templates, and one whose query runs for hours.
void hostileReportFolder(const QString &root)
{
    QDir().mkpath(root);
    QFile::link(QStringLiteral(".."), root + QStringLiteral("loop"));
    writeFile(root + QStringLiteral("Huge.zrep"),
              "<report><title>" + QByteArray(5 * 1024 * 1024, 'W') + "</title><body>x</body></report>");
    for (int i = 0; i < 2500; ++i)
        writeFile(root + QStringLiteral("many/t%1.zrep").arg(i, 4, 10, QLatin1Char('0')), "<report/>");
    writeFile(root + QStringLiteral("Cross.zrep"),
              "<report><dataset name=\"N\">SELECT COUNT(*) AS N FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, "
              "RDB$FIELDS D</dataset><body>[N.N]</body></report>");
}

} // namespace

class TestReportWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void datesAgreeOnScreenAndInReports_data();
    void datesAgreeOnScreenAndInReports();
    // Last: the program closes.
    void terminationClosesWhileReportsRun_data();
    void terminationClosesWhileReportsRun();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestReportWindow::initTestCase()
{
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", "200");
    // As the program's entry does: the signal closes the window without questions.
    ShutdownSignals::Install([] {
        if (g_window && g_window->ExitCommands)
            g_window->ExitCommands->CloseWithoutQuestions();
    });
}

void TestReportWindow::cleanup()
{
    WindowKit::flushDeletes();
    m_env.reset();
}

void TestReportWindow::datesAgreeOnScreenAndInReports_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("date");   // day, month, year
    QTest::addColumn<QString>("tile");   // the tile's two-digit year
    QTest::addColumn<QString>("number");
    QTest::newRow("Русский") << QStringLiteral("Русский") << "15.12.2026" << "15.12.26" << "21,5";
    QTest::newRow("Український") << QStringLiteral("Український") << "15.12.2026" << "15.12.26" << "21,5";
    QTest::newRow("English") << QStringLiteral("English") << "15/12/2026" << "15/12/26" << "21.5";
}

// One moment and one value: the status bar, a monitor tile, a report's
// header (its period) and a report's row write them alike.
void TestReportWindow::datesAgreeOnScreenAndInReports()
{
    QFETCH(QString, language);
    QFETCH(QString, date);
    QFETCH(QString, tile);
    QFETCH(QString, number);
    m_env = std::make_unique<TestEnv>();
    WindowKit::setupProgram(*m_env, language);
    IniFile(Globals::SettingsFile).writeBool(QStringLiteral("CHANNEL_1"), QStringLiteral("MonitorNet"), true);
    const QDateTime at(QDate(2026, 12, 15), QTime(14, 5, 9));
    WindowKit::Window w;

    w->StartTime = at;
    w->ShowStartTime();
    QCOMPARE(w->RzStatusPaneStatrUpTime->text(), date + QStringLiteral(" 14:05:09"));

    w->ToggleMonitorFrame(0x8088);
    QVERIFY(w->MonitorFrame);
    QVERIFY(w->MonitorFrame->TileCount() > 0);
    w->MonitorFrame->ShowValue(0, QStringLiteral("21.456"), ViewColours::Red, at, QString());
    QCOMPARE(w->MonitorFrame->Tile(0)->MarkerText(3), tile + QStringLiteral("\n\r14:05:09"));
    QCOMPARE(w->MonitorFrame->Tile(0)->MarkerText(0), number);

    // A report in the interface language, as the report form makes it.
    ReportFilters filters;
    filters.BuildFilters({{1, 1, QStringLiteral("x"), true}}, at, at.addSecs(3600));
    filters.DateLocale = InterfaceLocale();
    ReportVariables vars;
    SetReportVariables(vars, filters, {QString(), QString(), 1, 1, Globals::SetChartDir});
    ReportTemplate tpl = ReportTemplate::Parse(
        "<report><dataset name=\"V\"/><header>[_StartReportTime]</header>"
        "<body>[#V][V.LOG_TIME];[V.LOG_VALUE];[V.LOG_VALUE|0.00][/V]</body></report>");
    tpl.Language = LanguageBaseName();
    ReportTable rows;
    rows.columns = QStringList{QStringLiteral("LOG_TIME"), QStringLiteral("LOG_VALUE")};
    rows.rows << QVariantList{at, 21.5};
    struct NoSql : ISqlRunner
    {
        ReportTable Run(const QString &, const QVariantList &) override { throw ReportError(QStringLiteral("no SQL")); }
    } none;
    const PreparedReport r = PrepareReport(tpl, vars, none, {{QStringLiteral("V"), rows}});
    QCOMPARE(r.HeaderHtml, date + QStringLiteral("  14:05:09"));
    QCOMPARE(r.BodyHtml, date + QStringLiteral(" 14:05:09;") + number + QLatin1Char(';') + number + QLatin1Char('0'));
}

void TestReportWindow::terminationClosesWhileReportsRun_data()
{
    QTest::addColumn<bool>("report");  // else the form stands open on the odd folder
    QTest::newRow("form open on the odd folder") << false;
    QTest::newRow("report running") << true;
}

// SIGTERM while the report generator is open on the field report's folder,
// and while its report's query runs: the window closes in a few seconds.
// The odd folder itself costs the opening no more than a moment.
void TestReportWindow::terminationClosesWhileReportsRun()
{
    QFETCH(bool, report);
    m_env = std::make_unique<TestEnv>();
    WindowKit::setupProgram(*m_env);
    hostileReportFolder(Globals::ReportDir);
    IniFile(Globals::SettingsFile).eraseSection(QStringLiteral("Reporter"));
    WindowKit::Window w;
    g_window = w.get();

    QElapsedTimer opening, closing;
    qint64 openMs = -1;
    QPointer<TReporter> form;
    connect(w->Reports, &ReportController::reporterOpened, this, [&](TReporter *r) {
        openMs = opening.elapsed();
        form = r;
        if (!report)
            return;
        for (QTreeWidgetItemIterator it(r->TreeViewReport); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString().endsWith(QLatin1String("Cross.zrep")))
                r->TreeViewReport->setCurrentItem(*it);
        QTimer::singleShot(0, r, &TReporter::BtnPreviewClick);
    });
    // The signal goes once the form is up, or once its report's job runs.
    bool raised = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (raised || !form)
            return;
        auto *preview = qobject_cast<ReportPreview *>(QApplication::activeModalWidget());
        if (report && !(preview && preview->IsBusy()))
            return;
        raised = true;
        if (report)
            QTest::qWait(300);  // the statement is at the server
        closing.start();
        ::raise(SIGTERM);
    });
    watch.start(20);
    opening.start();
    QTimer::singleShot(0, w->ReporterAct, &QAction::trigger);
    QTRY_VERIFY_WITH_TIMEOUT(raised, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!g_window || !g_window->isVisible(), 15000);
    const qint64 closeMs = closing.elapsed();
    QVERIFY2(openMs >= 0 && openMs < 5000, qPrintable(QString::number(openMs)));
    QVERIFY2(closeMs < 8000, qPrintable(QString::number(closeMs)));
    QVERIFY(!form);
}

QTEST_MAIN(TestReportWindow)
#include "tst_reportwindow.moc"
