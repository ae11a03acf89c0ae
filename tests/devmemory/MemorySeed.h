#pragma once

// Device types with a memory archive and a logger, added to a description
// database next to the demo type, and the helpers the memory tests share.

#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantList>

namespace MemorySeed {

// 4 channels of 16-bit values (registers 100, 110, 120, 130), buffer 256.
inline constexpr int FourChannelType = 3000;
// 2 channels of 32-bit values (100-101, 110-111), buffer 256.
inline constexpr int WideType = 3001;
// A buffer of 5 bytes: no frame can be asked for.
inline constexpr int TinyBufferType = 3002;
// 11 channels of 16-bit values (100, 110, ... 200), for the logger.
inline constexpr int ElevenChannelType = 3003;
// Memory registers: channels, total, used.
inline constexpr int ChannelsRegister = 200;
inline constexpr int TotalRegister = 201;
inline constexpr int UsedRegister = 202;

inline void addTypes(const QString &descriptorsPath, const QString &user, const QString &password)
{
    fb::Connection c;
    c.attach(descriptorsPath, user, password);
    fb::Transaction tx(c);
    fb::Statement device(c, tx, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) "
                                               "VALUES (?, ?, ?, 0)"));
    fb::Statement reg(c, tx,
                      QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, "
                                     "DIVIDER, FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                     "VALUES (?, ?, ?, ?, ?, 1, 3, 6, 0, 0, ?, 1, ?)"));
    fb::Statement set(c, tx, QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) "
                                            "VALUES (?, ?, ?, ?, ?)"));
    fb::Statement member(c, tx, QStringLiteral("INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) "
                                               "VALUES (?, ?, ?)"));
    struct Type { int id, buff, channels, storedType, size; };
    const Type types[] = {{FourChannelType, 256, 4, 2, 1}, {WideType, 256, 2, 5, 2},
                          {TinyBufferType, 5, 4, 2, 1}, {ElevenChannelType, 256, 11, 2, 1}};
    int regKey = 30000;
    int setKey = 30000;
    for (const Type &t : types) {
        device.execute(tx, {t.id, QStringLiteral("Архивный %1").arg(t.id), t.buff});
        reg.execute(tx, {++regKey, t.id, 1, 0, 1, QStringLiteral("Тип"), 1});
        const int memory = ++setKey;
        set.execute(tx, {memory, t.id, QStringLiteral("Память"), QStringLiteral("Память"), 1});
        const int memoryRegs[] = {ChannelsRegister, TotalRegister, UsedRegister};
        for (int i = 0; i < 3; ++i) {
            reg.execute(tx, {++regKey, t.id, 2 + i, memoryRegs[i], 1, QStringLiteral("Память %1").arg(i), 1});
            member.execute(tx, {memory, i + 1, memoryRegs[i]});
        }
        for (int ch = 0; ch < t.channels; ++ch) {
            const int address = 100 + 10 * ch;
            reg.execute(tx, {++regKey, t.id, 10 + ch, address, t.storedType, QStringLiteral("Канал %1").arg(ch + 1),
                             t.size});
            const int chSet = ++setKey;
            set.execute(tx, {chSet, t.id, QStringLiteral("Канал %1").arg(ch + 1), QStringLiteral("Канал"), 3});
            member.execute(tx, {chSet, 1, address});
        }
    }
    tx.commit();
    c.detach();
}

// A memory record as the peer's hex text: time stamp bytes and big-endian
// values of size bytes.
inline QString record(int year, int month, int day, int hour, int minute, int second, const QList<qint64> &values,
                      int size = 2)
{
    QString hex = QString::asprintf("%02x%02x%02x%02x%02x%02x", year - 2000, month, day, hour, minute, second);
    for (qint64 v : values)
        hex += QStringLiteral("%1").arg(quint64(v) & (size == 4 ? 0xFFFFFFFFull : 0xFFFFull), size * 2, 16,
                                        QLatin1Char('0'));
    return hex;
}

} // namespace MemorySeed
