#include "support/SongRenderer.h"

#include "support/SeededRng.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvtest
{

namespace
{
    using Rng = SeededRng;

    constexpr int kDrumChannel = 9;
    constexpr int kKick = 36, kSnare = 38, kClap = 39, kClosedHat = 42, kOpenHat = 46, kCrash = 49;

    constexpr std::array<int, 7> kMajorSteps { 0, 2, 4, 5, 7, 9, 11 };
    constexpr std::array<int, 7> kMinorSteps { 0, 2, 3, 5, 7, 8, 10 };

    /** A chord as semitones above the key note (its root first), within two octaves. */
    using Chord = std::array<int, 3>;

    /** The triad on scale degree `degree` (0 = the key note); `raisedSeventh` sharpens the
        seventh degree inside it (the harmonic-minor dominant). */
    Chord triad (bool minor, int degree, bool raisedSeventh = false)
    {
        const auto& steps = minor ? kMinorSteps : kMajorSteps;
        Chord chord {};
        for (int t = 0; t < 3; ++t)
        {
            const int idx = degree + 2 * t;
            int semis = steps[(size_t) (idx % 7)] + 12 * (idx / 7);
            if (raisedSeventh && idx % 7 == 6)
                semis += 1;
            chord[(size_t) t] = semis;
        }
        return chord;
    }

    /** Four chords, one per bar: six common progressions per mode, as scale degrees from 0
        (a negative degree -d - 1 is degree d with the harmonic-minor raised seventh). */
    constexpr int kProgressions = 6;
    constexpr int kMajorProgressions[kProgressions][4] {
        { 0, 4, 5, 3 },  // I V vi IV
        { 0, 3, 4, 0 },  // I IV V I
        { 0, 5, 3, 4 },  // I vi IV V
        { 0, 1, 4, 0 },  // I ii V I
        { 0, 3, 5, 4 },  // I IV vi V
        { 0, 2, 3, 4 } };// I iii IV V
    constexpr int kMinorProgressions[kProgressions][4] {
        { 0, 5, 2, 6 },  // i VI III VII
        { 0, 3, -5, 0 }, // i iv V i
        { 0, 6, 5, -5 }, // i VII VI V
        { 0, 3, 6, 2 },  // i iv VII III
        { 0, 5, 3, -5 }, // i VI iv V
        { 0, 6, 5, 6 } };// i VII VI VII

    std::array<Chord, 4> progression (bool minor, int which)
    {
        const auto& degrees = (minor ? kMinorProgressions : kMajorProgressions)[((which % kProgressions) + kProgressions) % kProgressions];
        std::array<Chord, 4> chords {};
        for (size_t c = 0; c < 4; ++c)
            chords[c] = degrees[c] >= 0 ? triad (minor, degrees[c]) : triad (minor, -degrees[c] - 1, true);
        return chords;
    }

    /** `note` moved by octaves into [low, low + 12). */
    int intoRange (int note, int low)
    {
        while (note < low)
            note += 12;
        while (note >= low + 12)
            note -= 12;
        return note;
    }

    //==========================================================================
    void appendVarLen (std::vector<std::uint8_t>& out, std::uint32_t value)
    {
        std::uint8_t bytes[5];
        int n = 0;
        bytes[n++] = (std::uint8_t) (value & 0x7F);
        while ((value >>= 7) != 0)
            bytes[n++] = (std::uint8_t) ((value & 0x7F) | 0x80);
        while (n > 0)
            out.push_back (bytes[--n]);
    }

    void appendBigEndian (std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back ((std::uint8_t) ((value >> (8 * i)) & 0xFF));
    }

    //==========================================================================
    std::string findSoundFont()
    {
        // TimGM6mb first: it is the font the setup installs, and a different font gives
        // different audio (and different cache keys).
        for (const char* path : { "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                  "/usr/share/sounds/sf2/default-GM.sf2" })
            if (::access (path, R_OK) == 0)
                return path;
        return {};
    }

    std::string findProgram (const char* name)
    {
        const char* path = std::getenv ("PATH");
        std::stringstream dirs (path != nullptr ? path : "/usr/bin:/bin");
        std::string dir;
        while (std::getline (dirs, dir, ':'))
        {
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return {};
    }

    std::string cacheFolder()
    {
        if (const char* env = std::getenv ("QUORVEN_RENDER_CACHE"); env != nullptr && *env != 0)
            return env;
#ifdef QVTEST_RENDER_CACHE
        return QVTEST_RENDER_CACHE;
#else
        return "/tmp/quorven-render-cache";
#endif
    }

    bool makeFolders (const std::string& path)
    {
        std::string partial;
        std::stringstream parts (path);
        std::string part;
        if (! path.empty() && path[0] == '/')
            partial = "/";
        while (std::getline (parts, part, '/'))
        {
            if (part.empty())
                continue;
            partial += part + "/";
            if (::mkdir (partial.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        return true;
    }

    std::uint64_t fnv1a (const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325ull)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        for (std::size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
        return hash;
    }

    bool writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        return (bool) out;
    }

    /** Starts a program with arguments (no shell), its output sent to /dev/null. */
    pid_t spawn (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    bool waitOk (pid_t pid)
    {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0)
            if (errno != EINTR)
                return false;
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    /** One stem to render: its MIDI file and whether the synth's reverb is on. */
    struct StemJob
    {
        std::vector<std::uint8_t> midi;
        bool reverb = false;
        std::string wavPath;
        pid_t pid = -1;
        std::string tempWav;
        std::string tempMidi;
    };

    std::vector<float> monoOf (const std::vector<std::vector<float>>& channels, std::size_t length)
    {
        std::vector<float> mono (length, 0.0f);
        if (channels.empty())
            return mono;
        const float scale = 1.0f / (float) channels.size();
        for (const auto& c : channels)
            for (std::size_t i = 0; i < length && i < c.size(); ++i)
                mono[i] += c[i] * scale;
        return mono;
    }
}

//==============================================================================
std::string SongSpec::label() const
{
    static const char* const names[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    static const char* const styles[3] = { "rock", "four-on-the-floor", "half-time" };
    char buffer[112];
    std::snprintf (buffer, sizeof (buffer), "%s %s %.1f BPM %s", names[((tonic % 12) + 12) % 12],
                   minor ? "minor" : "major", bpm, styles[(int) style]);
    std::string text = buffer;
    if (progression >= 0)
        text += " " + progressionName (minor, progression);
    if (bassProgram != 33 || keysProgram != 0 || padProgram != 89 || melodyProgram != 53)
    {
        std::snprintf (buffer, sizeof (buffer), " programs %d/%d/%d/%d", bassProgram, keysProgram, padProgram, melodyProgram);
        text += buffer;
    }
    if (sampleRateHz != 48000.0)
    {
        std::snprintf (buffer, sizeof (buffer), " at %.1f kHz", sampleRateHz / 1000.0);
        text += buffer;
    }
    return text;
}

std::vector<float> SongStems::mix() const
{
    std::vector<float> out (drums.size(), 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = drums[i] + bass[i] + 0.7f * keys[i] + 0.5f * pad[i] + 0.8f * melody[i];
    return out;
}

std::vector<std::vector<float>> SongStems::stereoMix() const
{
    std::vector<std::vector<float>> out (2, std::vector<float> (kick.size(), 0.0f));
    const std::vector<const std::vector<float>*> parts { &drums, &bass, &keys, &pad, &melody };
    const float pans[] = { 0.0f, 0.0f, -0.5f, 0.5f, 0.1f };
    for (size_t k = 0; k < parts.size(); ++k)
        for (std::size_t i = 0; i < out[0].size() && i < parts[k]->size(); ++i)
        {
            out[0][i] += (*parts[k])[i] * (0.5f - 0.5f * pans[k]);
            out[1][i] += (*parts[k])[i] * (0.5f + 0.5f * pans[k]);
        }
    return out;
}

std::vector<SongSpec> songsInEveryKey()
{
    std::vector<SongSpec> songs;
    for (int k = 0; k < 24; ++k)
    {
        SongSpec s;
        s.tonic = k / 2;
        s.minor = (k % 2) != 0;
        // Tempi 70..170 in an order unrelated to the key, on a 0.1 BPM grid.
        const int slot = (k * 7) % 24;
        s.bpm = std::round ((70.0 + 100.0 * slot / 23.0) * 10.0) / 10.0;
        s.style = (DrumStyle) (k % 3);
        s.seed = 101u + (std::uint32_t) k;
        songs.push_back (s);
    }
    return songs;
}

std::vector<SongSpec> songsHeldOut()
{
    // Programs: picked, synth and acoustic bass; electric piano, nylon guitar and drawbar organ;
    // strings, a new-age pad and a polysynth; flute, alto sax and choir.
    static constexpr int bass[3] = { 34, 38, 32 }, keys[3] = { 4, 24, 16 }, pads[3] = { 48, 88, 90 },
                         melodies[3] = { 73, 65, 52 };
    std::vector<SongSpec> songs;
    for (int k = 0; k < 24; ++k)
    {
        SongSpec s;
        s.tonic = ((k / 2) * 5 + 3) % 12;
        s.minor = (k % 2) != 0;
        const int slot = (k * 11 + 5) % 24;
        s.bpm = std::round ((72.0 + 96.0 * slot / 23.0) * 10.0) / 10.0 + 0.3;
        s.style = (DrumStyle) ((k + 1) % 3);
        s.seed = 9001u + 17u * (std::uint32_t) k;
        s.progression = 3 + (k / 2) % 3;
        s.bassProgram = bass[k % 3];
        s.keysProgram = keys[(k / 3) % 3];
        s.padProgram = pads[(k + k / 6) % 3];
        s.melodyProgram = melodies[(k / 4) % 3];
        if (k % 3 == 2)
            s.sampleRateHz = 44100.0;
        songs.push_back (s);
    }
    return songs;
}

std::vector<SongSpec> songsHeldOutSecond()
{
    // Electric piano 2 or jazz guitar; clarinet or synth voice.
    auto songs = songsHeldOut();
    for (std::size_t k = 0; k < songs.size(); ++k)
    {
        auto& s = songs[k];
        s.seed += 7777u;
        s.tonic = (s.tonic + 4) % 12;
        s.bpm = std::round ((s.bpm + 9.7) * 10.0) / 10.0;
        if (s.bpm > 172.0)
            s.bpm -= 95.0;
        s.progression = (int) ((k * 5 + 1) % kProgressions);
        s.style = (DrumStyle) ((k + 2) % 3);
        s.keysProgram = k % 2 != 0 ? 5 : 26;
        s.melodyProgram = k % 3 != 0 ? 71 : 54;
        s.sampleRateHz = k % 4 == 1 ? 44100.0 : 48000.0;
    }
    return songs;
}

std::string progressionName (bool minor, int which)
{
    static const char* const majorNames[kProgressions] = { "I V vi IV", "I IV V I", "I vi IV V", "I ii V I", "I IV vi V", "I iii IV V" };
    static const char* const minorNames[kProgressions] = { "i VI III VII", "i iv V i", "i VII VI V", "i iv VII III", "i VI iv V", "i VII VI VII" };
    const int w = ((which % kProgressions) + kProgressions) % kProgressions;
    return minor ? minorNames[w] : majorNames[w];
}

std::vector<SongSpec> songsForTests()
{
    const auto all = songsInEveryKey();
    std::vector<SongSpec> some;
    for (int k : { 5, 9, 10, 16, 21, 22 })
        some.push_back (all[(size_t) k]);
    // One of them again at 44.1 kHz: the tick's frame and hop are counted in samples.
    some.push_back (all[10]);
    some.back().sampleRateHz = 44100.0;
    return some;
}

//==============================================================================
std::vector<std::uint8_t> midiFile (const std::vector<MidiNote>& notes,
                                    const std::vector<std::pair<int, int>>& programs,
                                    double bpm, double endSec)
{
    constexpr int ticksPerQuarter = 480;
    const double ticksPerSec = ticksPerQuarter * bpm / 60.0;
    const auto toTick = [&] (double sec) { return (std::uint32_t) std::max (0.0, std::round (sec * ticksPerSec)); };

    struct Event
    {
        std::uint32_t tick;
        int order;                       // at one tick: offs before ons
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Event> events;
    for (const auto& [channel, program] : programs)
        events.push_back ({ 0, 0, { (std::uint8_t) (0xC0 | (channel & 15)), (std::uint8_t) (program & 127) } });
    for (const auto& n : notes)
    {
        const auto ch = (std::uint8_t) (n.channel & 15);
        const auto key = (std::uint8_t) std::clamp (n.note, 0, 127);
        const auto on = toTick (n.startSec);
        const auto off = std::max (on + 1, toTick (n.startSec + n.lengthSec));
        events.push_back ({ on, 2, { (std::uint8_t) (0x90 | ch), key, (std::uint8_t) std::clamp (n.velocity, 1, 127) } });
        events.push_back ({ off, 1, { (std::uint8_t) (0x80 | ch), key, 0 } });
    }
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
    {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    std::vector<std::uint8_t> track;
    // Tempo: microseconds per quarter note.
    appendVarLen (track, 0);
    track.insert (track.end(), { 0xFF, 0x51, 0x03 });
    appendBigEndian (track, (std::uint32_t) std::lround (60.0e6 / bpm), 3);
    std::uint32_t now = 0;
    for (const auto& e : events)
    {
        appendVarLen (track, e.tick - now);
        now = e.tick;
        track.insert (track.end(), e.bytes.begin(), e.bytes.end());
    }
    appendVarLen (track, std::max (now, toTick (endSec)) - now);
    track.insert (track.end(), { 0xFF, 0x2F, 0x00 });

    std::vector<std::uint8_t> file { 'M', 'T', 'h', 'd' };
    appendBigEndian (file, 6, 4);
    appendBigEndian (file, 0, 2); // format 0
    appendBigEndian (file, 1, 2); // one track
    appendBigEndian (file, ticksPerQuarter, 2);
    file.insert (file.end(), { 'M', 'T', 'r', 'k' });
    appendBigEndian (file, (std::uint32_t) track.size(), 4);
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

//==============================================================================
SongScore scoreOf (const SongSpec& spec)
{
    SongScore score;
    Rng rng (spec.seed);
    const double beat = 60.0 / spec.bpm;
    const double bar = 4.0 * beat;
    const int bars = (int) std::ceil (spec.seconds / bar);
    const auto chords = progression (spec.minor, spec.progression >= 0 ? spec.progression : (int) (spec.seed % 3));
    const auto& steps = spec.minor ? kMinorSteps : kMajorSteps;

    // Humanisation: a drummer is tighter than a singer.
    const auto at = [&] (double sec, double sigmaMs) { return std::max (0.0, sec + rng.gauss (sigmaMs * 1e-3)); };
    const auto vel = [&] (int base) { return std::clamp (base + (int) std::lround (rng.gauss (6.0)), 20, 127); };

    for (int b = 0; b < bars; ++b)
    {
        const double t0 = b * bar;
        const auto& chord = chords[(size_t) (b % 4)];
        const int rootPc = (spec.tonic + chord[0]) % 12;
        score.barRoots.push_back (rootPc);

        //--- drums
        const auto hit = [&] (std::vector<MidiNote>& to, double beatPos, int note, int velocity)
        {
            to.push_back ({ at (t0 + beatPos * beat, 4.0), 0.12, kDrumChannel, note, vel (velocity) });
        };
        switch (spec.style)
        {
            case DrumStyle::rock:
                hit (score.kick, 0.0, kKick, 112);
                hit (score.kick, 2.0, kKick, 104);
                if (b % 2 == 1)
                    hit (score.kick, 2.5, kKick, 92);
                hit (score.kitRest, 1.0, kSnare, 108);
                hit (score.kitRest, 3.0, kSnare, 110);
                for (int e = 0; e < 8; ++e)
                    hit (score.kitRest, 0.5 * e, kClosedHat, e % 2 == 0 ? 84 : 64);
                break;
            case DrumStyle::fourOnFloor:
                for (int q = 0; q < 4; ++q)
                {
                    hit (score.kick, q, kKick, 112);
                    hit (score.kitRest, q + 0.5, kOpenHat, 72);
                    hit (score.kitRest, q, kClosedHat, 60);
                }
                hit (score.kitRest, 1.0, kClap, 100);
                hit (score.kitRest, 3.0, kClap, 100);
                break;
            case DrumStyle::halfTime:
                hit (score.kick, 0.0, kKick, 112);
                hit (score.kick, 1.5, kKick, 96);
                hit (score.kitRest, 2.0, kSnare, 112);
                for (int e = 0; e < 8; ++e)
                    hit (score.kitRest, 0.5 * e, kClosedHat, e % 2 == 0 ? 80 : 60);
                break;
        }
        if (b % 4 == 0)
            hit (score.kitRest, 0.0, kCrash, 96);

        //--- bass: roots from E1 to D#2, fifths above them
        const int root = intoRange (24 + rootPc, 28);
        const auto pluck = [&] (double beatPos, double lengthBeats, int note, int velocity)
        {
            score.bass.push_back ({ at (t0 + beatPos * beat, 6.0), lengthBeats * beat * 0.92, 1, note, vel (velocity) });
        };
        switch (spec.style)
        {
            case DrumStyle::rock:
                for (int e = 0; e < 6; ++e)
                    pluck (0.5 * e, 0.5, root, e % 2 == 0 ? 100 : 86);
                pluck (3.0, 0.5, root + 7, 92);
                pluck (3.5, 0.5, root + 12, 88);
                break;
            case DrumStyle::fourOnFloor:
                for (int q = 0; q < 4; ++q)
                    pluck (q + 0.5, 0.5, q % 2 == 0 ? root : root + 12, 100);
                break;
            case DrumStyle::halfTime:
                pluck (0.0, 1.5, root, 104);
                pluck (1.5, 1.5, root, 92);
                pluck (3.0, 1.0, root + 7, 96);
                break;
        }

        //--- piano comping, close position from G3 upwards
        std::array<int, 3> voicing {};
        for (int t = 0; t < 3; ++t)
            voicing[(size_t) t] = intoRange (spec.tonic + chord[(size_t) t], 55);
        const auto strike = [&] (double beatPos, double lengthBeats, int velocity)
        {
            const double start = at (t0 + beatPos * beat, 8.0);
            const int v = vel (velocity);
            for (int note : voicing)
                score.keys.push_back ({ start + rng.gauss (3e-3) * 0.5, lengthBeats * beat * 0.9, 2, note, v });
        };
        switch (spec.style)
        {
            case DrumStyle::rock:
                for (int q = 0; q < 4; ++q)
                    strike (q, 1.0, q == 0 ? 92 : 76);
                break;
            case DrumStyle::fourOnFloor:
                for (int q = 0; q < 4; ++q)
                    strike (q + 0.5, 0.4, 84);
                break;
            case DrumStyle::halfTime:
                strike (0.0, 2.0, 88);
                strike (2.0, 2.0, 76);
                break;
        }

        //--- pad: the chord held for the whole bar, from middle C upwards
        for (int t = 0; t < 3; ++t)
            score.pad.push_back ({ at (t0, 15.0), bar * 1.02, 3, intoRange (spec.tonic + chord[(size_t) t], 60), vel (70) });
    }

    //--- melody: two-bar phrases of legato notes ending in a rest; chord tones on the beats,
    // scale steps between them, within an octave and a half above the key note near middle C.
    static const std::vector<std::vector<double>> rhythms {
        { 1.0, 1.0, 1.5, 0.5, 2.0 }, { 0.5, 0.5, 1.0, 1.0, 1.0, 2.0 }, { 2.0, 1.0, 1.0, 2.0 },
        { 1.5, 0.5, 1.0, 1.0, 1.5, 0.5 }, { 1.0, 0.5, 0.5, 2.0, 2.0 } };
    const int low = intoRange (spec.tonic, 57);       // the key note from A3 upwards
    std::vector<int> scaleNotes;                       // the scale over two octaves from `low`
    for (int octave = 0; octave < 3; ++octave)
        for (int s : steps)
            scaleNotes.push_back (low + 12 * octave + s);
    const auto isChordTone = [&] (int note, const Chord& chord)
    {
        for (int c : chord)
            if ((note - (spec.tonic + c)) % 12 == 0)
                return true;
        return false;
    };
    int idx = 7; // the key note an octave up
    for (int phraseBar = 0; phraseBar < bars; phraseBar += 2)
    {
        const auto& rhythm = rhythms[(size_t) rng.below ((int) rhythms.size())];
        double pos = phraseBar * 4.0; // in beats
        for (double lengthBeats : rhythm)
        {
            const int barIndex = std::min ((int) (pos / 4.0), bars - 1);
            const auto& chord = chords[(size_t) (barIndex % 4)];
            idx = std::clamp (idx + rng.below (5) - 2, 2, 15);
            const bool strong = std::fmod (pos, 1.0) < 1e-9;
            if (strong)
            {
                // the nearest chord tone
                for (int d = 0; d < 4; ++d)
                {
                    if (idx - d >= 0 && isChordTone (scaleNotes[(size_t) (idx - d)], chord)) { idx -= d; break; }
                    if (idx + d < (int) scaleNotes.size() && isChordTone (scaleNotes[(size_t) (idx + d)], chord)) { idx += d; break; }
                }
            }
            const double start = at (pos * beat, 15.0);
            score.melody.push_back ({ start, lengthBeats * beat * 0.97, 4, scaleNotes[(size_t) idx], vel (strong ? 96 : 84) });
            pos += lengthBeats;
        }
    }
    return score;
}

//==============================================================================
bool songRendererAvailable()
{
    return ! findProgram ("fluidsynth").empty() && ! findSoundFont().empty();
}

std::vector<std::vector<float>> renderMidiStems (const std::vector<std::pair<std::vector<std::uint8_t>, bool>>& midis,
                                                 double sampleRateHz, double seconds, std::string& error,
                                                 const std::string& soundFont)
{
    const std::string fluidsynth = findProgram ("fluidsynth");
    const std::string font = soundFont.empty() ? findSoundFont() : soundFont;
    if (fluidsynth.empty() || font.empty() || ::access (font.c_str(), R_OK) != 0)
    {
        error = "fluidsynth or the General MIDI sound font " + (font.empty() ? std::string ("TimGM6mb") : font)
              + " is missing (Debian packages fluidsynth, timgm6mb-soundfont, fluid-soundfont-gm)";
        return {};
    }
    if (! (sampleRateHz >= 8000.0 && sampleRateHz <= 192000.0) || ! (seconds > 0.0 && seconds <= 600.0))
    {
        error = "render settings out of range";
        return {};
    }
    const std::string folder = cacheFolder();
    if (! makeFolders (folder))
    {
        error = "cannot create the render cache " + folder;
        return {};
    }

    std::vector<StemJob> jobs (midis.size());
    for (std::size_t i = 0; i < midis.size(); ++i)
    {
        jobs[i].midi = midis[i].first;
        jobs[i].reverb = midis[i].second;
    }
    const std::string rate = std::to_string ((int) std::lround (sampleRateHz));
    for (auto& job : jobs)
    {
        // The key: the MIDI bytes and everything else that shapes the audio.
        const std::string settings = font + "|" + rate + "|gain0.5|" + (job.reverb ? "reverb" : "dry") + "|mono24";
        auto hash = fnv1a (job.midi.data(), job.midi.size());
        hash = fnv1a (settings.data(), settings.size(), hash);
        char name[40];
        std::snprintf (name, sizeof (name), "%016llx", (unsigned long long) hash);
        job.wavPath = folder + "/" + name + ".wav";
        if (::access (job.wavPath.c_str(), R_OK) == 0)
            continue;

        const std::string unique = "." + std::to_string (::getpid()) + ".part";
        job.tempMidi = folder + "/" + name + unique + ".mid";
        job.tempWav = folder + "/" + name + unique + ".wav";
        if (! writeFile (job.tempMidi, job.midi))
        {
            error = "cannot write " + job.tempMidi;
            break;
        }
        job.pid = spawn ({ fluidsynth, "-n", "-i", "-q", "-F", job.tempWav, "-T", "wav", "-O", "float",
                           "-r", rate, "-g", "0.5", "-R", job.reverb ? "1" : "0", "-C", "0",
                           font, job.tempMidi });
        if (job.pid < 0)
            error = "cannot start " + fluidsynth;
    }
    // The cache keeps each stem as mono 24-bit, cut to the song's length (a fifth of the
    // synth's stereo float output).
    const auto length = (std::size_t) std::lround (seconds * sampleRateHz);
    for (auto& job : jobs)
    {
        if (job.pid < 0)
            continue;
        const bool ok = waitOk (job.pid);
        ::unlink (job.tempMidi.c_str());
        double fileRate = 0.0;
        const auto channels = ok ? readWav (job.tempWav, &fileRate) : std::vector<std::vector<float>> {};
        ::unlink (job.tempWav.c_str());
        const std::string tempMono = job.tempWav + ".mono.wav";
        if (channels.empty() || std::abs (fileRate - sampleRateHz) > 0.5
            || ! writeWav (tempMono, { monoOf (channels, length) }, sampleRateHz, 24)
            || ::rename (tempMono.c_str(), job.wavPath.c_str()) != 0)
        {
            ::unlink (tempMono.c_str());
            if (error.empty())
                error = "fluidsynth failed to render " + job.wavPath;
        }
    }
    if (! error.empty())
        return {};

    std::vector<std::vector<float>> stems;
    for (const auto& job : jobs)
    {
        double fileRate = 0.0;
        auto channels = readWav (job.wavPath, &fileRate);
        if (channels.size() != 1 || channels[0].size() != length || std::abs (fileRate - sampleRateHz) > 0.5)
        {
            error = "cannot read the render " + job.wavPath;
            return {};
        }
        stems.push_back (std::move (channels[0]));
    }
    return stems;
}

SongStems renderSong (const SongSpec& spec, std::string& error)
{
    if (! (spec.sampleRateHz >= 8000.0 && spec.sampleRateHz <= 192000.0) || ! (spec.seconds > 0.0 && spec.seconds <= 600.0)
        || ! (spec.bpm >= 20.0 && spec.bpm <= 400.0) || spec.progression < -1 || spec.progression >= kProgressions)
    {
        error = "song spec out of range: " + spec.label();
        return {};
    }
    const auto score = scoreOf (spec);
    const double endSec = spec.seconds + 1.0; // release tails past the cut
    auto stems = renderMidiStems ({ { midiFile (score.kick, {}, spec.bpm, endSec), false },
                                    { midiFile (score.kitRest, {}, spec.bpm, endSec), false },
                                    { midiFile (score.bass, { { 1, spec.bassProgram } }, spec.bpm, endSec), true },
                                    { midiFile (score.keys, { { 2, spec.keysProgram } }, spec.bpm, endSec), true },
                                    { midiFile (score.pad, { { 3, spec.padProgram } }, spec.bpm, endSec), true },
                                    { midiFile (score.melody, { { 4, spec.melodyProgram } }, spec.bpm, endSec), true } },
                                  spec.sampleRateHz, spec.seconds, error);
    if (stems.empty())
        return {};
    const auto length = stems[0].size();

    SongStems out;
    out.sampleRateHz = spec.sampleRateHz;
    out.kick = stems[0];
    out.drums = stems[0];
    for (std::size_t i = 0; i < length; ++i)
    {
        out.kick[i] += 0.1f * stems[1][i]; // the rest of the kit 20 dB down in the kick microphone
        out.drums[i] += stems[1][i];
    }
    out.bass = std::move (stems[2]);
    out.keys = std::move (stems[3]);
    out.pad = std::move (stems[4]);
    out.melody = std::move (stems[5]);
    return out;
}

} // namespace qvtest
