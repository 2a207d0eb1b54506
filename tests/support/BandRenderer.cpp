#include "support/BandRenderer.h"

#include "support/SeededRng.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace qvtest
{

namespace
{
    constexpr int kDrums = 9;
    constexpr int kKick = 36, kSnare = 38, kClosedHat = 42, kPedalHat = 44, kOpenHat = 46, kCrash = 49, kRide = 51,
                  kLowTom = 45, kMidTom = 47, kHighTom = 50, kShaker = 82;

    constexpr std::array<int, 7> kMajorSteps { 0, 2, 4, 5, 7, 9, 11 };
    constexpr std::array<int, 7> kMinorSteps { 0, 2, 3, 5, 7, 8, 10 };

    /** Semitones above the key note of the scale degree `index` (any index, octaves included). */
    int degreeSemis (bool minor, int index, bool raisedSeventh)
    {
        const auto& steps = minor ? kMinorSteps : kMajorSteps;
        const int octave = index / 7;   // index >= 0: a degree and a step up from it
        const int within = index % 7;
        int semis = steps[(size_t) within] + 12 * octave;
        if (raisedSeventh && within == 6)
            semis += 1;
        return semis;
    }

    /** A chord of one bar: its tones as semitones above the key note (root first, then third,
        fifth and the seventh or a suspension), and the bass note's tone. */
    struct Chord
    {
        std::vector<int> tones;
        int bass = 0;
        int root = 0;
    };

    Chord chordOf (const BandSpec& spec, int degreeCode, int barInLoop)
    {
        const bool raised = degreeCode < 0;
        const int degree = raised ? -degreeCode - 1 : degreeCode;
        const auto tone = [&] (int step) { return degreeSemis (spec.minor, degree + step, raised); };
        Chord c;
        c.root = tone (0);
        c.tones = { tone (0), tone (2), tone (4) };
        c.bass = c.root;
        const bool odd = barInLoop % 2 == 1;
        switch (spec.voicing)
        {
            case Voicing::triads:
                break;
            case Voicing::sevenths:
                c.tones.push_back (tone (6));
                break;
            case Voicing::suspended:
                if (odd)
                    c.tones[1] = barInLoop % 4 == 1 ? tone (3) : tone (1);   // sus4, then sus2
                break;
            case Voicing::inversions:
                if (odd)
                    c.bass = barInLoop % 4 == 1 ? c.tones[1] : c.tones[2];   // over its third, then its fifth
                break;
        }
        return c;
    }

    int intoRange (int note, int low)
    {
        while (note < low)
            note += 12;
        while (note >= low + 12)
            note -= 12;
        return note;
    }

    /** The separately rendered parts of a session, before the microphones mix them. */
    struct Parts
    {
        std::vector<MidiNote> kick, snare, hats, cymbals, toms, shaker;
        std::vector<MidiNote> bass, guitar, guitar2, keys, pad, lead, backing1, backing2, organ, strings;
    };

    Parts arrange (const BandSpec& spec)
    {
        Parts p;
        SeededRng rng (spec.seed);
        const double beat = 60.0 / spec.bpm;
        const double bar = 4.0 * beat;
        const int bars = (int) std::ceil (spec.seconds / bar) + 1;
        const int loop = std::max (1, (int) spec.degrees.size());
        const auto at = [&] (double sec, double sigmaMs) { return std::max (0.0, sec + rng.gauss (sigmaMs * 1e-3)); };
        const auto vel = [&] (int base) { return std::clamp (base + (int) std::lround (rng.gauss (6.0)), 20, 127); };
        const auto note = [&] (std::vector<MidiNote>& to, double sec, double lengthSec, int channel, int key, int velocity, double sigmaMs)
        {
            to.push_back ({ at (sec, sigmaMs), lengthSec, channel, key, vel (velocity) });
        };

        std::vector<Chord> chords;
        for (int b = 0; b < bars; ++b)
        {
            const int index = ((spec.openingChord + b - spec.drumIntroBars) % loop + loop) % loop;
            chords.push_back (chordOf (spec, spec.degrees[(size_t) index], index));
        }

        for (int b = 0; b < bars; ++b)
        {
            const double t0 = b * bar;
            const bool band = b >= spec.drumIntroBars;
            const int songBar = b - spec.drumIntroBars;
            const bool fillBar = songBar % 4 == 3;
            const auto drum = [&] (std::vector<MidiNote>& to, double beatPos, int key, int velocity)
            {
                note (to, t0 + beatPos * beat, 0.15, kDrums, key, velocity, 4.0);
            };

            //--- the kit, one part per piece so that each microphone can hear it at its own level
            // A drummer varies the kick from bar to bar, plays ghost notes on the snare and a
            // fill into every fourth bar of the band.
            static const std::vector<std::vector<double>> rockKicks {
                { 0.0, 2.0 }, { 0.0, 2.0, 2.5 }, { 0.0, 1.5, 2.0 }, { 0.0, 0.75, 2.0, 2.5 }, { 0.0, 2.0, 3.25 } };
            static const std::vector<std::vector<double>> halfTimeKicks { { 0.0, 1.5 }, { 0.0, 1.75, 2.5 }, { 0.0, 0.75, 1.5 } };
            const bool ghosts = spec.style != DrumStyle::fourOnFloor;
            if (ghosts)
                for (int g = 0; g < 2; ++g)
                    drum (p.snare, 0.25 * (1 + 2 * rng.below (8)), kSnare, 38);
            if (fillBar && band)
                for (int s = 0; s < 4; ++s)
                    drum (p.snare, 3.0 + 0.25 * s, kSnare, 84 + 8 * s);
            switch (spec.style)
            {
                case DrumStyle::rock:
                    for (double k : rockKicks[(size_t) rng.below ((int) rockKicks.size())])
                        drum (p.kick, k, kKick, k == 0.0 ? 112 : 100);
                    drum (p.snare, 1.0, kSnare, 108);
                    if (! fillBar)
                        drum (p.snare, 3.0, kSnare, 110);
                    for (int e = 0; e < 8; ++e)
                        drum (p.hats, 0.5 * e, songBar >= 8 ? kRide : (e == 7 && fillBar ? kOpenHat : kClosedHat), e % 2 == 0 ? 84 : 64);
                    break;
                case DrumStyle::fourOnFloor:
                    for (int q = 0; q < 4; ++q)
                    {
                        drum (p.kick, q, kKick, 112);
                        drum (p.hats, q + 0.5, kOpenHat, 72);
                        drum (p.hats, q, kPedalHat, 56);
                    }
                    drum (p.snare, 1.0, kSnare, 100);
                    drum (p.snare, 3.0, kSnare, 100);
                    break;
                case DrumStyle::halfTime:
                    for (double k : halfTimeKicks[(size_t) rng.below ((int) halfTimeKicks.size())])
                        drum (p.kick, k, kKick, k == 0.0 ? 112 : 96);
                    drum (p.snare, 2.0, kSnare, 112);
                    for (int e = 0; e < 8; ++e)
                        drum (p.hats, 0.5 * e, kClosedHat, e % 2 == 0 ? 80 : 60);
                    break;
            }
            if (songBar % 4 == 0)
                drum (p.cymbals, 0.0, kCrash, 98);
            if (fillBar && spec.extended)
                for (int s = 0; s < 4; ++s)
                    drum (p.toms, 2.0 + 0.5 * s, s < 2 ? kHighTom : (s == 2 ? kMidTom : kLowTom), 100);
            if (spec.extended)
                for (int s = 0; s < 16; ++s)
                    drum (p.shaker, 0.25 * s, kShaker, s % 2 == 0 ? 70 : 52);
            if (! band)
                continue;

            //--- the band
            const auto& c = chords[(size_t) b];
            const int bassNote = intoRange (24 + spec.tonic + c.bass, 28);   // E1 .. D#2
            const int rootLow = intoRange (spec.tonic + c.root, 40);          // E2 .. D#3
            const auto pluck = [&] (double beatPos, double lengthBeats, int key, int velocity)
            {
                note (p.bass, t0 + beatPos * beat, lengthBeats * beat * 0.92, 1, key, velocity, 6.0);
            };
            switch (spec.style)
            {
                case DrumStyle::rock:
                    for (int e = 0; e < 7; ++e)
                        pluck (0.5 * e, 0.5, bassNote, e % 2 == 0 ? 100 : 86);
                    pluck (3.5, 0.5, bassNote + (c.bass == c.root ? 7 : 12), 88);
                    break;
                case DrumStyle::fourOnFloor:
                    for (int q = 0; q < 4; ++q)
                        pluck (q + 0.5, 0.5, q % 2 == 0 ? bassNote : bassNote + 12, 100);
                    break;
                case DrumStyle::halfTime:
                    pluck (0.0, 1.5, bassNote, 104);
                    pluck (1.5, 2.5, bassNote, 92);
                    break;
            }

            // Guitar 1: power chords (root, fifth, octave) strummed in eighths or held.
            const std::array<int, 3> power { rootLow, rootLow + 7, rootLow + 12 };
            const int strums = spec.style == DrumStyle::halfTime ? 2 : 8;
            for (int s = 0; s < strums; ++s)
            {
                const double start = t0 + (4.0 / strums) * s * beat;
                const int v = s % 2 == 0 ? 96 : 82;
                for (size_t k = 0; k < power.size(); ++k)
                    note (p.guitar, start + 0.004 * (double) k, (4.0 / strums) * beat * 0.85, 5, power[k], v, 5.0);
            }

            // Guitar 2: the chord's tones picked in eighths from middle C upwards.
            std::vector<int> upper;
            for (int t : c.tones)
                upper.push_back (intoRange (spec.tonic + t, 60));
            std::sort (upper.begin(), upper.end());
            for (int e = 0; e < 8; ++e)
                note (p.guitar2, t0 + 0.5 * e * beat, 0.55 * beat, 6, upper[(size_t) e % upper.size()] + (e >= 4 && e % 3 == 0 ? 12 : 0), 76, 7.0);

            // Keys: the chord from G3 upwards on beats 1 and 3 (2-and on a fill bar).
            std::vector<int> voicing;
            for (int t : c.tones)
                voicing.push_back (intoRange (spec.tonic + t, 55));
            for (double q : { 0.0, fillBar ? 2.5 : 2.0 })
            {
                const double start = t0 + q * beat;
                for (int k : voicing)
                    note (p.keys, start, 1.8 * beat, 2, k, q == 0.0 ? 90 : 74, 5.0);
            }

            // Pad: the chord held through the bar, an octave above the keys.
            for (int t : c.tones)
                note (p.pad, t0, bar * 1.02, 3, intoRange (spec.tonic + t, 60), 68, 12.0);

            // Backing vocals from the fifth bar of the band: the chord's third and fifth held.
            if (songBar >= 4)
            {
                note (p.backing1, t0 + 0.02, bar * 0.95, 7, intoRange (spec.tonic + c.tones[1], 62), 78, 18.0);
                note (p.backing2, t0 + 0.02, bar * 0.95, 8, intoRange (spec.tonic + c.tones[2], 55), 74, 18.0);
            }

            if (spec.extended)
            {
                // Organ: the chord held over two bars from F3; strings: root and third high.
                if (songBar % 2 == 0)
                    for (int t : c.tones)
                        note (p.organ, t0, 2.0 * bar * 0.98, 10, intoRange (spec.tonic + t, 53), 64, 10.0);
                note (p.strings, t0, bar * 1.01, 11, intoRange (spec.tonic + c.root, 72), 70, 20.0);
                note (p.strings, t0, bar * 1.01, 11, intoRange (spec.tonic + c.tones[1], 76), 64, 20.0);
            }
        }

        //--- lead vocal: two-bar phrases over the band, chord tones on the beats, scale steps
        // between, ending each phrase on a long chord tone and a rest.
        static const std::vector<std::vector<double>> rhythms {
            { 1.0, 1.0, 1.5, 0.5, 3.0 }, { 0.5, 0.5, 1.0, 1.0, 1.0, 3.0 }, { 2.0, 1.0, 1.0, 3.0 },
            { 1.5, 0.5, 1.0, 1.0, 1.5, 2.5 } };
        const auto& steps = spec.minor ? kMinorSteps : kMajorSteps;
        const int low = intoRange (spec.tonic, 57);
        std::vector<int> scaleNotes;
        for (int octave = 0; octave < 3; ++octave)
            for (int s : steps)
                scaleNotes.push_back (low + 12 * octave + s);
        const auto chordTone = [&] (int key, const Chord& c)
        {
            for (int t : c.tones)
                if (((key - (spec.tonic + t)) % 12 + 12) % 12 == 0)
                    return true;
            return false;
        };
        int idx = 7;
        for (int phraseBar = spec.drumIntroBars; phraseBar + 1 < bars; phraseBar += 2)
        {
            const auto& rhythm = rhythms[(size_t) rng.below ((int) rhythms.size())];
            double pos = phraseBar * 4.0;
            for (double lengthBeats : rhythm)
            {
                const auto& c = chords[(size_t) std::min ((int) (pos / 4.0), bars - 1)];
                idx = std::clamp (idx + rng.below (5) - 2, 2, 15);
                if (std::fmod (pos, 1.0) < 1e-9)
                    for (int d = 0; d < 4; ++d)
                    {
                        if (idx - d >= 0 && chordTone (scaleNotes[(size_t) (idx - d)], c)) { idx -= d; break; }
                        if (idx + d < (int) scaleNotes.size() && chordTone (scaleNotes[(size_t) (idx + d)], c)) { idx += d; break; }
                    }
                note (p.lead, pos * beat, lengthBeats * beat * 0.95, 4, scaleNotes[(size_t) idx], 92, 15.0);
                pos += lengthBeats;
            }
        }
        return p;
    }

    /** `part` mixed into `into` at `gain` and `delaySamples` later. */
    void addInto (std::vector<float>& into, const std::vector<float>& part, float gain, int delaySamples)
    {
        for (std::size_t i = (std::size_t) delaySamples; i < into.size(); ++i)
            into[i] += gain * part[i - (std::size_t) delaySamples];
    }

    float fromDb (double db) { return db <= -120.0 ? 0.0f : (float) std::pow (10.0, db / 20.0); }
}

//==============================================================================
std::string BandSpec::label() const
{
    static const char* const names[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    static const char* const styles[3] = { "rock", "four-on-the-floor", "half-time" };
    static const char* const voicings[4] = { "triads", "sevenths", "suspended", "inversions" };
    static const char* const majorNumerals[7] = { "I", "ii", "iii", "IV", "V", "vi", "vii" };
    static const char* const minorNumerals[7] = { "i", "ii", "III", "iv", "v", "VI", "VII" };
    char buffer[96];
    std::snprintf (buffer, sizeof (buffer), "%s %s %.1f BPM %s", names[((tonic % 12) + 12) % 12], minor ? "minor" : "major", bpm,
                   styles[(int) style]);
    std::string text = buffer;
    for (int d : degrees)
        text += std::string (" ") + (d < 0 ? "V" : (minor ? minorNumerals : majorNumerals)[d % 7]);
    if (openingChord != 0)
        text += " from chord " + std::to_string (openingChord + 1);
    if (drumIntroBars > 0)
        text += " after " + std::to_string (drumIntroBars) + " bars of drums";
    if (voicing != Voicing::triads)
        text += std::string (" ") + voicings[(int) voicing];
    if (extended)
        text += " 16 tracks";
    if (vocalBleedDb > -120.0)
        text += " bleed into vocals";
    if (sampleRateHz != 48000.0)
    {
        std::snprintf (buffer, sizeof (buffer), " at %.1f kHz", sampleRateHz / 1000.0);
        text += buffer;
    }
    return text;
}

const std::vector<float>* BandStems::track (const std::string& instrument) const
{
    for (const auto& [name, audio] : tracks)
        if (name == instrument)
            return &audio;
    return nullptr;
}

std::vector<float> BandStems::mix() const
{
    std::vector<float> out (tracks.empty() ? 0 : tracks.front().second.size(), 0.0f);
    const float level = 1.0f / std::sqrt ((float) std::max<std::size_t> (1, tracks.size() / 2));
    for (const auto& [name, audio] : tracks)
        for (std::size_t i = 0; i < out.size() && i < audio.size(); ++i)
            out[i] += level * audio[i];
    return out;
}

BandStems renderBand (const BandSpec& spec, std::string& error)
{
    if (spec.degrees.empty() || spec.openingChord < 0 || spec.openingChord >= (int) spec.degrees.size()
        || spec.drumIntroBars < 0 || ! (spec.bpm >= 20.0 && spec.bpm <= 400.0))
    {
        error = "band spec out of range: " + spec.label();
        return {};
    }
    for (int d : spec.degrees)
        if (d < -7 || d > 6)
        {
            error = "band spec out of range: " + spec.label();
            return {};
        }

    const auto p = arrange (spec);
    const double endSec = spec.seconds + 1.0;
    const double bpm = spec.bpm;
    // Parts in a fixed order; the kit dry, the band with the synth's room.
    const std::vector<std::pair<const std::vector<MidiNote>*, std::pair<int, int>>> parts {
        { &p.kick, { -1, 0 } }, { &p.snare, { -1, 0 } }, { &p.hats, { -1, 0 } }, { &p.cymbals, { -1, 0 } },
        { &p.toms, { -1, 0 } }, { &p.shaker, { -1, 0 } },
        { &p.bass, { 1, spec.bassProgram } }, { &p.guitar, { 5, spec.guitarProgram } }, { &p.guitar2, { 6, spec.guitar2Program } },
        { &p.keys, { 2, spec.keysProgram } }, { &p.pad, { 3, spec.padProgram } }, { &p.lead, { 4, spec.leadProgram } },
        { &p.backing1, { 7, spec.backingProgram } }, { &p.backing2, { 8, spec.backingProgram } },
        { &p.organ, { 10, spec.organProgram } }, { &p.strings, { 11, spec.stringsProgram } } };
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> midis;
    std::vector<std::size_t> rendered;   // the parts that play at all (a part without notes is silence)
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const auto& [notes, program] = parts[i];
        if (notes->empty())
            continue;
        std::vector<std::pair<int, int>> programs;
        if (program.first >= 0)
            programs.push_back (program);
        midis.push_back ({ midiFile (*notes, programs, bpm, endSec), i > 6 });   // the kit and the DI bass dry
        rendered.push_back (i);
    }
    auto audio = renderMidiStems (midis, spec.sampleRateHz, spec.seconds, error);
    if (audio.empty())
        return {};
    std::vector<std::vector<float>> r (parts.size(), std::vector<float> (audio[0].size(), 0.0f));
    for (std::size_t k = 0; k < rendered.size(); ++k)
        r[rendered[k]] = std::move (audio[k]);
    enum { kick, snare, hats, cymbals, toms, shaker, bass, guitar, guitar2, keys, pad, lead, bv1, bv2, organ, strings };

    const auto ms = [&] (double m) { return (int) std::lround (m * 1e-3 * spec.sampleRateHz); };
    const auto length = r[0].size();
    const auto mic = [&] (std::initializer_list<std::tuple<int, float, int>> sources)
    {
        std::vector<float> out (length, 0.0f);
        for (const auto& [part, gain, delay] : sources)
            addInto (out, r[(size_t) part], gain, delay);
        return out;
    };

    BandStems out;
    out.sampleRateHz = spec.sampleRateHz;
    // The kit's microphones: each drum close to its own, the others further away (a level and
    // the extra time the sound travels, about 3 ms a metre).
    out.tracks.push_back ({ "kick", mic ({ { kick, 1.0f, 0 }, { snare, 0.08f, ms (1.5) }, { hats, 0.03f, ms (2.0) },
                                          { toms, 0.06f, ms (1.8) }, { cymbals, 0.03f, ms (3.0) } }) });
    out.tracks.push_back ({ "snare", mic ({ { snare, 1.0f, 0 }, { hats, 0.35f, ms (0.9) }, { kick, 0.15f, ms (1.2) },
                                           { toms, 0.2f, ms (1.0) }, { cymbals, 0.1f, ms (2.0) } }) });
    out.tracks.push_back ({ "hi-hat", mic ({ { hats, 1.0f, 0 }, { snare, 0.4f, ms (0.8) }, { kick, 0.08f, ms (2.2) },
                                            { cymbals, 0.2f, ms (1.5) }, { toms, 0.1f, ms (1.8) } }) });
    out.tracks.push_back ({ "overheads", mic ({ { cymbals, 1.0f, 0 }, { hats, 0.6f, ms (1.0) }, { snare, 0.7f, ms (2.5) },
                                               { kick, 0.35f, ms (3.5) }, { toms, 0.6f, ms (2.0) } }) });
    if (spec.extended)
    {
        out.tracks.push_back ({ "toms", mic ({ { toms, 1.0f, 0 }, { snare, 0.3f, ms (1.0) }, { kick, 0.15f, ms (1.4) },
                                              { cymbals, 0.2f, ms (1.6) }, { hats, 0.2f, ms (1.6) } }) });
        out.tracks.push_back ({ "room", mic ({ { kick, 0.5f, ms (12) }, { snare, 0.6f, ms (11) }, { hats, 0.4f, ms (12) },
                                              { cymbals, 0.6f, ms (11) }, { toms, 0.5f, ms (11) }, { bass, 0.15f, ms (15) },
                                              { guitar, 0.25f, ms (14) }, { guitar2, 0.15f, ms (14) } }) });
        out.tracks.push_back ({ "shaker", mic ({ { shaker, 1.0f, 0 }, { hats, 0.1f, ms (4.0) } }) });
    }
    out.tracks.push_back ({ "bass", std::move (r[bass]) });
    out.tracks.push_back ({ "guitar", mic ({ { guitar, 1.0f, 0 } }) });
    out.tracks.push_back ({ "guitar", mic ({ { guitar2, 1.0f, 0 } }) });
    out.tracks.push_back ({ "keys", std::move (r[keys]) });
    out.tracks.push_back ({ "pad", std::move (r[pad]) });
    // The vocal microphones hear the kit and the guitar amplifiers at `vocalBleedDb`.
    const float bleed = fromDb (spec.vocalBleedDb);
    const auto vocal = [&] (int part)
    {
        return mic ({ { part, 1.0f, 0 }, { kick, bleed, ms (8) }, { snare, bleed, ms (7) }, { cymbals, bleed, ms (7) },
                      { guitar, bleed, ms (6) }, { guitar2, bleed, ms (6) } });
    };
    out.tracks.push_back ({ "lead vocals", vocal (lead) });
    out.tracks.push_back ({ "backing vocals", vocal (bv1) });
    out.tracks.push_back ({ "backing vocals", vocal (bv2) });
    if (spec.extended)
    {
        out.tracks.push_back ({ "organ", std::move (r[organ]) });
        out.tracks.push_back ({ "strings", std::move (r[strings]) });
    }
    return out;
}

std::vector<BandSpec> bandSongsThirteenTracks()
{
    // Minor keys on the loops the issue was found on; each opens on its tonic chord.
    struct Row { int tonic; double bpm; DrumStyle style; std::vector<int> degrees; };
    const std::vector<Row> rows {
        { 6, 132.0, DrumStyle::rock, { 0, 5, 2, 6 } },        // F# minor  i VI III VII
        { 7, 96.0, DrumStyle::halfTime, { 0, 5, 2, 6 } },     // G minor
        { 6, 104.5, DrumStyle::fourOnFloor, { 0, 3, 6, 2 } }, // F# minor  i iv VII III
        { 9, 142.0, DrumStyle::rock, { 0, 6, 5, 6 } },        // A minor   i VII VI VII
        { 2, 84.0, DrumStyle::rock, { 0, 5, 3, 6 } },         // D minor   i VI iv VII
        { 11, 118.0, DrumStyle::fourOnFloor, { 0, 2, 6, 5 } },// B minor   i III VII VI
        { 6, 88.5, DrumStyle::halfTime, { 0, 5, 2, 6 } },     // F# minor
        { 4, 126.0, DrumStyle::rock, { 0, 5, 6, 0 } } };      // E minor   i VI VII i
    std::vector<BandSpec> songs;
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        BandSpec s;
        s.tonic = rows[k].tonic;
        s.minor = true;
        s.bpm = rows[k].bpm;
        s.style = rows[k].style;
        s.degrees = rows[k].degrees;
        s.seed = 3100u + 13u * (std::uint32_t) k;
        songs.push_back (s);
    }
    return songs;
}

