// The report form on a demo database: nested template folders, restored
// settings, a device whose channels are numbered 1, 2 and 5, preview and the
// error report from the form, query errors caught at the handler, and the
// main window's report command.

#include "DbFixture.h"
#include "FbServer.h"
#include "LogMark.h"
#include "ProcessMemory.h"
#include "ReportTemplateFolder.h"
#include "TestEnv.h"
#include "ZoneScope.h"

#include "AppLog.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "LocalClock.h"
#include "LongOperations.h"
#include "ReportDocument.h"
#include "ReportPageView.h"
#include "ProcessThreads.h"
#include "ReportPreview.h"
#include "SilentPort.h"
#include "SmallDisk.h"
#include "TReporter.h"
#include "TemplateEditor.h"
#include "TemplateExpander.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"
#include "report/ReportController.h"
#include "storage/Database.h"
#include "storage/MeasurementWriter.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <functional>

#include <sys/stat.h>

namespace {

const QDateTime kDay(QDate(2024, 3, 10), QTime(0, 0, 0));
// A device with four channels holding a value every 10 minutes of kDay.
constexpr int kFullDevice = 5;
// A device with one channel whose records a test stores over a night summer
// time begins.
constexpr int kNightDevice = 6;
constexpr int kNightChannel = 61;

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray simpleTemplate(const QString &description, const QString &sql = QStringLiteral(
                              "SELECT LOG_TIME, LOG_VALUE FROM LOG INNER JOIN CHANNELS ON LOG.CHANNEL_ID = "
                              "CHANNELS.CHANNEL_IDX WHERE (DEVICE_ID = [_DID])[_CSQLsub][_DSQLsub]"))
{
    return QStringLiteral("<report><description>%1</description>"
                          "<dataset name=\"V\" skip-report-if-empty=\"true\">%2</dataset>"
                          "<body>[COUNT(V)]</body></report>")
        .arg(description, sql.toHtmlEscaped())
        .toUtf8();
}

// A demo measurement database the server serves, by the path that
// reaches it through the server.
QString demoDatabaseOn(FbServer &server)
{
    const QString db = server.remotePath(server.dataDir() + QStringLiteral("/TLDBase.fdb"));
    DbCreate::createMeasurement(db, DbCreate::Kind::Demo, server.user(), server.password());
    return db;
}

// Closes every modal window that opens until stopped: previews (once their
// report is made) and boxes.
class ModalCloser
{
public:
    ModalCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (auto *preview = qobject_cast<ReportPreview *>(w); preview && preview->IsBusy())
                return;
            if (w) {
                ++closed;
                w->close();
            }
        });
        m_timer.start(30);
    }
    int closed = 0;

private:
    QTimer m_timer;
};


// A word of a PDF page as pdftotext -bbox places it, in points from the
// page's top left corner.
struct PdfWord
{
    QString Text;
    QRectF Box;
};

// The words of each page of a PDF.
QList<QList<PdfWord>> pdfWords(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    const QString xml = QString::fromUtf8(p.readAllStandardOutput());
    QList<QList<PdfWord>> pages;
    static const QRegularExpression tag(QStringLiteral(
        "<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = tag.globalMatch(xml); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0) == QLatin1String("<page ")) {
            pages.append(QList<PdfWord>());
            continue;
        }
        if (pages.isEmpty())
            continue;
        QString text = m.captured(5);
        text.replace(QLatin1String("&amp;"), QLatin1String("&")).replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">")).replace(QLatin1String("&quot;"), QLatin1String("\""));
        pages.last().append({text, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return pages;
}

const PdfWord *findWord(const QList<PdfWord> &words, const QString &text)
{
    for (const PdfWord &w : words)
        if (w.Text == text)
            return &w;
    return nullptr;
}

// Qt's warnings of objects used across threads, caught while a report runs.
class ThreadWarnings
{
public:
    ThreadWarnings() { s_caught.clear(), s_previous = qInstallMessageHandler(&ThreadWarnings::handle); }
    ~ThreadWarnings() { qInstallMessageHandler(s_previous); }
    QStringList Caught() const { return s_caught; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(QLatin1String("thread"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("pixmap"), Qt::CaseInsensitive))
            s_caught << text;
        if (s_previous)
            s_previous(type, context, text);
    }
    static inline QStringList s_caught;
    static inline QtMessageHandler s_previous = nullptr;
};

// Plays the operator at the report's windows until stopped: once the preview
// has made its pages it takes a picture of them, writes them as PDF through
// the preview's export, prints them to a PDF file through the preview's
// Print (the print dialog told the file), then closes the preview. A print
// dialog opened from the form is told printPdf likewise.
class PreviewOperator
{
public:
    PreviewOperator(QString outputs, QString name) : m_out(std::move(outputs)), m_name(std::move(name))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(30);
    }
    QString Picture() const { return m_out + m_name + QStringLiteral("-preview.png"); }
    QString Pdf() const { return m_out + m_name + QStringLiteral(".pdf"); }
    QString Printed() const { return m_out + m_name + QStringLiteral("-printed.pdf"); }
    bool Print = true;  // the preview's Print too
    int Closed = 0;

private:
    void step()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QPrintDialog *>(w)) {
            if (auto *file = dialog->findChild<QLineEdit *>(QStringLiteral("filename")))
                file->setText(Printed());
            dialog->accept();
            return;
        }
        auto *preview = qobject_cast<ReportPreview *>(w);
        if (!preview) {
            if (w)  // a box: the report had nothing to show
                w->close();
            return;
        }
        if (preview->IsBusy() || !preview->Document() || !preview->Document()->IsComplete())
            return;
        if (preview != m_preview) {
            m_preview = preview;
            m_stage = 0;
        }
        switch (m_stage++) {
        case 0: {
            // The first page as the preview paints it, and the window itself.
            const ReportDocument *doc = preview->Document();
            QImage page((doc->PageSize() * 1.5).toSize(), QImage::Format_RGB32);
            page.fill(Qt::white);
            QPainter painter(&page);
            painter.scale(1.5, 1.5);
            doc->PaintPage(painter, 0);
            painter.end();
            page.save(Picture());
            preview->grab().save(m_out + m_name + QStringLiteral("-window.png"));
            preview->Export(ReportPreview::Pdf, Pdf());
            break;
        }
        case 1:
            if (Print && preview->Outcome() == ReportJob::Done)
                QTimer::singleShot(0, preview, &ReportPreview::Print);
            break;
        default:
            ++Closed;
            preview->close();
        }
    }

    QString m_out, m_name;
    QTimer m_timer;
    QPointer<ReportPreview> m_preview;
    int m_stage = 0;
};

// Copies the program's own templates into folder.
void copyShippedTo(const QString &folder)
{
    const QString source = TestEnv::sourceDir() + QStringLiteral("resources/report/");
    QDirIterator files(source, {QStringLiteral("*.zrep"), QStringLiteral("folder.xml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        QFile f(from);
        QVERIFY(f.open(QIODevice::ReadOnly));
        writeFile(folder + QDir(source).relativeFilePath(from), f.readAll());
    }
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the operator's part in the modal windows that open, in order: each
// step waits until the active modal window is the one it acts on. What a
// step starts (a command, a click) is queued, so no step waits inside another.
class ModalScript
{
public:
    using Step = std::function<bool(QWidget *)>;
    explicit ModalScript(QList<Step> steps) : m_steps(std::move(steps))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!m_steps.isEmpty() && w && m_steps.first()(w))
                m_steps.removeFirst();
        });
        m_timer.start(20);
    }
    bool Done() const { return m_steps.isEmpty(); }

    // The preview, its report made: its command name (ActExportCsv...).
    static Step Command(const char *name)
    {
        return [name](QWidget *w) {
            auto *preview = qobject_cast<ReportPreview *>(w);
            if (!preview || preview->IsBusy() || !preview->Document() || !preview->Document()->IsComplete())
                return false;
            QAction *a = preview->findChild<QAction *>(QLatin1String(name));
            QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
            return true;
        };
    }
    // The save dialog: name typed in folder, then Save.
    static Step SaveAs(const QString &folder, const QString &name)
    {
        return [folder, name](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog)
                return false;
            dialog->setDirectory(folder);
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!edit)
                return false;
            edit->setText(name);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return true;
        };
    }
    // The print dialog: its printer "Print to File (PDF)", writing path, then
    // its Print button, as the operator presses it (the dialog's own checks
    // run).
    static Step PrintToFile(const QString &path)
    {
        return [path](QWidget *w) { return printToFile(w, path); };
    }
    static bool printToFile(QWidget *w, const QString &path)
    {
        auto *dialog = qobject_cast<QPrintDialog *>(w);
        if (!dialog)
            return false;
        auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers"));
        auto *file = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        if (!printers || !file || !buttons)
            return false;
        printers->setCurrentIndex(printers->count() - 1);  // the file, after every printer
        file->setText(path);
        QMetaObject::invokeMethod(buttons->button(QDialogButtonBox::Ok), "click", Qt::QueuedConnection);
        return true;
    }
    static Step CancelDialog()
    {
        return [](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (dialog)
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            return dialog != nullptr;
        };
    }
    // A message box: its text kept in seen, then button.
    static Step Answer(QMessageBox::StandardButton button, QString *seen)
    {
        return [button, seen](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return false;
            *seen = box->text();
            QAbstractButton *b = box->button(button);
            if (b)
                QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
            return true;
        };
    }
    // The preview, once ready says its work is done and no job is at work:
    // closed.
    static Step ClosePreview(const std::function<bool()> &ready)
    {
        return [ready](QWidget *w) {
            auto *preview = qobject_cast<ReportPreview *>(w);
            if (!preview || preview->IsBusy() || !ready())
                return false;
            QMetaObject::invokeMethod(preview, "reject", Qt::QueuedConnection);
            return true;
        };
    }

private:
    QList<Step> m_steps;
    QTimer m_timer;
};

} // namespace

class TestReporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nestedFoldersAndTemplateSelection();
    void restoreShortExpandAndPositionPastEnd();
    void deviceWithChannels125();
    void previewHonoursSkipFlag();
    void errorReportFromForm();
    void queryErrorKeepsFormUsable();
    void nestedRepeatsStopQuickly_data();
    void nestedRepeatsStopQuickly();
    void longReportStopsWithinASecond_data();
    void longReportStopsWithinASecond();
    void previewNamesTheFilesLeftOut();
    void cancelReachesAReportOnAHungServer();
    void templateSqlAcrossTheServer();
    void springForwardNightInOrder_data();
    void springForwardNightInOrder();
    void mainWindowCommandOpensForm();
    void cutTemplateListKeepsTheShipped();
    void shippedTemplatesInTheInterfaceLanguage();
    void templateCheckRunsOnAJob_data();
    void templateCheckRunsOnAJob();
    void templateCheckStops();
    void templateEditorAsksBeforeDroppingAnEdit();
    void windowsOpenWithinTheScreen_data();
    void windowsOpenWithinTheScreen();
    void previewKeepsItsPagesAfterExport_data();
    void previewKeepsItsPagesAfterExport();
    void closingThePreviewDuringItsAttach();
    void shippedReportsFromTheForm_data();
    void shippedReportsFromTheForm();
    void printFromTheFormLaysOutAsExport();

    void csvHoldsTheTableTheReportShows_data();
    void csvHoldsTheTableTheReportShows();
    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();
    void printAsksOnceBeforeReplacing_data();
    void printAsksOnceBeforeReplacing();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();

private:
    void selectDevice(TReporter &r, int deviceId);
    // The shipped templates (and one of the operator's) in a folder of the
    // test's; Globals::ReportDir points there.
    QString copyShipped();
    void selectTemplate(TReporter &r, const QString &caption);
    // A multi-page report in a preview of its own, made.
    void makeLongReport(ReportPreview &preview);
    TestEnv m_env;
    std::unique_ptr<DbFixture> m_db;
    QString m_reports;
};

void TestReporter::initTestCase()
{
    QVERIFY(m_env.isValid());
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", "200");
    Globals::SetupPaths(m_env.programFolder());
    m_reports = m_env.root() + QStringLiteral("reports/");
    Globals::ReportDir = m_reports;
    writeFile(m_reports + "Top.zrep", simpleTemplate("top"));
    writeFile(m_reports + "A/InA.zrep", simpleTemplate("in A"));
    writeFile(m_reports + "A/B/InB.zrep", simpleTemplate("in B"));
    writeFile(m_reports + "A/B/Broken.zrep", "<report><body>[x</report>");
    writeFile(m_reports + "Bad SQL.zrep", simpleTemplate("bad", "SELECT NOSUCH FROM LOG"));

    m_db = std::make_unique<DbFixture>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QCOMPARE(DB().Open(m_db->measurementPath(), m_db->user(), m_db->password(), m_db->descriptorsPath()), 1);
    fb::Transaction tx(DB().MainConnection());
    auto exec = [&](const QString &sql, const QVariantList &params = {}) {
        fb::Statement st(DB().MainConnection(), tx, sql);
        st.execute(tx, params);
    };
    // Device 4 has channels 1, 2 and 5, and a second channel numbered 5.
    exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, COM_DOMAIN, RS_ADDRESS) "
         "VALUES (4, 1, 'Прибор', 'Прибор 125', 'Каналы 1, 2, 5', 'DEMO', 4)");
    int id = 40;
    for (int dc : {1, 2, 5, 5})
        exec("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, DEV_CHANNEL) VALUES (?, 4, ?, ?)",
             {id++, QStringLiteral("Канал %1").arg(dc), dc});
    for (int i = 0; i < 10; ++i)
        exec("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)", {1, kDay.addSecs(i * 60), 1.5 * i});
    // Device 5: four channels every 10 minutes of the day, so the shipped
    // reports get pages of rows and a chart of four lines.
    exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, COM_DOMAIN, RS_ADDRESS) "
         "VALUES (5, 1, 'Прибор', 'Прибор 5', 'Четыре канала', 'DEMO', 5)");
    for (int dc = 1; dc <= 4; ++dc)
        exec("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, DEV_CHANNEL) VALUES (?, 5, ?, ?)",
             {kFullDevice * 10 + dc, QStringLiteral("Канал %1").arg(dc), dc});
    for (int i = 0; i < 144; ++i)
        for (int dc = 1; dc <= 4; ++dc)
            exec("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)",
                 {kFullDevice * 10 + dc, kDay.addSecs(i * 600), dc * 10 + std::sin(i / 12.0 + dc) * dc * 3});
    exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, COM_DOMAIN, RS_ADDRESS) "
         "VALUES (?, 1, 'Логгер', 'Логгер 6', 'Ночь перевода часов', 'DEMO', 6)",
         {kNightDevice});
    exec("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, DEV_CHANNEL) VALUES (?, ?, 'Температура', 1)",
         {kNightChannel, kNightDevice});
    tx.commit();
    QVERIFY(DB().AddError(2, 32764, kDay.addSecs(120), 80));
    QVERIFY(DB().AddError(kFullDevice * 10 + 2, 32764, kDay.addSecs(3600), 80));
    // Reports read what is committed; the measurement writer commits it.
    QVERIFY(DB().Flush());
}

void TestReporter::cleanupTestCase()
{
    DB().Close();
}

void TestReporter::windowsOpenWithinTheScreen_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("report form") << QStringLiteral("reporter");
    QTest::newRow("preview") << QStringLiteral("preview");
    QTest::newRow("template editor") << QStringLiteral("editor");
}

// Each opens no larger than the screen's free area, with room left for a
// title bar: nothing of it lies beyond the screen's edge.
void TestReporter::windowsOpenWithinTheScreen()
{
    QFETCH(QString, window);
    std::unique_ptr<QWidget> w;
    if (window == QLatin1String("reporter"))
        w = std::make_unique<TReporter>();
    else if (window == QLatin1String("preview"))
        w = std::make_unique<ReportPreview>();
    else
        w = std::make_unique<TemplateEditor>(QString(), ReportVariables(),
                                             ReportSource{m_db->measurementPath(), m_db->user(), m_db->password()});
    const QScreen *screen = w->screen();
    QVERIFY(screen);
    const QSize free = screen->availableGeometry().size();
    QVERIFY2(w->width() < free.width() && w->height() + 20 < free.height(),
             qPrintable(QStringLiteral("%1×%2 on %3×%4")
                            .arg(w->width())
                            .arg(w->height())
                            .arg(free.width())
                            .arg(free.height())));
}

QString TestReporter::copyShipped()
{
    const QString shipped = m_env.root() + QStringLiteral("shipped/");
    const QString source = TestEnv::sourceDir() + QStringLiteral("resources/report/");
    QDirIterator files(source, {QStringLiteral("*.zrep"), QStringLiteral("folder.xml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        QFile f(from);
        if (f.open(QIODevice::ReadOnly))
            writeFile(shipped + QDir(source).relativeFilePath(from), f.readAll());
    }
    writeFile(shipped + QStringLiteral("Свой отчет.zrep"), simpleTemplate(QStringLiteral("свой")));
    Globals::ReportDir = shipped;
    return shipped;
}

void TestReporter::selectTemplate(TReporter &r, const QString &caption)
{
    // The tree fills from a scan of the folder's captions.
    auto find = [&]() -> QTreeWidgetItem * {
        for (QTreeWidgetItemIterator it(r.TreeViewReport); *it; ++it)
            if ((*it)->text(0) == caption)
                return *it;
        return nullptr;
    };
    QTRY_VERIFY2(find(), qPrintable(QStringLiteral("no template %1").arg(caption)));
    r.TreeViewReport->setCurrentItem(find());
}

void TestReporter::selectDevice(TReporter &r, int deviceId)
{
    for (int row = 0; row < r.DListGrid->rowCount(); ++row)
        if (r.DListGrid->item(row, 0)->data(Qt::UserRole).toInt() == deviceId) {
            r.DListGrid->setCurrentCell(row, 0);
            return;
        }
    QFAIL("device not in the grid");
}

void TestReporter::nestedFoldersAndTemplateSelection()
{
    IniFile(Globals::SettingsFile).eraseSection("Reporter");
    TReporter r;
    r.Prepare();
    QTreeWidget *tree = r.TreeViewReport;
    QCOMPARE(tree->topLevelItemCount(), 3);  // Bad SQL, Top, then the folder A
    QTreeWidgetItem *a = tree->topLevelItem(2);
    QCOMPARE(a->text(0), QStringLiteral("A"));
    QVERIFY(a->font(0).bold());
    QCOMPARE(a->child(0)->text(0), QStringLiteral("InA"));
    QTreeWidgetItem *b = a->child(1);
    QCOMPARE(b->text(0), QStringLiteral("B"));
    QCOMPARE(b->childCount(), 2);
    tree->setCurrentItem(b->child(1));  // InB
    QCOMPARE(r.TemplatePath(), QDir(m_reports).filePath("A/B/InB.zrep"));
    QCOMPARE(r.DescriptionM->toPlainText(), QStringLiteral("in B"));
    tree->setCurrentItem(b);  // a folder changes nothing
    QCOMPARE(r.TemplatePath(), QDir(m_reports).filePath("A/B/InB.zrep"));
    tree->setCurrentItem(b->child(0));  // Broken: its fault shows, naming the line
    // "line 1: " in the interface's words, without the file's name before it.
    const QString lineOne = LangText("ReportTemplate", "MsgFileLine", "%1, строка %2: %3")
                                .arg(QString(), QStringLiteral("1"), QString())
                                .mid(2);
    QVERIFY2(r.DescriptionM->toPlainText().contains(lineOne), qPrintable(r.DescriptionM->toPlainText()));
}

void TestReporter::restoreShortExpandAndPositionPastEnd()
{
    {
        IniFile ini(Globals::SettingsFile);
        ini.writeString("Reporter", "ListExpand", "1 1 0");
        ini.writeInteger("Reporter", "ListPos", 99);
        ini.writeString("Reporter", "DayFrom", "2024-03-10");
        ini.writeString("Reporter", "TimeTo", "12:30:00");
        QVERIFY(ini.flush());
    }
    {
        TReporter r;
        r.Prepare();
        QCOMPARE(r.TreeViewReport->currentItem(), nullptr);
        QTreeWidgetItem *a = r.TreeViewReport->topLevelItem(2);  // node 2: collapsed
        QVERIFY(!a->isExpanded());
        QVERIFY(a->child(1)->isExpanded());  // B: past the list, expanded
        QCOMPARE(r.DayFrom->date(), QDate(2024, 3, 10));
        QCOMPARE(r.TimeTo->time(), QTime(12, 30, 0));
        r.TreeViewReport->setCurrentItem(a->child(0));
        r.reject();  // saves
    }
    IniFile ini(Globals::SettingsFile);
    QCOMPARE(ini.readInteger("Reporter", "ListPos"), 3);
    QCOMPARE(ini.readString("Reporter", "DayFrom"), QStringLiteral("2024-03-10"));
    TReporter again;
    again.Prepare();
    QCOMPARE(again.TemplatePath(), QDir(m_reports).filePath("A/InA.zrep"));
}

void TestReporter::deviceWithChannels125()
{
    TReporter r;
    r.Prepare();
    QCOMPARE(r.DListGrid->rowCount(), 6);  // the demo's three, device 4, the full device and the night's logger
    selectDevice(r, 4);
    QCOMPARE(ReporterShared().SelectedDeviceId, 4);
    QCOMPARE(ReporterShared().SelectedDomainId, 1);
    QStringList texts;
    for (int i = 0; i < r.Channels->count(); ++i) {
        texts << r.Channels->item(i)->text();
        QCOMPARE(r.Channels->item(i)->checkState(), Qt::Checked);
    }
    QCOMPARE(texts, (QStringList{"1 - Канал 1", "2 - Канал 2", "5 - Канал 5", "5 - Канал 5"}));
    QCOMPARE(ReporterShared().Filters.CheckedChannelIds, (QList<int>{40, 41, 42, 43}));
    r.Channels->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(ReporterShared().Filters.ChannelFilter,
             QStringLiteral(" AND (CHANNEL_IDX=40 OR CHANNEL_IDX=42 OR CHANNEL_IDX=43)"));
    QCOMPARE(ReporterShared().Filters.CheckedPositionsText(), QStringLiteral("0|2|3"));
    r.Btn_dsallchClick();
    QCOMPARE(ReporterShared().Filters.ChannelFilter, QStringLiteral(" AND (1=0)"));
    r.Btn_sallchClick();
    QCOMPARE(ReporterShared().Filters.CheckedChannelIds.size(), 4);
    // The variables carry the choice and never the password.
    const ReportVariables v = r.SetReportVariables();
    QCOMPARE(v.Value("_DID").toString(), QStringLiteral("4"));
    QCOMPARE(v.Value("_DB_UserPwd").toString(), QString());
}

void TestReporter::previewHonoursSkipFlag()
{
    TReporter r;
    r.Prepare();
    selectDevice(r, 1);
    r.TreeViewReport->setCurrentItem(r.TreeViewReport->topLevelItem(1));  // Top
    QSignalSpy shown(&r, &TReporter::previewShown);
    ModalCloser closer;
    r.DayFrom->setDate(kDay.date().addDays(-30));
    r.DayTo->setDate(kDay.date().addDays(-29));
    r.BtnPreviewClick();
    QCOMPARE(shown.count(), 0);  // no rows: the template skips the report
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    r.BtnPreviewClick();
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().first().value<PreparedReport>().BodyHtml, QStringLiteral("10"));
}

void TestReporter::errorReportFromForm()
{
    TReporter r;
    r.Prepare();
    selectDevice(r, 1);
    QSignalSpy shown(&r, &TReporter::previewShown);
    ModalCloser closer;
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    r.NErrorClick();
    QCOMPARE(shown.count(), 1);
    const PreparedReport rep = shown.first().first().value<PreparedReport>();
    QVERIFY(rep.BodyHtml.contains(QStringLiteral("Выход за верхнюю границу")));
    // The day before: the episode open since kDay is not of it.
    r.DayFrom->setDate(kDay.date().addDays(-1));
    r.DayTo->setDate(kDay.date().addDays(-1));
    QVERIFY(!r.PrepareErrorReport());  // the no-data box closes by itself
    QCOMPARE(shown.count(), 1);
}

void TestReporter::queryErrorKeepsFormUsable()
{
    TReporter r;
    r.Prepare();
    selectDevice(r, 1);
    r.TreeViewReport->setCurrentItem(r.TreeViewReport->topLevelItem(0));  // Bad SQL
    QVERIFY(!r.PrepareLoadedReport());
    r.TreeViewReport->setCurrentItem(r.TreeViewReport->topLevelItem(1));
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    QVERIFY(r.PrepareLoadedReport());  // the next report runs
}

void TestReporter::nestedRepeatsStopQuickly_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("rows");     // of the dataset VAL
    QTest::addColumn<bool>("cancel");  // the preview's Cancel pressed as soon as it shows
    const QString levels = QStringLiteral("<div>[#VAL][VAL.X] ").repeated(20) + QStringLiteral("[/VAL]</div>").repeated(20);
    const QString slip = QStringLiteral("<table>[#VAL]<tr><td>[VAL.X]</td></tr>[#VAL]<tr><td>[VAL.X]</td></tr>[/VAL][/VAL]</table>");
    for (bool cancel : {false, true}) {
        const char *tag = cancel ? ", Cancel" : "";
        QTest::addRow("20 levels of 2 rows%s", tag) << levels << 2 << cancel;
        QTest::addRow("the slip [#VAL]...[#VAL]...[/VAL]...[/VAL] over 10 000 rows%s", tag) << slip << 10000 << cancel;
    }
}

