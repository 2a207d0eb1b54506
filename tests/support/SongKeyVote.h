#pragma once

// The song key as the roster votes it: every track's decision tick feeds its own key detector
// (see DecisionTickModel.h), copies the detector's chroma, its opening chroma, its chords over
// time and its instrument's key weight into its hub record, and the hub votes. Header-only: used by the hub tests and the benchmarks,
// which link the hub.

#include "hub/TandelHub.h"
#include "support/BandRenderer.h"
#include "support/DecisionTickModel.h"
#include "support/SongRenderer.h"

#include <memory>
#include <string>
#include <vector>

namespace qvtest
{

/** A track of a session: its instrument name and its audio. */
struct SessionTrack
{
    std::string instrument;
    const std::vector<float>* audio = nullptr;
};

/** The stems of a rendered song as a session's tracks, named as a user would name them. */
inline std::vector<SessionTrack> sessionTracks (const SongStems& stems)
{
    return { { "kick", &stems.kick }, { "drums", &stems.drums }, { "bass", &stems.bass },
             { "piano", &stems.keys }, { "pad", &stems.pad }, { "vocals", &stems.melody } };
}

/** The tracks of a band session, named as its recordist named them. */
inline std::vector<SessionTrack> sessionTracks (const BandStems& stems)
{
    std::vector<SessionTrack> tracks;
    for (const auto& [instrument, audio] : stems.tracks)
        tracks.push_back ({ instrument, &audio });
    return tracks;
}

/** Runs every track's ticks in step on `hub` (records are added for them) and returns the
    hub's vote after the last tick. */
inline tandel::analysis::KeyResult songKeyByVote (tandel::TandelHub& hub, const std::vector<SessionTrack>& tracks,
                                                  double sampleRateHz)
{
    std::vector<std::unique_ptr<TickFeed>> feeds;
    std::vector<std::shared_ptr<tandel::TandelHub::Instance>> records;
    for (const auto& t : tracks)
    {
        feeds.push_back (std::make_unique<TickFeed> (*t.audio, sampleRateHz, false));
        records.push_back (hub.add());
        records.back()->instrument = t.instrument;
    }
    tandel::analysis::KeyResult key;
    for (;;)
    {
        bool ticked = true;
        for (std::size_t i = 0; i < feeds.size() && ticked; ++i)
        {
            ticked = feeds[i]->tick();
            for (std::size_t c = 0; c < 12; ++c)
            {
                records[i]->chroma[c] = (float) feeds[i]->key.chroma[c];
                records[i]->openingChroma[c] = (float) feeds[i]->key.openingChroma[c];
            }
            for (std::size_t c = 0; c < 24; ++c)
            {
                records[i]->cadences[c] = (float) feeds[i]->key.cadences[c];
                records[i]->chordBlocks[c] = (float) feeds[i]->key.chordBlocks[c];
            }
            records[i]->keyWeight = tandel::TandelHub::keyInstrumentWeight (tracks[i].instrument);
        }
        if (! ticked)
            break;
        key = hub.combinedKey();
    }
    for (const auto& r : records)
        hub.remove (r->id);
    return key;
}

} // namespace qvtest
