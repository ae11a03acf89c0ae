#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class Register;
class RegistrySet;
class TLDevice;
namespace fb { class Connection; class Transaction; }

// The description of one device type from Descriptors.fdb: its registers
// (in REG_ORDER, unique addresses) and register sets (in ID_SET order, so a
// channel's register is the same on every run). Loaded once with its device
// and not changed afterwards; worker threads read it without a lock.
class DDevice
{
public:
    explicit DDevice(int id, bool load = false);
    ~DDevice();
    DDevice(const DDevice &) = delete;
    DDevice &operator=(const DDevice &) = delete;

    // Reads device type id through the description connection of the
    // Database. False when DEVICES has no such row (nothing changes). Errors
    // of the database are not caught (fb::Error).
    bool Load(int id);

    // One row of DEVICES as the add-device dialog lists it.
    struct TypeEntry
    {
        int Id = 0;
        QString Description;
    };
    // Every device type of the description database (ID_DEVICE order),
    // through the Database's description connection. Errors of the database
    // are not caught (fb::Error).
    static QList<TypeEntry> ListTypes();

    // While one lives (on the GUI thread), Load(id) reads each device type
    // from the description database once and gives every later device of
    // that type a copy: a network load of many devices of few types.
    class SharedLoad
    {
    public:
        SharedLoad();
        ~SharedLoad();
        SharedLoad(const SharedLoad &) = delete;
        SharedLoad &operator=(const SharedLoad &) = delete;

    private:
        bool m_owner = false;
    };
    // Becomes a copy of other's description (registers, sets, named values).
    void CopyFrom(const DDevice &other);
    bool Load(fb::Connection &connection, fb::Transaction &transaction, int id);

    // Takes ownership. False (and frees it) for a missing register, REG_ID -1
    // or an address already present.
    bool AddRegister(std::unique_ptr<Register> reg);
    // Takes ownership. False (and frees it) for a missing set or a second set
    // of type 0 or 1.
    bool AddSet(std::unique_ptr<RegistrySet> set);

    Register *FindRegisterByRegId(int address) const;
    std::vector<RegistrySet *> GetSetsByType(int type) const;
    int GetChannelSetCount() const;
    int CountRegistersWithValue();
    int CountEditedRegisters() const;

    int GetId() const { return Id; }
    void SetId(int id);
    QString GetIdText() const { return IdText; }
    QString GetDescription() const { return DevDescr; }
    void SetDescription(const QString &text) { DevDescr = text; }
    int GetManualRun() const { return ManualRun; }
    void SetManualRun(int address) { ManualRun = address; }
    int GetRegisterCount() const { return int(Registers.size()); }
    Register *GetRegister(int index) const; // clamped; none without registers
    int GetSetCount() const { return int(Sets.size()); }
    RegistrySet *GetSet(int index) const;
    TLDevice *GetDevice() const { return Device; }
    void SetDevice(TLDevice *device) { Device = device; }

    int BuffSize = 0;
    int CountWithValue = 0;

private:
    void Clear();

    int Id = 0;
    QString IdText;
    QString DevDescr;
    std::vector<std::unique_ptr<Register>> Registers;
    std::vector<std::unique_ptr<RegistrySet>> Sets;
    int ManualRun = 0;
    TLDevice *Device = nullptr;
};
