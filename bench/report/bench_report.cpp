// How long "Значения каналов" takes to become a PDF, the way the report
// form makes it (ReportJob: its own attachment, the query, the page layout,
// the PDF), against a bare fetch of the same rows; and whether the time per
// page stays flat from a 1 000-page report to a 10 000-page one.
//
//   bench_report [ROWS] [FOLDER]     (the usage below says what it runs)
//
// Each report runs in a process of its own (this program, called with
// "run"), so its peak RSS is its own. The bare fetch runs the report's
// query through the Firebird OO API into one message buffer and converts
// nothing.

#include "CommandLine.h"
#include "DbCreate.h"
#include "ReportFilters.h"
#include "ReportJob.h"
#include "ReportVariables.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <firebird/Interface.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The first reading's time: `fill` stores rows from here and `variables` starts the report's range
// here, so the filter covers exactly the stored minutes.
const QDateTime kStart(QDate(2024, 1, 1), QTime(0, 0, 0));
// Two rows per minute, one per channel.
constexpr int kRowsPerMinute = 2;  // channels 1 and 2 of the demo device

QString templatePath()
{
    return QStringLiteral(ZAV_SOURCE_DIR "resources/report/Значения каналов.zrep");
}

// Four channels 1..4, of which only the first two are flagged on (i < 2). The filters are built
// into the caller's `f`, and the variables are derived from them.
ReportVariables variables(qint64 rows, ReportFilters &f)
{
    QList<ReportChannel> channels;
    for (int i = 0; i < 4; ++i)
        channels.append({i + 1, i + 1, QStringLiteral("Канал %1").arg(i + 1), i < 2});
    // The range ends at the minute of the last wanted row. For example, rows = 100000 gives 50000
    // minutes, so the end is kStart plus 49999 * 60 s.
    f.BuildFilters(channels, kStart, kStart.addSecs((rows / kRowsPerMinute - 1) * 60));
    ReportVariables v;
    SetReportVariables(v, f, {QString(), QString(), 1, 1, QDir::tempPath() + '/'});
    return v;
}

