/*
 * Lets the operator pick a report template, a device, its channels and a period, then preview,
 * print or edit the report or run the error report. The template tree mirrors the report folder,
 * the grid lists devices from the database, and the channel list is rebuilt whenever a device row
 * becomes current. Each change of channels or period rebuilds the filters kept in the single
 * ReporterState from ReporterShared, and every report request and set of variables is read from
 * that state. Captions of the listed files are read on a worker thread per scan; a scan number and
 * a shared stop flag make older scans drop their results. Prepare restores the tree and the period
 * from the settings file before the dialog runs, and done saves them on every close.
 */
#include "TReporter.h"

#include "AppLog.h"
#include "DatabaseSettings.h"
#include "DisplayFormat.h"
#include "ErrorReport.h"
#include "FbSqlRunner.h"
#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "LocalClock.h"
#include "MessageBoxes.h"
#include "ReportDocument.h"
#include "ReportLists.h"
#include "ReportPreview.h"
#include "ReportTemplateFolder.h"
#include "ScreenFit.h"
#include "TemplateEditor.h"
#include "TemplateExpander.h"
#include "storage/Database.h"

#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace {

// The language section of this dialog's texts, also set as its "langSection" property.
const QString kSection = QStringLiteral("TReporter");
// Item roles of the template tree; the device grid's and channel list's roles below reuse the same
// numbers, and each pair is read only from its own widget's items.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kDeviceRole = Qt::UserRole;
constexpr int kDomainRole = Qt::UserRole + 1;
constexpr int kChannelIdRole = Qt::UserRole;
constexpr int kDevChannelRole = Qt::UserRole + 1;

// LangText in this dialog's section, with def passed as the default text.
QString text(const QString &key, const QString &def)
{
    return LangText(kSection, key, def);
}

} // namespace

// A function-local static: one ReporterState for the program, made on the first call. It holds the
// selected device and domain and the filters that requests and variables read.
ReporterState &ReporterShared()
{
    static ReporterState state;
    return state;
}