// Repeats of one dataset nested in one another, run from the report form:
// the report stops at once, with a message that names the template and
// where its repeats begin (or as cancelled, when the operator's Cancel came
// first), and the form goes on making reports.
void TestReporter::nestedRepeatsStopQuickly()
{
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", "10000");
    const auto quick = qScopeGuard([] { qputenv("ZAV_MESSAGE_TIMEOUT_MS", "200"); });
    QFETCH(QString, body);
    QFETCH(int, rows);
    QFETCH(bool, cancel);
    const auto restore = qScopeGuard([reports = m_reports] { Globals::ReportDir = reports; });
    const QString folder = m_env.root() + QStringLiteral("nested/");
    const QString title = QStringLiteral("Вложенные повторы");
    writeFile(folder + QStringLiteral("Nested.zrep"),
              QStringLiteral("<report><title>%1</title>\n<dataset name=\"VAL\">SELECT FIRST %2 A.LOG_VALUE AS X "
                             "FROM LOG A, LOG B</dataset>\n<body><![CDATA[\n%3]]></body></report>")
                  .arg(title)
                  .arg(rows)
                  .arg(body)
                  .toUtf8());
    writeFile(folder + QStringLiteral("Usable.zrep"), simpleTemplate(QStringLiteral("usable")));
    Globals::ReportDir = folder;
    TReporter r;
    r.Prepare();
    selectDevice(r, 1);
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    selectTemplate(r, title);

    // The operator: Cancel once the preview shows (unless the report has
    // stopped before), OK to the message.
    QString error;
    bool pressed = false;
    QTimer operatorPlays;
    connect(&operatorPlays, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(w); box && error.isEmpty()) {
            error = box->text();
            QMetaObject::invokeMethod(box->button(QMessageBox::Ok), "click", Qt::QueuedConnection);
        } else if (auto *preview = qobject_cast<ReportPreview *>(w); preview && cancel && !pressed) {
            pressed = true;
            if (auto *button = preview->findChild<QPushButton *>(QStringLiteral("BtnCancel")); button->isVisible())
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        }
    });
    operatorPlays.start(10);
    QSignalSpy shown(&r, &TReporter::previewShown);
    QElapsedTimer took;
    took.start();
    r.BtnPreviewClick();  // returns once the preview, with nothing to show, has gone
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(shown.count(), 0);
    if (!cancel || !error.isEmpty()) {
        const QString named = LangText("ReportTemplate", "MsgTemplateNamed", "шаблон «%1»").arg(title);
        QVERIFY2(error.startsWith(named) && error.contains(QStringLiteral("[#VAL]")), qPrintable(error));
    }

    // The next report is made.
    operatorPlays.stop();
    ModalCloser closer;
    selectTemplate(r, QStringLiteral("Usable"));
    r.BtnPreviewClick();
    QCOMPARE(shown.count(), 1);
}

void TestReporter::longReportStopsWithinASecond_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("close");  // the program's close, else the preview's Cancel
    const QString rows = QStringLiteral("<table border=\"1\" cellspacing=\"0\">[#V]<tr><td>[V.X]</td><td>[V.Y]</td>"
                                        "</tr>\n[/V]</table>");
    for (bool close : {false, true}) {
        const char *by = close ? "the program's close" : "Cancel";
        QTest::addRow("one repeat of 200 000 rows, %s", by) << rows << close;
        QTest::addRow("1 x 1 x 200 000 nested repeats, %s", by)
            << QStringLiteral("[#A]<h2>[A.N]</h2>[#B]<h3>[B.N]</h3>%1[/B][/A]").arg(rows) << close;
        // A named pipe beside the template (pipe.png), which no one writes:
        // left out, it never holds the report at its reading.
        QTest::addRow("200 000 rows under a picture from a pipe, %s", by)
            << QStringLiteral("<p><img src=\"pipe.png\"/></p>%1").arg(rows) << close;
    }
}

// A long report, its pages being laid out with no page limit, stopped by
// the operator's Cancel or by the program's close: the report's thread ends
// within a second whatever the nesting of its repeats, and its memory stays
// that of its rows, a nested template's as a flat one's.
void TestReporter::longReportStopsWithinASecond()
{
    QFETCH(QString, body);
    QFETCH(bool, close);
    const auto restore = qScopeGuard([reports = m_reports] {
        Globals::ReportDir = reports;
        IniFile(Globals::SettingsFile).eraseSection(QStringLiteral("Reporter"));
    });
    IniFile(Globals::SettingsFile).writeInteger(QStringLiteral("Reporter"), QStringLiteral("MaxPages"), 0);
    const QString folder = m_env.root() + QStringLiteral("long/");
    const QString title = QStringLiteral("Длинный отчет");
    writeFile(folder + QStringLiteral("Long.zrep"),
              QStringLiteral("<report><title>%1</title>\n"
                             "<dataset name=\"A\">SELECT 'A' AS N FROM RDB$DATABASE</dataset>\n"
                             "<dataset name=\"B\">SELECT 'B' AS N FROM RDB$DATABASE</dataset>\n"
                             "<dataset name=\"V\">SELECT FIRST 200000 L1.LOG_VALUE AS X, L2.LOG_TIME AS Y "
                             "FROM LOG L1, LOG L2</dataset>\n<body><![CDATA[%2]]></body></report>")
                  .arg(title, body)
                  .toUtf8());
    const QByteArray pipe = QFile::encodeName(folder + QStringLiteral("pipe.png"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("pipe.png")) || ::mkfifo(pipe.constData(), 0600) == 0);
    Globals::ReportDir = folder;
    TReporter r;
    r.Prepare();
    selectDevice(r, 1);
    selectTemplate(r, title);

    // The operator stops the report once its pages are being laid out, then
    // closes the preview with what it shows.
    const qint64 before = ResidentKiB();
    qint64 most = before;
    QElapsedTimer layingOut, stopping;
    qint64 took = -1;
    QPointer<ReportPreview> stopped;
    QTimer operatorPlays;
    connect(&operatorPlays, &QTimer::timeout, [&] {
        most = std::max(most, ResidentKiB());
        QWidget *w = QApplication::activeModalWidget();
        auto *preview = qobject_cast<ReportPreview *>(w);
        if (!preview) {
            if (w)
                w->close();
            return;
        }
        if (stopped) {
            if (!preview->IsBusy())
                preview->close();
            return;
        }
        if (!preview->Document())
            return;  // still reading
        if (!layingOut.isValid()) {
            layingOut.start();
            return;
        }
        if (layingOut.elapsed() < 300)
            return;
        stopped = preview;
        connect(preview, &ReportPreview::jobFinished, this, [&] { took = stopping.elapsed(); });
        stopping.start();
        if (close)
            LongOperations::CancelAll();
        else
            preview->findChild<QPushButton *>(QStringLiteral("BtnCancel"))->click();
    });
    operatorPlays.start(10);
    r.BtnPreviewClick();
    operatorPlays.stop();
    QVERIFY(stopped.isNull() || !stopped->isVisible());
    QVERIFY2(took >= 0, "never stopped");
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms after the stop").arg(took)));
    QTRY_COMPARE_WITH_TIMEOUT(ThreadsNamed(QStringLiteral("Report")), 0, 2000);
    // Some 50 MiB here; a nested template laid out as one piece took 700.
    QVERIFY2(most - before < 200 * 1024, qPrintable(QStringLiteral("%1 MiB more").arg((most - before) / 1024)));
}

