/*
 * Turns a scheme on disk into controls and operator messages. Parse reads the whole scheme into a
 * Parsed value. A Builder owns that value and reports index problems when it is constructed. Build
 * then creates controls through the factory, keeping its place in m_page, m_record and m_pageOpen
 * so it can stop at a time budget and resume on the next call. After each page it reports unread
 * parts, and after the last page it reports bounded geometry and sets the active page. Load runs
 * all of this unbudgeted.
 */
#include "SchemeLoader.h"

#include "Globals.h"
#include "OperatorNotices.h"
#include "RecordMapper.h"

#include "AppLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>

#include <algorithm>

namespace {

const QString Section = QStringLiteral("TSchemeFrame");

// A list for the operator: its first few items, then how many more.
constexpr int ListedItems = 5;
// Caps the log lines about bounded controls at 50. Every bounded control still goes into
// m_bounded, and the operator message lists five of them through listed.
constexpr int MaxLoggedGeometry = 50;

// With seven items, the text is the first five joined by "; ", then a blank and the "more" text
// carrying 2. Five items or fewer are joined whole.
QString listed(const QStringList &items)
{
    QString text = items.mid(0, ListedItems).join(QStringLiteral("; "));
    if (items.size() > ListedItems)
        text += QLatin1Char(' ') + LangText(Section, QStringLiteral("MsgSchemeAndMore"), QStringLiteral("и ещё %1"))
                                       .arg(items.size() - ListedItems);
    return text;
}

// The operator hears of each problem once per run and file.
void tell(SchemeLoader::Result &result, const QString &key, const QString &text)
{
    // Each problem goes to the log, to the result's problem list and to an operator notice under
    // key.
    AppLog::Write(QStringLiteral("Scheme: ") + text);
    result.problems << text;
    OperatorNotices::Post(key, text);
}

} // namespace

QString SchemeLoader::BrokenRecordText(const QString &className)
{
    return LangText(Section, QStringLiteral("MsgComponentLoadFailed"), QStringLiteral("Component download failed -")) +
           QLatin1Char(' ') + className;
}

QString SchemeLoader::BrokenRecordCaption()
{
    return LangText(Section, QStringLiteral("MsgComponentLoadFailedCaption"), QStringLiteral("Error"));
}

SchemeLoader::Parsed SchemeLoader::Parse(const QString &indexPath)
{
    Parsed p;
    p.indexPath = indexPath;
    const QFileInfo index(indexPath);
    const QString shown = QDir::toNativeSeparators(indexPath);
    // This only picks a message: Read is called either way and gives no pages for a missing index.
    // A path that exists but is a folder, or cannot be read, gets the unreadable message.
    if (!index.exists())
        p.indexProblem = LangText(Section, QStringLiteral("MsgSchemeNotFound"),
                                  QStringLiteral("Файл схемы %1 не найден, схема не загружена."))
                             .arg(shown);
    else if (!index.isFile() || !index.isReadable())
        p.indexProblem = LangText(Section, QStringLiteral("MsgSchemeUnreadable"),
                                  QStringLiteral("Файл схемы %1 не читается, схема не загружена."))
                             .arg(shown);
    p.document = SchemeFiles::Read(indexPath, &p.broken, &p.damage, &p.pageFiles, &p.absentPages);
    return p;
}

SchemeLoader::Builder::Builder(Parsed parsed, ISchemeControlFactory &factory)
    : m_parsed(std::move(parsed)), m_factory(factory)
{
    // m_total counts every record on every page, including records later skipped, so m_done
    // reaching it marks the end.
    for (const SchemePage &page : m_parsed.document.pages)
        m_total += page.records.size();
    // These problems are told in this order, before any control is made: a damaged Count, then a
    // missing or unreadable index, then absent or unopened page files.
    if (!m_parsed.damage.isEmpty())
        tell(m_result, QStringLiteral("scheme-index:") + m_parsed.indexPath,
             LangText(Section, QStringLiteral("MsgSchemeIndexDamaged"),
                      QStringLiteral("Файл схемы %1 повреждён: %2. Загружены только страницы, файлы которых есть."))
                 .arg(QDir::toNativeSeparators(m_parsed.indexPath), m_parsed.damage));
    if (!m_parsed.indexProblem.isEmpty())
        tell(m_result, QStringLiteral("scheme-index-absent:") + m_parsed.indexPath, m_parsed.indexProblem);
    if (!m_parsed.absentPages.isEmpty())
        tell(m_result, QStringLiteral("scheme-pages-absent:") + m_parsed.indexPath,
             LangText(Section, QStringLiteral("MsgSchemePagesAbsent"),
                      QStringLiteral("Схема %1: файлы страниц отсутствуют или не читаются: %2. Этих страниц нет "
                                     "или они пусты; сохранение оставит непрочитанные файлы как есть."))
                 .arg(QDir::toNativeSeparators(m_parsed.indexPath), listed(m_parsed.absentPages)));
}