std::vector<BandSpec> bandSongsOffTonic()
{
    // Thirteen tracks as the development set, major and minor, most heard from a chord other
    // than the tonic: loops with a dominant falling onto the tonic, a flat sixth and seventh
    // rising onto it, or neither; two open on their tonic.
    struct Row { int tonic; bool minor; double bpm; DrumStyle style; std::vector<int> degrees; int opening; };
    const std::vector<Row> rows {
        { 7, false, 120.0, DrumStyle::rock, { 0, 3, 4, 0 }, 1 },          // G major   I IV V I from IV
        { 4, true, 100.0, DrumStyle::rock, { 0, 3, -5, 0 }, 1 },          // E minor   i iv V i from iv
        { 9, false, 128.0, DrumStyle::fourOnFloor, { 0, 3, 1, 4 }, 1 },   // A major   I IV ii V from IV
        { 0, true, 90.0, DrumStyle::rock, { 0, 5, 6, 0 }, 1 },            // C minor   i VI VII i from VI
        { 2, false, 110.0, DrumStyle::rock, { 0, 2, 3, 4 }, 2 },          // D major   I iii IV V from IV
        { 7, true, 136.0, DrumStyle::rock, { 0, 3, 5, -5 }, 2 },          // G minor   i iv VI V from VI
        { 10, false, 96.0, DrumStyle::halfTime, { 0, 3, 0, 4 }, 0 },      // Bb major  I IV I V
        { 11, true, 115.0, DrumStyle::fourOnFloor, { 0, 3, 0, -5 }, 1 },  // B minor   i iv i V from iv
        { 9, true, 140.0, DrumStyle::rock, { 0, 5, 6 }, 1 },              // A minor   i VI VII from VI
        { 3, false, 104.0, DrumStyle::rock, { 0, 5, 3, 4 }, 1 },          // Eb major  I vi IV V from vi
        { 5, true, 124.0, DrumStyle::rock, { 0, 3, 5, 6 }, 1 },           // F minor   i iv VI VII from iv
        { 4, false, 132.0, DrumStyle::rock, { 0, 4, 5, 3 }, 0 } };        // E major   I V vi IV
    std::vector<BandSpec> songs;
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        BandSpec s;
        s.tonic = rows[k].tonic;
        s.minor = rows[k].minor;
        s.bpm = rows[k].bpm;
        s.style = rows[k].style;
        s.degrees = rows[k].degrees;
        s.openingChord = rows[k].opening;
        s.seed = 5100u + 17u * (std::uint32_t) k;
        songs.push_back (s);
    }
    return songs;
}

