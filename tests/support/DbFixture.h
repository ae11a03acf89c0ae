#pragma once

#include "DbCreate.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace fb { class Connection; }

// A fresh pair of databases (TLDBase.fdb and Descriptors.fdb) in a temporary
// folder of its own, removed with the fixture. Opened with the embedded
// engine through their plain paths.
//
//   DbFixture db;                        // the demo pair
//   QVERIFY2(db.isValid(), qPrintable(db.error()));
class DbFixture
{
public:
    explicit DbFixture(DbCreate::Kind kind = DbCreate::Kind::Demo);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString folder() const { return m_dir.path(); }
    QString measurementPath() const;
    QString descriptorsPath() const;
    QString user() const { return DbCreate::defaultUser(); }
    QString password() const { return DbCreate::defaultPassword(); }

private:
    QTemporaryDir m_dir;
    QString m_error;
};

// gfix with arguments (a database as a plain path or host:path among them),
// user and password in its environment as the program's tools get them:
// what it wrote. How a test shuts a database down (-shut full -attach 0) or
// brings it online (-online) as an administrator would.
QString RunGfix(const QString &user, const QString &password, const QStringList &arguments);

// The first column of the first row sql (bound values) gives on connection,
// read in a read-only transaction of its own; invalid without a row.
QVariant QueryValue(fb::Connection &connection, const QString &sql, const QVariantList &values = {});
