#pragma once

#include <QString>

#include <functional>
#include <vector>

class DDevice;
class Register;
namespace fb { class Connection; class Transaction; }

// A named group of registers of a device type (SETS): general settings,
// device memory, data interface, or the parameters of one measuring channel.
// The set refers to registers that its DDevice owns.
class RegistrySet
{
public:
    enum : int { SettingsSet = 0, MemorySet = 1, InterfaceSet = 2, ChannelSet = 3 };
    static constexpr int NoIndex = -900666;

    RegistrySet();
    ~RegistrySet(); // clears the owner-set reference of its registers
    RegistrySet(const RegistrySet &) = delete;
    RegistrySet &operator=(const RegistrySet &) = delete;

    // Registers of set ID_SET from REGISTERSET in ITEM_ORDER, looked up by
    // address in the device; false only without a device. Errors of the
    // database propagate (fb::Error).
    bool LoadRegisters(int ID_SET);
    bool LoadRegisters(fb::Connection &connection, fb::Transaction &transaction, int ID_SET);

    // Takes over other's name, caption, type and title, and its registers
    // as their copies in this set's device (copyOf maps other's registers).
    void CopyDescription(const RegistrySet &other, const std::function<Register *(const Register *)> &copyOf);

    // Inserts at index, or appends for a negative index or one past the end.
    bool AddRegister(Register *reg, int index = -1);

    // Stores the type and, for 0..3, its title from the language file.
    void SetType(int type);
    int GetSetType() const { return SETType; }
    QString GetTitle() const { return Title; }

    DDevice *GetDevice() const { return Device; }
    void SetDevice(DDevice *device) { Device = device; }
    QString GetName() const { return Name; }
    void SetName(const QString &name) { Name = name; }
    QString GetCaption() const { return Caption; }
    void SetCaption(const QString &caption) { Caption = caption; }
    int GetIndex() const { return Index; }
    void SetIndex(int index); // only while the index is NoIndex
    int GetRegisterCount() const { return int(Registers.size()); }
    Register *GetRegister(int index) const;

private:
    DDevice *Device = nullptr;
    int Index = NoIndex;
    QString Title = QStringLiteral("RegistrySet");
    QString Name;
    QString Caption;
    int SETType = 0;
    std::vector<Register *> Registers;
};