// A template naming a named pipe and a file outside its folder beside its
// own picture, previewed from the form: the preview is not held at its
// reading, paints the picture beside the template (read on the report's
// thread, painted on the window's) and says which files it left out and why,
// in the event log too.
void TestReporter::previewNamesTheFilesLeftOut()
{
    const auto restore = qScopeGuard([reports = m_reports] { Globals::ReportDir = reports; });
    const QString folder = m_env.root() + QStringLiteral("pictures/");
    const QString title = QStringLiteral("Логотип");
    writeFile(folder + QStringLiteral("Logo.zrep"),
              QStringLiteral("<report><title>%1</title>\n<dataset name=\"V\">SELECT FIRST 3 LOG_VALUE AS X FROM LOG</dataset>\n"
                             "<header><![CDATA[<p><img src=\"logo.png\"/> <img src=\"pipe.png\"/></p>]]></header>\n"
                             "<body><![CDATA[<p><img src=\"../../../../../../etc/passwd\"/><img src=\"../%2.png\"/>"
                             "[COUNT(V)]</p>]]></body></report>")
                  .arg(title, QString(300, QLatin1Char('a')))
                  .toUtf8());
    QImage logo(60, 30, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QVERIFY(logo.save(folder + QStringLiteral("logo.png")));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("pipe.png")).constData(), 0600), 0);
    Globals::ReportDir = folder;
    TReporter r;
    r.Prepare();
    selectDevice(r, 1);
    selectTemplate(r, title);

    const uint8_t logEvents = Globals::LogEventsFlag.load();
    const auto logging = qScopeGuard([logEvents] { Globals::LogEventsFlag = logEvents; });
    Globals::LogEventsFlag = 1;
    AppLog::Open();
    LogMark log;
    QString said;
    bool fits = false;
    int reds = 0;
    QTimer operatorPlays;
    connect(&operatorPlays, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            said = box->text();
            // A long name does not widen the box past the screen.
            fits = box->frameGeometry().width() <= box->screen()->availableGeometry().width();
            box->close();
        } else if (auto *preview = qobject_cast<ReportPreview *>(w); preview && !preview->IsBusy() && !said.isEmpty()) {
            const QImage shown = preview->PageView()->grab().toImage();
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    reds += shown.pixel(x, y) == qRgb(255, 0, 0);
            preview->close();
        }
    });
    operatorPlays.start(20);
    QElapsedTimer took;
    took.start();
    r.BtnPreviewClick();
    operatorPlays.stop();
    QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed())));
    // Which file and why (the reasons' words: tst_reportpdf), the good one not.
    QVERIFY2(said.startsWith(TemplateExpander::NamedTemplate(title)) && said.contains(QStringLiteral("\npipe.png: "))
                 && said.contains(QStringLiteral("\n../../../../../../etc/passwd: ")) && !said.contains("logo.png"),
             qPrintable(said));
    QVERIFY2(reds > 100, qPrintable(QString::number(reds)));
    QVERIFY(fits);
    QVERIFY2(log.count(QStringLiteral("pipe.png")) == 1, qPrintable(log.text()));
}

