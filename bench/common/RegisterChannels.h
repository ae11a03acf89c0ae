#pragma once

#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RegistrySet.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"

#include <memory>

namespace bench {

// Replaces the device's description by K contiguous one-register channels
// at registers 0..K-1 (type typeId), all hidden: a hand-back then does its
// whole part but stores nothing.
inline void InstallRegisterChannels(TLDevice &device, int typeId, int registers)
{
    auto description = std::make_unique<DDevice>(typeId, false);
    for (int i = 0; i < registers; ++i) {
        auto reg = std::make_unique<Register>();
        reg->SetRegId(i);
        reg->SetStoredType(Register::TypeUInt16);
        Register *raw = reg.get();
        description->AddRegister(std::move(reg));
        auto set = std::make_unique<RegistrySet>();
        set->SetType(RegistrySet::ChannelSet);
        set->AddRegister(raw);
        description->AddSet(std::move(set));
    }
    device.Channels.clear();
    device.Description = std::move(description);
    device.Description->SetDevice(&device);
    for (int i = 0; i < registers; ++i) {
        device.Channels.push_back(std::make_unique<TLChannel>(qint16(i + 1), i, &device));
        device.Channels.back()->Hide = true;
    }
}

} // namespace bench
