/*
 * Builds the fake slave and the matching device description from one table, so each register the
 * editor reads has a raw value at the same address. specs() gives address, storage type, divider,
 * width, word and byte order and access, and fixtureDescription() turns each entry into a Register
 * in the description and one group. deviceMap() writes raw words to those addresses by hand, so a
 * change to specs() needs a matching change there. linkTarget() fills a DeviceLink::Target for TCP
 * or COM, and Boxes records every message text and answers questions from one flag.
 */
#pragma once

// The description, slave map and message boxes the parameter editor's
// tests share: a register of each storage type, a read-only one, a control
// register and five registers whose middle one the slave lacks.

#include "ModbusMap.h"

#include "Globals.h"
#include "device/DeviceLink.h"

#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/ValItem.h"
#include "model/ViewInterfaces.h"

#include <QStringList>

#include <bit>
#include <memory>

namespace ParamFixture {

// Written into register 0 of the map and passed to the DDevice constructor, so the slave's type id
// matches the description.
constexpr int DemoType = 1000;
constexpr int EditedUnit = 1;
constexpr int PolledUnit = 2;
constexpr int SilentUnit = 7;
constexpr int ComNumber = 6;
constexpr int BoundMs = 10000;
constexpr int ControlRegister = 50;


// One register of the fixture description.
struct Spec
{
    int address;
    int type;
    double divider = 1;
    int size = 2;
    bool orderHi = false;
    bool intel = false;
    // 1 marks the read-only register at 40; 0 is used everywhere else.
    int access = 0;
};

inline const QList<Spec> &specs()
{
    // Built once, on first call, and shared by every later caller.
    static const QList<Spec> s{
        {10, Register::TypeUInt16},
        {11, Register::TypeInt16, 10},
        {12, Register::TypeList},
        {20, Register::TypeString, 1, 8},
        {30, Register::TypeInt32, 100},
        {32, Register::TypeUInt32, 1, 2, true},
        {34, Register::TypeFloat, 2, 2, true, true},
        {40, Register::TypeUInt16, 1, 2, false, false, 1}, // read-only
    };
    return s;
}

inline ModbusMap deviceMap(int unit = EditedUnit)
{
    ModbusMap map;
    map.setRegisters(unit, 0, {quint16(DemoType), 0}); // the type id
    map.setRegister(unit, 10, 1234);
    // 0xFF85 read as int16 is 65413 - 65536 = -123, and register 11's divider of 10 gives -12.3.
    map.setRegister(unit, 11, 0xFF85); // -12.3
    map.setRegister(unit, 12, 5);
    // One character per word for the 8-word string register at 20, so it reads "abc".
    map.setRegisters(unit, 20, {'a', 'b', 'c', 0, 0, 0, 0, 0});
    // quint32(-123456) wraps to 4294843840; read back as Int32 it is -123456, and the divider of
    // 100 gives -1234.56.
    map.setPair(unit, 30, quint32(-123456), false, false);
    // The two flags match this register's orderHi and intel in specs(); the same holds for the
    // float at 34.
    map.setPair(unit, 32, 4294967295u, true, false);
    map.setFloat(unit, 34, 3.14159f, true, true);
    map.setRegister(unit, 40, 77);
    map.setRegister(unit, ControlRegister, 0);
    // 60..64 for the failing write: 62 is missing.
    map.setRegisters(unit, 60, {1, 1});
    map.setRegisters(unit, 63, {1, 1});
    map.setRegisters(PolledUnit, 100, {1, 2, 3, 4});
    map.setFill(PolledUnit, 9);
    map.setSilent(SilentUnit);
    return map;
}

inline std::unique_ptr<DDevice> fixtureDescription()
{
    auto d = std::make_unique<DDevice>(DemoType, false);
    d->SetManualRun(ControlRegister);
    auto main = std::make_unique<RegistrySet>();
    main->SetType(RegistrySet::SettingsSet);
    main->SetCaption(QStringLiteral("Основные"));
    auto more = std::make_unique<RegistrySet>();
    more->SetType(RegistrySet::InterfaceSet);
    more->SetCaption(QStringLiteral("Расширенные"));
    auto spare = std::make_unique<RegistrySet>();
    spare->SetType(RegistrySet::InterfaceSet);
    spare->SetCaption(QStringLiteral("Запись по частям"));
    for (const Spec &s : specs()) {
        auto r = std::make_unique<Register>();
        r->SetRegId(s.address);
        r->SetStoredType(s.type);
        r->Divider = s.divider;
        r->Size = s.size;
        r->SetOrderHi(s.orderHi);
        r->SetFormatIntel(s.intel);
        r->SetAccess(s.access);
        r->SetDescription(QStringLiteral("Параметр %1").arg(s.address));
        if (s.type == Register::TypeList) {
            const ValItem off{0, QStringLiteral("Выкл")};
            const ValItem on{5, QStringLiteral("Вкл")};
            r->AddListItem(&off);
            r->AddListItem(&on);
        }
        // Keep the raw pointer before the move, because r is empty afterwards and the groups hold
        // only this non-owning pointer.
        Register *raw = r.get();
        d->AddRegister(std::move(r));
        (s.address < 30 ? main : more)->AddRegister(raw);
    }
    // Register 10 already sits in the main group (address below 30), so it now belongs to both
    // groups.
    more->AddRegister(d->FindRegisterByRegId(10)); // shared by both groups
    for (int a = 60; a <= 64; ++a) {
        auto r = std::make_unique<Register>();
        r->SetRegId(a);
        r->SetStoredType(Register::TypeUInt16);
        r->SetAccess(0);
        Register *raw = r.get();
        d->AddRegister(std::move(r));
        spare->AddRegister(raw);
    }
    // The || chain stops at the first set that AddSet refuses, so later sets are not added and the
    // caller gets nullptr.
    if (!d->AddSet(std::move(main)) || !d->AddSet(std::move(more)) || !d->AddSet(std::move(spare)))
        return nullptr;
    return d;
}

// The editor's link to unit: over TCP to the slave's port, or through the
// port slot.
inline DeviceLink::Target linkTarget(bool tcp, quint16 tcpPort, lCP *slot, int unit, int waitMs)
{
    DeviceLink::Target t;
    t.slave = unit;
    t.waitMs = waitMs;
    if (tcp) {
        t.kind = DeviceLink::Kind::Ethernet;
        t.ip = QStringLiteral("127.0.0.1");
        t.port = tcpPort;
    } else {
        t.kind = DeviceLink::Kind::Com;
        t.slot = slot;
        // Only the COM branch sets a settings file; the TCP branch uses just the address and port.
        t.settingsFile = Globals::SettingsFile;
    }
    return t;
}

class Boxes : public IMessageView
{
public:
    void ShowMessage(const QString &text) override { shown << text; }
    void ShowError(const QString &text, const QString &) override { shown << text; }
    void ShowInfo(const QString &text, const QString &) override { shown << text; }
    bool Confirm(const QString &text, const QString &) override
    {
        shown << text;
        // Defaults to true, so a test that never sets answer accepts every question; each title is
        // ignored.
        return answer;
    }
    bool AskYesNo(const QString &text, const QString &) override
    {
        shown << text;
        return answer;
    }
    QStringList shown;
    bool answer = true;
};

} // namespace ParamFixture
