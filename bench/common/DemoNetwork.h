/*
 * Builds benchmark layouts in two databases. AddWideType adds one device type with its registers,
 * sets and set items to the descriptors database. BuildDemoNetwork replaces every device and
 * channel in the measurement database with N demo channels copied from device 1's channels. Each
 * function runs in one transaction and commits only at its end.
 */
#pragma once

#include "DbCreate.h"
#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace bench {

// A device type of perDevice one-register channels at 100, 101, ...
constexpr int kWideType = 3000;
// Units the slave never answers.
constexpr int kSilentFrom = 201;

inline void AddWideType(const QString &descriptors, int perDevice)
{
    fb::Connection c;
    c.attach(descriptors, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    c.executeImmediate(tx, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES (%1, "
                                          "'Bench %2', 240, 0)")
                               .arg(kWideType)
                               .arg(perDevice));
    fb::Statement reg(c, tx, QStringLiteral(
        "INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, FUNCRD, FUNCWR,"
        " ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) VALUES (?, ?, ?, ?, 1, 1, 3, 6, 0, 0, ?, 1, 1)"));
    fb::Statement set(c, tx, QStringLiteral(
        "INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (?, ?, ?, ?, 3)"));
    fb::Statement item(c, tx, QStringLiteral(
        "INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) VALUES (?, 1, ?)"));
    for (int k = 0; k < perDevice; ++k) {
        // Row ids start at kWideType*10, so perDevice 3 gives ids 30000..30002 and register
        // numbers 100..102.
        const int id = kWideType * 10 + k;
        const QString name = QStringLiteral("Channel %1").arg(k + 1);
        reg.execute(tx, {id, kWideType, k + 1, 100 + k, name});
        set.execute(tx, {id, kWideType, name, name});
        // The set item refers to the register by its number 100+k, not by its row id.
        item.execute(tx, {id, 100 + k});
    }
    tx.commit();
}

// N channels: N/perDevice devices of the demo type (4) or the wide one, each
// channel a copy of a demo device's channel, polled every second; the last
// silent TCP devices have units the slave never answers.
inline void BuildDemoNetwork(const QString &path, int channels, bool tcp, int perDevice = 4, int silent = 0)
{
    fb::Connection c;
    c.attach(path, DbCreate::defaultUser(), DbCreate::defaultPassword());
    fb::Transaction tx(c);
    QList<QVariantList> protos;
    {
        // The prototypes are read before the deletes below, because DELETE FROM CHANNELS also
        // removes device 1's channels.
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
    // Clears the measurement tables, so each run starts without the previous run's devices,
    // channels or log rows.
    for (const char *sql : {"DELETE FROM LOG", "DELETE FROM ERRORS_LOG", "DELETE FROM CHANNELS", "DELETE FROM DEVICE"})
        c.executeImmediate(tx, QString::fromLatin1(sql));
    fb::Statement dev(c, tx, QStringLiteral(
        "INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID,"
        " RS_ADDRESS, LAST_ACTIVE, COM_DOMAIN, LAST_SESSION, PERIOD_REQUEST, NUMB_CHANNEL, TREE_ORDER)"
        " VALUES (?, 1, 'Демо-прибор', ?, '', ?, ?, ?, LOCALTIMESTAMP, ?, 1, 1, ?, ?)"));
    fb::Statement ch(c, tx, QStringLiteral(
        "INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, NAME, NAME_SHORT, FACTORY_NUMB, DEV_CHANNEL, QUERY_PERIOD,"
        " ACCURACY, DIGITIZATION, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR,"
        " WORKING_RANGE_HI, WORKING_RANGE_LO, DESCRIPTION, TREE_ORDER)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?)"));
    // Rounds the device count up; for example, 10 channels with perDevice 4 gives 3 devices, and
    // the last one gets 2 channels.
    const int devices = (channels + perDevice - 1) / perDevice;
    const int type = perDevice == 4 ? 1000 : kWideType;
    int id = 0;
    for (int d = 1; d <= devices; ++d) {
        // Zero-padded to five digits; device 3 becomes "DEMO-00003".
        const QString number = QStringLiteral("DEMO-%1").arg(d, 5, 10, QLatin1Char('0'));
        // TCP units 1..200 answer, the silent ones are 201 and up.
        const int silentIndex = d - (devices - silent);
        // With 10 devices and silent 2, devices 9 and 10 get units 201 and 202, while device 8
        // gets unit 8. Answering units wrap after 200, so device 201 gets unit 1 again.
        const int unit = silentIndex > 0 ? kSilentFrom - 1 + silentIndex : 1 + (d - 1) % 200;
        // RS_ADDRESS is the unit on TCP and the device index otherwise. NUMB_CHANNEL is always
        // perDevice, even for a last device that gets fewer channels.
        dev.execute(tx, {d, QStringLiteral("Демо %1").arg(d), number, type, tcp ? unit : d,
                         tcp ? QStringLiteral("ETHERNET") : QStringLiteral("DEMO"), perDevice, d - 1});
        // The id < channels test stops the last device once N channels exist.
        for (int k = 0; k < perDevice && id < channels; ++k) {
            // Channel k copies prototype k mod 4, so wide devices cycle through the four demo
            // channels. DEV_CHANNEL becomes k+1 instead of the prototype's own value, and the
            // factory number gets "-k+1" appended, as in "DEMO-00003-2".
            const QVariantList &p = protos.at(k % 4);
            ++id;
            ch.execute(tx, {id, d, p[0], p[1], number + QLatin1Char('-') + QString::number(k + 1), k + 1, p[3],
                            p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], k});
        }
    }
    tx.commit();
}

} // namespace bench
