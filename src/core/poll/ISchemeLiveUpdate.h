#pragma once

// The scheme's live update as the RTU worker sees it. The worker runs it on
// its own thread when SchemeCommandFlag asks for it, so the scheme's register
// traffic never overlaps a poll on the same port.
class ISchemeLiveUpdate
{
public:
    virtual ~ISchemeLiveUpdate() = default;
    virtual void UpdateActivePage() = 0;
};
