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
        m_root = QFileInfo(root).canonicalFilePath();
    }

    ReportTemplateListing Run(const QString &root)
    {
        if (!m_root.isEmpty()) {
            m_visited.insert(m_root);
            folder(root, 0, m_out.Top);
        }
        return m_out;
    }

private:
    // Inside the report folder (the folder itself counts).
    bool inside(const QString &canonical) const
    {
        return canonical == m_root || canonical.startsWith(m_root + QLatin1Char('/'));
    }

    void folder(const QString &path, int depth, QList<ReportTemplateNode> &into)
    {
        QList<QFileInfo> files, dirs;
        QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            if (++m_entries > m_limits.Entries) {
                m_out.Cut = true;
                break;
            }
            const QFileInfo info = it.nextFileInfo();
            if (info.isDir())
                dirs << info;
            else if (info.isFile() && info.suffix().compare(QLatin1String("zrep"), Qt::CaseInsensitive) == 0)
                files << info;
        }
        const auto byName = [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); };
        std::sort(files.begin(), files.end(), byName);
        std::sort(dirs.begin(), dirs.end(), byName);

        for (const QFileInfo &f : std::as_const(files)) {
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
            const QString canonical = d.canonicalFilePath();
            if (canonical.isEmpty() || !inside(canonical) || m_visited.contains(canonical)) {
                ++m_out.LinksSkipped;
                continue;
            }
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
            folder(node.Path, depth + 1, node.Children);
            into << node;
            if (m_out.Cut && m_out.Nodes >= m_limits.Nodes)
                return;
        }
    }

    bool take()
    {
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
    int m_entries = 0;
    ReportTemplateListing m_out;
};

} // namespace

ReportTemplateListing ListReportTemplates(const QString &root, const ReportTemplateWalkLimits &limits)
{
    return Walk(root, limits).Run(root);
}