TReporter::TReporter(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Reporter"));
    setProperty("langSection", kSection);
    setWindowTitle(QStringLiteral("Генератор отчетов"));
    setModal(true);
    ResizeWithinScreen(this, QSize(1100, 560));

    auto *layout = new QVBoxLayout(this);
    tbrMain = new QToolBar(this);
    tbrMain->setObjectName(QStringLiteral("tbrMain"));
    tbrMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto button = [this](const char *name, const QString &caption) {
        auto *b = new QToolButton(tbrMain);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        tbrMain->addWidget(b);
        return b;
    };
    BtnDesign = button("BtnDesign", QStringLiteral("Дизайнер"));
    BtnPreview = button("BtnPreview", QStringLiteral("Просмотр"));
    BtnPrint = button("BtnPrint", QStringLiteral("Печать"));
    tbrMain->addSeparator();
    NError = button("NError", QStringLiteral("Аварийные ситуации"));
    layout->addWidget(tbrMain);

    auto label = [this](const char *name, const QString &caption) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto *split = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(split, 1);

    auto *left = new QWidget(split);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    RzLabel1 = label("RzLabel1", QStringLiteral("Список доступных отчетов"));
    leftLayout->addWidget(RzLabel1);
    TreeViewReport = new QTreeWidget(left);
    TreeViewReport->setObjectName(QStringLiteral("TreeViewReport"));
    TreeViewReport->setHeaderHidden(true);
    leftLayout->addWidget(TreeViewReport, 3);
    // Said when the walk of the report folder stopped at a bound.
    LabelListCut = new QLabel(left);
    LabelListCut->setObjectName(QStringLiteral("LabelListCut"));
    LabelListCut->setProperty("keepText", true);
    LabelListCut->setWordWrap(true);
    LabelListCut->setVisible(false);
    leftLayout->addWidget(LabelListCut);
    RzLabel2 = label("RzLabel2", QStringLiteral("Описание выбранного отчета"));
    leftLayout->addWidget(RzLabel2);
    DescriptionM = new QPlainTextEdit(left);
    DescriptionM->setObjectName(QStringLiteral("DescriptionM"));
    DescriptionM->setReadOnly(true);
    leftLayout->addWidget(DescriptionM, 1);

    auto *middle = new QWidget(split);
    auto *midLayout = new QVBoxLayout(middle);
    midLayout->setContentsMargins(0, 0, 0, 0);
    RzLabel3 = label("RzLabel3", QStringLiteral("Доступные приборы"));
    midLayout->addWidget(RzLabel3);
    // Four shown columns (domain, device, activity, description), titled in LanguageApplied; each
    // cell also carries its row's device and domain ids.
    DListGrid = new QTableWidget(0, 4, middle);
    DListGrid->setObjectName(QStringLiteral("DListGrid"));
    DListGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DListGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    DListGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DListGrid->verticalHeader()->hide();
    DListGrid->horizontalHeader()->setStretchLastSection(true);
    midLayout->addWidget(DListGrid);

    auto *right = new QWidget(split);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    RzPanel2 = label("RzPanel2", QStringLiteral("Доступные каналы"));
    rightLayout->addWidget(RzPanel2);
    Channels = new QListWidget(right);
    Channels->setObjectName(QStringLiteral("Channels"));
    // The channel list, the period box and the select buttons stay disabled until a device row is
    // taken, when DListGridClick and BuildFilters enable them.
    Channels->setEnabled(false);
    rightLayout->addWidget(Channels, 1);
    RzGroupBox1 = new QGroupBox(QStringLiteral("Отчетный период"), right);
    RzGroupBox1->setObjectName(QStringLiteral("RzGroupBox1"));
    RzGroupBox1->setEnabled(false);
    auto *grid = new QGridLayout(RzGroupBox1);
    RzLabel4 = label("RzLabel4", QStringLiteral("Начало"));
    RzLabel5 = label("RzLabel5", QStringLiteral("Конец"));
    // The default period is today from 00:00:00 to 23:59:59, until StoreSettings(false) reads the
    // saved one in Prepare.
    DayFrom = new QDateEdit(QDate::currentDate(), RzGroupBox1);
    DayTo = new QDateEdit(QDate::currentDate(), RzGroupBox1);
    TimeFrom = new QTimeEdit(QTime(0, 0, 0), RzGroupBox1);
    TimeTo = new QTimeEdit(QTime(23, 59, 59), RzGroupBox1);
    DayFrom->setObjectName(QStringLiteral("DayFrom"));
    DayTo->setObjectName(QStringLiteral("DayTo"));
    TimeFrom->setObjectName(QStringLiteral("TimeFrom"));
    TimeTo->setObjectName(QStringLiteral("TimeTo"));
    for (QDateEdit *d : {DayFrom, DayTo})
        d->setCalendarPopup(true);
    grid->addWidget(RzLabel4, 0, 0);
    grid->addWidget(DayFrom, 0, 1);
    grid->addWidget(TimeFrom, 0, 2);
    grid->addWidget(RzLabel5, 1, 0);
    grid->addWidget(DayTo, 1, 1);
    grid->addWidget(TimeTo, 1, 2);
    rightLayout->addWidget(RzGroupBox1);
    auto *checks = new QHBoxLayout;
    Btn_sallch = new QPushButton(QStringLiteral("Выбрать все"), right);
    Btn_sallch->setObjectName(QStringLiteral("Btn_sallch"));
    Btn_dsallch = new QPushButton(QStringLiteral("Отменить выбор"), right);
    Btn_dsallch->setObjectName(QStringLiteral("Btn_dsallch"));
    Btn_sallch->setEnabled(false);
    Btn_dsallch->setEnabled(false);
    checks->addWidget(Btn_sallch);
    checks->addWidget(Btn_dsallch);
    rightLayout->addLayout(checks);
    split->setSizes({185, 527, 313});

    connect(TreeViewReport, &QTreeWidget::currentItemChanged, this, &TReporter::TreeViewReportChange);
    // currentCellChanged also passes the column and the previous cell; only the new row is used.
    connect(DListGrid, &QTableWidget::currentCellChanged, this, [this](int row) { DListGridClick(row); });
    // itemChanged fires on every change of a check, those made in code too, which is why
    // ChannelsChange checks m_building.
    connect(Channels, &QListWidget::itemChanged, this, &TReporter::ChannelsChange);
    connect(Btn_sallch, &QPushButton::clicked, this, &TReporter::Btn_sallchClick);
    connect(Btn_dsallch, &QPushButton::clicked, this, &TReporter::Btn_dsallchClick);
    // Each of the four editors, date or time, rebuilds the filters on any change; the casts give
    // the initializer list one element type.
    for (QDateTimeEdit *e : {static_cast<QDateTimeEdit *>(DayFrom), static_cast<QDateTimeEdit *>(DayTo),
                             static_cast<QDateTimeEdit *>(TimeFrom), static_cast<QDateTimeEdit *>(TimeTo)})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, &TReporter::DayFromChange);
    connect(BtnDesign, &QToolButton::clicked, this, &TReporter::BtnDesignClick);
    connect(BtnPreview, &QToolButton::clicked, this, &TReporter::BtnPreviewClick);
    connect(BtnPrint, &QToolButton::clicked, this, &TReporter::BtnPrintClick);
    connect(NError, &QToolButton::clicked, this, &TReporter::NErrorClick);
    LanguageApplied();  // the grid's column titles
}

