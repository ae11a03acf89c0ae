#pragma once

#include "SchemeBinding.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TLChannel;
class TLDevice;
class TLDispatcher;
class TLDomain;

// The context menu of a scheme control as a plain model: what the frame
// renders into a QMenu each time it opens, and what choosing an entry binds.
namespace SchemeMenu {

enum : int { Disconnect = -1, Remove = -2, BringToFront = -3, SendToBack = -4, Duplicate = -5 };

// A register entry: where it was read and what it was listed under.
struct Point
{
    QString ListFile;
    int RegIndex = -1;
    TLDomain *Domain = nullptr;
    TLDevice *Device = nullptr;
};

struct Item
{
    enum class Kind { Command, Separator, Domain, Device, Channel, Register };
    Kind kind = Kind::Command;
    int code = 0;                  // commands; a register entry's index among the points
    QString caption;
    bool checked = false;
    TLChannel *channel = nullptr;  // a channel entry
    std::vector<Item> children;    // domain and device items
};

struct Model
{
    std::vector<Item> items;
    std::vector<Point> points; // grows with the entries; never a fixed table
};

// The menu of a control of className bound by names: the commands, then for
// a widget a separator and the network's domains (children of root, in
// order), each with the dispatcher's devices of that domain name, each with
// its channels (channel widget) or its register list entries of the widget's
// kind. Entries whose registers the device's description lacks are left out,
// as are channels that do not exist. The domain, device and entry that match
// the widget's three names are checked.
Model Build(const QString &className, const WidgetNames &names, const TLDomain *root, const TLDispatcher &dispatcher);

// What choosing an entry sets on a widget.
struct Binding
{
    WidgetLinks Links;         // Bound, links, hint; ItemTexts for multi-position widgets
    QString DomName, DevName, ThirdName;
    int DBID_DOM = -1, DBID_DEV = -1;
    int DBID_CHN = -1;                         // channel widget
    int RegID = -1;                            // single register
    int RegID_State = -1, RegID_Stop = -1, RegID_Start = -1; // fan
    int RegWR = -1, RegRD = -1;                // slider pair
    bool SetsCaption = false;                  // multi-position widgets take the name as caption
};

// A channel entry; none for a null channel or one without a device.
std::optional<Binding> BindChannel(TLChannel *channel);
// A register entry (the list file is read again); none when it binds
// nothing (a slider entry without a register, a register the description
// lacks, an unreadable section).
std::optional<Binding> BindRegister(const QString &className, const Point &point);

} // namespace SchemeMenu
