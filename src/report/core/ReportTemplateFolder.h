#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One node of the template tree: a template file or a folder of them.
struct ReportTemplateNode
{
    QString Name;  // the file's name less ".zrep", or the folder's name
    QString Path;  // absolute path as listed (inside the report folder)
    bool Folder = false;
    QList<ReportTemplateNode> Children;
};

// What the report folder holds, as far as the walk went.
struct ReportTemplateListing
{
    QList<ReportTemplateNode> Top;
    int Nodes = 0;
    // The walk stopped at a bound (depth, nodes, entries looked at); what it
    // found until then is listed.
    bool Cut = false;
    // Links left out: to a place outside the report folder, or back to a
    // folder the walk has been through.
    int LinksSkipped = 0;
};

// Walks the report folder without reading any file: the program's own
// templates first (first: paths relative to the folder, each listed with the
// folders that lead to it, where it exists), then in each folder templates
// (*.zrep, ordinary files), then folders, each by name. So a folder the
// bounds cut still lists the shipped templates, at its top. A link is followed only
// to a place inside the report folder that the walk has not been through, so
// a link out of it or back up (loop -> ..) lists nothing. The walk is bounded
// in depth, in nodes and in directory entries looked at, so an operator's
// odd folder costs the form a moment at most.
struct ReportTemplateWalkLimits
{
    int Depth = 8;          // folder levels below the report folder
    int Nodes = 2000;       // templates and folders listed
    int Entries = 20000;    // directory entries looked at in all
};
ReportTemplateListing ListReportTemplates(const QString &root, const ReportTemplateWalkLimits &limits = {},
                                          const QStringList &first = {});

// The templates the program ships in its report folder, relative to it.
const QStringList &ShippedReportTemplates();
