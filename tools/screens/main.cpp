// Screenshots of the main window (polling the demo network), the settings
// dialog, the network node, a device's and a channel's frame, the report
// generator and its preview, and the scheme view and its editor (every control
// placed from the palette), at the sizes and in the languages asked, drawn
// offscreen:
//
//   build/bin/zav-screens OUTDIR [--sizes 1024x700,1920x1080] [--langs English,Русский,Український]
//
// Each language is a first start in a folder of its own, as run.sh makes it
// (a demo network named in that language, the demo's own first settings), so
// the first picture is what a new operator sees and the operator's own
// settings are never touched; at each size the tree pane is as a first start
// there gives it.

#include "AppSettings.h"
#include "DbCreate.h"
#include "Globals.h"
#include "IniFile.h"
#include "SchemeEditing.h"
#include "SchemeInspector.h"
#include "SchemeSheet.h"
#include "TReporter.h"
#include "TSchemeFrame.h"
#include "settings/TAppOptions.h"
#include "TZAV_MAIN.h"
#include "admin/ExitController.h"
#include "layout/MainSplitters.h"
#include "tree/NetworkTree.h"
#include "model/RunContext.h"
#include "model/TreeNode.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>

namespace {

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

void save(QWidget *w, const QString &path)
{
    if (!w)
        return;
    if (w->grab().save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Runs a command that opens a window of its own (modal or not), grabs that
// window at size (after prepare, when given, has set it up) and closes it.
void grabOpened(const std::function<void()> &open, const QSize &size, const QString &path,
                const std::function<void(QWidget *)> &prepare = {})
{
    const QWidgetList before = QApplication::topLevelWidgets();
    QTimer::singleShot(1500, [&] {
        QWidget *opened = QApplication::activeModalWidget();
        if (!opened) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && !before.contains(w))
                    opened = w;
        }
        if (!opened)
            return;
        opened->resize(opened->size().boundedTo(size));
        if (prepare)
            prepare(opened);
        settle(300);
        save(opened, path);
        opened->close();
    });
    open();
    settle(1800);
}

TreeNode *firstAt(TZAV_MAIN *w, int level)
{
    TreeNode *node = w->Run()->DevicesList.ChildCount() ? w->Run()->DevicesList.Child(0) : nullptr;
    for (int l = 0; node && l < level; ++l)
        node = node->ChildCount() ? node->Child(0) : nullptr;
    return node;
}

// The scheme's editor: a page of every control, a channel widget in the
// inspector; the page goes again afterwards.
void schemeEditor(TZAV_MAIN *w, const QString &path)
{
    TSchemeFrame *f = w->SchemeFrame;
    if (!w->AdjusterScheme->isEnabled())
        return;
    w->AdjusterScheme->trigger();
    f->Button_SchemeTabAddClick();
    SchemeSheet *page = f->ActivePage();
    QPoint at(10, 10);
    SchemeControl *channel = nullptr;
    // Each placed from the palette, as the operator places it.
    for (int tool : SchemeEditing::FigureTools() + SchemeEditing::WidgetTools()) {
        f->CurrentTool = tool;
        const std::size_t before = page->Controls().size();
        f->OnPageMouseUp(page, Qt::LeftButton, at);
        if (page->Controls().size() == before)
            continue;
        SchemeControl *c = page->Controls().back();
        if (at.x() + c->width() > 480) { // leaves room for the palette at the smallest size
            at = QPoint(10, at.y() + 120);
            c->move(at);
        }
        at.rx() += c->width() + 10;
        if (tool == SchemeEditing::ToolChannel1)
            channel = c;
    }
    f->cxRTTIInspectorScheme->SetObject(channel);
    settle(800);
    save(w, path);
    f->Button_SchemeTabDelClick();
    w->AdjusterScheme->trigger();
    settle(300);
}

// The report preview: the reports form's first template over today's
// readings of the first device's channels.
void reportPreview(TZAV_MAIN *w, const QSize &size, const QString &path)
{
    TReporter r(w);
    r.Prepare();
    if (r.DListGrid->rowCount() == 0)
        return;
    r.DListGrid->setCurrentCell(0, 0);
    r.DListGridClick(0);
    r.Btn_sallchClick();
    for (QTreeWidgetItemIterator it(r.TreeViewReport); *it; ++it)
        if ((*it)->childCount() == 0) {
            r.TreeViewReport->setCurrentItem(*it);
            break;
        }
    r.DayFrom->setDate(QDate::currentDate());
    r.DayTo->setDate(QDate::currentDate());
    r.TimeFrom->setTime(QTime(0, 0));
    r.TimeTo->setTime(QTime(23, 59, 59));
    grabOpened([&] { r.BtnPreviewClick(); }, size, path);
}

const char kUsage[] =
    "usage: zav-screens OUTDIR [--sizes WxH,...] [--langs NAME,...]\n"
    "\n"
    "Draws the program offscreen on a first start of the demo network, as run.sh\n"
    "sets it up, and writes PNG files into OUTDIR (made when missing): for each\n"
    "language and size the first screen twice, one poll apart (main_ and\n"
    "main-later_, 11 s on), the network node, the settings dialog, its\n"
    "database and error-code pages, the report form, a report's preview, the\n"
    "scheme view and its editor. About half a minute per language and size.\n"
    "\n"
    "  --sizes WxH,...   window sizes (default 1024x700,1366x768,1920x1080)\n"
    "  --langs NAME,...  languages by their file's base name\n"
    "                    (default English,Русский,Український)\n"
    "  -h, --help        print this text and exit\n"
    "\n"
    "Works in a temporary folder: the operator's settings are never touched.\n";

int wrong(const QString &why)
{
    std::fprintf(stderr, "zav-screens: %s\n%s", qPrintable(why), kUsage);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // The arguments are read before Qt starts: --help needs no display and
    // no folder.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QString outArg;
    QStringList sizes{QStringLiteral("1024x700"), QStringLiteral("1366x768"), QStringLiteral("1920x1080")};
    QStringList langs{QStringLiteral("English"), QStringLiteral("Русский"), QStringLiteral("Український")};
    static const QRegularExpression sizeForm(QStringLiteral("^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$"));
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--sizes") || arg == QLatin1String("--langs")) {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                return wrong(QStringLiteral("%1 needs a value").arg(arg));
            const QStringList list = args.at(++i).split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (arg == QLatin1String("--sizes")) {
                for (const QString &sz : list)
                    if (!sizeForm.match(sz).hasMatch())
                        return wrong(QStringLiteral("a size is WxH, such as 1024x700: \"%1\"").arg(sz));
                sizes = list;
            } else {
                langs = list;
            }
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return wrong(QStringLiteral("unknown option \"%1\"").arg(arg));
        } else if (outArg.isEmpty()) {
            outArg = arg;
        } else {
            return wrong(QStringLiteral("one OUTDIR only"));
        }
    }
    if (outArg.isEmpty())
        return wrong(QStringLiteral("OUTDIR is needed"));

    // Offscreen, on a screen as large as the largest size asked: windows and
    // dialogs that fit themselves to their screen open as they would there.
    QTemporaryDir root;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QSize largest(1024, 700);
        for (const QString &sz : sizes) {
            const QStringList wh = sz.split(QLatin1Char('x'));
            largest = largest.expandedTo(QSize(wh[0].toInt(), wh[1].toInt()));
        }
        const QString config = root.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(config));
            return 1;
        }
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                  "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(largest.width())
                       .arg(largest.height())
                       .toUtf8());
        file.close();
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + config.toLocal8Bit());
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZAV"));
    const QString out = QDir(outArg).absolutePath() + QLatin1Char('/');
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    for (const QString &lang : langs)
        if (!QFileInfo::exists(bin + QStringLiteral("Data/Lang/") + lang + QStringLiteral(".lng")))
            return wrong(QStringLiteral("no language file %1.lng in %2Data/Lang").arg(lang, bin));
    QDir().mkpath(out);

    for (int l = 0; l < langs.size(); ++l) {
        const QString &lang = langs.at(l);
        // Each language is a first start of its own: a demo named in that
        // language and settings of its own, as run.sh makes them.
        const QString home = root.path() + QStringLiteral("/%1/").arg(l);
        const QString prog = home + QStringLiteral("prog/");
        if (!copyTree(bin + QStringLiteral("Data/Lang/"), prog + QStringLiteral("Data/Lang/")) ||
            !copyTree(bin + QStringLiteral("Data/Report/"), prog + QStringLiteral("Data/Report/"))) {
            std::fprintf(stderr, "cannot copy the program's data folder from %s\n", qPrintable(bin));
            return 1;
        }
        copyTree(bin + QStringLiteral("Help/"), prog + QStringLiteral("Help/"));
        try {
            DbCreate::createPair(prog + QStringLiteral("Data/"), DbCreate::Kind::Demo, DbCreate::defaultUser(),
                                 DbCreate::defaultPassword(), lang);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "cannot create the demo databases: %s\n", e.what());
            return 1;
        }
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("xdg")).toLocal8Bit());

        Globals::SetupPaths(prog);
        Globals::LanguageFileName = lang + QStringLiteral(".lng");
        GlobalOptions = AppSettings();
        try {
            DbCreate::writeDemoSettings(Globals::SettingsFile, lang);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "cannot write the demo's settings: %s\n", e.what());
            return 1;
        }
        QPointer<TZAV_MAIN> w = new TZAV_MAIN(nullptr);
        Globals::AdminFlag = 1;
        w->show();
        settle(6000);  // polling starts after 3 s; a few readings come in
        // The node the first start shows, shown again at each size.
        TreeNode *const first = w->SelectedNode();
        for (const QString &sz : sizes) {
            const QStringList wh = sz.split(QLatin1Char('x'));
            if (wh.size() != 2)
                continue;
            const QSize size(wh[0].toInt(), wh[1].toInt());
            const QString tag = lang + QLatin1Char('_') + sz;
            w->resize(size);
            settle(300);
            // The tree as a first start at this size gives it.
            w->Splits->FitTreeOnFirstStart([w] { return w->Tree->LabelsWidth(); });
            if (first)
                w->SelectNode(first);
            settle(1500);
            save(w, out + QStringLiteral("main_") + tag + QStringLiteral(".png"));
            settle(11000);  // one poll period of the demo's first device, and a second
            save(w, out + QStringLiteral("main-later_") + tag + QStringLiteral(".png"));
            w->SelectNode(firstAt(w, 0));
            settle(1000);
            save(w, out + QStringLiteral("network_") + tag + QStringLiteral(".png"));
            if (TreeNode *device = firstAt(w, 2)) {
                w->SelectNode(device);
                settle(1000);
                save(w, out + QStringLiteral("device_") + tag + QStringLiteral(".png"));
            }
            if (TreeNode *channel = firstAt(w, 3)) {
                w->SelectNode(channel);
                settle(1000);
                save(w, out + QStringLiteral("channel_") + tag + QStringLiteral(".png"));
            }
            if (first)
                w->SelectNode(first);
            grabOpened([&] { w->ChaneOptions->trigger(); }, size, out + QStringLiteral("settings_") + tag + QStringLiteral(".png"));
            grabOpened([&] { w->ChaneOptions->trigger(); }, size,
                       out + QStringLiteral("settings-error-codes_") + tag + QStringLiteral(".png"), [](QWidget *d) {
                           if (auto *options = qobject_cast<TAppOptions *>(d))
                               options->RzPageControl1->setCurrentWidget(options->TabSheetError);
                       });
            grabOpened([&] { w->ChaneOptions->trigger(); }, size,
                       out + QStringLiteral("settings-database_") + tag + QStringLiteral(".png"), [](QWidget *d) {
                           if (auto *options = qobject_cast<TAppOptions *>(d))
                               options->RzPageControl1->setCurrentWidget(options->TabSheet2);
                       });
            grabOpened([&] { w->ReporterAct->trigger(); }, size, out + QStringLiteral("reports_") + tag + QStringLiteral(".png"));
            reportPreview(w, size, out + QStringLiteral("report-preview_") + tag + QStringLiteral(".png"));
            w->BtnViewScheme->click();
            settle(1000);
            save(w, out + QStringLiteral("scheme_") + tag + QStringLiteral(".png"));
            schemeEditor(w, out + QStringLiteral("scheme-edit_") + tag + QStringLiteral(".png"));
            w->BtnViewScheme->click();
            settle(500);  // the panes come back before the next size or the close stores them
        }
        w->ExitCommands->CloseWithoutQuestions();
        settle(2000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
