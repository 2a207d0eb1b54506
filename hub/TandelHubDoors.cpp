#include "hub/TandelHub.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{
    // Send amounts live in 0..1; a NaN from a broken saved state or a drag reads as no send.
    float clampAmount (float amount)
    {
        return std::isnan (amount) ? 0.0f : std::clamp (amount, 0.0f, 1.0f);
    }
}

std::int32_t TandelHub::appendDoor_ (const std::string& name, std::int32_t kind)
{
    Door door;
    door.id = nextDoorId++;
    door.name = name;
    door.kind = kind;
    doors.push_back (std::move (door));
    pushDoors_();
    return doors.back().id;
}

std::int32_t TandelHub::createDoor (const std::string& name, std::int32_t kind)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    return appendDoor_ (name, kind);
}

std::int32_t TandelHub::findOrCreateDoor (const std::string& name, std::int32_t kind)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    for (const auto& door : doors)
        if (door.kind == kind && door.name == name)
            return door.id;
    return appendDoor_ (name, kind);
}

void TandelHub::setDoorMember (std::int32_t doorId, std::int32_t instanceId, float amount)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    const auto target = std::find_if (doors.rbegin(), doors.rend(),
                                      [doorId] (const Door& d) { return d.id == doorId; });
    if (target == doors.rend())
        return;

    for (auto& door : doors)
        if (door.id != doorId && door.kind == target->kind)
            door.members.erase (instanceId);

    target->members[instanceId] = clampAmount (amount);
    pushDoors_();
}

void TandelHub::removeDoorMember (std::int32_t doorId, std::int32_t instanceId)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    for (auto& door : doors)
        if (door.id == doorId)
            door.members.erase (instanceId);
    pushDoors_();
}

std::vector<std::int32_t> TandelHub::removeEmptyDoors (const std::vector<std::int32_t>& doorIds)
{
    std::lock_guard<HubMutex> lock (hubMutex);
    const auto listed = [&] (const Door& d) { return std::find (doorIds.begin(), doorIds.end(), d.id) != doorIds.end(); };
    const auto before = doors.size();
    doors.erase (std::remove_if (doors.begin(), doors.end(), [&] (const Door& d) { return d.members.empty() && listed (d); }),
                 doors.end());
    if (doors.size() != before)
        pushDoors_();
    std::vector<std::int32_t> remaining;
    for (const auto& d : doors)
        if (listed (d))
            remaining.push_back (d.id);
    return remaining;
}

void TandelHub::pushDoors_()
{
    struct KindSend
    {
        bool member = false;
        float send = 0.0f;
        float size = 0.5f;
    };

    for (const auto& entry : roster)
    {
        auto& record = *entry.second;
        std::int32_t firstId = -1, firstKind = 0;
        float firstSize = 0.5f, firstDecay = 0.5f, firstAmount = 0.0f;
        KindSend kinds[3];

        for (const auto& door : doors)
        {
            const auto member = door.members.find (record.id);
            if (member == door.members.end())
                continue;
            if (firstId == -1)
            {
                firstId = door.id;
                firstKind = door.kind;
                firstSize = door.size;
                firstDecay = door.decay;
                firstAmount = member->second;
            }
            if (door.kind >= 1 && door.kind <= 3)
                kinds[door.kind - 1] = { true, member->second, door.size };
        }

        record.doorId.store (firstId);
        record.doorKind.store (firstKind);
        record.doorSize.store (firstSize);
        record.doorDecay.store (firstDecay);
        record.doorAmount.store (firstAmount);
        record.inReverbDoor.store (kinds[0].member);
        record.reverbSend.store (kinds[0].send);
        record.reverbSize.store (kinds[0].size);
        record.inDelayDoor.store (kinds[1].member);
        record.delaySend.store (kinds[1].send);
        record.delaySize.store (kinds[1].size);
        record.inSlapDoor.store (kinds[2].member);
        record.slapSend.store (kinds[2].send);
        record.slapSize.store (kinds[2].size);
    }
}

std::vector<TandelHub::Door> TandelHub::doorsSnapshot()
{
    std::lock_guard<HubMutex> lock (hubMutex);
    return doors;
}

} // namespace tandel
