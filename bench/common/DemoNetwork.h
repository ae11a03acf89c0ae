#pragma once

#include "DbCreate.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace bench {

// N channels: N/4 DEMO devices of the demo type, each channel a copy of the
// demo device's channel of its number, polled every second.
inline void BuildDemoNetwork(const QString &path, int channels, bool tcp)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    QList<QVariantList> protos;
    {
        fb::Statement s(c, tx, QStringLiteral(
            "SELECT NAME, NAME_SHORT, DEV_CHANNEL, QUERY_PERIOD, ACCURACY, DIGITIZATION, MEASURE_TYPE,"
            " MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, WORKING_RANGE_HI, WORKING_RANGE_LO"
            " FROM CHANNELS WHERE DEVICE_ID = 1 ORDER BY DEV_CHANNEL"));
        s.execute(tx);
        while (s.next()) {
            QVariantList r;
            for (int i = 0; i < s.columnCount(); ++i)
                r << s.value(i);
            protos << r;
        }
    }
    for (const char *sql : {"DELETE FROM LOG", "DELETE FROM ERRORS_LOG", "DELETE FROM CHANNELS", "DELETE FROM DEVICE"})
        c.executeImmediate(tx, QString::fromLatin1(sql));
    fb::Statement dev(c, tx, QStringLiteral(
        "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID,"
        " RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER)"
        " VALUES (?, 1, 'Демо-прибор', ?, '', ?, 1000, ?, LOCALTIMESTAMP, ?, 1, 1, 4, ?)"));
    fb::Statement ch(c, tx, QStringLiteral(
        "INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD,"
        " ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR,"
        " WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?)"));
    const int devices = (channels + 3) / 4;
    int id = 0;
    for (int d = 1; d <= devices; ++d) {
        const QString number = QStringLiteral("DEMO-%1").arg(d, 5, 10, QLatin1Char('0'));
        dev.execute(tx, {d, QStringLiteral("Демо %1").arg(d), number, tcp ? 1 : d,
                         tcp ? QStringLiteral("ETHERNET") : QStringLiteral("DEMO"), d - 1});
        for (int k = 0; k < 4 && id < channels; ++k) {
            const QVariantList &p = protos.at(k);
            ++id;
            ch.execute(tx, {id, d, p[0], p[1], number + QLatin1Char('-') + QString::number(k + 1), p[2], p[3], p[4],
                            p[5], p[6], p[7], p[8], p[9], p[10], p[11], k});
        }
    }
    tx.commit();
}

} // namespace bench