TReporter::~TReporter()
{
    // A scan reads local files only, one at a time, and stops between two.
    if (m_captionStop)
        *m_captionStop = true;
    // Each caption thread still listed is disconnected from this dialog first, so its finished
    // handler, which touches members, cannot run; it is then waited for and deleted here instead
    // of by deleteLater.
    for (QThread *thread : std::as_const(m_captionThreads)) {
        thread->disconnect(this);
        thread->wait();
        delete thread;
    }
}

// Made on first use on the main connection and the report transaction; every later call reuses the
// same runner.
ISqlRunner &TReporter::runner()
{
    if (!m_runner)
        m_runner = std::make_unique<FbSqlRunner>(DB().MainConnection(), DB().ReportTransaction());
    return *m_runner;
}

// The built-in error report template from the resources, in the interface language; callers catch
// ReportError around it.
ReportTemplate TReporter::errorTemplate()
{
    ReportTemplate tpl = ReportTemplate::Load(QStringLiteral(":/report/ErrorReport.zrep"));
    tpl.Language = LanguageBaseName();
    return tpl;
}

// Writes the failure to the log and shows it in a critical message box with the common error
// caption.
void TReporter::reportFailure(const QString &operation, const QString &message)
{
    AppLog::Write(QStringLiteral("An exception occured during %1: %2").arg(operation, message));
    ShowMessageBox(this, QMessageBox::Critical, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   message);
}

int TReporter::Execute()
{
    Prepare();
    return exec();
}

// Order matters: the tree must exist before StoreSettings(false) restores its expansion and
// current node, and the device id is reset so a stale selection is not used if the grid stays
// empty. DListGridClick is called directly as well, so the first device's channels load even if
// setting the current cell emits no change.
void TReporter::Prepare()
{
    setWindowTitle(text(QStringLiteral("Reporter.Caption"), windowTitle()));
    ApplyLanguage(this);
    ScanTemplates(Globals::ReportDir);
    StoreSettings(false);
    ReporterShared().SelectedDeviceId = 0;
    loadDevices();
    if (DListGrid->rowCount() > 0) {
        DListGrid->setCurrentCell(0, 0);
        DListGridClick(0);
    }
}

