#pragma once

// The notification-area icon as leaving and minimising use it; tests put a
// stand-in where the desktop has none.
class ITrayIcon
{
public:
    virtual ~ITrayIcon() = default;
    // The desktop has a notification area to show it in.
    virtual bool IsAvailable() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
};
