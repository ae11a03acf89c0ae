#pragma once

#include "ComponentRecord.h"

#include <QString>
#include <QStringList>

#include <vector>

// A scheme as its files hold it: the pages (tabs) in order, each a name and
// the records of its controls in creation order, and the active page.
struct SchemePage
{
    QString name;
    std::vector<ComponentRecord> records;
    // The page file this page could not be read from (it shows empty): a
    // save leaves that file as it is while the page stays empty.
    QString unreadFile = {};
    // The end of the page file from where no record the program can read
    // starts (a class it does not know, data ending inside a class name):
    // not shown, written back after the page's records.
    QByteArray unreadTail = {};

    bool operator==(const SchemePage &) const = default;
};

struct SchemeDocument
{
    std::vector<SchemePage> pages;
    int activeIndex = -1; // -1: none

    bool operator==(const SchemeDocument &) const = default;
};

// What a page file holds that could not be read: a record that breaks
// (record >= 0: shown as far as it was read, its bytes kept whole for the
// save), or the page's tail (record -1: a class the program does not know,
// or data ending inside a class name; not shown, kept for the save).
struct BrokenRecord
{
    int page = -1;      // index among the pages read
    int record = -1;    // index among the page's records; -1: the tail
    QString className;  // empty for a tail that ends inside its class name
    QString error;      // why the record broke; empty for a tail
    QString file;       // its page file
    qsizetype offset = 0; // where it starts in the file
    qsizetype size = 0;   // its bytes
    bool resumed = false; // a record after it was found and read
};

// The scheme files: an index ini file ([Pages] Count and Index, [Page<i>]
// Name) and, in the page folder beside it, one file Page<i>.sch per page
// holding its component records back to back.
namespace SchemeFiles {

// The page folder: the index path with a trailing ".ini" (any case) removed,
// plus "/" ("plant.INI" gives "plant/", "a.ini.d/plant.ini" "a.ini.d/plant/").
QString PageFolder(const QString &indexPath);
// The folder earlier versions used: every ".ini" removed (case-sensitive),
// plus "/". Loading falls back to it when the page folder is missing.
QString LegacyPageFolder(const QString &indexPath);
QString PageFileName(int index); // "Page<i>.sch"

// Writes the page files (all written whole through SaveFiles before any
// takes its name, in page order, into the page folder, which is made when
// missing), then the index file key by key (keys
// and sections it does not write stay), then Settings.ini [Scheme] File =
// the index file's full path. Nothing is deleted: pages and sections of an
// earlier, larger scheme stay. A page that is still empty because its file
// could not be read (unreadFile) is not written over: its file stays where
// it is, is copied to the page's new name when it reads now, and otherwise
// the save fails naming it. What a page read in part could not read is
// written back as it was: a broken record's bytes in its place, the unread
// tail after the records; a broken record that was changed since would lose
// them, so the save fails naming its page and control. On failure (false,
// error set) the index file and [Scheme] File are left as they were, so the
// earlier scheme stays readable.
bool Save(const SchemeDocument &document, const QString &indexPath, QString *error = nullptr);

// The records of one page file by the loading rules: records to the end of
// the data; a class outside the class tables ends the page, and so do data
// ending inside a class name (what follows is the page's unread tail). A
// record that cannot be read is kept as far as it was read, with its bytes
// up to the next record (ComponentRecord::unread), and reading goes on
// there. Records carry no length, so the next record is the first place
// after the break that follows a record's end (two 0 bytes) and reads as a
// whole record of a known class; without one, the broken record's bytes
// run to the page's end. Whatever the data, the records tried on a page
// read at most ResumeReadingFactor times its bytes.
inline constexpr int ResumeReadingFactor = 4;
struct PageContents
{
    std::vector<ComponentRecord> records;
    std::vector<BrokenRecord> broken; // in file order, the tail last; page -1, file empty
    QByteArray tail;
};
PageContents ReadPage(const QByteArray &data);

// Reads a scheme by the loading rules: Count (default 0) and Index (default
// 0) of [Pages]; a page whose file is missing is skipped, the later ones
// moving up; a page without its section is named "???"; the active page is
// Index when it is below the pages made, the first page when it is at or
// past them, none when it is negative or no page was made. A missing or
// unreadable index file gives no pages.
//
// The page folder is listed once: only the page files present are looked
// at, so the work is bounded by them whatever Count says. A Count that is
// not a number (read as 0), is negative or is beyond any real scheme
// (MaxPages) marks the index damaged: damage gets what is wrong, and the
// pages present below Count are read all the same. Any thread.
inline constexpr int MaxPages = 10000;
// pageFiles gets the file each page was read from; absentPages the files of
// the pages below Count (at most MaxPages) that are missing, and those that
// could not be opened, each followed by the system's reason (they read as
// empty pages, their file in unreadFile). Only regular files are opened: a
// page file that is a FIFO or a device would hold the read.
SchemeDocument Read(const QString &indexPath, std::vector<BrokenRecord> *broken = nullptr,
                    QString *damage = nullptr, std::vector<QString> *pageFiles = nullptr,
                    QStringList *absentPages = nullptr);

// The scheme the program loads at start: [Scheme] File of Settings.ini, a
// full path; a value without a folder (written by earlier versions) means
// SchemeDir + that name. Empty when the key is empty.
QString StartupSchemePath();

} // namespace SchemeFiles
