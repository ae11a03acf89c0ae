/*
 * Writes the test device types into an existing description database in one transaction: device
 * rows, then their registers, list values, sets and set members, each through one prepared INSERT
 * run once per row, then commits and detaches. Later rows point back at earlier ones. A register
 * names its device and a list value names the ID_REGISTER of its register. A set names its device,
 * and a set member names its set by ID_SET and its register by the REG_ID address, not by
 * ID_REGISTER.
 */
#include "DescriptionSeed.h"

#include "fb/Connection.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <QVariantList>

namespace {

// One REGISTERS row, its fields in the order of the INSERT's placeholders; FUNCRD and FUNCWR are
// not here because the statement fixes them at 4 and 16 for every row.
struct RegisterSeed
{
    // regId is the register's address, the value that REGISTERSET rows name; -1 gives a register
    // without one.
    int id, device, order, regId, storedType, divider, orderHi, formatIntel;
    // UTF-8 text, turned into a QString with fromUtf8 as each row is bound.
    const char *description;
    // access goes into the ACCSESS column; size is 2 for the rows with stored types 5 to 7 and 8
    // for the string row, 1 elsewhere.
    int access, size;
};

} // namespace

void DescriptionSeed::addTestTypes(const QString &descriptorsPath, const QString &user, const QString &password)
{
    // By the header's contract a failure anywhere here surfaces as an exception from addTestTypes,
    // and commit() below is then never reached.
    fb::Connection c;
    c.attach(descriptorsPath, user, password);
    fb::Transaction tx(c);

    fb::Statement device(c, tx, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) "
                                               "VALUES (?, ?, ?, ?)"));
    // MANUALRUN is 7 for the full type and 0 for the incomplete and channel-less ones; BUFFSIZE is
    // 120 here and 60 for every other type.
    device.execute(tx, {FullType, QStringLiteral("Тестовый прибор"), 120, 7});
    device.execute(tx, {IncompleteType, QStringLiteral("Неполный"), 60, 0});
    device.execute(tx, {NoChannelType, QStringLiteral("Без каналов"), 60, 0});
    // Each regulator type carries RegulatorRegister (40) in MANUALRUN, the REG_ID of its control
    // register 2302, 2402, 2502 or 2602.
    device.execute(tx, {TwoCodeRegulatorType, QStringLiteral("Регулятор"), 60, RegulatorRegister});
    device.execute(tx, {StepRegulatorType, QStringLiteral("Регулятор ступенчатый"), 60, RegulatorRegister});
    device.execute(tx, {FourStepRegulatorType, QStringLiteral("Регулятор 0-3"), 60, RegulatorRegister});
    device.execute(tx, {FromOneRegulatorType, QStringLiteral("Регулятор 1-4"), 60, RegulatorRegister});

    // Inserted out of REG_ORDER on purpose.
    const RegisterSeed registers[] = {
        {2001, FullType, 1, 0, 0, 10, 0, 0, "Тип 0", 1, 1},
        {2003, FullType, 3, 2, 2, 10, 0, 0, "Знаковый", 1, 1},
        {2002, FullType, 2, 1, 1, 10, 0, 0, "Беззнаковый", 1, 1},
        {2004, FullType, 4, 3, 3, 5, 0, 0, "Список", 0, 1},
        {2005, FullType, 5, 4, 4, 5, 0, 0, "Строка", 1, 8},
        {2006, FullType, 6, 12, 5, 0, 1, 3, "Знаковый 32", 1, 2},
        {2007, FullType, 7, 14, 6, 100, 0, 0, "Беззнаковый 32", 1, 2},
        {2008, FullType, 8, 16, 7, 3, 0, 0, "Вещественный", 0, 2},
        {2009, FullType, 9, 18, 9, 4, 0, 0, "Неизвестный тип", 2, 1},
        {2010, FullType, 10, -1, 1, 1, 0, 0, "Без адреса", 1, 1},
        {2011, FullType, 11, 2, 1, 1, 0, 0, "Повтор адреса 2", 1, 1},
        {2012, FullType, 0, 20, 1, 1, 0, 0, "Первый по порядку", 1, 1},
        {2013, FullType, 13, 100, 2, 10, 0, 0, "Канал 1", 1, 1},
        {2014, FullType, 14, 110, 7, 2, 0, 0, "Канал 2", 1, 2},
        {2015, FullType, 15, 120, 1, 1, 0, 0, "Канал 3", 1, 1},
        {2101, IncompleteType, 1, 100, 1, 1, 0, 0, "Канал 1", 1, 1},
        {2102, IncompleteType, 2, 101, 1, 1, 0, 0, "Канал 3", 1, 1},
        {2201, NoChannelType, 1, 0, 1, 1, 0, 0, "Тип", 1, 1},
        {2301, TwoCodeRegulatorType, 1, 0, 1, 1, 0, 0, "Тип", 1, 1},
        {2302, TwoCodeRegulatorType, 2, RegulatorRegister, 3, 1, 0, 0, "Пуск/стоп", 0, 1},
        {2303, TwoCodeRegulatorType, 3, RegulatorChannelRegister, 1, 1, 0, 0, "Канал", 1, 1},
        {2401, StepRegulatorType, 1, 0, 1, 1, 0, 0, "Тип", 1, 1},
        {2402, StepRegulatorType, 2, RegulatorRegister, 3, 1, 0, 0, "Пуск по ступеням", 0, 1},
        {2403, StepRegulatorType, 3, RegulatorChannelRegister, 1, 1, 0, 0, "Канал", 1, 1},
        {2501, FourStepRegulatorType, 1, 0, 1, 1, 0, 0, "Тип", 1, 1},
        {2502, FourStepRegulatorType, 2, RegulatorRegister, 3, 1, 0, 0, "Пуск по ступеням", 0, 1},
        {2503, FourStepRegulatorType, 3, RegulatorChannelRegister, 1, 1, 0, 0, "Канал", 1, 1},
        {2601, FromOneRegulatorType, 1, 0, 1, 1, 0, 0, "Тип", 1, 1},
        {2602, FromOneRegulatorType, 2, RegulatorRegister, 3, 1, 0, 0, "Пуск по ступеням", 0, 1},
        {2603, FromOneRegulatorType, 3, RegulatorChannelRegister, 1, 1, 0, 0, "Канал", 1, 1},
    };
    // Eleven placeholders, matching the eleven values bound per row below; the read and write
    // function codes are literals in the SQL.
    fb::Statement reg(c, tx,
                      QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, "
                                     "DIVIDER, FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 4, 16, ?, ?, ?, ?, ?)"));
    // Rows go in array order, so ID_REGISTER 2003 lands before 2002 and the row with REG_ORDER 0
    // (2012) comes late.
    for (const RegisterSeed &r : registers)
        reg.execute(tx, {r.id, r.device, r.order, r.regId, r.storedType, r.divider, r.orderHi, r.formatIntel,
                         QString::fromUtf8(r.description), r.access, r.size});

    fb::Statement item(c, tx, QStringLiteral("INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, "
                                             "DESCRIPTION) VALUES (?, ?, ?, ?)"));
    // Four values for register 2004, the list register of stored type 3, in the value order 2, 0,
    // -1, 1, a negative value among them.
    item.execute(tx, {2001, 2004, 2, QStringLiteral("Два")});
    item.execute(tx, {2002, 2004, 0, QStringLiteral("Ноль")});
    item.execute(tx, {2003, 2004, -1, QStringLiteral("Минус один")});
    item.execute(tx, {2004, 2004, 1, QStringLiteral("Один")});
    // Out of value order: the regulator's query orders them.
    item.execute(tx, {2301, 2302, 1, QStringLiteral("Пуск")});
    item.execute(tx, {2302, 2302, 0, QStringLiteral("Стоп")});
    item.execute(tx, {2401, 2402, 2, QStringLiteral("Ступень 2")});
    item.execute(tx, {2402, 2402, 0, QStringLiteral("Ступень 0")});
    item.execute(tx, {2403, 2402, 1, QStringLiteral("Ступень 1")});
    // IDs 2501 to 2504 carry values 0 to 3 for register 2502: value 0 gets its own caption, values
    // 1 to 3 the numbered one.
    for (int v = 0; v <= 3; ++v)
        item.execute(tx, {2501 + v, 2502, v, v == 0 ? QStringLiteral("Стоп") : QStringLiteral("Шаг %1").arg(v)});
    // IDs 2601 to 2604 carry values 1 to 4 for register 2602, so this type has no code 0.
    for (int v = 1; v <= 4; ++v)
        item.execute(tx, {2600 + v, 2602, v, QStringLiteral("Шаг %1").arg(v)});

    // SETTYPE 3 marks the channel sets; the full type also gets general sets (0), sets of types 1
    // and 2, and one of type 9.
    fb::Statement set(c, tx, QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) "
                                            "VALUES (?, ?, ?, ?, ?)"));
    // Channel sets first and out of key order: the load orders them by key.
    set.execute(tx, {30, FullType, QStringLiteral("Третий"), QStringLiteral("Канал 3"), 3});
    set.execute(tx, {10, FullType, QStringLiteral("Первый"), QStringLiteral("Канал 1"), 3});
    // A channel set whose NAME is the text 0.
    set.execute(tx, {20, FullType, QStringLiteral("0"), QStringLiteral("Канал 2"), 3});
    set.execute(tx, {5, FullType, QStringLiteral("Общие"), QStringLiteral("Общие настройки"), 0});
    // A second general set for the same device, holding only address 0.
    set.execute(tx, {6, FullType, QStringLiteral("Общие 2"), QStringLiteral("Лишний"), 0});
    set.execute(tx, {7, FullType, QStringLiteral("Память"), QStringLiteral("Память"), 1});
    set.execute(tx, {8, FullType, QStringLiteral("RS-485"), QStringLiteral("Интерфейс 1"), 2});
    set.execute(tx, {9, FullType, QStringLiteral("Ethernet"), QStringLiteral("Интерфейс 2"), 2});
    set.execute(tx, {40, FullType, QStringLiteral("Прочее"), QStringLiteral("Тип 9"), 9});
    // The incomplete type's sets bind a null QString for NAME.
    set.execute(tx, {101, IncompleteType, QString(), QStringLiteral("Канал 1"), 3});
    set.execute(tx, {102, IncompleteType, QString(), QStringLiteral("Канал 2"), 3});
    // Set 102 gets no REGISTERSET rows below; 101 holds address 100 and 103 holds address 101.
    set.execute(tx, {103, IncompleteType, QString(), QStringLiteral("Канал 3"), 3});
    set.execute(tx, {201, NoChannelType, QStringLiteral("Общие"), QStringLiteral("Общие"), 0});
    set.execute(tx, {301, TwoCodeRegulatorType, QStringLiteral("Выход"), QStringLiteral("Канал 1"), 3});
    set.execute(tx, {401, StepRegulatorType, QStringLiteral("Выход"), QStringLiteral("Канал 1"), 3});
    set.execute(tx, {501, FourStepRegulatorType, QStringLiteral("Выход"), QStringLiteral("Канал 1"), 3});
    set.execute(tx, {601, FromOneRegulatorType, QStringLiteral("Выход"), QStringLiteral("Канал 1"), 3});

    // Each REGISTERSET row puts a register, named by its REG_ID address, into a set at an
    // ITEM_ORDER position.
    fb::Statement member(c, tx, QStringLiteral("INSERT INTO REGISTERSET (INDEX_SETS, ITEM_ORDER, REGISTER) "
                                               "VALUES (?, ?, ?)"));
    // Each row is {set, item order, address}: set 5 lists order 2 before 1, set 10 lists orders 3,
    // 2, 1 and names address 999, which no FullType register has, and set 102 has no row.
    const int members[][3] = {
        {5, 2, 4},   {5, 1, 1},   {6, 1, 0},    {7, 1, 12},   {7, 2, 14},  {8, 1, 3},
        {9, 1, 16},  {40, 1, 18}, {10, 3, 0},   {10, 2, 999}, {10, 1, 100}, {20, 1, 110},
        {30, 1, 120}, {101, 1, 100}, {103, 1, 101}, {201, 1, 0},
        {301, 1, RegulatorChannelRegister}, {401, 1, RegulatorChannelRegister},
        {501, 1, RegulatorChannelRegister}, {601, 1, RegulatorChannelRegister},
    };
    for (const auto &m : members)
        member.execute(tx, {m[0], m[1], m[2]});
    // The rows above become visible in the database only with this commit; detach then closes the
    // connection.
    tx.commit();
    c.detach();
}
