#pragma once

#include "processor/ProcessorReadout.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

/** The track editor's words and typed values, apart from its components so that tables can
    check them: the hand-typed tempo, the "Apply to" picker's size and result line, and what
    the refresh timer writes (the key box's first item, the status line, the "heard" badge,
    the "Different song?" question, the roster's hash). Pure functions of their arguments; any
    thread. */
namespace tandel::editortext
{

/** The tempo a user typed into the tempo label, BPM: the text read as a number (text that is
    no number, or reads as not finite, counts as 0), held to 40..300. */
double tempoFromText (const juce::String& typed);

/** The picker's height for `rows` listed tracks, pixels: 26 a row and 74 for the rest while
    the rows take less than 299, else 374 (the list scrolls). */
int pickerHeight (int rows) noexcept;

/** The apply button's caption after an apply that reached `count` tracks. */
juce::String appliedText (int count);

/** The key box's first item for the hub's key override `k` (0 automatic; 1 + 2p major and
    2 + 2p minor on pitch class p): "Auto", or "Auto  (room: " root " Maj)" / " Min)". */
juce::String keyAutoText (int k);

/** The status line from a readout: its parts in order, joined with "  ·  ". */
juce::String statusLine (const ProcessorReadout& r);

/** The "heard" badge: its text, its colours and, when `setTooltip`, its tooltip. */
struct Badge
{
    juce::String text;
    juce::String tooltip;
    bool setTooltip = false;
    juce::Colour background, textColour;
};

/** The badge for: the mix lock on, the song's finished and total tracks, the whole song heard,
    the seconds heard, the mix-finished flag and the hub's reason it is not finished (may be
    empty). Colours: `gold` and `dim` are the editor's. */
Badge heardBadge (bool locked, int tracksDone, int tracksTotal, bool heardWholeSong, float secondsHeard, bool mixFinished,
                  const juce::String& whyNotFinished, juce::Colour gold, juce::Colour dim);

/** The "Different song?" question for the tempo the mix was learned at and the one heard now. */
juce::String differentSongText (float learnedBpm, float nowBpm);

/** The "Your plugins" button's caption: the arrow of the section's state and, when jobs run
    the track's own plug-ins, their count. */
juce::String rackHeaderText (bool open, int custom);

/** A rack job's status tooltip for guest state `s` (0..6): `who` names the guest ("your
    plugin" when empty), `learnedShare` is the first measurement's progress 0..1 (state 3),
    `answeredQuorven` an answered offer that chose QUORVEN (state 4). */
juce::String rackStatusTip (int s, const juce::String& who, float learnedShare, bool answeredQuorven);

/** A job's offer line: pending, with the moves the guest met (`ok`) of those asked, or
    answered (for QUORVEN or for the plug-in). */
juce::String offerText (bool pending, int ok, int asked, bool answeredQuorven);

/** The hash of a roster's labels (in hub order) the viewing box was built from. */
std::size_t rosterHash (const std::vector<juce::String>& labels);

} // namespace tandel::editortext
