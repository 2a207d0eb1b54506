#include "HubTestKit.h"

#include <string>
#include <vector>

namespace
{
using hubtest::HubFixture;

struct Track
{
    std::string name;
    double levelDb = -10.0;
    bool isMaster = false;
    bool finished = false;
    bool needsTrackType = false;
    bool heardThrough = false;
};

Track silent (std::string name) { return { std::move (name), -120.0 }; }
Track waiting (std::string name) { return { std::move (name), -10.0, false, false, true }; }
Track deciding (std::string name) { return { std::move (name), -10.0, false, false, false, true }; }
Track listening (std::string name) { return { std::move (name), -10.0 }; }
Track done (std::string name) { return { std::move (name), -10.0, false, true }; }
Track master() { return { "Master", -6.0, true }; }

std::vector<Track> listeningTracks (int count)
{
    std::vector<Track> tracks;
    for (int i = 1; i <= count; ++i)
        tracks.push_back (listening ("T" + std::to_string (i)));
    return tracks;
}

const std::string kWaitingOne = " - Ixo has not worked out what this is. Set the Track Type on it and it finishes.";
const std::string kWaitingMany = " - Ixo has not worked out what these are. Set the Track Type on them and it finishes.";
const std::string kListeningOne = " - it has not heard the whole song through once. If the song is looping, let it run to the end and STOP once.";
const std::string kListeningMany = " - they have not heard the whole song through once. If the song is looping, let it run to the end and STOP once.";
const std::string kDecidingOne = " - heard the song, finishing its own moves. Just time.";
const std::string kDecidingMany = " - heard the song, finishing their own moves. Just time.";
const std::string kSilent = " - nothing came through, so there is nothing to mix. These will not hold the finish for ever.";

struct FinishCase
{
    const char* label;
    std::vector<Track> tracks;
    int whoMax;
    int whyMax;
    std::string who;
    std::string why;
};

class FinishTextsTest : public HubFixture, public ::testing::WithParamInterface<FinishCase> {};

TEST_P (FinishTextsTest, NamesWhatHoldsTheFinishBack)
{
    const auto& c = GetParam();
    for (const auto& track : c.tracks)
    {
        auto record = hub->add();
        record->name = track.name;
        record->level = track.levelDb;
        record->isMaster = track.isMaster;
        record->finished = track.finished;
        record->needsTrackType = track.needsTrackType;
        record->heardThrough = track.heardThrough;
    }
    EXPECT_EQ (hub->whoIsNotDone (c.whoMax).toStdString(), c.who) << c.label;
    EXPECT_EQ (hub->whyNotFinished (c.whyMax).toStdString(), c.why) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, FinishTextsTest, ::testing::Values (
    FinishCase { "empty roster", {}, 4, 6, "", "" },
    FinishCase { "five sounding tracks, four named", { listening ("A"), listening ("B"), listening ("C"), listening ("D"), listening ("E") },
                 4, 6, "A, B, C, D and 1 more", "STILL LISTENING: A, B, C, D, E" + kListeningMany },
    FinishCase { "exactly four", { listening ("A"), listening ("B"), listening ("C"), listening ("D") },
                 4, 6, "A, B, C, D", "STILL LISTENING: A, B, C, D" + kListeningMany },
    FinishCase { "a silent track is only listed as silent", { silent ("Pad") }, 4, 6, "", "SILENT: Pad" + kSilent },
    FinishCase { "exactly -119 dB is silent", { { "Pad", -119.0 } }, 4, 6, "", "SILENT: Pad" + kSilent },
    FinishCase { "silent and untyped counts only as silent", { { "Pad", -120.0, false, false, true } },
                 4, 6, "", "SILENT: Pad" + kSilent },
    FinishCase { "master and finished tracks are never named", { master(), done ("Kick") }, 4, 6, "", "" },
    FinishCase { "one waiting track", { waiting ("Keys") }, 4, 6, "Keys", "WAITING ON YOU: Keys" + kWaitingOne },
    FinishCase { "two waiting tracks", { waiting ("Keys"), waiting ("Gtr") }, 4, 6, "Keys, Gtr",
                 "WAITING ON YOU: Keys, Gtr" + kWaitingMany },
    FinishCase { "eight listening tracks, six named", listeningTracks (8), 4, 6, "T1, T2, T3, T4 and 4 more",
                 "STILL LISTENING: T1, T2, T3, T4, T5, T6 and 2 more" + kListeningMany },
    FinishCase { "one listening, one deciding", { listening ("Bass"), deciding ("Kick") }, 4, 6, "Bass, Kick",
                 "STILL LISTENING: Bass" + kListeningOne + "\nSTILL DECIDING: Kick" + kDecidingOne },
    FinishCase { "unnamed tracks", { listening (""), silent ("") }, 4, 6, "an unnamed track",
                 "STILL LISTENING: an unnamed track" + kListeningOne + "\nSILENT: an unnamed track" + kSilent },
    FinishCase { "every reason, in its order", { silent ("Room"), deciding ("Kick"), deciding ("Snare"), listening ("Bass"),
                                                 waiting ("Thing"), master(), done ("Hat") },
                 4, 6, "Kick, Snare, Bass, Thing",
                 "WAITING ON YOU: Thing" + kWaitingOne + "\nSTILL LISTENING: Bass" + kListeningOne
                     + "\nSTILL DECIDING: Kick, Snare" + kDecidingMany + "\nSILENT: Room" + kSilent },
    FinishCase { "a zero limit names nobody", { listening ("A"), listening ("B") }, 0, 0, "",
                 "STILL LISTENING:  and 2 more" + kListeningMany },
    FinishCase { "a negative limit counts like zero", { listening ("A"), listening ("B") }, -3, -3, "",
                 "STILL LISTENING:  and 2 more" + kListeningMany },
    FinishCase { "names are bytes, passed through", { listening ("Voz \xc3\xa9nfasis") }, 4, 6, "Voz \xc3\xa9nfasis",
                 "STILL LISTENING: Voz \xc3\xa9nfasis" + kListeningOne }));

} // namespace
