/*
 * Builds a database pair in the fixture's own temporary folder, keeping any failure as an error
 * string rather than throwing. Also provides helpers to run gfix with credentials and to read one
 * value.
 */
#include "DbFixture.h"

#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

DbFixture::DbFixture(DbCreate::Kind kind)
{
    // An unusable temporary folder sets m_error, so isValid() is false and createPair is never
    // attempted.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    // Exceptions from createPair become m_error, so tests check isValid() instead of catching.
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

QString RunGfix(const QString &user, const QString &password, const QStringList &arguments)
{
    QProcess gfix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), user);
    env.insert(QStringLiteral("ISC_PASSWORD"), password);
    gfix.setProcessEnvironment(env);
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    gfix.start(QStandardPaths::findExecutable(QStringLiteral("gfix")), arguments);
    // If gfix runs past 30 seconds it is killed, but whatever it wrote so far is still returned.
    if (!gfix.waitForFinished(30000))
        gfix.kill();
    return QString::fromLocal8Bit(gfix.readAll());
}

QVariant QueryValue(fb::Connection &connection, const QString &sql, const QVariantList &values)
{
    fb::Transaction tx(connection, {QStringLiteral("read_committed"), QStringLiteral("read")});
    tx.start();
    fb::Statement st(connection, tx, sql);
    st.execute(tx, values);
    // Only the first row's first column is read; with no row the result is an invalid QVariant.
    const QVariant value = st.next() ? st.value(0) : QVariant();
    st.close();
    tx.commit();
    return value;
}
