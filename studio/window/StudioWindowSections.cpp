// Song sections: the song's shape read from the lanes' thumbnails (how loud every stem is in
// two-second bins, where the mix of stems changes most, which stretches are alike), shown as
// a bar of named pieces under the lanes with marks on the time line; the user's map is
// published to the hub, whose cells the processors follow.
// Reads: the thumbnails and lane peaks, the engine's positions. Writes: the hub's section map
// (under the hub's mutex, taken by the hub itself), `pendingSeek`, `status`. Message thread.
#include "studio/window/StudioWindow.h"

#include "hub/TandelHub.h"
#include "look/Fonts.h"
#include "look/Palette.h"

#include <cmath>
#include <numeric>

namespace tandel
{

// Splits the song into labelled stretches by comparing lane levels bin by bin, then draws them and
// lets the user rename, split, join or drag them. Showing the bar starts the analysis if no result
// is ready; the analysis leaves sectionsReady false while a thumbnail is still loading, so it can
// be asked again. Painting, the menu and the mouse handlers share the `sections` list, ordered by
// start time with each end meeting the next start. Press, drag and release are one gesture joined
// by dragBoundary, and edits reach the hub through publishSections.
void StudioWindow::toggleSections()
{
    if (laneCount() == 0)
    {
        status.setText ("Load a song first - sections are read from the song itself.", juce::dontSendNotification);
        return;
    }
    sectionsShown = ! sectionsShown;
    if (sectionsShown && ! sectionsReady)
        computeSections();
    status.setText (! sectionsShown ? "Sections folded away."
                    : ! sectionsReady ? "Reading the song's shape..."
                    : sections.empty() ? "This song runs as one piece - there is no verse and chorus shape to show."
                                       : "The song's shape, over the timeline. Click a piece to jump there and select it on the lane.",
                    juce::dontSendNotification);
    resized();
    repaint();
}

namespace
{

// Scales the vector to length 1 so that dot compares proportions and not loudness: (3, 4) becomes
// (0.6, 0.8). A practically silent vector becomes all zeros instead of being divided by nearly
// nothing.
void toUnit (std::vector<double>& v)
{
    double sq = 0.0;
    for (double x : v)
        sq += x * x;
    if (sq <= 1e-9)
        std::fill (v.begin(), v.end(), 0.0);
    else
        for (auto& x : v)
            x /= std::sqrt (sq);
}

// For vectors from toUnit this is their likeness: 1 for the same proportions, 0 when nothing is
// shared or one is silent. The loop runs over the length of `a`, so `b` must be at least as long;
// here both hold one slot per lane plus one.
double dot (const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

/** A stretch between two borders (double throughout: repeated parts of a song give equal
    values whose ties must not fall to rounding). */
struct Seg
{
    // endBin is exclusive: 0 and 4 cover bins 0 to 3, the first eight seconds.
    int firstBin = 0, endBin = 0;
    std::vector<double> centroid;
    int group = -1;
    double score = 0.0;
};

} // namespace

void StudioWindow::computeSections()
{
    sections.clear();
    sectionsReady = false;
    const double L = engine.songSeconds;
    const int n = laneCount();
    // Leaving before sectionsReady is set marks the reading as still pending. The check also keeps
    // the thumbnail indexing below in range.
    if (n == 0 || (int) thumbs.size() < n)
        return;
    if (L < 8.0)
    {
        // Too short to have a shape: read once and found to run as one piece, so the timer
        // does not try again every tick.
        sectionsReady = true;
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        // Every lane must be fully loaded and have a length, because a half-read thumbnail would
        // look like silence and create false borders. One unfinished lane postpones the whole
        // reading.
        auto* t = thumbs[(size_t) i].get();
        if (t == nullptr || ! t->isFullyLoaded() || ! (t->getTotalLength() > 0.0))
            return;
    }
    if (sectionsEdited)
    {
        sectionsReady = true;
        return;
    }

    // 3-5. Bins of two seconds, each lane's level in them.
    const int B = std::max (4, std::min (900, (int) std::floor (L / 2.0)));
    // Each bin has one slot per lane and an extra last slot for the lanes' mean. Energy and
    // activity are kept apart because scaling the features to unit length discards how loud a bin
    // was.
    std::vector<std::vector<double>> feature ((size_t) B, std::vector<double> ((size_t) n + 1, 0.0));
    std::vector<double> energy ((size_t) B, 0.0), activity ((size_t) B, 0.0);
    for (int i = 0; i < n; ++i)
    {
        auto* t = thumbs[(size_t) i].get();
        const int ch = std::max (1, t->getNumChannels());
        // Levels are relative to the lane's own peak, so a quietly recorded stem counts as much as
        // a loud one. The floor prevents a division by zero on a silent lane.
        const double peak = std::max (lanePeak (i), 0.0001f);
        for (int k = 0; k < B; ++k)
        {
            double sum = 0.0;
            // Four half-second peaks are averaged, so one short hit does not make the whole bin
            // loud. With peaks 0.2, 0.4, 0.4 and 0.2 and a lane peak of 0.8, the level is 0.3 /
            // 0.8 = 0.375, which also counts as active.
            for (int j = 0; j < 4; ++j)
            {
                float slice = 0.0f;
                for (int c = 0; c < ch; ++c)
                {
                    float mn = 0.0f, mx = 0.0f;
                    t->getApproximateMinMax (2.0 * k + 0.5 * j, 2.0 * k + 0.5 * (j + 1), c, mn, mx);
                    slice = std::max (slice, std::max (std::abs (mn), std::abs (mx)));
                }
                sum += slice;
            }
            const double level = std::min (1.5, (sum / 4.0) / peak);
            feature[(size_t) k][(size_t) i] = level;
            energy[(size_t) k] += level;
            activity[(size_t) k] += level > 0.18 ? 1.0 : 0.0;
        }
    }
    for (int k = 0; k < B; ++k)
    {
        auto& f = feature[(size_t) k];
        energy[(size_t) k] /= n;
        activity[(size_t) k] /= n;
        // The range ends before slot n, so the mean does not include the slot it is written to. It
        // must be filled before toUnit rescales the whole vector.
        f[(size_t) n] = std::accumulate (f.begin(), f.begin() + n, 0.0) / n;
        toUnit (f);
    }

    // 7-9. Novelty, smoothed, and its threshold.
    std::vector<double> nov ((size_t) B, 0.0), s ((size_t) B, 0.0);
    // Novelty is how much a bin's mix differs from the one before. With two lanes, one playing
    // alone and then the other, the vectors (1, 0, 0.5) and (0, 1, 0.5) have a likeness of 0.25 /
    // 1.25 = 0.2, so the novelty is 0.8.
    for (int k = 1; k < B; ++k)
        nov[(size_t) k] = 1.0 - dot (feature[(size_t) k - 1], feature[(size_t) k]);
    // Bin 0 has no predecessor and so no novelty, which is why nov[1] is counted twice here. The
    // last bin repeats itself in the same way through the std::min below. At least four bins
    // exist, so index 2 is valid.
    s[1] = (2.0 * nov[1] + nov[2]) / 3.0;
    for (int k = 2; k < B; ++k)
        s[(size_t) k] = (nov[(size_t) k - 1] + nov[(size_t) k] + nov[(size_t) std::min (k + 1, B - 1)]) / 3.0;
    double mean = 0.0, var = 0.0;
    for (int k = 1; k < B; ++k)
        mean += s[(size_t) k];
    mean /= (B - 1);
    for (int k = 1; k < B; ++k)
        var += (s[(size_t) k] - mean) * (s[(size_t) k] - mean);
    // The bar is one standard deviation above the song's own average, so a song that changes
    // constantly needs a larger jump to earn a border than a steady one.
    const double thr = mean + std::sqrt (var / (B - 1));

    // 10-11. Borders.
    const int G = L >= 60.0 ? 4 : 2;
    // A border must be a local peak above the threshold and lie at least G bins from the previous
    // border and from both ends: eight seconds in songs of a minute or more, otherwise four. With
    // 100 bins and G = 4, borders can fall on bins 4 to 96. On a flat peak the first bin wins,
    // since the next ones are too close to it.
    std::vector<int> borders { 0 };
    for (int k = 2; k <= B - 2; ++k)
        if (s[(size_t) k] > thr && s[(size_t) k] >= s[(size_t) k - 1] && s[(size_t) k] >= s[(size_t) k + 1]
            && k - borders.back() >= G && k <= B - G)
            borders.push_back (k);
    borders.push_back (B);

    // 12-13. Segments, grouped by likeness.
    std::vector<Seg> segs;
    for (size_t j = 0; j + 1 < borders.size(); ++j)
    {
        Seg seg;
        seg.firstBin = borders[j];
        seg.endBin = borders[j + 1];
        seg.centroid.assign ((size_t) n + 1, 0.0);
        double sc = 0.0;
        for (int k = seg.firstBin; k < seg.endBin; ++k)
        {
            for (size_t d = 0; d < seg.centroid.size(); ++d)
                seg.centroid[d] += feature[(size_t) k][d];
            // The score adds average level and share of active lanes. Two lanes at 0.4 and 0.1
            // give 0.25 + 0.5 = 0.75 for a bin, so a fuller arrangement ranks higher even at a
            // similar level.
            sc += energy[(size_t) k] + activity[(size_t) k];
        }
        toUnit (seg.centroid);
        seg.score = sc / std::max (1, seg.endBin - seg.firstBin);
        segs.push_back (std::move (seg));
    }
    std::vector<std::vector<double>> groups;
    for (auto& seg : segs)
    {
        int best = -1;
        double bestDot = 0.0;
        for (size_t g = 0; g < groups.size(); ++g)
        {
            // Equal likeness keeps the earlier group because the comparison is strict. A silent
            // stretch has a zero centroid, matches nothing and always opens a group of its own.
            const double d = dot (seg.centroid, groups[g]);
            if (d > 0.0 && (best < 0 || d > bestDot))
            {
                best = (int) g;
                bestDot = d;
            }
        }
        if (best >= 0 && bestDot >= 0.9)
            seg.group = best;
        else
        {
            seg.group = (int) groups.size();
            // The first member's centroid stands for the group and is not updated, so the grouping
            // depends on song order but does not drift as members join.
            groups.push_back (seg.centroid);
        }
    }
    sectionsReady = true;

    // 15-17. The chorus and the verse.
    std::vector<int> members (groups.size(), 0);
    std::vector<double> top (groups.size(), -1e30);
    for (auto& seg : segs)
    {
        ++members[(size_t) seg.group];
        top[(size_t) seg.group] = std::max (top[(size_t) seg.group], seg.score);
    }
    int chorus = -1, verse = -1;
    for (int g = 0; g < (int) groups.size(); ++g)
    {
        // Verse and chorus must recur, so a group with a single stretch cannot be either, however
        // loud it is.
        if (members[(size_t) g] < 2)
            continue;
        if (chorus < 0 || top[(size_t) g] > top[(size_t) chorus])
        {
            // The beaten chorus becomes the verse, which leaves the two highest-scoring repeated
            // groups in order after one pass. With tops 0.8, 1.2 and 1.0 the second group ends as
            // chorus and the third as verse.
            verse = chorus;
            chorus = g;
        }
        else if (verse < 0 || top[(size_t) g] > top[(size_t) verse])
            verse = g;
    }
    // Without a repeated group or at least three stretches, the song parts are not named and the
    // stretches keep their letters.
    const bool shaped = chorus >= 0 && segs.size() >= 3;
    std::vector<double> scores;
    for (auto& seg : segs)
        scores.push_back (seg.score);
    std::sort (scores.begin(), scores.end());
    // With an even count this takes the upper of the two middle scores: 0.5, 0.9, 1.1 and 1.3 give
    // 1.1.
    const double median = scores[scores.size() / 2];

    // 19-21. Names.
    for (size_t j = 0; j < segs.size(); ++j)
    {
        const auto& seg = segs[j];
        // Letters stop at H, so the eighth group and all later ones share it.
        const juce::String letter = juce::String::charToString ((juce::juce_wchar) ('A' + std::min (seg.group, 7)));
        juce::String name = letter;
        const bool last = j + 1 == segs.size();
        if (shaped)
        {
            // The edge test comes first: an opening stretch scoring below the median is INTRO even
            // when it belongs to the chorus group, and a closing one becomes OUTRO in the same
            // way. BRIDGE is left for a stretch in between whose group occurs once.
            if (j == 0)
                name = median > seg.score ? "INTRO" : seg.group == chorus ? "CHORUS" : seg.group == verse ? "VERSE" : letter;
            else
                name = last && median > seg.score ? "OUTRO"
                       : seg.group == chorus       ? "CHORUS"
                       : seg.group == verse        ? "VERSE"
                       : members[(size_t) seg.group] == 1 && ! last ? "BRIDGE"
                                                                    : letter;
        }
        Section sec;
        sec.start = 2.0 * seg.firstBin;
        // The last stretch runs to the true end, because whole bins can stop short of it: 201
        // seconds give 100 bins, which cover 200.
        sec.end = last ? L : std::min (2.0 * seg.endBin, L);
        sec.label = name;
        sections.push_back (sec);
    }
    // A single stretch says nothing about shape. An empty list with sectionsReady set is what the
    // bar and the status line show as one piece.
    if (segs.size() < 2)
        sections.clear();
}

void StudioWindow::publishSections()
{
    std::vector<TandelHub::SongSection> list;
    for (auto& s : sections)
    {
        TandelHub::SongSection h;
        h.startSec = s.start;
        h.endSec = s.end;
        // The hub receives this flag and the times, not the label, so renaming a piece to HOOK or
        // DROP marks it just as CHORUS does. The match ignores case and accepts the word inside a
        // longer label.
        h.chorusLike = s.label.containsIgnoreCase ("CHORUS") || s.label.containsIgnoreCase ("HOOK")
                       || s.label.containsIgnoreCase ("DROP");
        list.push_back (h);
    }
    TandelHub::get().publishSections (list, sectionsEdited);
}

//==============================================================================
void StudioWindow::paintSections (juce::Graphics& g)
{
    if (! sectionsShown || sectionsBar.getWidth() < 1 || sectionsBar.getHeight() < 1)
        return;
    const auto bar = sectionsBar;
    g.setColour (look::labelDim);
    g.setFont (look::font (9.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("SECTIONS", juce::Rectangle<int> (lanesArea.getX(), bar.getY(), std::max (18, bar.getX() - lanesArea.getX()) - 8, bar.getHeight()),
                juce::Justification::centredLeft, false);
    if (sections.empty())
    {
        g.setFont (look::font (10.5f));
        g.drawText (sectionsReady ? "No clear verse and chorus in this one - it runs as one piece." : "Reading the song's shape...",
                    bar, juce::Justification::centredLeft, false);
        return;
    }
    const double T = std::max (1.0, engine.songSeconds);
    // Six pixels are left free at each end. sectionsBarPress and sectionsBarDrag invert this same
    // mapping, so a change here must be made there too. On a 612-pixel bar in a 200-second song,
    // second 50 falls 156 pixels from the left edge.
    const float u = (float) std::max (0, bar.getWidth() - 12);
    const double p = engine.sampleRate > 0.0 ? (double) shownPosition() / engine.sampleRate : 0.0;
    const float x = (float) bar.getX(), y = (float) bar.getY(), h = (float) bar.getHeight();
    for (auto& s : sections)
    {
        const float x0 = (float) (s.start / T) * u + x + 6.0f, x1 = (float) (s.end / T) * u + x + 6.0f;
        const float bw = std::max (2.0f, x1 - x0 - 2.0f);
        const juce::Rectangle<float> block (x0 + 1.0f, y + 1.0f, bw, h - 2.0f);
        g.setColour (juce::Colours::black.withAlpha (0.32f));
        g.fillRoundedRectangle (block, 4.0f);
        // The end is exclusive, so a playhead exactly on a border lights the later piece alone.
        const bool now = s.start <= p && p < s.end;
        if (now)
        {
            g.setColour (look::gold.withAlpha (0.14f));
            g.fillRoundedRectangle (block, 4.0f);
        }
        g.setColour (look::gold.withAlpha (now ? 0.95f : 0.55f));
        g.drawRoundedRectangle (x0 + 1.5f, y + 1.5f, std::max (0.0f, bw - 1.0f), std::max (0.0f, h - 3.0f), 4.0f, now ? 1.6f : 1.0f);
        const auto r = block.toNearestInt();
        // Text thins out with the width: above 96 pixels name and start time, above 30 the name,
        // above 12 its first letter, and below that nothing.
        if (bw > 30.0f)
        {
            g.setColour (look::gold);
            g.setFont (look::font (10.0f, true).withExtraKerningFactor (0.08f));
            g.drawText (s.label, juce::Rectangle<int> (r.getX() + 4, r.getY(), std::max (0, r.getWidth() - 8), std::max (0, r.getHeight())),
                        juce::Justification::centredLeft, false);
            if (bw > 96.0f)
            {
                g.setColour (look::labelDim);
                g.setFont (look::font (9.0f));
                g.drawText (clock (s.start), juce::Rectangle<int> (r.getX() + 5, r.getY(), std::max (0, r.getWidth() - 10), std::max (0, r.getHeight())),
                            juce::Justification::centredRight, false);
            }
        }
        else if (bw > 12.0f)
        {
            g.setColour (look::gold);
            g.setFont (look::font (9.5f, true));
            g.drawText (s.label.substring (0, 1), r, juce::Justification::centred, false);
        }
    }
}

void StudioWindow::paintSectionMarks (juce::Graphics& g)
{
    if (sections.size() < 2 || engine.songSeconds <= 0.0)
        return;
    const auto c = clockArea;
    // Starting at 1 leaves out the song's beginning, which is not a border between two pieces.
    for (size_t i = 1; i < sections.size(); ++i)
    {
        const float x = (float) c.getX() + 6.0f + (float) (sections[i].start / engine.songSeconds) * (float) std::max (0, c.getWidth() - 12);
        g.setColour (look::gold.withAlpha (0.55f));
        g.fillRect (x - 0.5f, (float) c.getY() + 2.0f, 1.0f, c.getHeight() - 8 > 0 ? (float) c.getHeight() - 4.0f : 4.0f);
    }
}

void StudioWindow::sectionMenuAt (double t, double songLength)
{
    juce::ignoreUnused (songLength);
    int i = -1;
    for (size_t k = 0; k < sections.size(); ++k)
        if (sections[k].start <= t && t < sections[k].end)
        {
            i = (int) k;
            break;
        }
    if (i < 0)
        return;
    // Static storage lets the menu's callback use the table without capturing it, long after this
    // method has returned.
    static const char* const names[] = { "INTRO", "VERSE", "PRE CHORUS", "CHORUS", "HOOK", "BRIDGE", "BREAK", "DROP", "SOLO", "OUTRO" };
    const auto& s = sections[(size_t) i];
    juce::PopupMenu menu, callIt;
    menu.addSectionHeader (s.label + "   " + clock (s.start) + " to " + clock (s.end));
    for (int k = 0; k < 10; ++k)
        callIt.addItem (100 + k, names[k], true, s.label == names[k]);
    menu.addSubMenu ("Call it...", callIt);
    menu.addItem (1, "Split here");
    menu.addItem (2, "Join with the one before", i > 0);
    menu.addSeparator();
    menu.addItem (3, "Start again from Ixo's guess", sectionsEdited);
    juce::Component::SafePointer<StudioWindow> safe (this);
    // The menu answers later, so the window may be gone and the list may have shrunk; the callback
    // checks both before using the index. Result 0 means the menu was dismissed.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe, i, t] (int r)
    {
        if (safe == nullptr || r == 0 || i >= (int) safe->sections.size())
            return;
        auto& list = safe->sections;
        if (r == 3)
        {
            // The edited flag must be cleared before computeSections runs, because that method
            // stops short of a new reading while the flag is set.
            safe->sectionsEdited = false;
            list.clear();
            safe->sectionsReady = false;
            safe->computeSections();
            safe->publishSections();
            safe->status.setText ("Back to Ixo's own reading of the song.", juce::dontSendNotification);
            safe->repaint();
            return;
        }
        if (r >= 100 && r <= 109)
        {
            list[(size_t) i].label = names[r - 100];
            list[(size_t) i].edited = true;
        }
        else if (r == 1)
        {
            // Both halves keep the label: splitting a verse from 10 to 30 at 18 gives verses from
            // 10 to 18 and from 18 to 30. The copy is taken first because it needs the old end.
            auto copy = list[(size_t) i];
            list[(size_t) i].end = t;
            list[(size_t) i].edited = true;
            copy.start = t;
            copy.edited = true;
            list.insert (list.begin() + i + 1, copy);
        }
        else if (r == 2 && i > 0)
        {
            // The earlier piece keeps its name and takes over the later one's end before that one
            // is erased, so no gap is left in the timeline.
            list[(size_t) i - 1].end = list[(size_t) i].end;
            list[(size_t) i - 1].edited = true;
            list.erase (list.begin() + i);
        }
        else
            return;
        safe->sectionsEdited = true;
        safe->publishSections();
        safe->status.setText ("Your section map. Ixo follows this now.", juce::dontSendNotification);
        safe->repaint();
    });
}

/** The bar's part of the window's press; true when the bar took it. */
bool StudioWindow::sectionsBarPress (const juce::MouseEvent& ev)
{
    // The grab area reaches two pixels above and below the bar. Once a press is inside it the
    // method returns true, even if no piece lies under the pointer.
    const auto bar = sectionsBar;
    const double L = engine.songSeconds;
    if (! sectionsShown || bar.isEmpty() || sections.empty() || L <= 0.0 || ev.x < bar.getX() || ev.x >= bar.getRight()
        || ev.y < bar.getY() - 2 || ev.y >= bar.getBottom() + 2)
        return false;
    const int u = std::max (0, bar.getWidth() - 12);
    const double t = juce::jlimit (0.0, L, (double) (ev.x - (bar.getX() + 6)) / std::max (1, u) * L);
    // The menu is tested before the borders, so a right-click close to a border opens the menu and
    // does not begin a drag.
    if (ev.mods.isPopupMenu() || ev.mods.isCommandDown())
    {
        sectionMenuAt (t, L);
        return true;
    }
    // Borders take the press within five pixels on either side, ahead of the jump to a piece
    // below. Index i is the piece to the right of the border, as sectionsBarDrag expects.
    for (size_t i = 1; i < sections.size(); ++i)
        if (std::abs (ev.x - (sections[i].start / L * u + bar.getX() + 6)) <= 5.0)
        {
            dragBoundary = (int) i;
            return true;
        }
    for (auto& s : sections)
        if (s.start <= t && t < s.end)
        {
            seekTo (s.start);
            // With no lane selected, or a negative selection, the span goes to the first lane.
            const int l = selectedLane > 0 ? selectedLane : 0;
            if (lane (l) != nullptr)
            {
                selectProc (l);
                lanes.selectSpan (l, s.start, s.end);
            }
            status.setText ("Jumped to " + s.label + " (" + clock (s.start) + " to " + clock (s.end) + "). That piece is selected on the lane.",
                            juce::dontSendNotification);
            repaint();
            break;
        }
    return true;
}

bool StudioWindow::sectionsBarDrag (const juce::MouseEvent& ev)
{
    if (dragBoundary < 1 || dragBoundary >= (int) sections.size() || sectionsBar.isEmpty())
        return false;
    const int u = std::max (0, sectionsBar.getWidth() - 12);
    const auto i = (size_t) dragBoundary;
    // The border stays a quarter second inside both neighbours, so neither piece can be dragged
    // down to nothing or past the other. Between pieces spanning 10 to 20 and 20 to 30, it can
    // move from 10.25 to 29.75.
    const double t = juce::jlimit (sections[i - 1].start + 0.25, sections[i].end - 0.25,
                                   (double) (ev.x - (sectionsBar.getX() + 6)) / std::max (1, u) * std::max (1.0, engine.songSeconds));
    // Both sides receive the same time, which keeps the pieces touching without a gap or overlap.
    sections[i - 1].end = t;
    sections[i].start = t;
    sections[i - 1].edited = sections[i].edited = true;
    sectionsEdited = true;
    repaint();
    return true;
}

bool StudioWindow::sectionsBarRelease()
{
    if (dragBoundary < 0)
        return false;
    // Minus one means no border is held. The map goes to the hub here, once per gesture, and not
    // on every mouse move during the drag.
    dragBoundary = -1;
    publishSections();
    status.setText ("Your section map. Ixo follows this now.", juce::dontSendNotification);
    return true;
}

} // namespace tandel
