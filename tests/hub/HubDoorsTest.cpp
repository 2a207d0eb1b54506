#include "HubTestKit.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

namespace
{
using tandel::TandelHub;
using hubtest::HubFixture;

/** The door fields of one record, for comparing whole pushes at once. */
struct DoorFields
{
    std::int32_t doorId, doorKind;
    float doorSize, doorDecay, doorAmount;
    bool inReverb; float reverbSend, reverbSize;
    bool inDelay; float delaySend, delaySize;
    bool inSlap; float slapSend, slapSize;

    static DoorFields of (const TandelHub::Instance& r)
    {
        return { r.doorId, r.doorKind, r.doorSize, r.doorDecay, r.doorAmount,
                 r.inReverbDoor, r.reverbSend, r.reverbSize,
                 r.inDelayDoor, r.delaySend, r.delaySize,
                 r.inSlapDoor, r.slapSend, r.slapSize };
    }

    bool operator== (const DoorFields& o) const
    {
        return doorId == o.doorId && doorKind == o.doorKind && doorSize == o.doorSize && doorDecay == o.doorDecay
            && doorAmount == o.doorAmount && inReverb == o.inReverb && reverbSend == o.reverbSend
            && reverbSize == o.reverbSize && inDelay == o.inDelay && delaySend == o.delaySend
            && delaySize == o.delaySize && inSlap == o.inSlap && slapSend == o.slapSend && slapSize == o.slapSize;
    }
};

std::ostream& operator<< (std::ostream& os, const DoorFields& f)
{
    return os << "door " << f.doorId << " kind " << f.doorKind << " size " << f.doorSize << " decay " << f.doorDecay
              << " amount " << f.doorAmount << " | reverb " << f.inReverb << '/' << f.reverbSend << '/' << f.reverbSize
              << " | delay " << f.inDelay << '/' << f.delaySend << '/' << f.delaySize
              << " | slap " << f.inSlap << '/' << f.slapSend << '/' << f.slapSize;
}

const DoorFields kNoDoor { -1, 0, 0.5f, 0.5f, 0.0f, false, 0.0f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f };

std::map<std::int32_t, float> membersOf (TandelHub& hub, std::int32_t doorId)
{
    for (const auto& door : hub.doorsSnapshot())
        if (door.id == doorId)
            return door.members;
    return {};
}

//==============================================================================
/** A membership scenario: doors created in order, then member calls, then the door fields
    of record 1. */
struct Step
{
    enum Kind { Set, Remove } kind;
    int doorIndex;        ///< index into the created doors; -1 = an id no door has
    float amount;
};

struct MembershipCase
{
    const char* label;
    std::vector<std::pair<const char*, std::int32_t>> doorsToCreate;
    std::vector<Step> steps;
    DoorFields expected;
    std::vector<std::map<std::int32_t, float>> expectedMembers;   ///< per created door
};

class DoorMembershipTest : public HubFixture, public ::testing::WithParamInterface<MembershipCase> {};

TEST_P (DoorMembershipTest, PushesTheFirstDoorAndOneDoorPerKind)
{
    const auto& c = GetParam();
    auto record = hub->add();
    std::vector<std::int32_t> ids;
    for (const auto& [name, kind] : c.doorsToCreate)
        ids.push_back (hub->createDoor (name, kind));
    for (const auto& step : c.steps)
    {
        const auto doorId = step.doorIndex < 0 ? 999 : ids[(std::size_t) step.doorIndex];
        if (step.kind == Step::Set)
            hub->setDoorMember (doorId, record->id, step.amount);
        else
            hub->removeDoorMember (doorId, record->id);
    }
    EXPECT_EQ (DoorFields::of (*record), c.expected) << c.label;
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ (membersOf (*hub, ids[i]), c.expectedMembers[i]) << c.label << ", door " << ids[i];
}

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (Table, DoorMembershipTest, ::testing::Values (
    MembershipCase { "no door", { { "Reverb", 1 } }, {}, kNoDoor, { {} } },
    MembershipCase { "one reverb door", { { "Reverb", 1 } }, { { Step::Set, 0, 0.4f } },
        { 1, 1, 0.5f, 0.5f, 0.4f, true, 0.4f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { { { 1, 0.4f } } } },
    MembershipCase { "moving between reverb doors leaves the first",
        { { "Reverb", 1 }, { "Hall", 1 } }, { { Step::Set, 0, 0.4f }, { Step::Set, 1, 0.6f } },
        { 2, 1, 0.5f, 0.5f, 0.6f, true, 0.6f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { {}, { { 1, 0.6f } } } },
    MembershipCase { "a delay door keeps the reverb membership",
        { { "Reverb", 1 }, { "Hall", 1 }, { "Delay", 2 } },
        { { Step::Set, 0, 0.4f }, { Step::Set, 1, 0.6f }, { Step::Set, 2, 0.3f } },
        { 2, 1, 0.5f, 0.5f, 0.6f, true, 0.6f, 0.5f, true, 0.3f, 0.5f, false, 0.0f, 0.5f },
        { {}, { { 1, 0.6f } }, { { 1, 0.3f } } } },
    MembershipCase { "the first door in list order supplies the door fields",
        { { "Delay", 2 }, { "Reverb", 1 } }, { { Step::Set, 1, 0.7f }, { Step::Set, 0, 0.2f } },
        { 1, 2, 0.5f, 0.5f, 0.2f, true, 0.7f, 0.5f, true, 0.2f, 0.5f, false, 0.0f, 0.5f },
        { { { 1, 0.2f } }, { { 1, 0.7f } } } },
    MembershipCase { "a slap door", { { "Slap", 3 } }, { { Step::Set, 0, 1.0f } },
        { 1, 3, 0.5f, 0.5f, 1.0f, false, 0.0f, 0.5f, false, 0.0f, 0.5f, true, 1.0f, 0.5f }, { { { 1, 1.0f } } } },
    MembershipCase { "an unknown kind feeds no send", { { "Odd", 7 } }, { { Step::Set, 0, 0.5f } },
        { 1, 7, 0.5f, 0.5f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { { { 1, 0.5f } } } },
    MembershipCase { "amounts above 1 are clamped", { { "Reverb", 1 } }, { { Step::Set, 0, 1.5f } },
        { 1, 1, 0.5f, 0.5f, 1.0f, true, 1.0f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { { { 1, 1.0f } } } },
    MembershipCase { "amounts below 0 are clamped", { { "Reverb", 1 } }, { { Step::Set, 0, -0.5f } },
        { 1, 1, 0.5f, 0.5f, 0.0f, true, 0.0f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { { { 1, 0.0f } } } },
    MembershipCase { "a NaN amount reads as no send", { { "Reverb", 1 } }, { { Step::Set, 0, kNaNf } },
        { 1, 1, 0.5f, 0.5f, 0.0f, true, 0.0f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { { { 1, 0.0f } } } },
    MembershipCase { "an unknown door id changes nothing", { { "Reverb", 1 } },
        { { Step::Set, 0, 0.4f }, { Step::Set, -1, 0.9f } },
        { 1, 1, 0.5f, 0.5f, 0.4f, true, 0.4f, 0.5f, false, 0.0f, 0.5f, false, 0.0f, 0.5f }, { { { 1, 0.4f } } } },
    MembershipCase { "taking the record out again", { { "Reverb", 1 } },
        { { Step::Set, 0, 0.4f }, { Step::Remove, 0, 0.0f } }, kNoDoor, { {} } }));

//==============================================================================
TEST_F (HubFixture, FindOrCreateMatchesNameAndKindExactly)
{
    const auto reverb = hub->findOrCreateDoor ("Reverb", 1);
    EXPECT_EQ (hub->findOrCreateDoor ("Reverb", 1), reverb);
    EXPECT_NE (hub->findOrCreateDoor ("Reverb", 2), reverb);
    EXPECT_NE (hub->findOrCreateDoor ("reverb", 1), reverb);
    EXPECT_EQ (hub->doorsSnapshot().size(), 3u);
}

TEST_F (HubFixture, DoorIdsKeepGrowing)
{
    auto record = hub->add();
    for (const char* name : { "Reverb", "Delay", "Slap" })
    {
        const auto id = hub->createDoor (name, 1);
        hub->setDoorMember (id, record->id, 0.5f);
        hub->removeDoorMember (id, record->id);
    }
    EXPECT_EQ (hub->createDoor ("Reverb", 1), 4);
    const auto doors = hub->doorsSnapshot();
    ASSERT_EQ (doors.size(), 4u);
    EXPECT_EQ (doors.back().size, 0.5f);
    EXPECT_EQ (doors.back().decay, 0.5f);
}

TEST_F (HubFixture, RemoveTakesTheRecordOutOfEveryDoorWithoutPushing)
{
    auto a = hub->add();
    auto b = hub->add();
    const auto reverb = hub->createDoor ("Reverb", 1);
    const auto delay = hub->createDoor ("Delay", 2);
    hub->setDoorMember (reverb, a->id, 0.3f);
    hub->setDoorMember (delay, a->id, 0.6f);
    hub->setDoorMember (reverb, b->id, 0.8f);
    const auto bBefore = DoorFields::of (*b);

    hub->remove (a->id);
    for (const auto& door : hub->doorsSnapshot())
        EXPECT_EQ (door.members.count (a->id), 0u) << "door " << door.id;
    EXPECT_EQ (membersOf (*hub, reverb), (std::map<std::int32_t, float> { { b->id, 0.8f } }));
    EXPECT_EQ (DoorFields::of (*b), bBefore);
    EXPECT_TRUE (a->inReverbDoor.load()) << "the removed record's fields are not pushed again";
}

TEST_F (HubFixture, RemovingFromAnUnknownDoorStillPushes)
{
    auto record = hub->add();
    record->doorId = 77;          // stale values from nowhere
    record->inSlapDoor = true;
    hub->removeDoorMember (999, record->id);
    EXPECT_EQ (DoorFields::of (*record), kNoDoor);
}

TEST_F (HubFixture, RestoringTwoProcessorsIntoOneNamedDoorMeetsThemThere)
{
    auto a = hub->add();
    auto b = hub->add();
    // What each processor's state restore does with its saved "door" element.
    for (const auto& [record, amount, size] : { std::tuple { a, 0.4f, 0.8f }, std::tuple { b, 0.7f, 1.4f } })
    {
        const auto id = hub->findOrCreateDoor ("Reverb", 1);
        {
            std::lock_guard<tandel::HubMutex> lock (hub->hubMutex);
            for (auto& door : hub->doors)
                if (door.id == id)
                    door.size = std::clamp (size, 0.0f, 1.0f);
            hub->pushDoors_();
        }
        hub->setDoorMember (id, record->id, amount);
    }
    const auto doors = hub->doorsSnapshot();
    ASSERT_EQ (doors.size(), 1u);
    EXPECT_EQ (doors[0].members, (std::map<std::int32_t, float> { { a->id, 0.4f }, { b->id, 0.7f } }));
    EXPECT_EQ (a->reverbSize.load(), 1.0f) << "the later restore's size reached every member";
    EXPECT_EQ (b->reverbSend.load(), 0.7f);
    EXPECT_EQ (a->doorSize.load(), 1.0f);
}

} // namespace

namespace
{
TEST_F (HubFixture, RemoveEmptyDoorsTakesOnlyListedDoorsNobodySitsIn)
{
    auto a = hub->add();
    const auto occupied = hub->createDoor ("Reverb", 1);
    const auto empty = hub->createDoor ("Delay", 2);
    const auto unlisted = hub->createDoor ("Slap", 3);
    hub->setDoorMember (occupied, a->id, 0.5f);

    const auto left = hub->removeEmptyDoors ({ occupied, empty, 999 });
    EXPECT_EQ (left, (std::vector<std::int32_t> { occupied })) << "the occupied listed door stays, unknown ids are dropped";
    std::vector<std::int32_t> ids;
    for (const auto& door : hub->doorsSnapshot())
        ids.push_back (door.id);
    EXPECT_EQ (ids, (std::vector<std::int32_t> { occupied, unlisted })) << "an unlisted empty door is not ours to take";
    EXPECT_EQ (a->doorId.load(), occupied);

    hub->remove (a->id);
    EXPECT_TRUE (hub->removeEmptyDoors (left).empty());
    EXPECT_EQ (hub->doorsSnapshot().size(), 1u);
}
} // namespace