bool SchemeLoader::Builder::Build(int budgetMs)
{
    // Calls after the build has finished do nothing, so a caller may keep calling until it gets
    // true.
    if (m_finished)
        return true;
    QElapsedTimer clock;
    clock.start();
    std::vector<SchemePage> &pages = m_parsed.document.pages;
    // The budget is only checked once this call has made a control, so every call makes progress
    // even with a budget of 0. A negative budget never stops the build.
    bool madeOne = false;
    while (m_page < pages.size()) {
        const SchemePage &page = pages[m_page];
        // AddPage runs once per page: a call that resumes mid-page finds the page already open and
        // goes on at m_record.
        if (!m_pageOpen) {
            m_factory.AddPage(page.name);
            ++m_result.pages;
            m_pageOpen = true;
            m_record = 0;
        }
        while (m_record < page.records.size()) {
            if (madeOne && budgetMs >= 0 && clock.elapsed() >= budgetMs)
                return false;
            const ComponentRecord &record = page.records[m_record];
            QObject *control = m_factory.CreateControl(record.className);
            // When no control can be made, the page's remaining records are counted as done and
            // skipped; the page's unread report still follows.
            if (!control) {
                // The page ends here.
                m_done += page.records.size() - m_record;
                m_record = page.records.size();
                break;
            }
            madeOne = true;
            ++m_result.controls;
            ++m_done;
            QStringList unreadable;
            RecordMapper::Apply(record, *control, &m_result.notes, &unreadable);
            if (!unreadable.isEmpty()) {
                const QString file = m_page < m_parsed.pageFiles.size() ? m_parsed.pageFiles[m_page] : QString();
                const QString where = LangText(Section, QStringLiteral("MsgSchemePictureUnreadable"),
                                               QStringLiteral("Рисунок не читается и не показан (при сохранении схемы "
                                                              "он останется в файле как есть): файл %1, страница "
                                                              "\"%2\", элемент %3 № %4 (X %5, Y %6)"))
                                          .arg(QDir::toNativeSeparators(file), page.name, record.className,
                                               QString::number(m_record + 1),
                                               QString::number(control->property("Left").toInt()),
                                               QString::number(control->property("Top").toInt()));
                // The key carries the page and record index, so each unreadable picture is told on
                // its own.
                tell(m_result,
                     QStringLiteral("scheme-picture:%1:%2:%3").arg(m_parsed.indexPath).arg(m_page).arg(m_record), where);
            }
            // Runs after Apply, so it bounds the values the record set rather than the control's
            // defaults.
            const QString bounded = boundGeometry(*control, record);
            if (!bounded.isEmpty()) {
                const QString item = LangText(Section, QStringLiteral("MsgSchemeGeometryItem"),
                                              QStringLiteral("страница \"%1\", элемент %2 № %3: %4"))
                                         .arg(page.name, record.className, QString::number(m_record + 1), bounded);
                // The log names each (a bounded number), the operator hears of them once.
                if (m_bounded.size() < MaxLoggedGeometry)
                    AppLog::Write(QStringLiteral("Scheme: %1: geometry bounded to the page: %2")
                                      .arg(QDir::toNativeSeparators(m_parsed.indexPath), item));
                m_bounded << item;
            }
            ++m_record;
        }
        tellUnread();
        ++m_page;
        m_pageOpen = false;
    }
    finish();
    return true;
}

QString SchemeLoader::Builder::boundGeometry(QObject &control, const ComponentRecord &record) const
{
    // What the record says, where it says it: the control may have taken
    // less (a widget is never wider than 16 777 215).
    auto stored = [&](const char *path, int now) -> qint64 {
        // Searched from the end, so the last integer entry for the path wins; with none, the
        // control's current value is reported.
        for (auto it = record.entries.rbegin(); it != record.entries.rend(); ++it)
            if (it->path == QLatin1String(path) && it->value.isInteger())
                return it->value.integer;
        return now;
    };
    struct Side
    {
        const char *position, *size;
    };
    QStringList changes;
    for (const Side side : {Side{"Left", "Width"}, Side{"Top", "Height"}}) {
        const int position = control.property(side.position).toInt();
        const int size = control.property(side.size).toInt();
        // Size is bounded first because the position's range depends on it. Left at PageExtent −
        // 10 with Width 30 becomes PageExtent − 30, and Left −20 becomes 0.
        const int newSize = std::clamp(size, 0, PageExtent);
        const int newPosition = std::clamp(position, 0, PageExtent - newSize);
        if (newSize != size) {
            changes << QStringLiteral("%1 %2 → %3").arg(QLatin1String(side.size)).arg(stored(side.size, size)).arg(newSize);
            control.setProperty(side.size, newSize);
        }
        if (newPosition != position) {
            changes << QStringLiteral("%1 %2 → %3")
                           .arg(QLatin1String(side.position))
                           .arg(stored(side.position, position))
                           .arg(newPosition);
            control.setProperty(side.position, newPosition);
        }
    }
    return changes.join(QStringLiteral(", "));
}

