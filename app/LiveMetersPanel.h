#pragma once

#include "views/StillLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tandel::appshell
{

/** The live page's meters: one lane per track processor that reports a live show through its
    file in the data folder's "live" folder, a room lane, and in the header whether the show is
    live and how hot the master's stream is. Polls the folder at 15 Hz while showing (nothing
    at all while hidden: no file is listed, opened or deleted), deletes files gone stale,
    smooths the levels and repaints. Its timer runs only while the panel itself is visible: on
    every other page the program's timer thread has one reason fewer to wake.

    The files come from other processes and are read as untrusted: only regular files of at
    most kMaxFileBytes, through the bounded JSON reader; levels are clamped to kMinDb..kMaxDb so
    the drawing stays finite. A stamp is fresh when the counter has moved at most kFreshMs past
    it, or it lies at most kFreshMs ahead (the counter wraps after 2^32 ms, and a file left from
    before a reboot lies far ahead or behind: stale, deleted). At most kMaxReadsPerTick files
    are read a tick; the rest are read on the next ticks and keep their rows meanwhile.
    Message thread only. */
class LiveMetersPanel : public juce::Component,
                        private juce::Timer
{
public:
    static constexpr juce::uint32 kFreshMs = 900;
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;
    static constexpr int kMaxReadsPerTick = 256;
    static constexpr float kMinDb = -200.0f, kMaxDb = 40.0f;

    /** One source: the members of its file, the smoothed level drawn and whether this tick saw it. */
    struct Src
    {
        juce::String id, inst;
        bool master = false, mic = false, room = false;
        float rms = 0.0f, peak = 0.0f, floor = 0.0f, ceil = 0.0f, learned = 0.0f, gate = 0.0f, darken = 0.0f, air = 0.0f;
        float shown = 0.0f;
        double ts = 0.0;
        bool seen = false;
    };

    LiveMetersPanel();
    ~LiveMetersPanel() override;

    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

    /** True while the 15 Hz poll timer runs (only while the panel is visible). */
    bool isPolling() const noexcept { return isTimerRunning(); }

    /** One poll of the "live" folder as if the millisecond counter read `now`. */
    void poll (juce::uint32 now);

    /** True when a file stamped `ts` counts as fresh at `now`. */
    static bool isFresh (juce::uint32 now, double ts);
    /** The inst text as drawn: the first letter of every space-separated word upper-cased. */
    static juce::String laneName (const juce::String& inst);
    /** Where level `v` (dB) sits on a meter from `left`, `width` wide (-48 dB at the left, 0 at the right). */
    static float levelX (float left, float width, float v);
    /** The lanes of `n` sources in the lanes area: the area's height / n clamped to 22..34,
        from the top, the last cut where the area ends. */
    static std::vector<juce::Rectangle<int>> lanes (juce::Rectangle<int> area, int n);
    /** The header's stream status from the last master source: its text and colour. */
    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };
    static Status streamStatus (const std::vector<Src>& sources);
    /** The lanes area of a panel with `bounds`. */
    static juce::Rectangle<int> lanesArea (juce::Rectangle<int> bounds);

    std::vector<Src> sources;
    bool live = false, soundcheck = false;

    /** What the last poll marked for repainting: the whole panel when the lanes, their names or
        the show's state changed, else only the stretches of the lanes whose marks moved and the
        header's status. A frame painted over the one before within it is the whole new frame. */
    const juce::RectangleList<int>& lastDamage() const noexcept { return damage; }

private:
    /** Where one lane's moving marks stand as painted (x in the panel's pixels). */
    struct Marks
    {
        float barEnd = 0.0f, peakX = 0.0f, x0 = 0.0f, x1 = 0.0f, learnedX = 0.0f;
        bool window = false, learned = false, dotLit = false;
        juce::Colour bar;
        juce::String roomText;
        bool operator== (const Marks&) const;
    };
    /** One lane as painted: its source, its row, the part right of the name, its meter's left end
        and width, its centre line. */
    struct Lane
    {
        const Src* src = nullptr;
        juce::Rectangle<int> row, inner;
        float left = 0.0f, width = 0.0f, y = 0.0f;
    };
    std::vector<Lane> layoutLanes() const;
    Marks marksOf (const Lane&) const;
    /** What the kept layer shows: the size, the show's state, every lane's name, kind and dot. */
    juce::int64 stillKey() const;
    void paintStill (juce::Graphics&, const std::vector<Lane>&) const;
    void markDamage();

    void timerCallback() override;

    size_t nextRead = 0;   ///< where in the folder's listing the next tick's reads start
    /** The recess, the header's dot and title, the lanes' names and empty meters: drawn again
        only when `stillKey` changes or on a new size or scale. */
    StillLayer still;
    juce::int64 stillDrawnKey = 0;
    juce::int64 lastKey = 0;
    std::vector<Marks> lastMarks;
    juce::String lastStatus;
    juce::RectangleList<int> damage;
};

} // namespace tandel::appshell