namespace
{
/** A held-out song's own choices; the instruments, bleed, seed and rate come from its set. */
struct HeldOutRow
{
    int tonic; bool minor; double bpm; DrumStyle style; std::vector<int> degrees; int opening; int intro; Voicing voicing;
};

/** The instrument programs a held-out set cycles through, song by song. */
struct HeldOutPrograms
{
    int bass[3], gtr[3], gtr2[3], keys[3], pads[3], leads[3], backing[2], organs[3], strings[3];
};

/** Sixteen-track songs from `rows`: the k-th song takes its programs from `p` (each table
    stepped its own way so the combinations differ), `bleedDb(k)` into the vocals, the seed
    `seed0 + seedStep * k` and 44.1 kHz where `at44(k)`, else 48 kHz. */
template <typename Bleed, typename At44>
std::vector<BandSpec> heldOutSongs (const std::vector<HeldOutRow>& rows, const HeldOutPrograms& p, Bleed bleedDb, At44 at44,
                                    std::uint32_t seed0, std::uint32_t seedStep)
{
    std::vector<BandSpec> songs;
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        const auto& r = rows[k];
        BandSpec s;
        s.tonic = r.tonic;
        s.minor = r.minor;
        s.bpm = r.bpm;
        s.style = r.style;
        s.degrees = r.degrees;
        s.openingChord = r.opening;
        s.drumIntroBars = r.intro;
        s.voicing = r.voicing;
        s.extended = true;
        s.vocalBleedDb = bleedDb (k);
        s.seed = seed0 + seedStep * (std::uint32_t) k;
        s.bassProgram = p.bass[k % 3];
        s.guitarProgram = p.gtr[(k / 2) % 3];
        s.guitar2Program = p.gtr2[(k + 1) % 3];
        s.keysProgram = p.keys[(k / 3) % 3];
        s.padProgram = p.pads[(k + 2) % 3];
        s.leadProgram = p.leads[(k / 4) % 3];
        s.backingProgram = p.backing[k % 2];
        s.organProgram = p.organs[k % 3];
        s.stringsProgram = p.strings[(k / 2) % 3];
        s.sampleRateHz = at44 (k) ? 44100.0 : 48000.0;
        songs.push_back (s);
    }
    return songs;
}
} // namespace