void SchemeLoader::Builder::tellUnread()
{
    const SchemePage &page = m_parsed.document.pages[m_page];
    QStringList items;
    QString firstBroken;
    // Only this page's entries count. A record index of 0 or more is a record shown in part; -1
    // with a class is an unknown class ending the page; -1 without one is data ending inside a
    // class name.
    for (const BrokenRecord &b : m_parsed.broken) {
        if (b.page != int(m_page))
            continue;
        if (b.record >= 0) {
            // Only the first broken record's class goes into the heading line.
            if (firstBroken.isEmpty())
                firstBroken = b.className;
            items << LangText(Section, QStringLiteral("MsgSchemeRecordUnread"),
                              QStringLiteral("элемент %1 № %2 (с байта %3) прочитан не целиком (%4) и показан в той "
                                             "мере, в какой прочитан"))
                             .arg(b.className, QString::number(b.record + 1), QString::number(b.offset), b.error) +
                         QStringLiteral("; ") +
                         (b.resumed ? LangText(Section, QStringLiteral("MsgSchemeReadOnAfter"),
                                               QStringLiteral("элементы после него загружены"))
                                    : LangText(Section, QStringLiteral("MsgSchemeNothingAfter"),
                                               QStringLiteral("после него не найден ни один элемент: следующие за "
                                                              "ним, если они есть, не загружены")));
        } else if (!b.className.isEmpty()) {
            items << LangText(Section, QStringLiteral("MsgSchemeTailUnknownClass"),
                              QStringLiteral("с байта %1 до конца файла: элемент класса \"%2\", неизвестного "
                                             "программе, и всё после него не загружены"))
                         .arg(QString::number(b.offset), b.className);
        } else {
            items << LangText(Section, QStringLiteral("MsgSchemeTailNoRecord"),
                              QStringLiteral("с байта %1 до конца файла: данные, которые не являются элементом, не "
                                             "загружены"))
                         .arg(QString::number(b.offset));
        }
    }
    if (items.isEmpty())
        return;
    const QString file = m_page < m_parsed.pageFiles.size() ? m_parsed.pageFiles[m_page] : QString();
    QString text = LangText(Section, QStringLiteral("MsgSchemePageReadInPart"),
                            QStringLiteral("Схема %1, страница \"%2\": файл %3 прочитан не полностью: %4. "
                                           "Непрочитанное при сохранении схемы останется в файле как есть."))
                       .arg(QDir::toNativeSeparators(m_parsed.indexPath), page.name, QDir::toNativeSeparators(file),
                            listed(items));
    // The box keeps its first line: the class whose record broke.
    if (!firstBroken.isEmpty())
        text = BrokenRecordText(firstBroken) + QLatin1Char('\n') + text;
    // Controls missing from the view are told whatever the event logging.
    AppLog::WriteAlways(QStringLiteral("Scheme: ") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    m_result.problems << text;
    // This goes straight to the factory instead of through tell, so no operator notice is posted
    // and each page read in part raises its own box.
    m_factory.ShowError(text, BrokenRecordCaption());
}

void SchemeLoader::Builder::finish()
{
    if (!m_bounded.isEmpty())
        tell(m_result, QStringLiteral("scheme-geometry:") + m_parsed.indexPath,
             LangText(Section, QStringLiteral("MsgSchemeGeometryBounded"),
                      QStringLiteral("Схема %1: положение или размер элементов выходили за пределы страницы (0…%2) "
                                     "и ограничены ими: %3"))
                 .arg(QDir::toNativeSeparators(m_parsed.indexPath), QString::number(PageExtent), listed(m_bounded)));
    // activeIndex is -1 when no page was made, and is passed on as it is.
    m_factory.SetActivePage(m_parsed.document.activeIndex);
    m_finished = true;
}

SchemeLoader::Result SchemeLoader::Load(const QString &indexPath, ISchemeControlFactory &factory)
{
    Builder builder(Parse(indexPath), factory);
    // -1 means no budget: Build runs to the end in this one call.
    builder.Build(-1);
    return builder.Outcome();
}