// The report's server stops answering while it runs the report's query (as
// one busy with a long sort does not hear a statement's cancel): Cancel ends
// the report within a second all the same.
void TestReporter::cancelReachesAReportOnAHungServer()
{
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString db = demoDatabaseOn(server);
    ReportRequest request;
    request.Template = ReportTemplate::Parse(
        "<report><dataset name=\"N\">SELECT COUNT(*) AS N FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C</dataset>"
        "<body>[N.N]</body></report>");
    ReportPreview preview;
    preview.show();
    QSignalSpy finished(&preview, &ReportPreview::jobFinished);
    preview.Run({db, server.user(), server.password()}, request);
    // Once the server runs the query, it stops answering.
    fb::Connection watch;
    watch.attach(db, server.user(), server.password());
    const auto running = [&watch] {
        fb::Transaction tx(watch, {QStringLiteral("read_committed"), QStringLiteral("read")});
        fb::Statement st(watch, tx,
                         QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                                        "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                        "AND MON$SQL_TEXT CONTAINING 'RDB$FIELDS C'"));
        st.execute(tx);
        return st.next() && st.value(0).toInt() > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(running(), 10000);
    const auto resume = qScopeGuard([&server] { server.resume(); });
    server.suspend(20000);
    QElapsedTimer stopping;
    stopping.start();
    preview.findChild<QPushButton *>(QStringLiteral("BtnCancel"))->click();
    QVERIFY(finished.count() == 1 || finished.wait(25000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms after Cancel").arg(stopping.elapsed())));
    QCOMPARE(finished.first().first().value<ReportJob::Outcome>(), ReportJob::Cancelled);
    server.resume();
    watch.detach();
}

// A template's SQL run by the report's own attachment across the tests'
// server: what could move a generator (a step the server reads as other
// than 0, a routine of the database's that moves it) is refused with a
// message naming the template, and the generator stays where it was; what
// only reads runs.
void TestReporter::templateSqlAcrossTheServer()
{
    FbServer server;
    if (!server.start())
        QSKIP(qPrintable(server.skipReason()));
    const QString db = demoDatabaseOn(server);
    fb::Connection c;
    c.attach(db, server.user(), server.password());
    {
        fb::Transaction tx(c);
        fb::Statement(c, tx, QStringLiteral("CREATE PROCEDURE MOVE_ROWS RETURNS (N BIGINT) AS BEGIN "
                                            "N = GEN_ID(GEN_DOMAINS_ID, 1); SUSPEND; END"))
            .execute(tx);
        tx.commit();
    }
    const auto generator = [&c] {
        fb::Transaction tx(c, {QStringLiteral("read_committed"), QStringLiteral("read")});
        fb::Statement st(c, tx, QStringLiteral("SELECT GEN_ID(GEN_DOMAINS_ID, 0) FROM RDB$DATABASE"));
        st.execute(tx);
        return st.next() ? st.value(0).toLongLong() : -1;
    };
    const QList<QPair<QString, bool>> statements{
        {QStringLiteral("SELECT GEN_ID(GEN_DOMAINS_ID, 0x10) AS N FROM RDB$DATABASE"), false},
        {QStringLiteral("SELECT GEN_ID(GEN_DOMAINS_ID, 1E3) AS N FROM RDB$DATABASE"), false},
        {QStringLiteral("SELECT N FROM MOVE_ROWS"), false},
        {QStringLiteral("SELECT GEN_ID(GEN_DOMAINS_ID, 0) AS N FROM RDB$DATABASE"), true},
    };
    for (const auto &[sql, runs] : statements) {
        const qlonglong before = generator();
        ReportRequest request;
        request.Template = ReportTemplate::Parse(
            QStringLiteral("<report><title>Через сервер</title><dataset name=\"Q\">%1</dataset><body>[Q.N]</body></report>")
                .arg(sql)
                .toUtf8());
        request.PrepareOnly = true;
        ReportJob job;
        QSignalSpy finished(&job, &ReportJob::finished);
        QVERIFY(job.Start({db, server.user(), server.password()}, request));
        QVERIFY(finished.wait(30000));
        const auto outcome = finished.first().at(0).value<ReportJob::Outcome>();
        const QString message = finished.first().at(1).toString();
        QVERIFY2(outcome == (runs ? ReportJob::Done : ReportJob::Failed), qPrintable(sql + QStringLiteral(": ") + message));
        if (!runs)
            QVERIFY2(message.startsWith(TemplateExpander::NamedTemplate(QStringLiteral("Через сервер"))), qPrintable(message));
        QCOMPARE(generator(), before);
    }
    c.detach();
}

void TestReporter::springForwardNightInOrder_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("night");  // summer time begins: an hour of the clock is skipped
    QTest::addColumn<QTime>("from");   // the period's start; it ends at 05:00
    QTest::addColumn<QString>("caption");
    const QList<std::pair<QByteArray, QDate>> nights{{"Europe/Kyiv", QDate(2026, 3, 29)},
                                                     {"Australia/Sydney", QDate(2025, 10, 5)},
                                                     {"America/New_York", QDate(2026, 3, 8)}};
    // The shipped templates, as the tests' interface (English) names them.
    for (const QString &caption : {QStringLiteral("Channel chart"), QStringLiteral("Channel values")})
        for (const auto &[zone, night] : nights)
            QTest::addRow("%s, %s", zone.constData(), qPrintable(caption)) << zone << night << QTime(1, 0) << caption;
    QTest::newRow("Europe/Kyiv from within the skipped hour, Channel values")
        << QByteArray("Europe/Kyiv") << QDate(2026, 3, 29) << QTime(3, 30) << QStringLiteral("Channel values");
}

// A logger's records every 5 minutes of a night summer time begins, the
// skipped hour's among them, reported from the form: the chart draws each
// record at its own clock time, in order, the skipped hour's between its
// neighbours; the table lists them in that order as stored; a period that
// begins within the skipped hour begins there.
void TestReporter::springForwardNightInOrder()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, night);
    QFETCH(QTime, from);
    QFETCH(QString, caption);
    const ZoneScope scope(zone.constData());
    const auto restore = qScopeGuard([reports = m_reports] { Globals::ReportDir = reports; });
    QList<QDateTime> stored;
    {
        fb::Transaction tx(DB().MainConnection());
        fb::Statement(DB().MainConnection(), tx, QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID = ?"))
            .execute(tx, {kNightChannel});
        fb::Statement insert(DB().MainConnection(), tx,
                             QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
        for (int minutes = 60; minutes <= 300; minutes += 5) {
            stored << LocalClock::At(night, QTime(0, 0).addSecs(minutes * 60));
            insert.execute(tx, {kNightChannel, stored.last(), double(minutes)});
        }
        tx.commit();
    }
    QList<QTime> expected;
    int skipped = 0;
    for (const QDateTime &t : std::as_const(stored)) {
        skipped += t.timeSpec() == Qt::UTC;
        if (t.time() >= from)
            expected << t.time();
    }
    QCOMPARE(skipped, 12);

    copyShipped();
    TReporter r;
    r.Prepare();
    selectTemplate(r, caption);
    selectDevice(r, kNightDevice);
    r.DayFrom->setDate(night);
    r.DayTo->setDate(night);
    r.TimeFrom->setTime(from);
    r.TimeTo->setTime(QTime(5, 0));
    PreparedReport report;
    connect(&r, &TReporter::previewShown, this, [&report](const PreparedReport &shown) { report = shown; });
    {
        ModalCloser closer;
        r.BtnPreviewClick();
    }
    QList<QTime> shown;
    if (const PreparedChart *chart = report.Chart(QStringLiteral("DBGraph"))) {
        QCOMPARE(chart->SeriesList.size(), 1);
        const QList<QPointF> &points = chart->SeriesList.first().Points;
        for (qsizetype i = 0; i < points.size(); ++i) {
            if (i > 0)
                QVERIFY2(points[i - 1].x() < points[i].x(), qPrintable(expected.value(i).toString()));
            const QDateTime at = LocalClock::ViewTimeAt(qint64(points[i].x()));
            QCOMPARE(at.date(), night);
            shown << at.time();
        }
    } else {
        static const QRegularExpression time(QStringLiteral("<td>\\d\\d[./]\\d\\d[./]\\d{4} (\\d\\d:\\d\\d:\\d\\d)</td>"));
        for (auto it = time.globalMatch(report.BodyHtml); it.hasNext();)
            shown << QTime::fromString(it.next().captured(1), QStringLiteral("HH:mm:ss"));
        QVERIFY(report.HeaderHtml.contains(from.toString(QStringLiteral("HH:mm:ss"))));
    }
    QCOMPARE(shown, expected);
}

void TestReporter::templateCheckRunsOnAJob_data()
{
    QTest::addColumn<QString>("tpl");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("tree");  // the dataset and its fields
    QTest::newRow("datasets run")
        << QStringLiteral("<report><dataset name=\"V\">SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = 1 "
                          "AND LOG_TIME &gt;= '2024-03-10'</dataset><body>[COUNT(V)]</body></report>")
        << true << QStringList{"V (10)", "LOG_TIME", "LOG_VALUE"};
    QTest::newRow("query error") << QString::fromUtf8(simpleTemplate("bad", "SELECT NOSUCH FROM LOG")) << false
                                 << QStringList{};
    QTest::newRow("broken template") << QStringLiteral("<report><body>[x</report>") << false << QStringList{};
}

void TestReporter::templateCheckRunsOnAJob()
{
    QFETCH(QString, tpl);
    QFETCH(bool, ok);
    QFETCH(QStringList, tree);
    TemplateEditor editor(QString(), ReportVariables(), {m_db->measurementPath(), m_db->user(), m_db->password()});
    editor.Text()->setPlainText(tpl);
    QSignalSpy checked(&editor, &TemplateEditor::checked);
    editor.Check();
    QVERIFY(checked.count() == 1 || checked.wait(20000));
    QCOMPARE(checked.first().first().toBool(), ok);
    QVERIFY(!editor.IsChecking());
    QStringList shown;
    for (int i = 0; i < editor.Columns()->topLevelItemCount(); ++i) {
        shown << editor.Columns()->topLevelItem(i)->text(0);
        for (int c = 0; c < editor.Columns()->topLevelItem(i)->childCount(); ++c)
            shown << editor.Columns()->topLevelItem(i)->child(c)->text(0);
    }
    QCOMPARE(shown, tree);
    if (!ok)
        QVERIFY(!editor.Status()->text().isEmpty());
}

void TestReporter::templateCheckStops()
{
    // A query that would run for hours: the window goes on serving its
    // events meanwhile, and the check stops the statement on request.
    TemplateEditor editor(QString(), ReportVariables(), {m_db->measurementPath(), m_db->user(), m_db->password()});
    editor.Text()->setPlainText(QStringLiteral(
        "<report><dataset name=\"N\">SELECT COUNT(*) AS N FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, "
        "RDB$FIELDS D</dataset><body>[N.N]</body></report>"));
    QSignalSpy checked(&editor, &TemplateEditor::checked);
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    editor.Check();
    QTest::qWait(500);
    QVERIFY(editor.IsChecking());
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QElapsedTimer stopping;
    stopping.start();
    editor.CancelCheck();
    QVERIFY(checked.wait(10000));
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(checked.first().first().toBool(), false);
    QCOMPARE(editor.Status()->text(),
             LangText(QStringLiteral("TemplateEditor"), QStringLiteral("MsgCheckStopped"), QStringLiteral("Проверка прервана")));
    QCOMPARE(editor.Columns()->topLevelItemCount(), 0);
}

// Its own Close, Escape and the title bar's close ask before an edit that
// is not saved goes, as the other editors do: "No" keeps the editor and its
// text, "Yes" closes it. Unchanged or saved, it closes at once.
void TestReporter::templateEditorAsksBeforeDroppingAnEdit()
{
    const QString path = m_env.root() + QStringLiteral("edited.zrep");
    const QByteArray original = "<report><body>[1]</body></report>\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    const QString question =
        LangText(QStringLiteral("TemplateEditor"), QStringLiteral("MsgNotSaved"), QStringLiteral("Шаблон не сохранен. Закрыть?"));
    for (const char *how : {"Close", "Escape"}) {
        TemplateEditor editor(path, ReportVariables(), {m_db->measurementPath(), m_db->user(), m_db->password()});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto closeIt = [&] {
            if (QLatin1String(how) == QLatin1String("Close"))
                editor.findChild<QPushButton *>(QStringLiteral("BtnClose"))->click();
            else
                QTest::keyClick(&editor, Qt::Key_Escape);
        };
        editor.Text()->appendPlainText(QStringLiteral("<!-- edited -->"));
        QString seen;
        {
            ModalScript script({ModalScript::Answer(QMessageBox::No, &seen)});
            closeIt();
            QVERIFY(script.Done());
        }
        QCOMPARE(seen, question);
        QVERIFY(editor.isVisible());
        QVERIFY(editor.Text()->toPlainText().contains(QStringLiteral("edited")));
        seen.clear();
        {
            ModalScript script({ModalScript::Answer(QMessageBox::Yes, &seen)});
            closeIt();
            QVERIFY(script.Done());
        }
        QCOMPARE(seen, question);
        QVERIFY(!editor.isVisible());
        QVERIFY(!editor.Saved());
        QCOMPARE(QFile(path).size(), qint64(original.size()));
    }
    // Unchanged, and changed then saved: no question.
    for (bool save : {false, true}) {
        TemplateEditor editor(path, ReportVariables(), {m_db->measurementPath(), m_db->user(), m_db->password()});
        editor.show();
        if (save) {
            editor.Text()->appendPlainText(QStringLiteral("<!-- kept -->"));
            QVERIFY(editor.Save());
        }
        QString seen;
        ModalScript script({ModalScript::Answer(QMessageBox::Yes, &seen)});
        editor.findChild<QPushButton *>(QStringLiteral("BtnClose"))->click();
        QVERIFY(!editor.isVisible());
        QVERIFY(seen.isEmpty());
    }
}

void TestReporter::mainWindowCommandOpensForm()
{
    QWidget window;
    ReportController controller(&window);
    IReportGenerator &generator = controller;  // what the main window's report action calls
    QSignalSpy opened(&controller, &ReportController::reporterOpened);
    QString title;
    connect(&controller, &ReportController::reporterOpened, this, [&](TReporter *r) {
        title = r->windowTitle();
        QTimer::singleShot(0, r, &QDialog::reject);
    });
    generator.Execute();
    QCOMPARE(opened.count(), 1);
    QCOMPARE(title, LangText("TReporter", "Reporter.Caption", "Генератор отчетов"));
    QVERIFY(!controller.Reporter());
}

// The shipped templates in an English interface: English captions in the tree
// (the operator's own template keeps its file's name), and reports whose own
// words are English, whatever the data are called, under English column
// titles; a switch to Ukrainian while the form is open follows.
// A report folder the walk cuts at its bound: the program's own templates
// are listed all the same, at the top, and the form says the list is cut.
void TestReporter::cutTemplateListKeepsTheShipped()
{
    const auto restore = qScopeGuard([dir = Globals::LangDir, previous = Globals::LanguageFileName, reports = m_reports] {
        Globals::LangDir = dir;
        Globals::LanguageFileName = previous;
        Globals::OpenLanguageFile();
        Globals::ReportDir = reports;
    });
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = QStringLiteral("Русский.lng");
    Globals::OpenLanguageFile();
    const QString folder = m_env.root() + QStringLiteral("crowded/");
    const QString source = TestEnv::sourceDir() + QStringLiteral("resources/report/");
    for (const QString &relative : ShippedReportTemplates()) {
        QFile f(source + relative);
        QVERIFY(f.open(QIODevice::ReadOnly));
        writeFile(folder + relative, f.readAll());
    }
    // More of the operator's own than the tree lists, all sorting before them.
    const int bound = ReportTemplateWalkLimits().Nodes;
    for (int i = 0; i < bound + 10; ++i)
        writeFile(folder + QStringLiteral("A%1.zrep").arg(i, 4, 10, QLatin1Char('0')), QByteArray());
    Globals::ReportDir = folder;
    // The form sends the operator to Log.txt: the line is there without
    // event logging too.
    const uint8_t logEvents = Globals::LogEventsFlag.load();
    const auto logging = qScopeGuard([logEvents] { Globals::LogEventsFlag = logEvents; });
    Globals::LogEventsFlag = 0;
    AppLog::Open();
    QVERIFY(AppLog::IsOpen());

    TReporter r;
    r.Prepare();
    const QString log = QString::fromUtf8(readAll(Globals::SettingsDir + QStringLiteral("Log.txt")));
    QVERIFY2(log.contains(QStringLiteral("The report folder %1 holds more than the template tree lists: %2 nodes shown")
                              .arg(folder)
                              .arg(bound)),
             qPrintable(log.right(500)));
    QCOMPARE(r.TreeViewReport->topLevelItem(0)->text(0), QStringLiteral("Значения каналов"));
    QStringList names;
    for (QTreeWidgetItemIterator it(r.TreeViewReport); *it && names.size() < 5; ++it)
        names << (*it)->text(0);
    QCOMPARE(names, (QStringList{"Значения каналов", "Графики", "График каналов", "Статистика",
                                 "Минимум, максимум, среднее"}));
    QVERIFY(r.LabelListCut->isVisibleTo(&r));
    QCOMPARE(r.LabelListCut->text(),
             LangText(QStringLiteral("TReporter"), QStringLiteral("MsgTemplateListCut"), QString()).arg(bound));
    // A folder within the bounds says nothing.
    Globals::ReportDir = m_reports;
    r.ScanTemplates(m_reports);
    QVERIFY(!r.LabelListCut->isVisibleTo(&r));
}

void TestReporter::shippedTemplatesInTheInterfaceLanguage()
{
    const auto restore = qScopeGuard([dir = Globals::LangDir, previous = Globals::LanguageFileName, reports = m_reports] {
        Globals::LangDir = dir;
        Globals::LanguageFileName = previous;
        Globals::OpenLanguageFile();
        Globals::ReportDir = reports;
    });
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = QStringLiteral("English.lng");
    Globals::OpenLanguageFile();
    copyShipped();
    IniFile(Globals::SettingsFile).eraseSection("Reporter");

    TReporter r;
    r.Prepare();
    auto captions = [&r] {
        QStringList list;
        for (QTreeWidgetItemIterator it(r.TreeViewReport); *it; ++it)
            list << (*it)->text(0);
        return list;
    };
    // The program's own templates first, the operator's after them.
    QTRY_COMPARE(captions(), (QStringList{"Channel values", "Charts", "Channel chart", "Statistics",
                                          "Minimum, maximum, average", "Свой отчет"}));
    QVERIFY(!r.LabelListCut->isVisibleTo(&r));
    QCOMPARE(r.TreeViewReport->currentItem(), r.TreeViewReport->topLevelItem(0));
    // A title the pane cuts short reads whole in its tool tip.
    for (QTreeWidgetItemIterator it(r.TreeViewReport); *it; ++it)
        QCOMPARE((*it)->toolTip(0), (*it)->text(0));
    QCOMPARE(r.DescriptionM->toPlainText(), QStringLiteral("Values of the device's chosen channels over the report period, by time."));
    QCOMPARE(r.DListGrid->horizontalHeaderItem(1)->text(), QStringLiteral("Device"));

    selectDevice(r, 1);
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    QSignalSpy shown(&r, &TReporter::previewShown);
    ModalCloser closer;
    r.BtnPreviewClick();
    r.NErrorClick();
    QCOMPARE(shown.count(), 2);
    // The rows' dates in the order of the header's: day first, as English writes it.
    const QString body = shown.first().first().value<PreparedReport>().BodyHtml;
    QVERIFY2(body.contains(QStringLiteral("<td>10/03/2024 00:01:00</td>")), qPrintable(body.left(2000)));
    // What is left of a report without its data is the template's own.
    const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    for (const QList<QVariant> &signal : std::as_const(shown)) {
        const PreparedReport rep = signal.first().value<PreparedReport>();
        QVERIFY(!rep.Data.isEmpty() && !rep.Data.first().isEmpty());
        QString own = rep.HeaderHtml + rep.BodyHtml + rep.FooterHtml;
        QStringList values;
        for (const ReportTable &t : rep.Data)
            for (const QVariantList &row : t.rows)
                for (const QVariant &v : row)
                    values << v.toString().toHtmlEscaped();
        std::sort(values.begin(), values.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &v : std::as_const(values))
            if (!v.isEmpty())
                own.remove(v);
        QVERIFY2(!own.contains(cyrillic), qPrintable(own));
        QVERIFY2(own.contains(QStringLiteral("Page [Page] of [TotalPages]")), qPrintable(rep.FooterHtml));
    }

    Globals::LanguageFileName = QStringLiteral("Український.lng");
    ApplyLanguage(&r);
    QCOMPARE(captions(), (QStringList{"Значення каналів", "Графіки", "Графік каналів", "Статистика",
                                      "Мінімум, максимум, середнє", "Свой отчет"}));
    QCOMPARE(r.DescriptionM->toPlainText(), QStringLiteral("Значення вибраних каналів приладу за звітний період, за часом."));
    QCOMPARE(r.DListGrid->horizontalHeaderItem(1)->text(), QStringLiteral("Прилад"));
}

void TestReporter::previewKeepsItsPagesAfterExport_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("written");  // a PNG per page
    QTest::newRow("PDF") << int(ReportPreview::Pdf) << "export.pdf" << "export.pdf";
    QTest::newRow("PNG") << int(ReportPreview::Png) << "export.png" << "export_1.png";
    QTest::newRow("CSV") << int(ReportPreview::Csv) << "export.csv" << "export.csv";
}

// An export writes the pages the preview has; the preview still shows them
// afterwards, says how many, and keeps its commands.
void TestReporter::previewKeepsItsPagesAfterExport()
{
    QFETCH(int, format);
    QFETCH(QString, file);
    QFETCH(QString, written);
    ReportRequest request;
    request.Template = ReportTemplate::Parse(
        QStringLiteral("<report><dataset name=\"V\">SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = 1</dataset>"
                       "<body><![CDATA[[#V]<h1>[V.LOG_TIME]</h1><p>%1</p>[/V]]]></body></report>")
            .arg(QStringLiteral("[V.LOG_VALUE]<br/>").repeated(60))
            .toUtf8());
    ReportPreview preview;
    QSignalSpy finished(&preview, &ReportPreview::jobFinished);
    preview.Run({m_db->measurementPath(), m_db->user(), m_db->password()}, request);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().value<ReportJob::Outcome>(), ReportJob::Done);
    const int pages = preview.PageView()->PageCount();
    QVERIFY2(pages > 1, qPrintable(QString::number(pages)));
    auto commands = [&preview] {
        QStringList on;
        for (const char *name : {"ActPrint", "ActPageSetup", "ActExportPdf", "ActExportPng", "ActExportCsv"})
            if (auto *a = preview.findChild<QAction *>(QLatin1String(name)); a && a->isEnabled())
                on << QLatin1String(name);
        return on;
    };
    const QStringList before = commands();
    QCOMPARE(before.size(), 5);
    const QString status = preview.findChild<QLabel *>(QStringLiteral("Status"))->text();

    QVERIFY(preview.Export(ReportPreview::ExportFormat(format), m_env.root() + file));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.last().first().value<ReportJob::Outcome>(), ReportJob::Done);
    QVERIFY(QFileInfo(m_env.root() + written).size() > 0);
    QCOMPARE(preview.PageView()->PageCount(), pages);
    QCOMPARE(preview.Document()->PageCount(), pages);
    QVERIFY(preview.Document()->IsComplete());
    QCOMPARE(commands(), before);
    QCOMPARE(preview.findChild<QLabel *>(QStringLiteral("Status"))->text(), status);
}