void TReporter::ScanTemplates(const QString &folder)
{
    TreeViewReport->clear();
    QFont bold = TreeViewReport->font();
    bold.setBold(true);
    QStringList templates, folders;
    // The walk reads no file and stops at its bounds, so an odd folder (a
    // link back up, thousands of files) costs the opening a moment only.
    // The program's own templates come first: a cut leaves them listed.
    const ReportTemplateListing listing = ListReportTemplates(folder, {}, ShippedReportTemplates());
    if (listing.Cut)
        AppLog::WriteAlways(QStringLiteral("The report folder %1 holds more than the template tree lists: %2 nodes shown")
                          .arg(folder)
                          .arg(listing.Nodes));
    // -1 while the listing is whole, otherwise the count of nodes shown; showListCut reads it.
    m_listedNodes = listing.Cut ? listing.Nodes : -1;
    showListCut();
    // The tree mirrors the folders; each node keeps its file's real path. The
    // names stand until the captions are read.
    std::function<void(const QList<ReportTemplateNode> &, QTreeWidgetItem *)> add =
        [&](const QList<ReportTemplateNode> &nodes, QTreeWidgetItem *parent) {
            for (const ReportTemplateNode &n : nodes) {
                auto *item = parent ? new QTreeWidgetItem(parent, {n.Name}) : new QTreeWidgetItem(TreeViewReport, {n.Name});
                item->setToolTip(0, n.Name);
                item->setData(0, kPathRole, n.Path);
                item->setData(0, kFolderRole, n.Folder);
                if (n.Folder) {
                    item->setFont(0, bold);
                    folders << n.Path;
                    add(n.Children, item);
                } else {
                    templates << n.Path;
                }
            }
        };
    add(listing.Top, nullptr);
    // Everything starts expanded; StoreSettings(false) then collapses nodes according to the saved
    // flags.
    TreeViewReport->expandAll();
    readCaptions(templates, folders);
}

void TReporter::readCaptions(const QStringList &templates, const QStringList &folders)
{
    // As many files as the operator keeps: read on a thread of their own.
    const int scan = ++m_captionScan;
    if (m_captionStop)
        *m_captionStop = true;  // its tree is gone
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_captionStop = stop;
    // Shared with the handler, so the hash outlives the thread; the thread writes it only before
    // finished and the handler reads it after.
    auto captions = std::make_shared<QHash<QString, ReportLangText>>();
    // The lists are captured by value, so the thread reads no member of the dialog.
    QThread *thread = QThread::create([captions, templates, folders, stop] {
        for (const QString &path : templates) {
            if (*stop)
                return;
            captions->insert(path, ReadReportTitle(path));
        }
        for (const QString &path : folders) {
            if (*stop)
                return;
            captions->insert(path, ReadReportFolderTitle(path));
        }
    });
    m_captionThreads << thread;
    // Runs on this dialog's thread once the worker ends; the thread is removed from the list the
    // destructor waits on, whether or not its results are still wanted.
    connect(thread, &QThread::finished, this, [this, thread, scan, captions] {
        m_captionThreads.removeOne(thread);
        thread->deleteLater();
        if (scan != m_captionScan)
            return;  // a later scan's tree
        // Replaces the whole caption map; applyCaptions then renames the tree's nodes.
        m_captions = *captions;
        applyCaptions();
    });
    thread->start();
}

// Nodes whose path has no entry keep their file or folder name.
void TReporter::applyCaptions()
{
    const QString language = LanguageBaseName();
    for (QTreeWidgetItem *node : treeNodes()) {
        const auto it = m_captions.constFind(node->data(0, kPathRole).toString());
        if (it != m_captions.constEnd()) {
            // A narrow pane cuts a long title; its tool tip shows it whole.
            node->setText(0, it->In(language));
            node->setToolTip(0, node->text(0));
        }
    }
}

// A template load error takes the place of the description.
void TReporter::showDescription()
{
    DescriptionM->setPlainText(m_templateError.isEmpty() ? m_template.Description.In(LanguageBaseName())
                                                         : m_templateError);
}

// The label is shown only while the listing was cut, with the count of shown nodes in %1.
void TReporter::showListCut()
{
    LabelListCut->setVisible(m_listedNodes >= 0);
    if (m_listedNodes >= 0)
        LabelListCut->setText(text(QStringLiteral("MsgTemplateListCut"),
                                   QStringLiteral("Список отчетов неполон: папка отчетов содержит больше, показано %1 "
                                                  "(подробности в Log.txt)"))
                                  .arg(m_listedNodes));
}

