/*
 * Builds the in-memory description of a device type from the DEVICES, REGISTERS and SETS tables.
 * While a SharedLoad lives, Load(id) keeps one read copy per type id in a shared map. Each device
 * of that type then gets a deep copy through CopyFrom. A type id with no row is kept in the map as
 * null. CopyFrom rebuilds registers first and then remaps each set's register pointers onto the
 * new registers.
 */
#include "DDevice.h"

#include "ReadScope.h"
#include "Register.h"
#include "RegistrySet.h"
#include "storage/Database.h"

#include "fb/Statement.h"
#include "fb/Transaction.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

// NULL and invalid column values take the default. For example, a NULL DIVIDER gives 1.
int intOr(const QVariant &value, int def)
{
    return value.isValid() && !value.isNull() ? value.toInt() : def;
}

// Device types read during a network load; none for a type without a row.
std::map<int, std::unique_ptr<DDevice>> *g_loaded = nullptr;

} // namespace

DDevice::DDevice(int id, bool load)
{
    SetId(id);
    if (load)
        Load(id);
}

DDevice::~DDevice()
{
    Clear();
}

void DDevice::Clear()
{
    // Sets refer to registers: they go first.
    Sets.clear();
    Registers.clear();
}

bool DDevice::Load(int id)
{
    // With no SharedLoad alive, the type is read straight into this object on every call.
    if (!g_loaded)
        return Load(DB().DescriptionConnection(), DB().DescriptionTransaction(), id);
    auto it = g_loaded->find(id);
    if (it == g_loaded->end()) {
        // A read that fails throws and leaves nothing behind for the next device.
        auto type = std::make_unique<DDevice>(id, false);
        const bool found = type->Load(DB().DescriptionConnection(), DB().DescriptionTransaction(), id);
        // A missing type is stored as null, so later devices of that id return false without
        // querying again. If the read throws, nothing is emplaced and the temporary is freed.
        it = g_loaded->emplace(id, found ? std::move(type) : nullptr).first;
    }
    if (!it->second)
        return false;
    // A copy rather than a share, so each device owns its own registers and sets.
    CopyFrom(*it->second);
    return true;
}

QList<DDevice::TypeEntry> DDevice::ListTypes()
{
    Database &db = DB();
    fb::Transaction &tx = db.DescriptionTransaction();
    // ReadScope commits the description transaction afterwards only if it started it here.
    ReadScope scope(tx);
    fb::Statement query(db.DescriptionConnection(), tx,
                        QStringLiteral("select ID_DEVICE,DEVDESCR from DEVICES ORDER BY ID_DEVICE ASC"));
    query.execute(tx);
    QList<TypeEntry> types;
    while (query.next())
        types.append({query.value(0).toInt(), query.value(1).toString()});
    return types;
}

DDevice::SharedLoad::SharedLoad()
{
    // Only the outermost SharedLoad creates the map and owns it. Nested ones reuse it and leave it
    // alone when they end.
    if (!g_loaded) {
        g_loaded = new std::map<int, std::unique_ptr<DDevice>>;
        m_owner = true;
    }
}

DDevice::SharedLoad::~SharedLoad()
{
    if (m_owner) {
        delete g_loaded;
        g_loaded = nullptr;
    }
}

void DDevice::CopyFrom(const DDevice &other)
{
    // Without this guard, Clear would destroy the registers it is about to copy.
    if (&other == this)
        return;
    Clear();
    SetId(other.Id);
    DevDescr = other.DevDescr;
    BuffSize = other.BuffSize;
    ManualRun = other.ManualRun;
    // Maps each source register to its copy, so the copied sets point at this device's registers.
    // A register not in the map becomes nullptr.
    std::unordered_map<const Register *, Register *> copies;
    for (const auto &reg : other.Registers) {
        auto copy = std::make_unique<Register>();
        copy->CopyDescription(*reg);
        copies.emplace(reg.get(), copy.get());
        Registers.push_back(std::move(copy));
    }
    const auto copyOf = [&copies](const Register *reg) {
        const auto it = copies.find(reg);
        return it == copies.end() ? nullptr : it->second;
    };
    for (const auto &set : other.Sets) {
        auto copy = std::make_unique<RegistrySet>();
        copy->SetDevice(this);
        copy->CopyDescription(*set, copyOf);
        Sets.push_back(std::move(copy));
        // A set's index is its position in Sets, as AddSet also keeps it.
        Sets.back()->SetIndex(int(Sets.size()) - 1);
    }
}