// The report's server takes the connection and never answers: closing the
// preview while its job attaches returns at once, and the job's thread ends
// by itself within the attach bound.
void TestReporter::closingThePreviewDuringItsAttach()
{
    const SilentPort silent;
    QVERIFY(silent.port() != 0);
    ReportRequest request;
    request.Template = ReportTemplate::Parse(simpleTemplate(QStringLiteral("silent")));
    auto preview = std::make_unique<ReportPreview>();
    preview->show();
    preview->Run({QStringLiteral("127.0.0.1/%1:/nowhere/TLDBase.fdb").arg(silent.port()), m_db->user(),
                  m_db->password()},
                 request);
    QVERIFY(preview->IsBusy());
    QTest::qWait(200);  // well into the attach
    QElapsedTimer clock;
    clock.start();
    preview->reject();
    preview.reset();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    // The thread it leaves ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(ThreadsNamed(QStringLiteral("Report")), 0, kAttachBoundMs + 2000);
}

void TestReporter::shippedReportsFromTheForm_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");  // empty: the built-in alarm report
    QTest::addColumn<QString>("shipped");  // its file under resources/report
    for (const QString &language : {QStringLiteral("English.lng"), QStringLiteral("Русский.lng")}) {
        const bool english = language.startsWith(QLatin1Char('E'));
        const QByteArray tag = english ? "English" : "Russian";
        QTest::newRow(tag + " channel values") << language << (english ? "Channel values" : "Значения каналов")
                                               << "Значения каналов.zrep";
        QTest::newRow(tag + " channel chart") << language << (english ? "Channel chart" : "График каналов")
                                              << "Графики/График каналов.zrep";
        QTest::newRow(tag + " statistics")
            << language << (english ? "Minimum, maximum, average" : "Минимум, максимум, среднее")
            << "Статистика/Минимум, максимум, среднее.zrep";
        QTest::newRow(tag + " alarm events") << language << QString() << QString();
    }
}