// Resets every text that depends on the interface language or locale: the cut notice, the grid
// titles, the period formats and the captions.
void TReporter::LanguageApplied()
{
    showListCut();
    DListGrid->setHorizontalHeaderLabels({text(QStringLiteral("ColDomain"), QStringLiteral("Домен")),
                                          text(QStringLiteral("ColDevice"), QStringLiteral("Прибор")),
                                          text(QStringLiteral("ColActivity"), QStringLiteral("Активность")),
                                          text(QStringLiteral("ColDescription"), QStringLiteral("Описание"))});
    // The period reads as every other date on the screen.
    const QLocale locale = InterfaceLocale();
    for (QDateEdit *d : {DayFrom, DayTo})
        d->setDisplayFormat(DisplayFormat::DatePattern(locale));
    for (QTimeEdit *t : {TimeFrom, TimeTo})
        t->setDisplayFormat(DisplayFormat::TimePattern(locale));
    applyCaptions();
    // The description is rewritten only once a template has been chosen.
    if (!m_templatePath.isEmpty())
        showDescription();
}

// Pre-order: each node before its children, top-level nodes in order. StoreSettings indexes
// ListExpand and ListPos by this order; for folder A holding B and C, then D, the order is A, B,
// C, D and ListPos 3 is D.
QList<QTreeWidgetItem *> TReporter::treeNodes() const
{
    QList<QTreeWidgetItem *> nodes;
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
        nodes << item;
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i));
    };
    for (int i = 0; i < TreeViewReport->topLevelItemCount(); ++i)
        walk(TreeViewReport->topLevelItem(i));
    return nodes;
}

void TReporter::StoreSettings(bool save)
{
    IniFile ini(Globals::SettingsFile);
    const QString s = QStringLiteral("Reporter");
    const QList<QTreeWidgetItem *> nodes = treeNodes();
    if (save) {
        QStringList flags;
        for (QTreeWidgetItem *n : nodes)
            flags << (n->isExpanded() ? QStringLiteral("1") : QStringLiteral("0"));
        ini.writeString(s, QStringLiteral("ListExpand"), flags.join(QLatin1Char(' ')));
        // -1 when no node is current; ListPos then keeps its older value.
        const int pos = int(nodes.indexOf(TreeViewReport->currentItem()));
        if (pos >= 0)
            ini.writeInteger(s, QStringLiteral("ListPos"), pos);
        // ISO form, so reading back does not depend on the interface locale.
        ini.writeString(s, QStringLiteral("DayFrom"), DayFrom->date().toString(Qt::ISODate));
        ini.writeString(s, QStringLiteral("DayTo"), DayTo->date().toString(Qt::ISODate));
        ini.writeString(s, QStringLiteral("TimeFrom"), TimeFrom->time().toString(Qt::ISODate));
        ini.writeString(s, QStringLiteral("TimeTo"), TimeTo->time().toString(Qt::ISODate));
        // A failed write is only logged; closing goes on.
        if (!ini.flush())
            AppLog::Write(QStringLiteral("An exception occured during saving the report settings: %1").arg(ini.lastError()));
        return;
    }
    const QStringList flags = ini.readString(s, QStringLiteral("ListExpand")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < nodes.size(); ++i)
        nodes[i]->setExpanded(i >= flags.size() || flags[i] == QLatin1String("1"));
    const int pos = ini.readInteger(s, QStringLiteral("ListPos"), 0);
    // Setting the current item fires currentItemChanged, so TreeViewReportChange loads that
    // template; an index out of range leaves no selection.
    if (pos >= 0 && pos < nodes.size())
        TreeViewReport->setCurrentItem(nodes[pos]);
    auto date = [&](const QString &key, QDateEdit *e) {
        const QDate d = QDate::fromString(ini.readString(s, key), Qt::ISODate);
        // A missing or unreadable date becomes today; a bad time keeps the editor's current value.
        e->setDate(d.isValid() ? d : QDate::currentDate());
    };
    auto time = [&](const QString &key, QTimeEdit *e) {
        const QTime t = QTime::fromString(ini.readString(s, key), Qt::ISODate);
        if (t.isValid())
            e->setTime(t);
    };
    date(QStringLiteral("DayFrom"), DayFrom);
    date(QStringLiteral("DayTo"), DayTo);
    time(QStringLiteral("TimeFrom"), TimeFrom);
    time(QStringLiteral("TimeTo"), TimeTo);
}

