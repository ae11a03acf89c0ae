#pragma once

#include "TModBusWorker.h"

// The Modbus TCP poll worker: serves EthRing. Each request gets a context of
// its own for the device's ETH_IP and ETH_Port, connected, read and closed
// again; the requests of different devices run side by side, those of one
// device one after another. No port slot, no delays and no lamps.
class TModBusETH_Thread final : public TModBusWorker
{
    Q_OBJECT
public:
    explicit TModBusETH_Thread(RunContext &run, QObject *parent = nullptr);
    ~TModBusETH_Thread() override;

    // The TCP port of an ETH_Port text: a decimal number 1..65535, else 0.
    static int PortNumber(const QString &text);

protected:
    PollOutcome Serve(const PollRequest &request) override;
    const void *LaneOf(const PollRequest &request) const override { return request.device; }
    bool UnitInRange(int unit) const override;
};
