#pragma once

#include <QImage>
#include <QMap>
#include <QMutex>
#include <QHash>
#include <QStringList>
#include <QTextDocument>
#include <QVariant>

#include <functional>
#include <memory>

class QUrl;

// The one door through which a report's rich text gets what it points at:
// pictures (<img src>, a background), style sheets (<link href>, @import)
// and the report's own charts ("chart:NAME"). A template may come from
// another machine, so it reads through here only what lies in its own
// folder or the program's data folder (a link followed only while it stays
// inside), only regular files (looked at before they are opened, then
// opened without following a link and without waiting: a named pipe or a
// device is never opened for reading), at most MaxPictureBytes for a
// picture and MaxStyleSheetBytes for a style sheet, and a picture of at
// most MaxPicturePixels. A report's pictures and sheets hold MaxReportBytes
// of memory at most. Anything else is left out of the report and named in
// Notes(), with why; the report goes on without it.
//
// What has been read is kept for the report's life, so each file is read
// once however many pages show it. The disk is read only off the GUI thread
// (the report's job): the GUI thread paints the pages the job laid out and
// gets only what is kept, so it never waits on a file. A read is stopped
// between two parts of a file when its stop says so.
class ReportResources
{
public:
    static constexpr qint64 MaxPictureBytes = 4 * 1024 * 1024;
    static constexpr qint64 MaxStyleSheetBytes = 512 * 1024;
    static constexpr qint64 MaxPicturePixels = 4096 * 4096;
    static constexpr qint64 MaxReportBytes = 256 * 1024 * 1024;
    // Files named in Notes() at most; more are counted.
    static constexpr int MaxNotes = 10;

    // templateFile: the template's file; its folder is the one it may read
    // (none for a template without a file, or one built into the program).
    ReportResources(const QString &templateFile, QMap<QString, QImage> charts);

    // What a text document asks for (QTextDocument::ResourceType). A
    // picture never comes back empty: what is not shown is a transparent
    // dot, so the text engine does not try the file on its own.
    QVariant Load(int type, const QUrl &url, const std::function<bool()> &stop);

    const QMap<QString, QImage> &Charts() const { return m_charts; }
    // The files left out, "what the template names: why", in the order met.
    QStringList Notes() const;

private:
    struct Read;
    Read readFile(const QString &written, qint64 most, const std::function<bool()> &stop);
    // Why path may not be read, "" when it may; canonical: where it leads.
    QString refusal(const QString &path, QString &canonical) const;
    void note(const QString &written, const QString &why);

    QMap<QString, QImage> m_charts;
    QStringList m_roots;           // folders as written, each ending in "/"
    QStringList m_canonicalRoots;  // and where they lead
    QString m_base;                // relative names start here

    mutable QMutex m_mutex;
    QHash<QString, QVariant> m_kept;  // by type and name; refused ones too (null)
    QStringList m_notes;
    int m_moreNotes = 0;
    qint64 m_bytes = 0;
};

// A text document whose every resource comes through a ReportResources:
// its loader leads there, and its own provider gives nothing, so neither
// Qt's default loader nor a provider set for the whole program ever sees a
// template's names. Made with no parent, as the report's thread needs.
class ReportTextDocument : public QTextDocument
{
public:
    ReportTextDocument(std::shared_ptr<ReportResources> resources, std::function<bool()> stop);

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    std::shared_ptr<ReportResources> m_resources;
    std::function<bool()> m_stop;
};