std::vector<BandSpec> bandSongsHeldOut()
{
    const std::vector<HeldOutRow> rows {
        { 1, false, 76.0, DrumStyle::halfTime, { 0, 4, 5, 2, 3, 0, 3, 4 }, 0, 2, Voicing::sevenths },   // C# major I V vi iii IV I IV V
        { 8, true, 158.0, DrumStyle::rock, { 0, 6, 5, -5 }, 1, 0, Voicing::triads },                     // Ab minor from VII
        { 3, false, 122.0, DrumStyle::fourOnFloor, { 3, 0, 4, 5 }, 0, 0, Voicing::suspended },           // Eb major IV I V vi
        { 10, true, 68.0, DrumStyle::halfTime, { 0, 3, 0, -5, 5, 3, 6, -5 }, 0, 0, Voicing::inversions },// Bb minor i iv i V VI iv VII V
        { 5, false, 172.0, DrumStyle::rock, { 0, 5, 1, 4 }, 1, 1, Voicing::triads },                     // F major from vi
        { 0, true, 110.0, DrumStyle::rock, { 0, 6, 5, 6 }, 2, 0, Voicing::sevenths },                   // C minor from VI
        { 7, false, 90.0, DrumStyle::fourOnFloor, { 0, 3, 5, 4 }, 0, 2, Voicing::inversions },          // G major I IV vi V
        { 4, true, 136.0, DrumStyle::halfTime, { 0, 2, 6, 3 }, 0, 0, Voicing::suspended },              // E minor i III VII iv
        { 11, false, 100.0, DrumStyle::rock, { 5, 3, 0, 4 }, 0, 0, Voicing::sevenths },                 // B major vi IV I V
        { 2, true, 146.5, DrumStyle::fourOnFloor, { 0, 5, 2, 6 }, 3, 1, Voicing::triads },              // D minor from VII after a bar
        { 9, false, 82.0, DrumStyle::halfTime, { 0, 2, 3, 4 }, 2, 0, Voicing::inversions },             // A major from IV
        { 6, true, 116.0, DrumStyle::rock, { 0, 3, 4, 0 }, 0, 0, Voicing::sevenths } };                 // F# minor i iv v i
    // Programs: picked and slap bass; distortion and muted guitars; jazz and nylon guitars;
    // electric piano, clavinet and harpsichord; other pads; lead voices; choir and voice oohs.
    static const HeldOutPrograms programs { { 34, 36, 35 }, { 30, 28, 29 }, { 26, 25, 24 }, { 4, 7, 6 }, { 91, 94, 95 },
                                            { 54, 85, 65 }, { 53, 52 }, { 17, 18, 19 }, { 49, 50, 44 } };
    return heldOutSongs (
        rows, programs, [] (std::size_t k) { return k % 2 == 0 ? -24.0 : -30.0; }, [] (std::size_t k) { return k % 3 == 1; },
        47000u, 31u);
}

