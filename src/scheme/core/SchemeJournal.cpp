/*
 * Append writes each record to the end of temp.sch and keeps in memory only its offset, size,
 * action, control id and unread bytes. StepBack and StepForward move a cursor over these entries,
 * and RecordAt reads the bytes back from the offset. Reset clears the entries and the files
 * together. The scratch file is rewritten whole and read back whole.
 */
#include "SchemeJournal.h"

#include "AppLog.h"
#include "SaveFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const QByteArray bytes = record.Write();
    // The file is written before the list changes, so a failed write leaves the entries and the
    // position as they were.
    if (QString why; !SaveFiles::Append(JournalFile(m_folder), bytes, &offset, &why)) {
        AppLog::Write(QStringLiteral("scheme journal: %1: %2").arg(JournalFile(m_folder), why));
        return false;
    }
    // This drops the undone entries. With 5 entries at position 3, two go, the new entry becomes
    // the fourth, and the position becomes 4. At Capacity the oldest entry is dropped, but its
    // bytes stay in temp.sch.
    m_entries.resize(std::size_t(m_pos));
    if (int(m_entries.size()) >= Capacity)
        m_entries.erase(m_entries.begin());
    m_entries.push_back(Entry{offset, action, control, bytes.size(), record.unread});
    m_pos = int(m_entries.size());
    return true;
}

std::optional<SchemeJournal::Entry> SchemeJournal::StepBack()
{
    if (m_pos <= 0)
        return std::nullopt;
    // From position 2 this returns entry 1 and leaves the position at 1; StepForward then returns
    // that same entry.
    return m_entries[std::size_t(--m_pos)];
}

std::optional<SchemeJournal::Entry> SchemeJournal::StepForward()
{
    if (m_pos >= int(m_entries.size()))
        return std::nullopt;
    return m_entries[std::size_t(m_pos++)];
}

namespace {

std::optional<ComponentRecord> readAt(const QString &path, qint64 offset, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (offset < 0 || offset >= data.size() || size <= 0 || size > data.size() - offset)
        return std::nullopt;
    // Exactly the one record written there: a broken one's bytes are all of it.
    const QByteArray bytes = data.mid(offset, size);
    qsizetype pos = 0;
    ComponentRecord record;
    switch (ComponentRecord::Read(bytes, pos, record)) {
    case ComponentRecord::ReadStatus::Ok:
        // A record that reads whole must fill the slice exactly; leftover bytes mean the offset or
        // size does not match what was written.
        if (pos != bytes.size())
            return std::nullopt;
        return record;
    case ComponentRecord::ReadStatus::Broken:
        record.unread = bytes;
        return record;
    case ComponentRecord::ReadStatus::End:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<ComponentRecord> SchemeJournal::RecordAt(const Entry &entry) const
{
    std::optional<ComponentRecord> record = readAt(JournalFile(m_folder), entry.Offset, entry.Size);
    // The entry's unread bytes replace whatever readAt set, so a record that reads Ok still comes
    // back with them.
    if (record && !entry.Unread.isEmpty())
        record->unread = entry.Unread;
    return record;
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
    return readAt(ScratchFile(m_folder), 0, QFileInfo(ScratchFile(m_folder)).size());
}
