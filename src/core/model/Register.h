#pragma once

#include "ValItem.h"

#include <QString>
#include <QtGlobal>

#include <vector>

class RegistrySet;
class TLDevice;
namespace fb { class Connection; class Transaction; }

// One Modbus register of a device type, with the value slots that the
// parameter editor and the parameter files work with.
//
// The description fields (REG_ID, StoredType, Divider, word and byte order)
// are fixed after loading; worker threads read them while the GUI thread may
// read them too. The value slots and State are written on the GUI thread only.
class Register
{
public:
    // StoredType values.
    enum : int {
        TypeUnspecified = 0, // treated as 16-bit unsigned
        TypeUInt16 = 1,
        TypeInt16 = 2,
        TypeList = 3,        // 16-bit value from the named values
        TypeString = 4,      // one character per register, Size registers
        TypeInt32 = 5,
        TypeUInt32 = 6,
        TypeFloat = 7,
    };
    // State values.
    enum : int { StateCurrent = 1, StateQueued = 2, StateNeverRead = 3, StateEdited = 4 };

    // The marker the 16-bit previous value keeps until the first real change.
    static constexpr int NoPreviousValue = int(0x80000001u);

    Register();
    virtual ~Register();
    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;

    // Named values from LISTITEMS of register ID_REGISTER, ordered by value;
    // through the description connection. Errors of the database propagate
    // (fb::Error).
    bool LoadListItems(int ID_REGISTER);
    bool LoadListItems(fb::Connection &connection, fb::Transaction &transaction, int ID_REGISTER);

    void SetStoredType(int type);
    void SetDivider(double divider);
    void SetRegId(int regId);
    int GetRegId() const { return REG_ID; }

    // Value slots: the previous value is taken when the register leaves the
    // current state; every setter makes it current.
    void SetValue(int value);
    void SetInt32Value(qint32 value);
    void SetUInt32Value(quint32 value);
    void SetFloatValue(float value);
    void SetStringValue(const QString &value);
    void MarkCurrent();
    void RestorePrevious();
    void SetState(int state) { State = state; }

    // Named values.
    bool AddListItem(const ValItem *item);
    int GetListCount() const { return int(ListItems.size()); }
    int IndexOfListValue(int value) const;
    const ValItem *GetListItem(int index) const;
    int GetListValue(int index) const;

    void SetFuncRD(int f) { FuncRD = f; }
    void SetFuncWR(int f) { FuncWR = f; }
    void SetAccess(int a) { Access = a ? 1 : 0; }
    void SetOrderHi(int o) { OrderHi = o ? 1 : 0; }
    void SetFormatIntel(int f) { FormatIntel = f ? 1 : 0; }
    void SetDescription(const QString &text) { Description = text; }
    void SetSet(RegistrySet *set) { Set = set; }
    RegistrySet *GetSet() const { return Set; }

    // Two registers per value (types 5, 6, 7).
    bool IsTwoRegister() const { return StoredType >= TypeInt32 && StoredType <= TypeFloat; }

    std::vector<ValItem> ListItems;
    int REG_ID = -1;
    double Divider = 1.0;
    quint8 Access = 1;    // 1 read-only, 0 editable
    int Size = 2;         // string registers: number of registers
    QString Description;
    int StoredType = 0;
    quint8 OrderHi = 0;   // 1: the second register holds the high word
    quint8 FormatIntel = 0; // 1: the bytes of each register are swapped
    int FuncRD = 3;
    int FuncWR = 6;
    RegistrySet *Set = nullptr; // the set that last took it
    // The device whose scheme widget was bound to this register; set only by
    // the scheme's binding and rebinding, read by its live update to find the
    // device and its port. Not owned; null until a widget binds.
    TLDevice *BoundDevice = nullptr;

    int Value = 0;
    int PrevValue = NoPreviousValue;
    int State = StateNeverRead;
    QString StringValue;
    QString PrevStringValue;
    quint32 UInt32Value = 0;
    quint32 PrevUInt32Value = 0;
    qint32 Int32Value = 0;
    qint32 PrevInt32Value = 0;
    float FloatValue = 0;
    float PrevFloatValue = 0;
};