// Row i goes to channel 1 + i % 2 at minute i / 2, with value (i % 997) * 0.5. For example, i = 3
// gives channel 2, minute 1, value 1.5.
void fill(const QString &db, qint64 rows)
{
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    fb::Statement insert(c, tx, QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"));
    for (qint64 i = 0; i < rows; ++i) {
        insert.execute(tx, {int(1 + i % kRowsPerMinute), kStart.addSecs(i / kRowsPerMinute * 60), double(i % 997) * 0.5});
        // True after every 100000th row. `commitRetaining` makes those rows durable and keeps the
        // same transaction open for the rest.
        if (i % 100000 == 99999) {
            tx.commitRetaining();
            std::fprintf(stderr, "  %lld rows stored\n", static_cast<long long>(i + 1));
        }
    }
    tx.commit();
}

// The report's own query, fetched into one buffer: no conversion at all.
qint64 bareFetch(const QString &db, qint64 rows)
{
    using namespace Firebird;
    // The SQL is the template's dataset VAL, with each "[name]" replaced by its variable's text,
    // so it should be the same query the report runs.
    ReportFilters f;
    const ReportVariables v = variables(rows, f);
    const ReportTemplate tpl = ReportTemplate::Load(templatePath());
    QString sql = tpl.Dataset(QStringLiteral("VAL"))->Sql;
    for (const QString &name : v.Names())
        sql.replace(QLatin1Char('[') + name + QLatin1Char(']'), ReportVariables::Text(v.Value(name)));
    fb::Connection c;
    c.attach(db, DbCreate::defaultUser(), DbCreate::defaultPassword());
    IMaster *master = fb_get_master_interface();
    IStatus *st = master->getStatus();
    CheckStatusWrapper s(st);
    // A read-only, read-committed transaction.
    const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_read};
    ITransaction *tx = c.handle()->startTransaction(&s, sizeof tpb, tpb);
    const QByteArray text = sql.toUtf8();
    IStatement *stmt = c.handle()->prepare(&s, tx, 0, text.constData(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata *out = stmt->getOutputMetadata(&s);
    // A single buffer sized to one output message; each fetched row overwrites the last, so
    // nothing is kept or converted.
    std::vector<unsigned char> buffer(out->getMessageLength(&s));
    IResultSet *rs = stmt->openCursor(&s, tx, nullptr, nullptr, out, 0);
    qint64 n = 0;
    // The loop stops on anything but RESULT_OK, whether end of data or an error. Errors do not
    // stop the calls here; they are read from the status at the end.
    while (rs->fetchNext(&s, buffer.data()) == IStatus::RESULT_OK)
        ++n;
    rs->close(&s);
    out->release();
    stmt->free(&s);
    tx->commit(&s);
    // An error anywhere makes the result -1, which main reports as a row-count mismatch.
    const bool failed = s.getState() & IStatus::STATE_ERRORS;
    st->dispose();
    return failed ? -1 : n;
}

// `ru_maxrss` is taken as kilobytes and turned into whole megabytes.
long peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// One report to PDF in this process: "seconds pages rss".
int runOne(const QString &db, qint64 rows, const QString &pdf)
{
    ReportFilters f;
    const ReportVariables v = variables(rows, f);
    ReportJob job;
    int pages = 0;
    // Pages come in batches; the count is the sum of all batch sizes.
    QObject::connect(&job, &ReportJob::pagesMade, [&](const QList<ReportPage> &p, bool) { pages += int(p.size()); });
    ReportJob::Outcome outcome = ReportJob::Failed;
    QString message;
    // Quitting the event loop here is what lets `exec` below return.
    QObject::connect(&job, &ReportJob::finished, [&](ReportJob::Outcome o, const QString &m) {
        outcome = o;
        message = m;
        QCoreApplication::quit();
    });
    QElapsedTimer t;
    t.start();
    double read = 0, laidOut = 0;
    // `read` is the time when rows were read; `laidOut` is the time of the first "write" progress,
    // taken only once.
    QObject::connect(&job, &ReportJob::prepared, [&] { read = t.elapsed() / 1000.0; });
    QObject::connect(&job, &ReportJob::progress, [&](const QString &stage, qint64) {
        if (stage == QLatin1String("write") && laidOut == 0)
            laidOut = t.elapsed() / 1000.0;
    });
    job.StartPdf({db, DbCreate::defaultUser(), DbCreate::defaultPassword()}, ReportTemplate::Load(templatePath()), v, pdf);
    QCoreApplication::exec();
    if (outcome != ReportJob::Done) {
        std::fprintf(stderr, "report failed: %s\n", qPrintable(message));
        return 1;
    }
    // Two more fields follow the three named above: the seconds at "prepared" and at the first
    // "write". `measure` reads all five in this order.
    std::printf("%.3f %d %ld %.3f %.3f\n", t.elapsed() / 1000.0, pages, peakRssMb(), read, laidOut);
    return 0;
}

const char kUsage[] =
    "usage: bench_report [ROWS] [FOLDER]\n"
    "\n"
    "The report \"Значения каналов\" made to PDF as the report form makes it,\n"
    "each in a process of its own, on an embedded demo database in FOLDER\n"
    "(default a new temporary folder). In one run, in this order:\n"
    "  1. stores max(ROWS, 420000) readings of two channels, one a minute\n"
    "     (about a minute per 500000 rows);\n"
    "  2. a report of ROWS rows (1..50000000, default 100000) against a bare\n"
    "     fetch of its rows: seconds, pages, peak RSS, ratio;\n"
    "  3. a 100-page probe, then a 1 000-page and a 10 000-page report (about\n"
    "     42 000 and 420 000 rows; together a few minutes): time per page of\n"
    "     each and their ratio, which should stay near 1.\n"
    "Any step that fails stops the run with a FAILED line.\n"
    "Exit status: 0 measured, 1 a step failed, 2 wrong arguments.\n";

// A default-built Run has `ok` false, which `measure` returns on any failure.
struct Run
{
    bool ok = false;
    double seconds = 0;
    int pages = 0;
    long rssMb = 0;
    double read = 0, laidOut = 0;  // seconds from the start: rows read, pages laid out
};

// Runs this program with "run" in a child process, so that process's peak RSS is the report's
// alone. Its stderr goes straight through. A crash, a nonzero exit or fewer than five fields in
// its output gives a failed Run.
Run measure(const QString &self, const QString &db, qint64 rows, const QString &pdf)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, {QStringLiteral("run"), db, QString::number(rows), pdf});
    p.waitForFinished(-1);
    const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || f.size() < 5)
        return {};
    // The last field is trimmed because it ends in the line break.
    return {true, f[0].toDouble(), f[1].toInt(), f[2].toLong(), f[3].toDouble(), f[4].trimmed().toDouble()};
}