// A folder node, or none, changes nothing, so the previously loaded template stays in use. Once
// any template node is taken, the three report buttons are enabled.
void TReporter::TreeViewReportChange()
{
    QTreeWidgetItem *item = TreeViewReport->currentItem();
    if (!item || item->data(0, kFolderRole).toBool())
        return;
    BtnDesign->setEnabled(true);
    BtnPreview->setEnabled(true);
    BtnPrint->setEnabled(true);
    // State is reset before loading, so a failed or missing file leaves an empty template rather
    // than the previous one.
    m_template = ReportTemplate();
    m_templateError.clear();
    m_templatePath = item->data(0, kPathRole).toString();
    DescriptionM->clear();
    if (!QFileInfo::exists(m_templatePath))
        return;  // a missing template gives an empty report
    try {
        m_template = ReportTemplate::Load(m_templatePath);
        // What the file says now (the editor may have changed it).
        ReportLangText caption = m_template.Title;
        if (caption.Fallback.isEmpty())
            caption.Fallback = QFileInfo(m_templatePath).completeBaseName();
        // Kept in the caption map so a later applyCaptions, after a language change, shows this
        // title too.
        m_captions.insert(m_templatePath, caption);
        item->setText(0, caption.In(LanguageBaseName()));
        item->setToolTip(0, item->text(0));
    } catch (const ReportError &e) {
        // The error is shown in place of the description; Preview and Print report it instead of
        // running.
        m_templateError = e.message();
    }
    showDescription();
}

void TReporter::loadDevices()
{
    // Cleared first, so a failed query leaves the grid empty.
    DListGrid->setRowCount(0);
    try {
        const ReportTable t = ReportLists::Devices(runner());
        DListGrid->setRowCount(int(t.rows.size()));
        for (int r = 0; r < t.rows.size(); ++r) {
            for (int c = 0; c < 4; ++c) {
                // Only the first four result columns are shown, formatted in the interface locale;
                // columns 7 and 8 hold the domain and device ids.
                auto *item = new QTableWidgetItem(TemplateExpander::Format(t.rows[r][c], QString(), InterfaceLocale()));
                // Each row keeps its own ids, whatever the grid's order.
                item->setData(kDeviceRole, t.rows[r][8]);
                item->setData(kDomainRole, t.rows[r][7]);
                DListGrid->setItem(r, c, item);
            }
        }
    } catch (const ReportError &e) {
        reportFailure(QStringLiteral("reading the device list"), e.message());
    }
}

// row is -1 when the grid loses its current cell, as when it is cleared.
void TReporter::DListGridClick(int row)
{
    QTableWidgetItem *item = DListGrid->item(row, 0);
    if (row < 0 || !item)
        return;
    ReporterState &state = ReporterShared();
    state.SelectedDeviceId = item->data(kDeviceRole).toInt();
    state.SelectedDomainId = item->data(kDomainRole).toInt();
    // While m_building is set, each setCheckState below fires itemChanged, which ChannelsChange
    // ignores; the filters are built once at the end.
    m_building = true;
    Channels->setEnabled(false);
    Channels->clear();
    try {
        const ReportTable t = ReportLists::ChannelsOfDevice(runner(), state.SelectedDeviceId);
        for (const auto &r : t.rows) {
            // Rows with no value in column 1 are not listed.
            if (r[1].isNull())
                continue;
            // Column 1 gives CHANNEL_IDX, column 0 DEV_CHANNEL and column 2 the name; every
            // channel starts checked.
            ReportChannel ch{r[1].toInt(), r[0].toInt(), r[2].toString(), true};
            auto *it = new QListWidgetItem(ch.Text(), Channels);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(Qt::Checked);
            it->setData(kChannelIdRole, ch.CHANNEL_IDX);
            it->setData(kDevChannelRole, ch.DEV_CHANNEL);
        }
    } catch (const ReportError &e) {
        reportFailure(QStringLiteral("reading the channel list"), e.message());
    }
    // On a query failure the channels read so far stay listed, and the list is still enabled and
    // the filters built.
    m_building = false;
    Channels->setEnabled(true);
    BuildFilters();
}

