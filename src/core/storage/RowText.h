#pragma once

#include "MeasurementWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantList>

#include <unordered_map>
#include <vector>

// LOG rows and episode operations written as the text of the statement
// that stores many of them in one round trip (Statement()), in its two
// parameters A and B:
// "days,ms;" of the first item's wall-clock time after 2000-01-01 00:00,
// then per row "[*]channel,mantissa,exponent,ms;" with the value as
// mantissa * 2^exponent (both whole numbers, so the double arrives bit for
// bit; a text in decimal would be rounded by the server's parsing) and the
// time as milliseconds after the first item's, and per episode operation
// "!kind,code,channel,mantissa,exponent,ms;" with its edge the same way (0
// for none). Times go as their local date and time, as a bound TIMESTAMP
// goes, so a change of daylight-saving time in a group moves none.
//
// NaN, the infinities and -0 cannot be made by the engine: its arithmetic,
// its functions and its casts raise an error for the first two, a product
// loses the sign of zero, and it has nothing that reads a double from its
// bits. Such a value reaches it only as a bound DOUBLE PRECISION, so it
// goes in one of the statement's slot parameters S1..S<kSlots>, and its row
// names the slot as mantissa 0 and exponent 1..kSlots. A block has a slot
// for each of its items (kSlots >= kMaxRows), so values of many bit
// patterns (a float register's NaN keeps its payload and sign when
// widened) never end a block sooner than plain values would. Slots left
// unused go as NULL, which the wire carries as one bit each.
class RowText
{
public:
    static constexpr int kPartBytes = 32000; // each of A and B
    static constexpr int kMaxRows = 4000;    // items; HELD holds "nnnn," for each
    static constexpr int kSlots = kMaxRows;  // S1..S4000
    static_assert(kSlots >= kMaxRows, "every item of a block may need a slot of its own");

    // The statement reading the texts: StoreLogRows (once false) stores the
    // rows; with once, rows starting with '*' are stored only if their
    // channel holds no value at their time, and its one row's HELD lists
    // the positions of those left out.
    static const char *Statement(bool once);

    // Whether the item can go in the text: a value, or an episode operation
    // with a finite edge, at a valid time of years 1..9999 (a TIMESTAMP's).
    // Any other goes alone through its bound statement.
    static bool Fits(const MeasurementOp &op);

    // Whether a value goes in a slot rather than in the text.
    static bool Special(double x);

    void clear();
    int rows() const { return m_rows; }
    // Slots taken by the items added since clear().
    int slotsTaken() const { return int(m_slot.size()); }
    // A row is stored only if new: the text goes to the statement with once.
    bool once() const { return m_once; }
    // The statement's parameters: the two texts and the slots (NULL unused).
    QVariantList values() const;

    // Appends the item; false (nothing written) when it does not fit any more.
    bool add(const MeasurementOp &op);

private:
    static constexpr qint64 kDayMs = 86400000;

    static bool isRow(const MeasurementOp &op);
    static bool isEpisode(const MeasurementOp &op);
    static qint64 wallMs(const QDateTime &t);
    static void split(double x, qint64 &m, int &e);

    QByteArray m_part[2];
    int m_cur = 0;
    int m_rows = 0;
    bool m_once = false;
    qint64 m_base = 0;
    std::vector<double> m_slot;                    // values of the slots taken, in order
    std::unordered_map<quint64, int> m_slotOfBits; // a value's bits -> its slot (1..)
};