// The operator's road: the form, a template, a device, Preview; from the
// preview its PDF export and its Print to a PDF file. The report's worker
// makes nothing Qt keeps to the GUI thread (it says so when one is made
// there); every word of both PDFs stands inside the template's margins, no
// word lies on another, and the printed pages put each word where the
// export does.
void TestReporter::shippedReportsFromTheForm()
{
    QFETCH(QString, language);
    QFETCH(QString, caption);
    QFETCH(QString, shipped);
    const auto restore = qScopeGuard([dir = Globals::LangDir, previous = Globals::LanguageFileName, reports = m_reports] {
        Globals::LangDir = dir;
        Globals::LanguageFileName = previous;
        Globals::OpenLanguageFile();
        Globals::ReportDir = reports;
    });
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = language;
    Globals::OpenLanguageFile();
    copyShipped();
    IniFile(Globals::SettingsFile).eraseSection("Reporter");

    TReporter r;
    r.Prepare();
    if (!caption.isEmpty())
        selectTemplate(r, caption);
    selectDevice(r, kFullDevice);
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    const QString name = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString out = m_env.root() + QStringLiteral("form/");
    QDir().mkpath(out);
    QSignalSpy shown(&r, &TReporter::previewShown);
    ThreadWarnings warnings;
    {
        PreviewOperator op(out, name);
        if (caption.isEmpty())
            r.NErrorClick();
        else
            r.BtnPreviewClick();
        QCOMPARE(op.Closed, 1);
    }
    QVERIFY2(warnings.Caught().isEmpty(), qPrintable(warnings.Caught().join(QLatin1Char('\n'))));
    QCOMPARE(shown.count(), 1);
    if (!qEnvironmentVariableIsEmpty("ZAV_TEST_KEEP"))  // to look at the pages
        for (const QString &file : QDir(out).entryList({name + QStringLiteral("*")}))
            QFile::copy(out + file, qEnvironmentVariable("ZAV_TEST_KEEP") + QLatin1Char('/') + file);

    const ReportTemplate tpl = shipped.isEmpty()
                                   ? ReportTemplate::Load(QStringLiteral(":/report/ErrorReport.zrep"))
                                   : ReportTemplate::Load(TestEnv::sourceDir() + QStringLiteral("resources/report/") + shipped);
    const QRectF content = ReportDocument::TemplateLayout(tpl).paintRectPoints();
    const QList<QList<PdfWord>> exported = pdfWords(out + name + QStringLiteral(".pdf"));
    const QList<QList<PdfWord>> printed = pdfWords(out + name + QStringLiteral("-printed.pdf"));
    QVERIFY(!exported.isEmpty());
    QCOMPARE(printed.size(), exported.size());
    for (const auto *pdf : {&exported, &printed})
        for (int page = 0; page < pdf->size(); ++page) {
            const QList<PdfWord> &words = pdf->at(page);
            QVERIFY(!words.isEmpty());
            for (int i = 0; i < words.size(); ++i) {
                const PdfWord &w = words[i];
                QVERIFY2(content.adjusted(-1, -1, 1, 1).contains(w.Box),
                         qPrintable(QStringLiteral("%1 page %2: \"%3\" at %4,%5-%6,%7 outside the margins")
                                        .arg(pdf == &exported ? "export" : "print")
                                        .arg(page + 1)
                                        .arg(w.Text)
                                        .arg(w.Box.left())
                                        .arg(w.Box.top())
                                        .arg(w.Box.right())
                                        .arg(w.Box.bottom())));
                for (int j = i + 1; j < words.size(); ++j) {
                    const QRectF both = w.Box.intersected(words[j].Box);
                    const double smaller = std::min(w.Box.width() * w.Box.height(),
                                                    words[j].Box.width() * words[j].Box.height());
                    QVERIFY2(both.width() * both.height() < 0.2 * smaller,
                             qPrintable(QStringLiteral("page %1: \"%2\" lies on \"%3\"")
                                            .arg(page + 1)
                                            .arg(w.Text, words[j].Text)));
                }
            }
        }
    // The printed heading where the export puts it.
    const PdfWord &first = exported.first().first();
    const PdfWord *same = findWord(printed.first(), first.Text);
    QVERIFY(same);
    QVERIFY2(std::abs(same->Box.left() - first.Box.left()) < 1 && std::abs(same->Box.top() - first.Box.top()) < 1,
             qPrintable(QStringLiteral("\"%1\" printed at %2/%3, exported at %4/%5")
                            .arg(first.Text)
                            .arg(same->Box.left())
                            .arg(same->Box.top())
                            .arg(first.Box.left())
                            .arg(first.Box.top())));

    if (caption.isEmpty()) {
        // The events table starts below the device's lines.
        const bool english = language.startsWith(QLatin1Char('E'));
        const PdfWord *period = findWord(exported.first(), english ? "Period:" : "Период:");
        const PdfWord *start = findWord(exported.first(), english ? "Start" : "Начало");
        QVERIFY(period && start);
        QVERIFY2(start->Box.top() > period->Box.bottom(),
                 qPrintable(QStringLiteral("%1 at %2, %3 ends at %4")
                                .arg(start->Text)
                                .arg(start->Box.top())
                                .arg(period->Text)
                                .arg(period->Box.bottom())));
        // The form's button and the report say the same.
        QCOMPARE(r.NError->text(), english ? QStringLiteral("Alarm events") : QStringLiteral("Аварийные ситуации"));
        QVERIFY(findWord(exported.first(), english ? "EVENTS" : "СИТУАЦИИ"));
    }
    if (shipped.contains(QLatin1String("График"))) {
        // The chart is drawn: its lines in colour on the page's picture.
        QImage page(out + name + QStringLiteral("-preview.png"));
        QVERIFY(!page.isNull());
        int coloured = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QColor px = page.pixelColor(x, y);
                coloured += std::max({px.red(), px.green(), px.blue()}) - std::min({px.red(), px.green(), px.blue()}) > 60;
            }
        QVERIFY2(coloured > 2000, qPrintable(QString::number(coloured)));
    }
}

// The form's Print, to a PDF file: the pages as the PDF export lays them out.
void TestReporter::printFromTheFormLaysOutAsExport()
{
    const auto restore = qScopeGuard([dir = Globals::LangDir, previous = Globals::LanguageFileName, reports = m_reports] {
        Globals::LangDir = dir;
        Globals::LanguageFileName = previous;
        Globals::OpenLanguageFile();
        Globals::ReportDir = reports;
    });
    Globals::LangDir = m_env.programFolder() + QStringLiteral("Data/Lang/");
    Globals::LanguageFileName = QStringLiteral("English.lng");
    Globals::OpenLanguageFile();
    copyShipped();
    IniFile(Globals::SettingsFile).eraseSection("Reporter");
    TReporter r;
    r.Prepare();
    selectTemplate(r, QStringLiteral("Minimum, maximum, average"));
    selectDevice(r, kFullDevice);
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    const QString out = m_env.root() + QStringLiteral("formprint/");
    QDir().mkpath(out);
    {
        PreviewOperator op(out, QStringLiteral("values"));
        op.Print = false;
        r.BtnPrintClick();  // the dialog, then the preview that prints
        QCOMPARE(op.Closed, 1);
    }
    const QList<QList<PdfWord>> exported = pdfWords(out + QStringLiteral("values.pdf"));
    const QList<QList<PdfWord>> printed = pdfWords(out + QStringLiteral("values-printed.pdf"));
    QVERIFY(!exported.isEmpty());
    QCOMPARE(printed.size(), exported.size());
    for (int page = 0; page < exported.size(); ++page) {
        QCOMPARE(printed[page].size(), exported[page].size());
        for (int i = 0; i < exported[page].size(); ++i) {
            const PdfWord &a = exported[page][i], &b = printed[page][i];
            QCOMPARE(b.Text, a.Text);
            QVERIFY2(std::abs(a.Box.left() - b.Box.left()) < 1 && std::abs(a.Box.top() - b.Box.top()) < 1,
                     qPrintable(QStringLiteral("page %1: \"%2\" printed at %3/%4, exported at %5/%6")
                                    .arg(page + 1)
                                    .arg(a.Text)
                                    .arg(b.Box.left())
                                    .arg(b.Box.top())
                                    .arg(a.Box.left())
                                    .arg(a.Box.top())));
        }
    }
}

void TestReporter::makeLongReport(ReportPreview &preview)
{
    ReportRequest request;
    request.Template = ReportTemplate::Parse(
        QStringLiteral("<report><dataset name=\"V\">SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = 1</dataset>"
                       "<body><![CDATA[[#V]<h1>[V.LOG_TIME]</h1><p>%1</p>[/V]]]></body></report>")
            .arg(QStringLiteral("[V.LOG_VALUE]<br/>").repeated(60))
            .toUtf8());
    QSignalSpy finished(&preview, &ReportPreview::jobFinished);
    preview.Run({m_db->measurementPath(), m_db->user(), m_db->password()}, request);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().value<ReportJob::Outcome>(), ReportJob::Done);
    QVERIFY(preview.PageView()->PageCount() > 3);
}

void TestReporter::csvHoldsTheTableTheReportShows_data()
{
    QTest::addColumn<QString>("tpl");
    QTest::addColumn<bool>("oneChannel");
    QTest::addColumn<QTime>("to");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("row");  // a pattern of the one row
    // Each of these reports also reads its device's one-row heading, as
    // many rows as the table it shows.
    QTest::newRow("statistics of one channel")
        << "Статистика/Минимум, максимум, среднее.zrep" << true << QTime(23, 59, 59)
        << "DEV_CHANNEL;CH_NAME;MEASURE_UNIT;VMIN;VMAX;VAVG;N" << ";13[,.]5;6[,.]75;10$";
    QTest::newRow("channel values, one value in the period")
        << "Значения каналов.zrep" << false << QTime(0, 0, 30)
        << "DEV_CHANNEL;CH_NAME;MEASURE_UNIT;LOG_TIME;LOG_VALUE" << "00:00:00;0$";
    QTest::newRow("channel chart, one value in the period")
        << "Графики/График каналов.zrep" << false << QTime(0, 0, 30)
        << "CHANNEL_IDX;CH_NAME;LOG_TIME;LOG_VALUE" << "^1;.*00:00:00;0$";
}

// The CSV written from the preview holds the report's own table: the one its
// body repeats, or its chart draws; never the device heading beside it.
void TestReporter::csvHoldsTheTableTheReportShows()
{
    QFETCH(QString, tpl);
    QFETCH(bool, oneChannel);
    QFETCH(QTime, to);
    QFETCH(QString, header);
    QFETCH(QString, row);
    const auto restore = qScopeGuard([reports = m_reports] { Globals::ReportDir = reports; });
    const QString shipped = m_env.root() + QStringLiteral("shipped-csv/");
    if (!QFileInfo::exists(shipped))
        copyShippedTo(shipped);
    Globals::ReportDir = shipped;
    const QString out = m_env.root() + QStringLiteral("csv-%1/").arg(QTest::currentDataTag()).replace(' ', '_');
    QVERIFY(QDir().mkpath(out));

    TReporter r;
    r.Prepare();
    for (QTreeWidgetItemIterator it(r.TreeViewReport); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == shipped + tpl)
            r.TreeViewReport->setCurrentItem(*it);
    QCOMPARE(r.TemplatePath(), shipped + tpl);
    selectDevice(r, 1);
    if (oneChannel) {
        r.Btn_dsallchClick();
        for (int i = 0; i < r.Channels->count(); ++i)
            if (r.Channels->item(i)->data(Qt::UserRole).toInt() == 1)
                r.Channels->item(i)->setCheckState(Qt::Checked);
        QCOMPARE(ReporterShared().Filters.CheckedChannelIds, QList<int>{1});
    }
    r.DayFrom->setDate(kDay.date());
    r.DayTo->setDate(kDay.date());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(to);
    ModalScript script({ModalScript::Command("ActExportCsv"), ModalScript::SaveAs(out, "table"),
                        ModalScript::ClosePreview([&out] { return QFileInfo::exists(out + "table.csv"); })});
    r.BtnPreviewClick();
    QVERIFY(script.Done());
    const QStringList lines = QString::fromUtf8(readAll(out + "table.csv")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), header);
    QVERIFY2(QRegularExpression(row).match(lines.last()).hasMatch(), qPrintable(lines.last()));
}

