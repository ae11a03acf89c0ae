#include "SchemeDocument.h"

#include "Globals.h"
#include "IniFile.h"
#include "SchemeClasses.h"
#include "SaveFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

const QString PagesSection = QStringLiteral("Pages");

QString pageSection(int i)
{
    return QStringLiteral("Page") + QString::number(i);
}

} // namespace

QString SchemeFiles::PageFolder(const QString &indexPath)
{
    QString p = indexPath;
    if (p.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
        p.chop(4);
    return p + QLatin1Char('/');
}

QString SchemeFiles::LegacyPageFolder(const QString &indexPath)
{
    QString p = indexPath;
    p.remove(QStringLiteral(".ini"), Qt::CaseSensitive);
    return p + QLatin1Char('/');
}

QString SchemeFiles::PageFileName(int index)
{
    return QStringLiteral("Page") + QString::number(index) + QStringLiteral(".sch");
}

bool SchemeFiles::Save(const SchemeDocument &document, const QString &indexPath, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // The reason reaches the operator, in the interface's language.
    const QString section = QStringLiteral("TSchemeFrame");
    auto notWritten = [&](const QString &file, const QString &why) {
        return fail(LangText(section, QStringLiteral("MsgSchemeNotWritten"), QStringLiteral("Не удалось записать %1: %2"))
                        .arg(file, SaveFiles::ShownReason(why)));
    };
    const QString folder = PageFolder(indexPath);
    if (!QDir().mkpath(folder))
        return fail(LangText(section, QStringLiteral("MsgSchemeFolderNotMade"),
                             QStringLiteral("Не удалось создать папку страниц схемы %1"))
                        .arg(folder));

    // Every page is written aside first and only then put in place, so a
    // failure leaves all the earlier pages as they were.
    std::vector<std::unique_ptr<SaveFiles::File>> files;
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        const SchemePage &page = document.pages[i];
        const QString target = folder + PageFileName(int(i));
        QByteArray bytes;
        if (!page.unreadFile.isEmpty() && page.records.empty()) {
            // What the program could not read it does not write over: the
            // file stays, or moves with its page when it reads now.
            QFile unread(page.unreadFile);
            const bool regular = QFileInfo(page.unreadFile).isFile();
            if (regular && unread.open(QIODevice::ReadOnly)) {
                bytes = unread.readAll();
            } else if (QFileInfo(target).absoluteFilePath() == QFileInfo(page.unreadFile).absoluteFilePath()) {
                continue;
            } else {
                return fail(LangText(section, QStringLiteral("MsgSchemePageUnreadNotMoved"),
                                     QStringLiteral("Страница \"%1\": её файл %2 не читался при загрузке, а сохранение "
                                                    "записало бы её пустой под другим именем. Схема не сохранена: "
                                                    "сделайте файл читаемым или удалите страницу."))
                                .arg(page.name, QDir::toNativeSeparators(page.unreadFile)));
            }
        } else {
            for (std::size_t k = 0; k < page.records.size(); ++k) {
                const ComponentRecord &r = page.records[k];
                if (!r.unread.isEmpty() && !r.UnreadIntact())
                    return fail(LangText(section, QStringLiteral("MsgSchemeUnreadChanged"),
                                         QStringLiteral("Страница \"%1\": элемент %2 № %3 при загрузке прочитан не "
                                                        "целиком и с тех пор изменён; сохранение потеряло бы то, что не "
                                                        "прочиталось. Схема не сохранена: загрузите её заново, чтобы "
                                                        "отменить изменение, или удалите этот элемент."))
                                    .arg(page.name, r.className, QString::number(k + 1)));
                r.WriteTo(bytes);
            }
            bytes += page.unreadTail;
        }
        auto f = std::make_unique<SaveFiles::File>(target);
        if (f->open(QIODevice::WriteOnly))
            f->write(bytes);
        if (QString why; !f->Finish(&why))
            return notWritten(f->fileName(), why);
        files.push_back(std::move(f));
    }
    for (const std::unique_ptr<SaveFiles::File> &f : files)
        if (QString why; !f->Commit(&why))
            return notWritten(f->fileName(), why);

    // The index last: until it is written the earlier scheme reads as before.
    IniFile index(indexPath);
    index.writeInteger(PagesSection, QStringLiteral("Count"), int(document.pages.size()));
    index.writeInteger(PagesSection, QStringLiteral("Index"), document.pages.empty() ? -1 : document.activeIndex);
    for (std::size_t i = 0; i < document.pages.size(); ++i)
        index.writeString(pageSection(int(i)), QStringLiteral("Name"), document.pages[i].name);
    if (!index.flush())
        return notWritten(indexPath, index.lastError());

    IniFile settings(Globals::SettingsFile);
    settings.writeString(QStringLiteral("Scheme"), QStringLiteral("File"), QFileInfo(indexPath).absoluteFilePath());
    if (!settings.flush())
        return notWritten(Globals::SettingsFile, settings.lastError());
    return true;
}

