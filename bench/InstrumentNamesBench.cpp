#include "analysis/InstrumentNames.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
    // Stem and track names as sessions deliver them; a mix of early hits, late hits
    // (brass, effects), room microphones and names no rule knows (the slowest path).
    const std::vector<std::string>& realisticNames()
    {
        static const std::vector<std::string> names = {
            "Kick In 02", "Kick Out", "Snare Top", "Snare_Btm", "Hi-Hat", "Tom 1", "Floor Tom",
            "OH L", "OH R", "Room Mic L", "Room Mic Gtr", "808", "Sub Bass", "Bass DI",
            "LD VOX_dbl", "Lead Vox", "BV 1", "Harmony 2", "Adlibs", "Chorus Lead", "Rap Verse",
            "Ac Gtr", "E Gtr Rhythm", "Gtr Dbl", "Piano L", "Rhodes", "EP 2", "Synth Pad",
            "Saw Lead", "Strings", "Strings Bus", "Brass Section", "French Horn", "Alto Sax",
            "Trumpet", "FX Riser", "Impact 3", "Audio 1", "Field Rec 3", "Gitarre \xC3\x9C Gtr",
        };
        return names;
    }
}

/** Time per name of the whole name-to-instrument lookup (normalise plus the rules). */
static void BM_instrumentFromName (benchmark::State& state)
{
    const auto& names = realisticNames();
    for (auto _ : state)
        for (const auto& name : names)
            benchmark::DoNotOptimize (tandel::analysis::instrumentFromName (name));
    state.SetItemsProcessed (state.iterations() * (int64_t) names.size());
}
BENCHMARK (BM_instrumentFromName);