// A report that did not come out stops the run: no figure after it.
bool failed(const Run &r, qint64 rows)
{
    // A report that finished with zero pages also counts as failed.
    if (r.ok && r.pages > 0)
        return false;
    std::printf("FAILED: the report of %lld rows did not come out; the run stops\n", static_cast<long long>(rows));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before either QApplication is made, so the child and parent both run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // One report of the run, in a process of its own.
    if (argc == 5 && std::strcmp(argv[1], "run") == 0) {
        QApplication app(argc, argv);
        const QStringList args = app.arguments();
        // `args[1]` is "run"; the database, row count and PDF path follow it.
        return runOne(args[2], args[3].toLongLong(), args[4]);
    }
    if (bench::HelpAsked(argc, argv))
        return bench::PrintUsage(kUsage);
    qint64 rows = 100000;
    QByteArray folderArg;
    // A negative result means the arguments were read and the run goes on; anything else is the
    // exit code.
    if (const int exitCode = bench::ReadCountAndFolder(argc, argv, kUsage, 1, 50000000, &rows, &folderArg);
        exitCode >= 0)
        return exitCode;
    QApplication app(argc, argv);
    // Line buffering makes each result line appear as soon as it is printed, even when stdout is
    // piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Used only when no FOLDER is given; it is removed when main returns.
    QTemporaryDir tmp;
    const QString folder = !folderArg.isEmpty() ? QString::fromLocal8Bit(folderArg) : tmp.path();
    QDir().mkpath(folder);
    try {
        DbCreate::createPair(folder, DbCreate::Kind::Demo);
    } catch (const std::exception &e) {
        std::printf("FAILED: cannot create the databases: %s\n", e.what());
        return 1;
    }
    const QString db = QDir(folder).filePath(DbCreate::measurementFileName());

    // Rows per page of this template, from a small run, size the two page counts.
    const qint64 perPageProbe = 4200;
    // At least 420000 rows (10 * 4200 * 10). That is the 10000-page report's share if the probe
    // yields 42 rows a page (4200 rows on 100 pages).
    const qint64 stored = std::max<qint64>(rows, 10 * perPageProbe * 10);
    std::fprintf(stderr, "storing %lld rows...\n", static_cast<long long>(stored));
    try {
        fill(db, stored);
    } catch (const std::exception &e) {
        std::printf("FAILED: the readings were not stored: %s\n", e.what());
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString pdf = QDir(folder).filePath(QStringLiteral("report.pdf"));

    QElapsedTimer t;
    t.start();
    // Timed in this process, before any report child runs.
    const qint64 fetched = bareFetch(db, rows);
    const double bare = t.elapsed() / 1000.0;
    // This catches both a failed fetch (-1) and a query that returned another row count than was
    // stored.
    if (fetched != rows) {
        std::printf("FAILED: the bare fetch gave %lld rows of %lld\n", static_cast<long long>(fetched),
                    static_cast<long long>(rows));
        return 1;
    }
    const Run main = measure(self, db, rows, pdf);
    if (failed(main, rows))
        return 1;
    // The phases are split from the child's marks: read, then laid out minus read, then total
    // minus laid out.
    std::printf("report of %lld rows to PDF: %.2f s (rows read %.2f s, pages laid out %.2f s, PDF %.2f s), %d pages, "
                "peak RSS %ld MB; bare fetch of %lld rows: %.2f s, ratio %.1f\n",
                static_cast<long long>(rows), main.seconds, main.read, main.laidOut - main.read,
                main.seconds - main.laidOut, main.pages, main.rssMb, static_cast<long long>(fetched), bare,
                main.seconds / std::max(bare, 0.001));
    std::fflush(stdout);

    // Example: if 4200 rows make 100 pages, rowsPerPage is 42, so the small report asks 42000 rows
    // and the large one 420000.
    const Run probe = measure(self, db, perPageProbe, pdf);
    if (failed(probe, perPageProbe))
        return 1;
    const double rowsPerPage = double(perPageProbe) / probe.pages;
    const Run small = measure(self, db, qint64(1000 * rowsPerPage), pdf);
    if (failed(small, qint64(1000 * rowsPerPage)))
        return 1;
    const Run large = measure(self, db, qint64(10000 * rowsPerPage), pdf);
    if (failed(large, qint64(10000 * rowsPerPage)))
        return 1;
    // Milliseconds per page, with the page count floored at 1.
    const double perSmall = small.seconds / std::max(1, small.pages) * 1000;
    const double perLarge = large.seconds / std::max(1, large.pages) * 1000;
    // A ratio near 1 means time per page stays flat as the report grows tenfold.
    std::printf("time per page: %d pages %.2f ms (RSS %ld MB), %d pages %.2f ms (RSS %ld MB); ratio %.2f\n",
                small.pages, perSmall, small.rssMb, large.pages, perLarge, large.rssMb, perLarge / std::max(perSmall, 0.001));
    return 0;
}
