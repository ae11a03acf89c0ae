#pragma once

#include "SchemeShape.h"

// The page's shape control: a rectangle, square or ellipse with pen and brush.
class TShape : public SchemeShape
{
    Q_OBJECT

public:
    explicit TShape(QWidget *parent = nullptr);
};