bool DDevice::Load(fb::Connection &connection, fb::Transaction &transaction, int id)
{
    ReadScope scope(transaction);

    fb::Statement device(connection, transaction,
                         QStringLiteral("select ID_DEVICE,DevDescr,BuffSize,ManualRun from DEVICES "
                                        "where ID_DEVICE=?"));
    device.execute(transaction, {id});
    // Returning before Clear leaves a loaded description untouched when the row is missing.
    if (!device.next())
        return false;

    if (!Sets.empty() || !Registers.empty())
        Clear();

    SetId(device.value(0).toInt());
    DevDescr = device.value(1).toString();
    BuffSize = intOr(device.value(2), 0);
    ManualRun = intOr(device.value(3), 0);
    device.close();

    fb::Statement registers(connection, transaction,
                            QStringLiteral("select * from REGISTERS where INDEX_DEVICE=? "
                                           "ORDER BY REG_ORDER ASC"));
    registers.execute(transaction, {id});
    while (registers.next()) {
        auto reg = std::make_unique<Register>();
        const int idRegister = registers.value(QStringLiteral("ID_REGISTER")).toInt();
        // A NULL REG_ID gives -1, and the register is then discarded at the AddRegister step
        // below.
        reg->SetRegId(intOr(registers.value(QStringLiteral("REG_ID")), -1));
        reg->SetStoredType(intOr(registers.value(QStringLiteral("STOREDTYPE")), 0));
        reg->SetDivider(intOr(registers.value(QStringLiteral("DIVIDER")), 1));
        // With NULL in the column, the register keeps its own default read/write function.
        reg->SetFuncRD(intOr(registers.value(QStringLiteral("FUNCRD")), reg->FuncRD));
        reg->SetFuncWR(intOr(registers.value(QStringLiteral("FUNCWR")), reg->FuncWR));
        reg->SetOrderHi(intOr(registers.value(QStringLiteral("ORDERHI")), 0));
        reg->SetFormatIntel(intOr(registers.value(QStringLiteral("FORMATINTEL")), 0));
        reg->SetDescription(registers.value(QStringLiteral("DESCRIPTION")).toString());
        reg->SetAccess(intOr(registers.value(QStringLiteral("ACCSESS")), 1));
        reg->Size = intOr(registers.value(QStringLiteral("SIZE")), reg->Size);
        // List items are read by the table key ID_REGISTER, not by the REG_ID address.
        if (reg->StoredType == Register::TypeList)
            reg->LoadListItems(connection, transaction, idRegister);
        if (reg->REG_ID != -1)
            AddRegister(std::move(reg)); // a repeated address is dropped there
    }

    // By key: the channel sets, and with them the channels' registers, come
    // in the same order on every run.
    fb::Statement sets(connection, transaction,
                       QStringLiteral("select ID_SET,Name,Caption,SETType from SETS where INDEX_DEVICE=? "
                                      "ORDER BY ID_SET"));
    sets.execute(transaction, {id});
    while (sets.next()) {
        auto set = std::make_unique<RegistrySet>();
        set->SetDevice(this);
        set->SetCaption(sets.value(2).toString());
        set->SetName(sets.value(1).toString());
        set->SetType(intOr(sets.value(3), 0));
        // A set whose LoadRegisters returns false is dropped and freed with its unique_ptr.
        if (set->LoadRegisters(connection, transaction, sets.value(0).toInt()))
            AddSet(std::move(set));
    }
    return true;
}

bool DDevice::AddRegister(std::unique_ptr<Register> reg)
{
    if (!reg || reg->REG_ID == -1 || FindRegisterByRegId(reg->REG_ID))
        return false;
    Registers.push_back(std::move(reg));
    return true;
}

bool DDevice::AddSet(std::unique_ptr<RegistrySet> set)
{
    if (!set)
        return false;
    const int type = set->GetSetType();
    // At most one settings set and one memory set are kept. A later one of the same type is
    // refused, even though it comes in ID_SET order.
    if ((type == RegistrySet::SettingsSet || type == RegistrySet::MemorySet) && !GetSetsByType(type).empty())
        return false;
    Sets.push_back(std::move(set));
    Sets.back()->SetIndex(int(Sets.size()) - 1);
    Sets.back()->SetDevice(this);
    return true;
}

Register *DDevice::FindRegisterByRegId(int address) const
{
    for (const auto &reg : Registers)
        if (reg->REG_ID == address)
            return reg.get();
    return nullptr;
}

std::vector<RegistrySet *> DDevice::GetSetsByType(int type) const
{
    std::vector<RegistrySet *> result;
    for (const auto &set : Sets)
        if (set->GetSetType() == type)
            result.push_back(set.get());
    return result;
}

int DDevice::GetChannelSetCount() const
{
    return int(std::count_if(Sets.begin(), Sets.end(), [](const auto &set) {
        return set->GetSetType() == RegistrySet::ChannelSet;
    }));
}

int DDevice::CountRegistersWithValue()
{
    // Besides returning the count, this stores it in CountWithValue for later reads.
    CountWithValue = int(std::count_if(Registers.begin(), Registers.end(), [](const auto &reg) {
        return reg->State == Register::StateCurrent || reg->State == Register::StateEdited;
    }));
    return CountWithValue;
}

int DDevice::CountEditedRegisters() const
{
    return int(std::count_if(Registers.begin(), Registers.end(),
                             [](const auto &reg) { return reg->State == Register::StateEdited; }));
}

void DDevice::SetId(int id)
{
    Id = id;
    IdText = QString::number(id);
}

Register *DDevice::GetRegister(int index) const
{
    if (Registers.empty())
        return nullptr;
    // An out-of-range index is clamped rather than refused. With 3 registers, index 10 gives the
    // third and -1 gives the first.
    index = std::clamp(index, 0, int(Registers.size()) - 1);
    return Registers[std::size_t(index)].get();
}

RegistrySet *DDevice::GetSet(int index) const
{
    if (index < 0 || index >= int(Sets.size()))
        return nullptr;
    return Sets[std::size_t(index)].get();
}
