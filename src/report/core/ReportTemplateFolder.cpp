/*
 * Builds the template tree from the report folder by walking directories without opening any file.
 * One Walk object holds the state its steps share: the canonical folders entered, the paths placed
 * before the walk, the running count of entries and the listing being built. Run places the given
 * templates first, each with its folders, then walks from the root. That walk skips those files
 * and descends into those folders, so their other contents land below them. Every node passes
 * through take, which enforces the node bound and marks the listing as cut.
 */
#include "ReportTemplateFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

class Walk
{
public:
    Walk(const QString &root, const ReportTemplateWalkLimits &limits) : m_limits(limits)
    {
        // canonicalFilePath is empty for a root that does not exist, and Run then returns an empty
        // listing; otherwise every link target is compared against it.
        m_root = QFileInfo(root).canonicalFilePath();
    }

    ReportTemplateListing Run(const QString &root, const QStringList &first)
    {
        if (!m_root.isEmpty()) {
            // The root counts as visited, so a link inside it that leads back to the root is
            // skipped.
            m_visited.insert(m_root);
            for (const QString &relative : first)
                firstOne(root, relative);
            folder(root, 0, m_out.Top);
        }
        return m_out;
    }

private:
    // One of the templates listed before the walk, with the folders that
    // lead to it, under the walk's own rules: inside the report folder, no
    // folder twice, within the bounds.
    void firstOne(const QString &root, const QString &relative)
    {
        const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The parts before the file are folder levels: "A/B/x.zrep" needs depth 2, so with the
        // default of 8 a path is refused only past eight folders.
        if (parts.isEmpty() || parts.size() - 1 > m_limits.Depth)
            return;
        QString path = QFileInfo(root).absoluteFilePath();
        // A template the operator removed lists nothing, not even its folder.
        const QFileInfo target(path + QLatin1Char('/') + parts.join(QLatin1Char('/')));
        // The whole path is checked before any node is made, so a missing template leaves no empty
        // folder behind.
        if (!target.isFile() || !isTemplate(target))
            return;
        QList<ReportTemplateNode> *into = &m_out.Top;
        for (int i = 0; i < parts.size(); ++i) {
            path += QLatin1Char('/') + parts.at(i);
            const QFileInfo info(path);
            const bool last = i == parts.size() - 1;
            if (++m_entries > m_limits.Entries)
                return;
            if (last ? !(info.isFile() && isTemplate(info)) : !info.isDir())
                return;
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty() || !inside(canonical))
                return;
            // Templates sharing a folder meet the node made for the first of them and go under it
            // rather than repeating the folder.
            ReportTemplateNode *node = find(*into, info.absoluteFilePath());
            if (!node) {
                // A new folder already entered by another path is refused, so two first paths that
                // reach one folder through a link list it once.
                if (!last && m_visited.contains(canonical))
                    return;
                if (!take())
                    return;
                ReportTemplateNode made;
                made.Name = last ? info.completeBaseName() : info.fileName();
                made.Path = info.absoluteFilePath();
                made.Folder = !last;
                if (!last)
                    m_visited.insert(canonical);
                into->append(made);
                node = &into->last();
                m_first.insert(made.Path);
            }
            into = &node->Children;
        }
    }

    static bool isTemplate(const QFileInfo &info)
    {
        return info.suffix().compare(QLatin1String("zrep"), Qt::CaseInsensitive) == 0;
    }

    // A node listed before the walk, among the first of into.
    ReportTemplateNode *find(QList<ReportTemplateNode> &into, const QString &path)
    {
        // Only nodes placed by firstOne are searched for, so the walk's own nodes never match and
        // the set makes the common miss cheap.
        if (!m_first.contains(path))
            return nullptr;
        for (ReportTemplateNode &n : into)
            if (n.Path == path)
                return &n;
        return nullptr;
    }

    // Inside the report folder (the folder itself counts).
    bool inside(const QString &canonical) const
    {
        // The appended '/' keeps a sibling such as "/r/Report2" from passing for a path inside
        // "/r/Report".
        return canonical == m_root || canonical.startsWith(m_root + QLatin1Char('/'));
    }

    void folder(const QString &path, int depth, QList<ReportTemplateNode> &into)
    {
        QList<QFileInfo> files, dirs;
        QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            // Entries are counted over the whole walk; past the bound reading stops here, but what
            // was read is still sorted and listed.
            if (++m_entries > m_limits.Entries) {
                m_out.Cut = true;
                break;
            }
            const QFileInfo info = it.nextFileInfo();
            if (info.isDir())
                dirs << info;
            else if (info.isFile() && isTemplate(info))
                files << info;
        }
        // QString's ordering is case-sensitive by code unit, so "Zeta" sorts before "alpha".
        const auto byName = [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); };
        std::sort(files.begin(), files.end(), byName);
        std::sort(dirs.begin(), dirs.end(), byName);

        for (const QFileInfo &f : std::as_const(files)) {
            if (m_first.contains(f.absoluteFilePath()))
                continue;  // listed already, at the top
            if (f.isSymLink() && !inside(f.canonicalFilePath())) {
                ++m_out.LinksSkipped;
                continue;
            }
            if (!take())
                return;
            ReportTemplateNode node;
            node.Name = f.completeBaseName();
            node.Path = f.absoluteFilePath();
            into << node;
        }
        for (const QFileInfo &d : std::as_const(dirs)) {
            // A folder placed first is already marked visited, so it must be matched here before
            // the visited check, which would otherwise skip it as a loop.
            if (ReportTemplateNode *listed = find(into, d.absoluteFilePath())) {
                // A folder of the program's own: the rest of it goes below them.
                folder(listed->Path, depth + 1, listed->Children);
                // Only the node bound stops the remaining siblings; a cut for depth or entries
                // lets the rest of this level be listed.
                if (m_out.Cut && m_out.Nodes >= m_limits.Nodes)
                    return;
                continue;
            }
            const QString canonical = d.canonicalFilePath();
            if (canonical.isEmpty() || !inside(canonical) || m_visited.contains(canonical)) {
                ++m_out.LinksSkipped;
                continue;
            }
            // A folder past the depth bound is left out whole, and the listing is marked cut.
            if (depth + 1 > m_limits.Depth) {
                m_out.Cut = true;
                continue;
            }
            if (!take())
                return;
            m_visited.insert(canonical);
            ReportTemplateNode node;
            node.Name = d.fileName();
            node.Path = d.absoluteFilePath();
            node.Folder = true;
            // The canonical path is marked before descending, so a link back into this folder from
            // below is skipped; the node is appended once its children are filled.
            folder(node.Path, depth + 1, node.Children);
            into << node;
            if (m_out.Cut && m_out.Nodes >= m_limits.Nodes)
                return;
        }
    }

    bool take()
    {
        // Once the bound is met every later take fails, so each level winds down without listing
        // more.
        if (m_out.Nodes >= m_limits.Nodes) {
            m_out.Cut = true;
            return false;
        }
        ++m_out.Nodes;
        return true;
    }

    ReportTemplateWalkLimits m_limits;
    QString m_root;
    QSet<QString> m_visited;  // canonical folders walked
    QSet<QString> m_first;    // paths listed before the walk
    // Directory entries looked at over the whole walk, with each part firstOne checks counted too.
    int m_entries = 0;
    ReportTemplateListing m_out;
};

} // namespace

ReportTemplateListing ListReportTemplates(const QString &root, const ReportTemplateWalkLimits &limits,
                                          const QStringList &first)
{
    return Walk(root, limits).Run(root, first);
}

const QStringList &ShippedReportTemplates()
{
    // The files of the sources' resources/report, which the build copies
    // into Data/Report (a test keeps the two the same).
    static const QStringList shipped{QStringLiteral("Значения каналов.zrep"),
                                     QStringLiteral("Графики/График каналов.zrep"),
                                     QStringLiteral("Статистика/Минимум, максимум, среднее.zrep")};
    return shipped;
}