std::vector<BandSpec> bandSongsHeldOutThird()
{
    const std::vector<HeldOutRow> rows {
        { 3, true, 124.0, DrumStyle::rock, { 0, 5, -5 }, 2, 1, Voicing::triads },                       // Eb minor i VI V from V
        { 10, false, 94.0, DrumStyle::halfTime, { 0, 0, 3, 4, 5 }, 3, 0, Voicing::sevenths },            // Bb major I I IV V vi from V
        { 5, true, 138.0, DrumStyle::fourOnFloor, { 0, 6, 5, 4, 0, -5 }, 0, 2, Voicing::suspended },    // F minor i VII VI v i V
        { 1, false, 108.0, DrumStyle::rock, { 3, 4, 2, 5 }, 0, 0, Voicing::inversions },                // C# major IV V iii vi
        { 8, false, 150.0, DrumStyle::halfTime, { 0, 5, 3, 4, 0 }, 2, 3, Voicing::triads },             // Ab major I vi IV V I from IV
        { 0, true, 72.0, DrumStyle::rock, { 0, 3, -5, 0, 5, 6 }, 1, 0, Voicing::sevenths },              // C minor i iv V i VI VII from iv
        { 9, false, 128.5, DrumStyle::fourOnFloor, { 5, 1, 4, 0 }, 0, 1, Voicing::suspended },          // A major vi ii V I
        { 11, true, 86.0, DrumStyle::halfTime, { 0, 2, 5, 6 }, 1, 0, Voicing::inversions },             // B minor i III VI VII from III
        { 2, false, 164.0, DrumStyle::rock, { 0, 4, 5, 3 }, 1, 2, Voicing::sevenths },                  // D major I V vi IV from V
        { 7, true, 112.0, DrumStyle::fourOnFloor, { 0, 5, 2, -5 }, 3, 0, Voicing::triads },             // G minor i VI III V from V
        { 4, false, 78.0, DrumStyle::rock, { 0, 3, 0, 4 }, 0, 0, Voicing::inversions },                 // E major I IV I V
        { 6, true, 144.0, DrumStyle::halfTime, { 0, 6, 5, 6, 3 }, 2, 1, Voicing::suspended } };          // F# minor i VII VI VII iv from VI
    // Programs: fretless, synth and acoustic bass; clean, overdriven and steel guitars; rock
    // organ, electric piano and vibraphone keys; brass, string and warm pads; whistle, sax and
    // calliope leads.
    static const HeldOutPrograms programs { { 35, 38, 32 }, { 27, 29, 25 }, { 28, 24, 30 }, { 18, 5, 11 }, { 61, 48, 89 },
                                            { 78, 65, 82 }, { 52, 54 }, { 16, 19, 17 }, { 48, 49, 42 } };
    return heldOutSongs (
        rows, programs, [] (std::size_t k) { return k % 3 == 0 ? -18.0 : -22.0; }, [] (std::size_t k) { return k % 4 == 2; },
        91000u, 53u);
}

} // namespace qvtest
