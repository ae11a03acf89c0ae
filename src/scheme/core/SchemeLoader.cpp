#include "SchemeLoader.h"

#include "Globals.h"
#include "OperatorNotices.h"
#include "RecordMapper.h"

#include "AppLog.h"

#include <QElapsedTimer>
#include <QDir>
#include <QObject>

namespace {

const QString Section = QStringLiteral("TSchemeFrame");

// The operator hears of each problem once per run and file.
void tell(SchemeLoader::Result &result, const QString &key, const QString &text)
{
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
    p.document = SchemeFiles::Read(indexPath, &p.broken, &p.damage, &p.pageFiles);
    return p;
}

SchemeLoader::Builder::Builder(Parsed parsed, ISchemeControlFactory &factory)
    : m_parsed(std::move(parsed)), m_factory(factory)
{
    for (const SchemePage &page : m_parsed.document.pages)
        m_total += page.records.size();
    if (!m_parsed.damage.isEmpty())
        tell(m_result, QStringLiteral("scheme-index:") + m_parsed.indexPath,
             LangText(Section, QStringLiteral("MsgSchemeIndexDamaged"),
                      QStringLiteral("Файл схемы %1 повреждён: %2. Загружены только страницы, файлы которых есть."))
                 .arg(QDir::toNativeSeparators(m_parsed.indexPath), m_parsed.damage));
}

bool SchemeLoader::Builder::Build(int budgetMs)
{
    if (m_finished)
        return true;
    QElapsedTimer clock;
    clock.start();
    std::vector<SchemePage> &pages = m_parsed.document.pages;
    bool madeOne = false;
    while (m_page < pages.size()) {
        const SchemePage &page = pages[m_page];
        if (!m_pageOpen) {
            m_factory.AddPage(page.name);
            ++m_result.pages;
            m_pageOpen = true;
            m_record = 0;
        }
        const BrokenRecord *brokenHere = nullptr;
        for (const BrokenRecord &b : m_parsed.broken)
            if (b.page == int(m_page))
                brokenHere = &b;
        while (m_record < page.records.size()) {
            if (madeOne && budgetMs >= 0 && clock.elapsed() >= budgetMs)
                return false;
            const ComponentRecord &record = page.records[m_record];
            QObject *control = m_factory.CreateControl(record.className);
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
                                               QStringLiteral("Рисунок не читается: файл %1, страница \"%2\", "
                                                              "элемент %3 № %4 (X %5, Y %6)"))
                                          .arg(QDir::toNativeSeparators(file), page.name,
                                               record.className)
                                          .arg(m_record + 1)
                                          .arg(control->property("Left").toInt())
                                          .arg(control->property("Top").toInt());
                tell(m_result,
                     QStringLiteral("scheme-picture:%1:%2:%3").arg(m_parsed.indexPath).arg(m_page).arg(m_record), where);
            }
            // The broken record is always the page's last one.
            if (brokenHere && m_record + 1 == page.records.size())
                m_factory.ShowError(BrokenRecordText(brokenHere->className), BrokenRecordCaption());
            ++m_record;
        }
        ++m_page;
        m_pageOpen = false;
    }
    finish();
    return true;
}

void SchemeLoader::Builder::finish()
{
    m_factory.SetActivePage(m_parsed.document.activeIndex);
    m_finished = true;
}

SchemeLoader::Result SchemeLoader::Load(const QString &indexPath, ISchemeControlFactory &factory)
{
    Builder builder(Parse(indexPath), factory);
    builder.Build(-1);
    return builder.Outcome();
}