namespace {

// Where the record after a broken one at start begins: the first place past
// start that follows a record's end (two 0 bytes) and reads as a whole record
// of a known class; the data's end when there is none, or once the bytes
// read in trying (budget) run out: a record may hold the next candidates in
// its own values, so each try can read far.
qsizetype nextRecord(const QByteArray &data, qsizetype start, qsizetype &budget)
{
    static const QByteArray recordEnd(2, '\0');
    for (qsizetype z = data.indexOf(recordEnd, std::max<qsizetype>(start - 1, 0)); z >= 0;
         z = data.indexOf(recordEnd, z + 1)) {
        const qsizetype at = z + 2;
        if (at <= start)
            continue;
        if (at >= data.size())
            break;
        const std::optional<QString> cls = ComponentRecord::PeekClassName(data, at);
        if (!cls || !SchemeClasses::Find(*cls))
            continue;
        if (budget <= 0)
            break;
        qsizetype pos = at;
        ComponentRecord probe;
        const bool whole = ComponentRecord::Read(data, pos, probe) == ComponentRecord::ReadStatus::Ok;
        budget -= pos - at + 1;
        if (whole)
            return at;
    }
    return data.size();
}

} // namespace

SchemeFiles::PageContents SchemeFiles::ReadPage(const QByteArray &data)
{
    PageContents out;
    qsizetype pos = 0;
    qsizetype budget = ResumeReadingFactor * (data.size() + 1);
    while (pos < data.size()) {
        const std::optional<QString> cls = ComponentRecord::PeekClassName(data, pos);
        if (!cls || !SchemeClasses::Find(*cls)) {
            BrokenRecord tail;
            tail.className = cls.value_or(QString());
            tail.offset = pos;
            tail.size = data.size() - pos;
            out.broken.push_back(tail);
            out.tail = data.mid(pos);
            return out;
        }
        const qsizetype start = pos;
        ComponentRecord r;
        QString why;
        if (ComponentRecord::Read(data, pos, r, &why) == ComponentRecord::ReadStatus::Ok) {
            out.records.push_back(std::move(r));
            continue;
        }
        // Reading goes on at the next record, never where this one stopped:
        // a damaged length may have carried the reader past it. The broken
        // record is what its own bytes read as.
        const qsizetype next = nextRecord(data, start, budget);
        QByteArray bytes = data.mid(start, next - start);
        qsizetype own = 0;
        ComponentRecord::Read(bytes, own, r);
        r.unread = std::move(bytes);
        BrokenRecord b;
        b.record = int(out.records.size());
        b.className = *cls;
        b.error = why;
        b.offset = start;
        b.size = next - start;
        b.resumed = next < data.size();
        out.broken.push_back(b);
        out.records.push_back(std::move(r));
        pos = next;
    }
    return out;
}