// Reads the list back in its order, with each item's ids, text and checked state.
QList<ReportChannel> TReporter::channelList() const
{
    QList<ReportChannel> list;
    for (int i = 0; i < Channels->count(); ++i) {
        const QListWidgetItem *it = Channels->item(i);
        list.append({it->data(kChannelIdRole).toInt(), it->data(kDevChannelRole).toInt(), it->text(),
                     it->checkState() == Qt::Checked});
    }
    return list;
}

// Rebuilds the whole filter from the widgets on each call, not only the part that changed; the
// select buttons are enabled only when the device has channels.
void TReporter::BuildFilters()
{
    RzGroupBox1->setEnabled(true);
    Btn_sallch->setEnabled(Channels->count() > 0);
    Btn_dsallch->setEnabled(Channels->count() > 0);
    // Clock times as the operator set them, one of the hour summer time
    // skips too (a local date-time of that hour would be invalid).
    ReporterShared().Filters.BuildFilters(channelList(), LocalClock::At(DayFrom->date(), TimeFrom->time()),
                                          LocalClock::At(DayTo->date(), TimeTo->time()));
    // The locale is kept with the filters; showReport formats the period of the no-data text with
    // it.
    ReporterShared().Filters.DateLocale = InterfaceLocale();
}

void TReporter::ChannelsChange()
{
    if (!m_building)
        BuildFilters();
}

void TReporter::Btn_sallchClick()
{
    // m_building makes the per-item itemChanged signals do nothing, so the filters are rebuilt
    // once instead of once per channel.
    m_building = true;
    for (int i = 0; i < Channels->count(); ++i)
        Channels->item(i)->setCheckState(Qt::Checked);
    m_building = false;
    BuildFilters();
}

void TReporter::Btn_dsallchClick()
{
    m_building = true;
    for (int i = 0; i < Channels->count(); ++i)
        Channels->item(i)->setCheckState(Qt::Unchecked);
    m_building = false;
    BuildFilters();
}

void TReporter::DayFromChange()
{
    BuildFilters();
}

// The global ::SetReportVariables fills vars from the filters plus the connection path, user,
// selected device and domain, and chart folder; the :: keeps the call from naming this member.
ReportVariables TReporter::SetReportVariables() const
{
    const ReporterState &state = ReporterShared();
    ReportVariables vars;
    ::SetReportVariables(vars, state.Filters,
                         {DB().ConnectedPath(), DatabaseSettings::User(), state.SelectedDeviceId, state.SelectedDomainId,
                          Globals::SetChartDir});
    return vars;
}

// Prepares the report on the calling thread. The template is copied so that setting its language
// leaves m_template as loaded. Any ReportError is shown and gives nullopt.
std::optional<PreparedReport> TReporter::PrepareLoadedReport()
{
    BuildFilters();
    if (!m_templateError.isEmpty()) {
        reportFailure(QStringLiteral("loading a report template"), m_templateError);
        return std::nullopt;
    }
    try {
        ReportTemplate tpl = m_template;
        tpl.Language = LanguageBaseName();
        PreparedReport r = PrepareReport(tpl, SetReportVariables(), runner());
        TitleDBGraph(r, runner(), ReporterShared().SelectedDeviceId, ReporterShared().Filters);
        return r;
    } catch (const ReportError &e) {
        reportFailure(QStringLiteral("preparing a report"), e.message());
        return std::nullopt;
    }
}

std::optional<PreparedReport> TReporter::PrepareErrorReport()
{
    BuildFilters();
    try {
        const ReportTemplate tpl = errorTemplate();
        PreparedReport r = ::PrepareErrorReport(tpl, runner(), ReporterShared().SelectedDeviceId, ReporterShared().Filters);
        // An empty FRXDS data set means nothing happened in the period: the operator is told and
        // no report is returned.
        if (r.Data.value(QStringLiteral("FRXDS")).isEmpty()) {
            ShowMessageBox(this, QMessageBox::Critical,
                           LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                           text(QStringLiteral("MsgNoDataTimePeriod"),
                                QStringLiteral("Нет данных относящихся к заданному периоду времени. Отчет не сформирован")));
            return std::nullopt;
        }
        return r;
    } catch (const ReportError &e) {
        reportFailure(QStringLiteral("preparing the error report"), e.message());
        return std::nullopt;
    }
}

