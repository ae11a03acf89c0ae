#pragma once

#include <QIcon>

// The device tree's pictures by image index: 0 the network, 1 a domain, 2 to 6
// the device states 0 to 4, from 7 on three per channel quantity kind (7 +
// 3 * kind + offset, offset 0 ok, 1 waiting, 2 error or alarm; 3 falls on
// the next kind's first picture, as the index arithmetic has it). Painted,
// 16 x 16, cached.
namespace TreeIcons {

inline constexpr int ImageCount = 39;

// The picture of index; an empty icon for a negative index. Indexes past
// the list are drawn like their kind and offset would be.
QIcon Icon(int index);

} // namespace TreeIcons
