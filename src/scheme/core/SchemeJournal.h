#pragma once

#include "ComponentRecord.h"

#include <QString>

#include <optional>
#include <vector>

// The scheme editor's undo journal: adds, deletes and duplicates of the
// active page, each written as the control's component record to the end of
// temp.sch, with the action and the control's serial id in memory; and the
// scratch file temx.sch of a duplication. Both files live in one folder (the
// settings folder). Entries name controls by serial id, never by pointer, so
// no entry can reach a control that has been freed.
class SchemeJournal
{
public:
    enum : int { Add = 1, Delete = 2, Duplicate = 3 };
    static constexpr int Capacity = 100;

    struct Entry
    {
        qint64 Offset = 0;
        int Action = 0;
        int Control = 0; // serial id
        qint64 Size = 0; // the record's bytes in temp.sch
        // The bytes of a record a page could not read whole, kept with it
        // whether or not it was changed since (ComponentRecord::unread).
        QByteArray Unread = {};
    };

    explicit SchemeJournal(const QString &folder);

    static QString JournalFile(const QString &folder); // folder + "temp.sch"
    static QString ScratchFile(const QString &folder); // folder + "temx.sch"
    // Deletes both files (a missing one is no error).
    static void RemoveFiles(const QString &folder);

    // Empties the journal and deletes both files.
    void Reset();
    // Appends record at the end of temp.sch and the entry after the entries
    // in effect (undone ones can no longer be redone). A full journal drops
    // its oldest entry. False when the file cannot be written (nothing is
    // journalled then).
    bool Append(int action, int control, const ComponentRecord &record);
    // The entry that Undo acts on, JournalPos moving back; none at the start.
    std::optional<Entry> StepBack();
    // The entry that Redo acts on, JournalPos moving on; none at the end.
    std::optional<Entry> StepForward();
    // The record an entry points to; none when it cannot be read. A record
    // a page could not read whole comes back as it went in, with the bytes
    // it could not read (ComponentRecord::unread).
    std::optional<ComponentRecord> RecordAt(const Entry &entry) const;

    // temx.sch rewritten with record, then read back.
    bool WriteScratch(const ComponentRecord &record);
    std::optional<ComponentRecord> ReadScratch() const;

    int Count() const { return int(m_entries.size()); }
    int Pos() const { return m_pos; }
    const std::vector<Entry> &Entries() const { return m_entries; }

private:
    QString m_folder;
    std::vector<Entry> m_entries;
    int m_pos = 0; // entries [0, m_pos) are in effect
};
