#pragma once

#include <QString>

// One named value of a list register (LISTITEMS).
struct ValItem
{
    int value = 0;
    QString description;
};