SchemeDocument SchemeFiles::Read(const QString &indexPath, std::vector<BrokenRecord> *broken, QString *damage,
                                   std::vector<QString> *pageFiles, QStringList *absentPages)
{
    SchemeDocument doc;
    if (!QFileInfo(indexPath).isFile())
        return doc;
    const IniFile index(indexPath);
    const int count = index.readInteger(PagesSection, QStringLiteral("Count"), 0);
    const int active = index.readInteger(PagesSection, QStringLiteral("Index"), 0);
    if (damage) {
        const QString text = index.readString(PagesSection, QStringLiteral("Count")).trimmed();
        const bool number = index.readInteger(PagesSection, QStringLiteral("Count"), -1) != -1 ||
                            index.readInteger(PagesSection, QStringLiteral("Count"), 0) != 0;
        const QString section = QStringLiteral("TSchemeFrame");
        if (!text.isEmpty() && !number)
            *damage = LangText(section, QStringLiteral("MsgSchemeCountNotNumber"),
                               QStringLiteral("[Pages] Count = \"%1\" не является числом"))
                          .arg(text.left(40));
        else if (count < 0 || count > MaxPages)
            *damage = LangText(section, QStringLiteral("MsgSchemeCountOutOfRange"),
                               QStringLiteral("[Pages] Count = %1 вне пределов от 0 до %2"))
                          .arg(count)
                          .arg(MaxPages);
    }

    QString folder = PageFolder(indexPath);
    if (!QFileInfo(folder).isDir())
        folder = LegacyPageFolder(indexPath);

    // The page files present, by number, from one listing of the folder.
    std::vector<int> present;
    const QStringList names = QDir(folder).entryList({QStringLiteral("Page*.sch")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QStringView digits = QStringView(name).mid(4, name.size() - 8);
        bool ok = false;
        const int i = digits.toInt(&ok);
        // Only the exact names the save writes: "Page01.sch" is no page.
        if (ok && i >= 0 && i < count && PageFileName(i) == name)
            present.push_back(i);
    }
    std::sort(present.begin(), present.end());
    if (absentPages) {
        // Bounded by MaxPages whatever Count says.
        std::size_t next = 0;
        for (int i = 0; i < std::min(count, MaxPages); ++i) {
            if (next < present.size() && present[next] == i)
                ++next;
            else
                *absentPages << QDir::toNativeSeparators(folder + PageFileName(i));
        }
    }

    for (int i : present) {
        QFile f(folder + PageFileName(i));
        // A page file that cannot be opened reads as an empty page, and its
        // file is remembered so a save does not write over it. Only a
        // regular file is opened: a FIFO would hold the read.
        const bool regular = QFileInfo(f.fileName()).isFile();
        const bool opened = regular && f.open(QIODevice::ReadOnly);
        if (!opened && absentPages)
            *absentPages << QDir::toNativeSeparators(f.fileName()) + QStringLiteral(" (") +
                                (regular ? f.errorString() : QStringLiteral("not a regular file")) + QLatin1Char(')');
        const QByteArray data = opened ? f.readAll() : QByteArray();
        SchemePage page;
        page.name = index.readString(pageSection(i), QStringLiteral("Name"), QStringLiteral("???"));
        if (!opened)
            page.unreadFile = QFileInfo(f.fileName()).absoluteFilePath();
        PageContents contents = ReadPage(data);
        page.records = std::move(contents.records);
        page.unreadTail = std::move(contents.tail);
        if (broken)
            for (BrokenRecord &b : contents.broken) {
                b.page = int(doc.pages.size());
                b.file = f.fileName();
                broken->push_back(std::move(b));
            }
        doc.pages.push_back(std::move(page));
        if (pageFiles)
            pageFiles->push_back(f.fileName());
    }

    const int made = int(doc.pages.size());
    doc.activeIndex = made == 0 || active < 0 ? -1 : active >= made ? 0 : active;
    return doc;
}

QString SchemeFiles::StartupSchemePath()
{
    const IniFile settings(Globals::SettingsFile);
    const QString file = settings.readString(QStringLiteral("Scheme"), QStringLiteral("File"));
    if (file.isEmpty())
        return QString();
    if (file.contains(QLatin1Char('/')))
        return file;
    return Globals::SchemeDir + file;
}