// The request for the chosen template: its variables, a title chart, the selected device and
// filters, and the page count after which the preview asks (0: it never asks).
ReportRequest TReporter::templateRequest() const
{
    ReportRequest request;
    request.Template = m_template;
    request.Template.Language = LanguageBaseName();
    request.Variables = SetReportVariables();
    request.TitleChart = true;
    request.DeviceId = ReporterShared().SelectedDeviceId;
    request.Filters = ReporterShared().Filters;
    request.AskAfterPages = ReportPreview::PageLimit();
    return request;
}

// The no-data text names the period of the current filters. The preview is modal and lives only
// for this call; Run starts its job before exec shows it, and reportPrepared reaches previewShown.
void TReporter::showReport(const ReportRequest &request)
{
    const ReportFilters &f = ReporterShared().Filters;
    ReportPreview preview(this);
    preview.SetNoDataText(text(QStringLiteral("MsgNoDataFor"), QStringLiteral("Нет данных за период %1 - %2"))
                              .arg(ReportPeriodText(f.From, 1, f.DateLocale), ReportPeriodText(f.To, 1, f.DateLocale)));
    connect(&preview, &ReportPreview::reportPrepared, this, &TReporter::previewShown);
    preview.Run({DB().ConnectedPath(), DB().ConnectedUser(), DB().ConnectedPassword()}, request);
    preview.exec();
}

void TReporter::BtnDesignClick()
{
    BuildFilters();
    // The filters are rebuilt first so the editor gets the current variables.
    TemplateEditor editor(m_templatePath, SetReportVariables(),
                          {DB().ConnectedPath(), DB().ConnectedUser(), DB().ConnectedPassword()}, this);
    editor.exec();
    if (editor.Saved())
        TreeViewReportChange();  // load what was saved
}

void TReporter::BtnPreviewClick()
{
    BuildFilters();
    if (!m_templateError.isEmpty()) {
        reportFailure(QStringLiteral("loading a report template"), m_templateError);
        return;
    }
    showReport(templateRequest());
}

// A template load error is reported here, so no print dialog opens for a template that cannot be
// used.
void TReporter::BtnPrintClick()
{
    BuildFilters();
    if (!m_templateError.isEmpty()) {
        reportFailure(QStringLiteral("loading a report template"), m_templateError);
        return;
    }
    // The print dialog first; the pages are then made and printed by the job
    // while the preview shows them.
    ReportRequest request = templateRequest();
    const ReportTemplate &t = m_template;
    // A high-resolution, full-page printer set to the template's paper; it is shared, so it lives
    // as long as any copy of the request the job holds.
    request.Printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    request.Printer->setFullPage(true);
    request.Printer->setPageLayout(ReportDocument::TemplateLayout(t));
    QPrintDialog dialog(request.Printer.get(), this);
    // Nothing runs when the dialog is cancelled, or when the operator refuses to replace the PDF
    // file it would write.
    if (dialog.exec() == QDialog::Accepted && ReportPreview::MayReplace(this, dialog))
        showReport(request);
}

// The error report request: built-in template, error episodes on, with the selected device,
// filters and page limit but no report variables or title chart. A template that fails to load is
// reported and nothing runs.
void TReporter::NErrorClick()
{
    BuildFilters();
    ReportRequest request;
    try {
        request.Template = errorTemplate();
    } catch (const ReportError &e) {
        reportFailure(QStringLiteral("preparing the error report"), e.message());
        return;
    }
    request.ErrorEpisodes = true;
    request.DeviceId = ReporterShared().SelectedDeviceId;
    request.Filters = ReporterShared().Filters;
    request.AskAfterPages = ReportPreview::PageLimit();
    showReport(request);
}

// Every way of closing ends here, so the tree state and period are saved on accept, reject and
// Escape alike.
void TReporter::done(int result)
{
    StoreSettings(true);
    QDialog::done(result);
}
