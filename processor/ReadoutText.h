#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The sentences of a processor's readout, worked out from plain figures: the buzz report, the
    song-map sentence, the master's note on how the mix arrived, its clash list and self check,
    where the instrument came from, and the one-line summary.

    Numbers are written by `fixedDecimals`, which ignores the process's locale (a host that set a
    comma locale still reads "1.5 dB"; the framework's own number-to-text does not, see there). Pure functions: no state, never
    throw, any thread. The processor (PluginProcessorReadout.cpp) gathers the figures. */
namespace tandel::readout
{

/** `value` with `places` decimals (0..6), "1.5" whatever the process's locale. */
juce::String fixedDecimals (double value, int places);

/** `value` with one decimal ("1.5"). */
juce::String oneDecimal (double value);

/** The hum report from the tick's measurements: the levels at the twelve hum lines `linesHz`
    (dB), the four noise references between them (dB) and how many readings were averaged. */
juce::String buzzReport (const std::array<double, 12>& humLevels, const std::array<double, 12>& linesHz,
                         const std::array<double, 4>& noiseRefLevels, int readings);

/** The readout's buzz line: the report in lower case with "steady buzz measured" turned into
    "Buzz heard" when it begins with "STEADY"; "" otherwise. */
juce::String buzzLine (const juce::String& report);

/** The song-map sentence: what the map says once 8 s or more are mapped, "listening... Ns
    heard" before. */
juce::String mapDescription (bool mapped, float activePct, float dynDb, float floorDb, float covSec);

/** The master's note on the level at which the mix arrived: `headroomDb` the book's expected
    headroom, `peakDb` the seat's measured peak, `seatDb` the gain the seat applies. */
juce::String mixArrivalNote (double headroomDb, double peakDb, double seatDb);

/** One clash the hub eases: the track eased, the track it makes room for, the frequency. */
struct Clash
{
    juce::String eased, other;
    double hz = 0.0;
};

/** A clash's frequency as the list shows it: whole hertz below 1 kHz ("999"), kilohertz with
    one decimal and "k" from 1 kHz ("1.0k", "2.5k"). */
juce::String clashFrequency (double hz);

/** The clashes joined with "  ·  ". */
juce::String clashText (const std::vector<Clash>& clashes);

/** What the master's self check reads. */
struct SelfCheck
{
    double targetLufs = -999.0, measuredLufs = -70.0;
    double lowDb = 0.0, midDb = 0.0, topDb = 0.0;   ///< the tonal deviations from the genre
    juce::String genre;                             ///< "" when no genre is picked
    int clashCount = 0;
    juce::String seats;                             ///< the hub's seats summary, "" when none
};

/** "Self check: " and its parts joined with ", ", then ".". */
juce::String selfCheck (const SelfCheck& in);

/** The sentence on `n` tracks that were not recognised ("" for fewer than one). */
juce::String unrecognisedSentence (int n);

/** `selfCheck` with the unrecognised-tracks sentence for `n` appended after two spaces (or in
    its place when the check is empty). */
juce::String withUnrecognised (const juce::String& selfCheckText, int n);

/** Where the instrument text came from: `choice` the "instrument" parameter (truncated),
    `bus` a bus strip with its "busMode" (truncated), whether the track's name names an
    instrument, and what the ear resolved. */
juce::String instrumentSource (int choice, bool bus, int busMode, bool nameNamesOne, const juce::String& resolved);

/** The bus sentence for "busMode" (truncated); "" at 0 or below. */
juce::String busFamily (int busMode);

/** The table name of a bus mode, clamped to 0..4 ("" at 0). */
juce::String busNameUpper (int busMode);

/** What the summary reads. */
struct Summary
{
    juce::String roleLabel, instrumentText;
    bool master = false;
    float pan = 0.0f;
    bool compOn = false;
    float compRatio = 1.0f;
    bool bassLike = false, notched = false;
    juce::String noTonePictureFor;
    bool reverbOn = false;
    float reverbLevelDb = -120.0f;
    bool echoOn = false;
    juce::String alsoRunning;
};

/** The one-line summary: the role (or the instrument) — what is being done. */
juce::String summary (const Summary& in);

} // namespace tandel::readout
