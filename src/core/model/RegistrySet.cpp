/*
 * Groups registers that a DDevice owns into a titled set. LoadRegisters reads membership from
 * REGISTERSET and resolves each address through the device. AddRegister records the set on the
 * register, and the destructor clears that record only where the register still names this set.
 * SetType picks a title from the language file for the four known types.
 */
#include "RegistrySet.h"

#include "DDevice.h"
#include "Register.h"
#include "storage/Database.h"

#include "Globals.h"
#include "fb/Statement.h"
#include "fb/Transaction.h"

RegistrySet::RegistrySet()
{
    SetType(SettingsSet);
}

RegistrySet::~RegistrySet()
{
    // A register since taken by another set keeps that set; the registers themselves are not
    // deleted here.
    for (Register *reg : Registers)
        if (reg->GetSet() == this)
            reg->SetSet(nullptr);
}

bool RegistrySet::LoadRegisters(int ID_SET)
{
    return LoadRegisters(DB().DescriptionConnection(), DB().DescriptionTransaction(), ID_SET);
}

bool RegistrySet::LoadRegisters(fb::Connection &connection, fb::Transaction &transaction, int ID_SET)
{
    if (!Device)
        return false;
    fb::Statement query(connection, transaction,
                        QStringLiteral("select REGISTER from REGISTERSET where INDEX_SETS=? "
                                       "ORDER BY ITEM_ORDER ASC"));
    // Rows come in ITEM_ORDER and each is appended, so the set keeps that order.
    query.execute(transaction, {ID_SET});
    while (query.next()) {
        // An address the description does not have adds nothing.
        if (Register *reg = Device->FindRegisterByRegId(query.value(0).toInt()))
            AddRegister(reg);
    }
    return true;
}

void RegistrySet::CopyDescription(const RegistrySet &other,
                                  const std::function<Register *(const Register *)> &copyOf)
{
    // Index and Device are not copied, and Title is assigned directly, so the title of a type
    // outside 0..3 carries over; a null from copyOf is dropped by AddRegister.
    Title = other.Title;
    Name = other.Name;
    Caption = other.Caption;
    SETType = other.SETType;
    for (const Register *reg : other.Registers)
        AddRegister(copyOf(reg));
}

bool RegistrySet::AddRegister(Register *reg, int index)
{
    if (!reg)
        return false;
    // Example with three registers: index 1 inserts before the second, while index 3 or -1
    // appends.
    if (index < 0 || index >= int(Registers.size()))
        Registers.push_back(reg);
    else
        Registers.insert(Registers.begin() + index, reg);
    // The register's set becomes this one even if another set held it before.
    reg->SetSet(this);
    return true;
}

void RegistrySet::SetType(int type)
{
    SETType = type;
    const QString section = QStringLiteral("TManagerClasses");
    switch (type) {
    case SettingsSet:
        Title = LangText(section, QStringLiteral("MsgSettingsDevice"), QStringLiteral("Общие настройки прибора"));
        break;
    case MemorySet:
        Title = LangText(section, QStringLiteral("MsgDeviceMemory"), QStringLiteral("Память прибора"));
        break;
    case InterfaceSet:
        Title = LangText(section, QStringLiteral("MsgDataInterface"), QStringLiteral("Интерфейс обмена данными"));
        break;
    case ChannelSet:
        Title = LangText(section, QStringLiteral("MsgChannelParameters"), QStringLiteral("Параметры канала"));
        break;
    default:
        break; // stored, the title stays
    }
}

void RegistrySet::SetIndex(int index)
{
    // SetIndex(2) then SetIndex(5) leaves 2.
    if (Index == NoIndex)
        Index = index;
}

Register *RegistrySet::GetRegister(int index) const
{
    if (index < 0 || index >= int(Registers.size()))
        return nullptr;
    return Registers[std::size_t(index)];
}
