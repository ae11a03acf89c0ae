#pragma once

#include "device/DeviceLink.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class Register;
class RunContext;
class TLDevice;

// The live update's traffic, apart from the widgets: the GUI thread turns the
// active page into a plan of plain jobs (what to write, what to read, through
// which connection), the RTU thread carries the plan out, and the GUI thread
// shows the results. The plan holds no pointer into the network or the page,
// so a page or a network freed meanwhile is never touched by the RTU thread.
namespace SchemeUpdate {

// Results of one read or write.
enum : int { Done = 0, NoConnection = -1, Failed = -2, NotRun = -3 };

// Where a device's exchanges go: its port slot (COM1..COM255) or its TCP
// address; Usable false for any other kind or an unusable port.
struct Connection
{
    bool Usable = false;
    DeviceLink::Target Target;
};

struct Read
{
    Connection Link;
    int Address = 0;
    int Count = 1;
    // Filled by the RTU thread; NotRun when the update stopped before it.
    int Result = NotRun;
    std::array<quint16, 256> Regs{};
};

struct Write
{
    Connection Link;
    int Address = 0;
    std::vector<quint16> Words;
    int Result = NotRun;
};

// One control of the page: at most one write, then its reads in order (none
// for a control that is not bound, three for a fan).
struct Job
{
    int Control = -1; // index among the page's controls
    bool HasWrite = false;
    Write Out;
    std::vector<Read> Reads;
};

struct Plan
{
    quint64 Generation = 0;
    std::vector<Job> Jobs;
};

// The connection of a device; binds a COM device to its slot (GUI thread).
Connection ConnectionOf(RunContext &run, TLDevice *device, const QString &settingsFile);

// What a read of reg asks for: the register's address and count (its size
// for a string, 2 for the 32-bit and float types, else 1; at most 125).
Read ReadOf(const Connection &link, const Register &reg);

// The words that write reg's current value: for a string one register per
// character in the device code page (the byte taken as signed, so codes from
// 0x80 go out as 0xFFxx) and a zero register, at most 255 characters (a
// longer one is cut and truncated is set); for the 32-bit and float types the
// two registers in the register's word and byte order; else the low 16 bits.
std::vector<quint16> WordsOf(const Register &reg, bool *truncated = nullptr);

// Sets value into reg by its type, so that WordsOf writes it.
void SetRegisterValue(Register &reg, int value);

// The devices' links of the live update, one per device (its target), made
// at its first exchange and kept from one update to the next: a network
// device keeps one connection (closed after an exchange that left it out of
// step, and made again at the next), a serial one its port slot's context.
// Used by one thread at a time, the update's.
class Links
{
public:
    Links();
    ~Links();
    Links(const Links &) = delete;
    Links &operator=(const Links &) = delete;

    // The link of target; made at its first use.
    DeviceLink &Of(const DeviceLink::Target &target);
    // Lets go of every link not asked for since the last call.
    void DropUnused();
    // Lets go of every link (a network one closes its connection; a serial
    // port stays open in its slot, as polling leaves it).
    void Clear();
    int Count() const { return int(m_links.size()); }

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_links;
};

// RTU thread. Phase 1 writes every job's write, in job order; phase 2 reads,
// grouped: device by device (in the order the jobs first name them), each
// register (address and count) of a device read once, its result given to
// every job that reads it. stop is asked before every write and every
// read, and once it says yes nothing more goes out (false returned; reads not
// made stay NotRun). mayWrite is asked before every register written and
// every second try of one: once it says no, no write goes out (one on the
// line ends; its job's Result stays NotRun or is Failed) and the reads go
// on. Each exchange is tried twice, through the device's link in links (one
// connection per network device, kept; a serial exchange holds its slot's
// lock for the exchange only and leaves the port open, closed after a
// failure); links not used by this plan are let go at its end. Without
// links, a run makes its own and lets them go at its end.
bool Run(Plan &plan, const std::function<bool()> &stop, const std::function<bool()> &mayWrite = {},
         Links *links = nullptr);

// One read and one write, with those rules; without links, through a link
// of their own that they let go.
int DoRead(Read &read, Links *links = nullptr);
int DoWrite(Write &write, const std::function<bool()> &mayWrite = {}, Links *links = nullptr);

} // namespace SchemeUpdate
