#include "DbFixture.h"

#include <QDir>

DbFixture::DbFixture(DbCreate::Kind kind)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    try {
        DbCreate::createPair(m_dir.path(), kind);
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
    }
}

QString DbFixture::measurementPath() const
{
    return QDir(m_dir.path()).filePath(DbCreate::measurementFileName());
}

QString DbFixture::descriptorsPath() const
{
    return QDir(m_dir.path()).filePath(DbCreate::descriptorsFileName());
}