void TestReporter::exportAsksBeforeReplacing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("existing");  // files there before, each "old"
    QTest::addColumn<bool>("replace");          // the answer to the question
    QTest::addColumn<QStringList>("asked");     // named in the question
    QTest::addColumn<QString>("written");       // a file the export writes
    QTest::newRow("name without extension, No") << "ActExportCsv" << "noext" << QStringList{"noext.csv"} << false
                                                << QStringList{"noext.csv"} << "";
    QTest::newRow("name without extension, Yes") << "ActExportCsv" << "noext" << QStringList{"noext.csv"} << true
                                                 << QStringList{"noext.csv"} << "noext.csv";
    QTest::newRow("page files, No") << "ActExportPng" << "cv.png" << QStringList{"cv_3.png", "cv_4.png"} << false
                                    << QStringList{"cv_3.png", "cv_4.png"} << "";
    QTest::newRow("page files, Yes") << "ActExportPng" << "cv.png" << QStringList{"cv_3.png"} << true
                                     << QStringList{"cv_3.png"} << "cv_3.png";
    QTest::newRow("page file of another name") << "ActExportPng" << "cv.png" << QStringList{"cv.png"} << false
                                               << QStringList{} << "cv_1.png";
    QTest::newRow("nothing there") << "ActExportPdf" << "fresh" << QStringList{} << false << QStringList{}
                                   << "fresh.pdf";
}

// Save As in the preview: every file the export would replace, the typed
// name with the extension added and each page's file of a PNG, is named in
// a question first; "No" replaces nothing and offers the dialog again.
void TestReporter::exportAsksBeforeReplacing()
{
    // The script answers the boxes; one it misses still closes in the end.
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", "10000");
    const auto quick = qScopeGuard([] { qputenv("ZAV_MESSAGE_TIMEOUT_MS", "200"); });
    QFETCH(QString, command);
    QFETCH(QString, typed);
    QFETCH(QStringList, existing);
    QFETCH(bool, replace);
    QFETCH(QStringList, asked);
    QFETCH(QString, written);
    const QString out = m_env.root() + QStringLiteral("replace-%1/").arg(QTest::currentDataTag()).replace(' ', '_');
    QVERIFY(QDir().mkpath(out));
    for (const QString &f : existing)
        writeFile(out + f, "old");
    ReportPreview preview;
    makeLongReport(preview);
    preview.show();
    QSignalSpy finished(&preview, &ReportPreview::jobFinished);
    QString question;
    QList<ModalScript::Step> steps{ModalScript::SaveAs(out, typed)};
    if (!asked.isEmpty()) {
        steps << ModalScript::Answer(replace ? QMessageBox::Yes : QMessageBox::No, &question);
        if (!replace)
            steps << ModalScript::CancelDialog();  // the dialog again: given up
    }
    ModalScript script(steps);
    QMetaObject::invokeMethod(preview.findChild<QAction *>(command), &QAction::trigger, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    for (const QString &name : asked)
        QVERIFY2(question.contains(name), qPrintable(question));
    if (written.isEmpty()) {
        QCOMPARE(finished.count(), 0);
        for (const QString &f : existing)
            QCOMPARE(readAll(out + f), QByteArray("old"));
        QCOMPARE(QDir(out).entryList(QDir::Files), existing);
        return;
    }
    QVERIFY(finished.count() == 1 || finished.wait(60000));
    QCOMPARE(finished.first().first().value<ReportJob::Outcome>(), ReportJob::Done);
    const QByteArray data = readAll(out + written);
    QVERIFY(data.size() > 100);
    // A name the dialog showed but that a PNG of many pages does not write
    // stays as it was.
    if (existing.contains(QStringLiteral("cv.png")))
        QCOMPARE(readAll(out + "cv.png"), QByteArray("old"));
}

void TestReporter::printAsksOnceBeforeReplacing_data()
{
    QTest::addColumn<bool>("relative");  // the name typed without a folder: the home folder's file
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("replace");  // the answer to the question
    QTest::newRow("a folder, over a file, Yes") << false << true << true;
    QTest::newRow("a folder, over a file, No") << false << true << false;
    QTest::newRow("a name alone, over a file, Yes") << true << true << true;
    QTest::newRow("a name alone, over a file, No") << true << true << false;
    QTest::newRow("a folder, no file") << false << false << false;
    QTest::newRow("a name alone, no file") << true << false << false;
}

// The preview's Print to a PDF file over an existing one asks once, naming
// the file: the print dialog's own question where it asked about that file,
// the program's where the printer writes another (a name typed without a
// folder goes into the home folder, while the dialog looks in the current
// one). "No" writes nothing: the dialog's leaves it open for another name.
void TestReporter::printAsksOnceBeforeReplacing()
{
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", "10000");
    const auto quick = qScopeGuard([] { qputenv("ZAV_MESSAGE_TIMEOUT_MS", "200"); });
    QFETCH(bool, relative);
    QFETCH(bool, existing);
    QFETCH(bool, replace);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[ ,]+"), "_");
    const QString home = m_env.root() + QStringLiteral("home-%1/").arg(tag);
    const QString current = m_env.root() + QStringLiteral("current-%1/").arg(tag);
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(current));
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldCurrent = QDir::currentPath();
    const auto restore = qScopeGuard([oldHome, oldCurrent] {
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldCurrent);
    });
    qputenv("HOME", QFile::encodeName(QDir(home).absolutePath()));
    QVERIFY(QDir::setCurrent(current));
    const QString name = QStringLiteral("printed.pdf");
    const QString target = home + name;
    if (existing)
        writeFile(target, "old");

    ReportPreview preview;
    makeLongReport(preview);
    preview.show();
    QSignalSpy finished(&preview, &ReportPreview::jobFinished);
    QStringList questions;
    int dialogs = 0;
    QTimer operatorPlays;
    connect(&operatorPlays, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            questions << box->text();
            QMetaObject::invokeMethod(box->button(replace ? QMessageBox::Yes : QMessageBox::No), "click",
                                      Qt::QueuedConnection);
        } else if (auto *dialog = qobject_cast<QPrintDialog *>(w)) {
            if (dialog->property("filled").toBool()) {
                // Offered again after "No": given up.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                dialog->setProperty("filled", false);
                return;
            }
            if (ModalScript::printToFile(w, relative ? name : target)) {
                ++dialogs;
                dialog->setProperty("filled", true);
            }
        }
    });
    operatorPlays.start(20);
    QMetaObject::invokeMethod(preview.findChild<QAction *>(QStringLiteral("ActPrint")), &QAction::trigger,
                              Qt::QueuedConnection);
    QTRY_COMPARE(dialogs, 1);
    const bool written = !existing || replace;
    if (written) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.first().first().value<ReportJob::Outcome>(), ReportJob::Done);
        QVERIFY(readAll(target).startsWith("%PDF"));
    } else {
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(readAll(target), QByteArray("old"));
    }
    QCOMPARE(questions.size(), existing ? 1 : 0);
    if (existing)
        QVERIFY2(questions.first().contains(target), qPrintable(questions.first()));
    // Nothing was written where the dialog looked.
    QCOMPARE(QDir(current).entryList(QDir::Files), QStringList{});
}

void TestReporter::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failing");  // the file the error names
    QTest::addColumn<bool>("existing");    // the file was there before
    QTest::addColumn<qint64>("left");      // room left on the disk
    for (bool there : {false, true}) {
        const char *tag = there ? ", over a file" : "";
        QTest::addRow("CSV%s", tag) << "ActExportCsv" << "t.csv" << "t.csv" << there << qint64(0);
        QTest::addRow("PDF%s", tag) << "ActExportPdf" << "t.pdf" << "t.pdf" << there << qint64(0);
        QTest::addRow("PNG%s", tag) << "ActExportPng" << "t.png" << "t_1.png" << there << qint64(0);
        QTest::addRow("print to a PDF file%s", tag) << "ActPrint" << "p.pdf" << "p.pdf" << there << qint64(0);
        // The disk runs full part-way: the first bytes go, the rest do not.
        QTest::addRow("PNG, the disk full part-way%s", tag) << "ActExportPng" << "t.png" << "t_1.png" << there
                                                           << qint64(8192);
        QTest::addRow("PDF, the disk full part-way%s", tag) << "ActExportPdf" << "t.pdf" << "t.pdf" << there
                                                           << qint64(8192);
    }
}

// On a full disk every output fails with the system's reason in the
// interface language, and leaves neither a file of its own nor a changed
// one: an existing file of the name keeps what it held.
void TestReporter::failedWriteLeavesNoFile()
{
    // The script answers the boxes; one it misses still closes in the end.
    qputenv("ZAV_MESSAGE_TIMEOUT_MS", "10000");
    const auto quick = qScopeGuard([] { qputenv("ZAV_MESSAGE_TIMEOUT_MS", "200"); });
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, failing);
    QFETCH(bool, existing);
    QFETCH(qint64, left);
    SmallDisk disk(256 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.error()));
    const QString out = disk.path();
    const QString folder = QDir::cleanPath(out);
    if (existing)
        writeFile(out + failing, "old");
    QVERIFY(disk.fillUpTo(left));
    ReportPreview preview;
    makeLongReport(preview);
    preview.show();

    QString error, question;
    QSignalSpy finished(&preview, &ReportPreview::jobFinished);
    const bool print = command == QLatin1String("ActPrint");
    QList<ModalScript::Step> steps{print ? ModalScript::PrintToFile(out + name) : ModalScript::SaveAs(folder, name)};
    if (existing)
        steps << ModalScript::Answer(QMessageBox::Yes, &question);
    steps << ModalScript::Answer(QMessageBox::Ok, &error);
    ModalScript script(steps);
    QMetaObject::invokeMethod(preview.findChild<QAction *>(command), &QAction::trigger, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 60000);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<ReportJob::Outcome>(), ReportJob::Failed);
    QCOMPARE(error, LangText("ReportPreview", "MsgFileNotWrittenWhy", "Файл %1 не записан: %2")
                        .arg(out + failing, LangText("Files", "MsgNoSpace", "на диске нет места")));
    QCOMPARE(disk.files(), existing ? QStringList{failing} : QStringList{});
    if (existing)
        QCOMPARE(readAll(out + failing), QByteArray("old"));
    // The pages stay on screen, and counted.
    QCOMPARE(preview.findChild<QLabel *>(QStringLiteral("Status"))->text(),
             LangText("Common", "MsgError", "Ошибка") + QStringLiteral(". ")
                 + LangText("ReportPreview", "MsgPageCount", "Страниц: %1").arg(preview.PageView()->PageCount()));
}

QTEST_MAIN(TestReporter)
#include "tst_reporter.moc"
