#pragma once

#include "support/HeldOutSong.h"

#include <map>
#include <string>
#include <vector>

/** The outside judge of an unattended mix of a HeldOutSong, from the files DeskRun wrote: no
    reading of the engine's own meters. Loudness and true peak by libebur128 and the 32-point
    reader (TruePeak); each lane's share of the mix as the unmastered mix less the unmastered mix
    with that lane muted (mute and difference), its level the K-weighted loudness of that share
    where the lane's own part plays; hum and rumble lines by a narrow Hann-windowed DFT of the
    share against the raw stem, corrected by the gain the lane's music got; flat runs in the
    bounced mix; the key and tempo the engine reported against the song's; the shares after one
    listen against those after two; the bytes of the mix bounced twice.

    The goals a musician would keep a mix by, and the book's own targets (read from the house
    book's file, not through the engine): `failures` names each goal missed with its figure. */
namespace qvtest
{

/** The house book's numbers the judge compares with. */
struct BookTargets
{
    std::map<std::string, double> laneTargetDb;   ///< gain staging's instrument targets
    double masterLufs = -14.0;                    ///< mastering target
    double ceilingDbtp = -1.0;                    ///< mastering ceiling
};

/** The default engineer's book ("ixomar") as the repository ships it; empty targets when it
    cannot be read. */
BookTargets defaultBookTargets();

struct LaneJudgement
{
    std::string lane, instrument;
    double targetDb = 0.0;        ///< the book's target for its instrument
    double levelLufs = -200.0;    ///< its share's loudness where its part plays (one listen)
    double offsetDb = 0.0;        ///< level less target, less the median of that over every lane
    double plainOffsetDb = 0.0;   ///< the same for the raw stems summed as they came
    double secondLufs = -200.0;   ///< after a second listen (NaN when not run)
};

struct SectionJudgement
{
    std::string name;
    double leadLufs = -200.0, loudestOtherLufs = -200.0;
    std::string loudestOther;
};

struct MixVerdict
{
    std::string song, error;
    double lufs = 0.0, targetLufs = -14.0, truePeakDb = 0.0, ceilingDb = -1.0;
    std::vector<LaneJudgement> lanes;
    std::vector<SectionJudgement> sections;        ///< the sections the lead sings in
    std::vector<double> humHz, humSilentDownDb, humMusicDownDb, rumbleHz, rumbleDownDb;
    int flatRuns = 0;                               ///< runs of 4+ equal samples at -20 dBFS or over, in the mix
    std::string key, expectedKey;
    double tempoBpm = 0.0, expectedBpm = 0.0;
    bool secondListenRun = false, rebounceSame = false;
    double listenSeconds = 0.0, bounceSeconds = 0.0;

    double worstLaneOffsetDb() const;               ///< the largest |offsetDb|, signed
    std::string worstLane() const;
    double leadMarginDb() const;                    ///< lead less the loudest other, worst section
    double worstListenMoveDb() const;               ///< largest |second - first| over the lanes (NaN when not run)
    double worstOf (const std::vector<double>& downDb) const;
    bool keyRight() const { return ! key.empty() && key == expectedKey; }
    bool tempoRight() const;

    /** Each goal missed, as "goal: figure". Empty when the mix holds. */
    std::vector<std::string> failures() const;
    /** One line of the per-song table (see `tableHeader`): integrated loudness (LUFS); true
        peak (dBTP); the lane furthest from where the book's targets put it and by how far (dB,
        goal within 6); lead: the lead vocal less the loudest other lane in its worst section
        (dB, goal 0 or more); hum0, hum1: the weakest hum line's fall before the humming part
        enters and under it (dB, goal 15 or more); rumb: the weakest rumble line's fall under
        the lead (dB, goal 12 or more); flat: runs of four equal samples at -20 dBFS or over in
        the mix (goal none); key: the key reported after one listen is the song's; tempo: the
        tempo reported after one listen (goal the song's or its double, within 3 %); 1v2: the
        largest move of a lane's level from one listen to two (dB, goal within 0.5); same: a
        second bounce gives the same bytes; the wall times of the first listen and the bounce. */
    std::string tableRow() const;
    static std::string tableHeader();
    /** The lanes' figures, one line each. */
    std::string laneTable() const;
};

/** Judges the mix DeskRun made of `song` (its readings `desk`). */
MixVerdict judgeMix (const HeldOutSong& song, const std::map<std::string, std::string>& desk, const BookTargets& book);

} // namespace qvtest
