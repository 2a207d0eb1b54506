// The tempo the desk shows against a table of what the strips know: the per-tick estimate, the
// last tempo a strip was sure of, and the one it locked. The desk read the per-tick estimate,
// which is 0 on every tick that hears no beat, so after a whole listen (whose last ticks hear
// the song's silent end) it read "listening", and a lane's half-time tick showed over its lock.
// Then the lanes' locked tempos against the master's last tick and the unrhythmic lanes' guesses:
// after a listen of a song at 132 BPM the desk showed the master's last tick, 162, with the kick
// and the overheads locked at 131.8 and 131.5 and the snare and hi-hat at half that; of one at
// 124 the hi-hat's 62 (the first lane in the desk's order), the kick locked at 124.4.
#include "studio/DeskTempo.h"

#include "processor/PluginProcessor.h"
#include "support/TickHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

namespace
{

/** What one strip knows of the tempo (BPM; 0 = nothing). */
struct Knows
{
    float perTick = 0.0f, lastSure = 0.0f, locked = 0.0f;
};

struct TempoRow
{
    const char* name;
    Knows master;
    std::vector<Knows> lanes;
    float shown;
};
std::ostream& operator<< (std::ostream& os, const TempoRow& r) { return os << r.name; }

void give (TandelAudioProcessor& p, const Knows& k)
{
    p.tempoBpm.store (k.perTick);
    p.lastSureBpm.store (k.lastSure);
    p.songMap.bpm = k.locked;
}

class DeskTempo : public ::testing::TestWithParam<TempoRow> {};

TEST_P (DeskTempo, ShowsTheSettledTempoNotTheLastTick)
{
    const auto& row = GetParam();
    TandelAudioProcessor master;
    qvtest::TickHarness::set (master, "mode", 1.0f);
    give (master, row.master);
    std::vector<std::unique_ptr<TandelAudioProcessor>> lanes;
    std::vector<const TandelAudioProcessor*> order;
    for (const auto& k : row.lanes)
    {
        lanes.push_back (std::make_unique<TandelAudioProcessor>());
        give (*lanes.back(), k);
        order.push_back (lanes.back().get());
    }
    order.insert (order.begin() + (std::ptrdiff_t) (order.size() / 2), nullptr);
    EXPECT_FLOAT_EQ (tandel::deskTempoBpm (&master, order), row.shown);
}

INSTANTIATE_TEST_SUITE_P (Rows, DeskTempo, ::testing::Values (
    TempoRow { "nothing_known", {}, { {}, {} }, 0.0f },
    TempoRow { "a_lane_sure_before_the_silent_end", {}, { { 0.0f, 124.0f, 0.0f } }, 124.0f },
    TempoRow { "a_lane_locked_under_a_half_time_tick", {}, { { 62.0f, 62.0f, 124.0f } }, 124.0f },
    TempoRow { "the_first_lane_that_knows", {}, { {}, { 0.0f, 96.0f, 0.0f }, { 0.0f, 140.0f, 0.0f } }, 96.0f },
    TempoRow { "the_master_hears_one", { 118.0f, 0.0f, 0.0f }, { { 0.0f, 124.0f, 0.0f } }, 118.0f },
    TempoRow { "the_master_hears_none_now", { 0.0f, 118.0f, 0.0f }, { { 0.0f, 124.0f, 0.0f } }, 124.0f }
), [] (const auto& info) { return std::string (info.param.name); });


//==============================================================================
// The rule itself, on what the strips knew after a listen of songs made another way (a kit
// miked close: kick, snare, hi-hat, overheads; a bass; guitars, keys, pad, voices).
struct VoteRow
{
    const char* name;
    tandel::StripTempo master;
    std::vector<tandel::StripTempo> lanes;
    float shown;
};
std::ostream& operator<< (std::ostream& os, const VoteRow& r) { return os << r.name; }

class DeskTempoVote : public ::testing::TestWithParam<VoteRow> {};

TEST_P (DeskTempoVote, TheDrumsLockedTempoOutweighsTheLastTicksGuesses)
{
    const auto& row = GetParam();
    EXPECT_NEAR (tandel::deskTempoFrom (row.master, row.lanes), row.shown, 0.01);
}

using T = tandel::StripTempo;
INSTANTIATE_TEST_SUITE_P (Rows, DeskTempoVote, ::testing::Values (
    // 132 BPM: guitars, voices and the pad show guesses; the master's last tick 162.4.
    VoteRow { "the_master_guessing_at_the_end", { 0.0f, 162.4f },
              { { 0.0f, 161.1f }, { 0.0f, 150.0f }, { 126.1f, 126.1f }, { 0.0f, 198.0f }, { 66.07f, 66.07f },
                { 131.76f, 131.76f }, { 131.49f, 131.49f }, { 0.0f, 142.7f }, { 66.05f, 66.05f } }, 131.625f },
    // 124 BPM: the hi-hat and the snare locked half of it, first in the desk's order.
    VoteRow { "half_time_lanes_first", {},
              { { 62.13f, 62.13f }, { 62.18f, 62.18f }, { 0.0f, 166.4f }, { 128.48f, 128.48f }, { 124.40f, 124.40f }, { 123.37f, 123.37f } },
              123.885f },
    VoteRow { "the_octave_most_lanes_locked", {}, { { 96.0f, 96.0f }, { 192.5f, 192.5f }, { 191.0f, 191.0f } }, 191.75f },
    VoteRow { "a_tie_goes_to_the_octave_nearer_110", {}, { { 75.2f, 75.2f }, { 150.0f, 150.0f } }, 150.0f },
    VoteRow { "one_lane_off_the_others", {}, { { 140.0f, 140.0f }, { 124.0f, 124.0f }, { 124.6f, 124.6f } }, 124.3f },
    VoteRow { "agreeing_across_an_octave_and_a_few_percent", {}, { { 100.0f, 100.0f }, { 50.8f, 50.8f }, { 101.5f, 101.5f } }, 100.75f },
    VoteRow { "the_master_locked", { 120.0f, 120.0f }, { { 96.0f, 96.0f } }, 120.0f },
    VoteRow { "none_locked_the_masters_readout", { 0.0f, 118.0f }, { { 0.0f, 124.0f } }, 118.0f },
    VoteRow { "none_locked_the_first_lane_that_shows", {}, { { 0.0f, 0.0f }, { 0.0f, 96.0f }, { 0.0f, 140.0f } }, 96.0f },
    VoteRow { "nothing_usable", { std::nanf (""), -5.0f }, { { -1.0f, std::nanf ("") } }, 0.0f },
    // What the strips knew after a listen of a held-out song at 116 BPM: the kick and the
    // overheads locked the beat; the snare, the hi-hat and the bass every second beat. The
    // hi-hat's and the snare's locks held the eighth-note grid (the hi-hat's eighths, the
    // kit's bleed), so they count at their double; the bass's did not.
    VoteRow { "a_hi_hat_lock_of_four_even_hits_is_two_beats", {},
              { { 116.4f, 116.4f, 0.0f }, { 58.1f, 58.1f, 0.16f }, { 58.1f, 58.1f, 0.59f }, { 115.9f, 115.9f, 0.0f, true }, { 57.8f, 57.8f, -0.18f } },
              116.2f },
    // The same with the kick's and the snare's last locks every second beat and no clarity
    // beside them: the overheads weigh two.
    VoteRow { "the_overheads_outweigh_a_kick_on_one_and_three", {},
              { { 58.2f, 58.2f, 0.05f }, { 58.1f, 58.1f, 0.05f }, { 58.1f, 58.1f, 0.59f }, { 115.9f, 115.9f, 0.0f, true }, { 57.8f, 57.8f, 0.0f } },
              116.05f },
    // A rock kit at 161.3 BPM: the kick on one and three against the drum bus.
    VoteRow { "a_drum_bus_outweighs_the_kick", {}, { { 80.6f, 80.6f, 0.05f }, { 161.4f, 161.4f, 0.0f, true } }, 161.4f },
    // The same kick on one, three and three-and: its lock holds the eighth-note grid.
    VoteRow { "a_kick_lock_on_the_eighth_note_grid_is_two_beats", {}, { { 80.5f, 80.5f, 0.26f } }, 161.0f },
    // A half-time kit at 130.9 BPM (kick on one and two-and, snare on three): the drum bus locks
    // two beats filled with the eighth-note grid.
    VoteRow { "a_half_time_kit_on_its_eighth_note_grid", {}, { { 65.5f, 65.5f, 0.16f }, { 65.5f, 65.5f, 0.46f, true } }, 131.0f },
    VoteRow { "clarity_under_the_bar_leaves_the_lock", {}, { { 65.5f, 65.5f, 0.09f } }, 65.5f },
    VoteRow { "no_double_past_200_bpm", {}, { { 120.0f, 120.0f, 0.5f } }, 120.0f },
    VoteRow { "clarity_not_a_number_leaves_the_lock", {}, { { 65.5f, 65.5f, std::nanf ("") } }, 65.5f },
    // Eighth-note lanes of a slow song: the weight decides, a tie to the octave nearer 110 BPM.
    VoteRow { "more_weight_in_the_double_octave", {},
              { { 192.0f, 192.0f, -0.07f }, { 191.0f, 191.0f, 0.0f }, { 193.0f, 193.0f, 0.0f }, { 96.0f, 96.0f, 0.0f, true } }, 192.0f },
    VoteRow { "a_tie_of_weight_between_octaves", {},
              { { 192.0f, 192.0f, -0.07f }, { 191.0f, 191.0f, 0.0f }, { 96.0f, 96.0f, 0.0f, true } }, 96.0f },
    VoteRow { "the_whole_kit_and_a_drum_against_two_double_locks", {},
              { { 192.0f, 192.0f, -0.07f }, { 191.0f, 191.0f, 0.0f }, { 96.0f, 96.0f, 0.0f, true }, { 96.2f, 96.2f, 0.0f } }, 96.1f }
), [] (const auto& info) { return std::string (info.param.name); });

} // namespace
