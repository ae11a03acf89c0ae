#include "SchemeJournal.h"

#include "AppLog.h"
#include "SaveFiles.h"

#include <QDir>
#include <QFile>

SchemeJournal::SchemeJournal(const QString &folder) : m_folder(folder)
{
}

QString SchemeJournal::JournalFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("temp.sch"));
}

QString SchemeJournal::ScratchFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("temx.sch"));
}

void SchemeJournal::RemoveFiles(const QString &folder)
{
    QFile::remove(JournalFile(folder));
    QFile::remove(ScratchFile(folder));
}

void SchemeJournal::Reset()
{
    RemoveFiles(m_folder);
    m_entries.clear();
    m_pos = 0;
}

bool SchemeJournal::Append(int action, int control, const ComponentRecord &record)
{
    qint64 offset = 0;
    if (QString why; !SaveFiles::Append(JournalFile(m_folder), record.Write(), &offset, &why)) {
        AppLog::Write(QStringLiteral("scheme journal: %1: %2").arg(JournalFile(m_folder), why));
        return false;
    }
    m_entries.resize(std::size_t(m_pos));
    if (int(m_entries.size()) >= Capacity)
        m_entries.erase(m_entries.begin());
    m_entries.push_back(Entry{offset, action, control});
    m_pos = int(m_entries.size());
    return true;
}

std::optional<SchemeJournal::Entry> SchemeJournal::StepBack()
{
    if (m_pos <= 0)
        return std::nullopt;
    return m_entries[std::size_t(--m_pos)];
}

std::optional<SchemeJournal::Entry> SchemeJournal::StepForward()
{
    if (m_pos >= int(m_entries.size()))
        return std::nullopt;
    return m_entries[std::size_t(m_pos++)];
}

namespace {

std::optional<ComponentRecord> readAt(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    qsizetype pos = qsizetype(offset);
    ComponentRecord record;
    if (pos < 0 || pos >= data.size() || ComponentRecord::Read(data, pos, record) != ComponentRecord::ReadStatus::Ok)
        return std::nullopt;
    return record;
}

} // namespace

std::optional<ComponentRecord> SchemeJournal::RecordAt(qint64 offset) const
{
    return readAt(JournalFile(m_folder), offset);
}

bool SchemeJournal::WriteScratch(const ComponentRecord &record)
{
    const QString file = ScratchFile(m_folder);
    if (QString why; !SaveFiles::Write(file, record.Write(), &why)) {
        AppLog::Write(QStringLiteral("scheme scratch: %1: %2").arg(file, why));
        return false;
    }
    return true;
}

std::optional<ComponentRecord> SchemeJournal::ReadScratch() const
{
    return readAt(ScratchFile(m_folder), 0);
}
