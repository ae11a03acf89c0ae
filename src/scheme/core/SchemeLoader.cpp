#include "SchemeLoader.h"

#include "Globals.h"
#include "RecordMapper.h"

#include <QObject>

QString SchemeLoader::BrokenRecordText(const QString &className)
{
    return LangText(QStringLiteral("TSchemeFrame"), QStringLiteral("MsgComponentLoadFailed"),
                    QStringLiteral("Component download failed -"))
           + QLatin1Char(' ') + className;
}

QString SchemeLoader::BrokenRecordCaption()
{
    return LangText(QStringLiteral("TSchemeFrame"), QStringLiteral("MsgComponentLoadFailedCaption"),
                    QStringLiteral("Error"));
}

SchemeLoader::Result SchemeLoader::Load(const QString &indexPath, ISchemeControlFactory &factory)
{
    Result result;
    std::vector<BrokenRecord> broken;
    const SchemeDocument doc = SchemeFiles::Read(indexPath, &broken);
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        const SchemePage &page = doc.pages[i];
        factory.AddPage(page.name);
        ++result.pages;
        const BrokenRecord *brokenHere = nullptr;
        for (const BrokenRecord &b : broken)
            if (b.page == int(i))
                brokenHere = &b;
        for (std::size_t r = 0; r < page.records.size(); ++r) {
            QObject *control = factory.CreateControl(page.records[r].className);
            if (!control)
                break;
            ++result.controls;
            RecordMapper::Apply(page.records[r], *control, &result.notes);
            // The broken record is always the page's last one.
            if (brokenHere && r + 1 == page.records.size())
                factory.ShowError(BrokenRecordText(brokenHere->className), BrokenRecordCaption());
        }
    }
    factory.SetActivePage(doc.activeIndex);
    return result;
}
