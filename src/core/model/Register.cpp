/*
 * Keeps one register's description and value slots. CopyDescription copies the description fields,
 * and LoadListItems fills the named values from the LISTITEMS table. The setters hold type,
 * divider and id to the ranges the rest of the code expects. Each value setter takes the previous
 * value only when the register is not current, so a run of edits keeps the value from before the
 * first of them until MarkCurrent or RestorePrevious.
 */
#include "Register.h"

#include "storage/Database.h"

#include "fb/Statement.h"
#include "fb/Transaction.h"

Register::Register() = default;

Register::~Register() = default;

void Register::CopyDescription(const Register &other)
{
    // Only description fields are copied; the value slots, State, Set and BoundDevice stay this
    // register's own.
    ListItems = other.ListItems;
    REG_ID = other.REG_ID;
    Divider = other.Divider;
    Access = other.Access;
    Size = other.Size;
    Description = other.Description;
    StoredType = other.StoredType;
    OrderHi = other.OrderHi;
    FormatIntel = other.FormatIntel;
    FuncRD = other.FuncRD;
    FuncWR = other.FuncWR;
}

bool Register::LoadListItems(int ID_REGISTER)
{
    return LoadListItems(DB().DescriptionConnection(), DB().DescriptionTransaction(), ID_REGISTER);
}

bool Register::LoadListItems(fb::Connection &connection, fb::Transaction &transaction, int ID_REGISTER)
{
    // Cleared first, so a reload replaces the list rather than appending to it; column 0 of each
    // row is not kept.
    ListItems.clear();
    fb::Statement query(connection, transaction,
                        QStringLiteral("select ID_LISTITEMS,ITEM_VALUE,description from LISTITEMS "
                                       "where INDEX_REGISTERS=? ORDER BY ITEM_VALUE ASC"));
    query.execute(transaction, {ID_REGISTER});
    while (query.next())
        ListItems.push_back(ValItem{query.value(1).toInt(), query.value(2).toString()});
    // Always true: database errors leave by exception.
    return true;
}

void Register::SetStoredType(int type)
{
    // Example: type 9 becomes TypeUnspecified, which then resets Divider to 1.0 and empties
    // ListItems, since it is not TypeList.
    StoredType = (type >= TypeUInt16 && type <= TypeFloat) ? type : TypeUnspecified;
    // Only the signed and 32-bit integer types keep a scale from before.
    if (StoredType != TypeString && StoredType != TypeInt32 && StoredType != TypeUInt32)
        Divider = 1.0;
    if (StoredType != TypeList)
        ListItems.clear();
}

void Register::SetDivider(double divider)
{
    if (StoredType == TypeUInt16 || StoredType == TypeList || StoredType == TypeString)
        return;
    // Zero becomes 1.0, so SetDivider(0) on an Int16 register gives 1.0 and SetDivider(10) gives
    // 10.
    Divider = divider == 0 ? 1.0 : divider;
}

void Register::SetRegId(int regId)
{
    REG_ID = regId < 0 ? -1 : regId;
}

void Register::SetValue(int value)
{
    // Example: from StateNeverRead with Value 0, SetValue(5) sets PrevValue to 0; a following
    // SetValue(7) leaves PrevValue at 0.
    if (State != StateCurrent)
        PrevValue = Value;
    Value = value;
    State = StateCurrent;
}

void Register::SetInt32Value(qint32 value)
{
    if (State != StateCurrent)
        PrevInt32Value = Int32Value;
    Int32Value = value;
    State = StateCurrent;
}

void Register::SetUInt32Value(quint32 value)
{
    if (State != StateCurrent)
        PrevUInt32Value = UInt32Value;
    UInt32Value = value;
    State = StateCurrent;
}

void Register::SetFloatValue(float value)
{
    if (State != StateCurrent)
        PrevFloatValue = FloatValue;
    FloatValue = value;
    State = StateCurrent;
}

void Register::SetStringValue(const QString &value)
{
    if (State != StateCurrent)
        PrevStringValue = StringValue;
    StringValue = value;
    State = StateCurrent;
}

void Register::MarkCurrent()
{
    State = StateCurrent;
}

void Register::RestorePrevious()
{
    // Only the 16-bit slot is rolled back; a register that never took a previous value gets the
    // NoPreviousValue marker.
    if (State == StateCurrent)
        return;
    Value = PrevValue;
    State = StateCurrent;
}

bool Register::AddListItem(const ValItem *item)
{
    if (!item)
        return false;
    ListItems.push_back(*item);
    return true;
}

int Register::IndexOfListValue(int value) const
{
    // -1 is never searched for; with duplicate values the first index wins.
    if (value == -1)
        return -1;
    for (std::size_t i = 0; i < ListItems.size(); ++i)
        if (ListItems[i].value == value)
            return int(i);
    return -1;
}

const ValItem *Register::GetListItem(int index) const
{
    if (index < 0 || index >= int(ListItems.size()))
        return nullptr;
    return &ListItems[std::size_t(index)];
}

int Register::GetListValue(int index) const
{
    if (Value == -1)
        return -1;
    const ValItem *item = GetListItem(index);
    return item ? item->value : -1;
}
