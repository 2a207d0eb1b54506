/*
 * Shows how a reference song compares with the mix being played and lets the user switch the
 * matching on and off. A file comes in by drop or chooser, a worker measures it into a shared job,
 * and the timer, four times a second, collects the result, hands it to the processor and copies a
 * fresh report. Painting works from that copy and the status text. What depends on size alone is
 * drawn into a kept layer, which a resize discards, while names, numbers and arrows are drawn over
 * it on each paint.
 */
#include "editor/MatchPanel.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "views/StillLayer.h"
#include "services/InFlightWorkers.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{
// Lower case with the dot, as the drag test compares them. The chooser's pattern in `browse` names
// the same eight types, so a change here needs one there.
const juce::StringArray& acceptedExtensions()
{
    static const juce::StringArray e { ".wav", ".aiff", ".aif", ".mp3", ".flac", ".ogg", ".m4a", ".aac" };
    return e;
}

/** "+1.5 dB" / "-2.0 dB". */
juce::String tilt (double db)
{
    return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
}

/** The sign of `diff` when it exceeds `threshold` in size, else 0. */
int direction (double diff, double threshold)
{
    // A difference exactly at the threshold counts as none: with 1.0, a difference of 1.0 gives 0,
    // 1.2 gives 1 and -1.5 gives -1. A value that is no number gives 0 too, so it never draws an
    // arrow.
    if (! std::isfinite (diff) || std::abs (diff) <= threshold)
        return 0;
    return diff > 0.0 ? 1 : -1;
}
} // namespace

MatchPanel::MatchPanel (TandelAudioProcessor& p) : processor (p)
{
    setLookAndFeel (&look::MetalLnF::instance());
    // The switches take the processor's flags once, here, and `refresh` does not read them again.
    // No notification is sent, as showing a flag is not a click.
    toneSwitch.setToggleState (processor.matchToneOn.load(), juce::dontSendNotification);
    loudnessSwitch.setToggleState (processor.matchLoudnessOn.load(), juce::dontSendNotification);
    widthSwitch.setToggleState (processor.matchWidthOn.load(), juce::dontSendNotification);
    punchSwitch.setToggleState (processor.matchPunchOn.load(), juce::dontSendNotification);

    closeButton.onClick = [this]
    {
        // The editor deletes this panel: not inside the button's own click.
        closeLater.after (1, [this]
        {
            // Called through a copy, because the hook may delete this panel and `onClose` with it
            // while the call is still running.
            if (auto close = onClose)
                close();
        });
    };
    dropAnotherButton.onClick = [this] { browse(); };
    toneSwitch.onClick = [this] { processor.matchToneOn.store (toneSwitch.getToggleState()); };
    loudnessSwitch.onClick = [this] { processor.matchLoudnessOn.store (loudnessSwitch.getToggleState()); };
    widthSwitch.onClick = [this] { processor.matchWidthOn.store (widthSwitch.getToggleState()); };
    punchSwitch.onClick = [this] { processor.matchPunchOn.store (punchSwitch.getToggleState()); };
    // Both matching buttons refresh at once, so the captions and enabled states do not wait up to
    // 250 ms for the next tick.
    moveButton.onClick = [this]
    {
        processor.matchSetEnabled (true);
        refresh();
    };
    stopButton.onClick = [this]
    {
        processor.matchSetEnabled (false);
        refresh();
    };
    for (juce::Component* c : { (juce::Component*) &closeButton, (juce::Component*) &dropAnotherButton, (juce::Component*) &stopButton,
                                (juce::Component*) &moveButton, (juce::Component*) &toneSwitch, (juce::Component*) &loudnessSwitch,
                                (juce::Component*) &widthSwitch, (juce::Component*) &punchSwitch })
        addAndMakeVisible (c);
    // Fills the report before the first paint, ahead of the first timer tick.
    refresh();
    startTimerHz (4);
}

MatchPanel::~MatchPanel()
{
    stopTimer();
    // The look is a shared object the panel does not own, so the panel detaches from it before its
    // own teardown goes on.
    setLookAndFeel (nullptr);
}

void MatchPanel::refresh()
{
    // One copy serves the buttons, the verdict and the table until the next refresh, so they agree
    // with one another. Moving needs a target; stopping needs a match that is running.
    report = processor.matchReport();
    moveButton.setEnabled (report.targetPresent);
    stopButton.setEnabled (report.active);
    repaint();
}

void MatchPanel::timerCallback()
{
    // Collecting comes first, so that a target adopted in this tick is already in the report
    // copied next.
    collect();
    refresh();
}

//==============================================================================
// Files

bool MatchPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One accepted file among several is enough to take the drag; `filesDropped` then picks it
    // out.
    for (const auto& f : files)
        if (acceptedExtensions().contains (juce::File (f).getFileExtension().toLowerCase()))
            return true;
    return false;
}

void MatchPanel::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void MatchPanel::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void MatchPanel::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;
    repaint();
    // Uses the drag's own test on one file at a time and stops at the first that passes: of
    // "notes.txt" and "song.wav" the second is analysed, and further songs in the same drop are
    // left.
    for (const auto& f : files)
        if (isInterestedInFileDrag (juce::StringArray (f)))
        {
            analyse (juce::File (f));
            return;
        }
}

void MatchPanel::browse()
{
    auto start = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    if (! start.isDirectory())
        start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Held in a member because `launchAsync` returns at once and the chooser must stay alive until
    // the user answers.
    chooser = std::make_unique<juce::FileChooser> ("Pick a reference track", start, "*.wav;*.aiff;*.aif;*.mp3;*.flac;*.ogg;*.m4a;*.aac");
    // The chooser is this panel's: it goes with the panel, and its answer then comes to no one.
    juce::Component::SafePointer<MatchPanel> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              // Cancelling the chooser gives an empty list, and then nothing
                              // changes.
                              const auto results = fc.getResults();
                              if (! results.isEmpty())
                                  safe->analyse (results.getFirst());
                          });
}

void MatchPanel::analyse (const juce::File& file)
{
    // One analysis at a time: while a job is held, another file is ignored, not queued. `collect`
    // frees the place.
    if (job != nullptr)
        return;
    // Shared between panel and worker. The worker's lambda captures this pointer and the file, not
    // the panel, so closing the panel midway leaves it a valid job to write into.
    auto fresh = std::make_shared<Job>();
    analysisStatus = "reading \"" + file.getFileName() + "\"...";
    repaint();
    const bool started = tandel::InFlightWorkers::start ([fresh, file]
    {
        tandel::analysis::ReferenceProfile profile;
        // Measured into a local profile, so the lock below is held just for the copy and not for
        // the whole analysis. Progress goes through its own atomic-style store and needs no lock.
        const bool ok = tandel::analysis::analyseFile (file, profile, [fresh] (float f) { fresh->progress.store (f); });
        {
            const std::lock_guard<std::mutex> hold (fresh->lock);
            fresh->ok = ok;
            fresh->profile = profile;
            fresh->name = file.getFileNameWithoutExtension();
        }
        // Set last, after the results are in place, since `collect` takes this flag as leave to
        // read them.
        fresh->done.store (true);
    });
    if (! started)
    {
        analysisStatus = "could not read that file - try WAV or AIFF";
        repaint();
        return;
    }
    // Kept only once the worker has started; after a refused start `job` stays null and the next
    // file can be tried. A worker that finishes before this line loses nothing, as its result
    // waits in the job.
    job = std::move (fresh);
}

void MatchPanel::collect()
{
    if (job == nullptr)
        return;
    if (! job->done.load())
    {
        const float f = job->progress.load();
        // A negative progress leaves the present text standing. The finite test also guards the
        // cast below, because converting a value that is no number to int is undefined. A progress
        // of 0.426 reads "42%".
        if (f >= 0.0f && std::isfinite (f))
        {
            const auto text = "listening... " + juce::String ((int) (juce::jlimit (0.0f, 1.0f, f) * 100.0f)) + "%";
            if (text != analysisStatus)
            {
                analysisStatus = text;
                repaint();
            }
        }
        return;
    }
    // Taken out of the member before the outcome is known, so the panel accepts a new file after a
    // failure as well as after a success.
    const auto finished = std::move (job);
    job = nullptr;
    bool ok = false;
    tandel::analysis::ReferenceProfile profile;
    juce::String name;
    {
        const std::lock_guard<std::mutex> hold (finished->lock);
        ok = finished->ok;
        profile = finished->profile;
        name = finished->name;
    }
    // A failure text stays until another analysis starts, and while it stands `paint` shows it in
    // place of the target's name. Clearing the status after a successful adoption is what brings
    // the name and the matching state back.
    if (! ok)
        analysisStatus = "could not read that file - try WAV or AIFF";
    else if (! processor.matchAdoptTarget (profile, name))
        analysisStatus = "could not save the match - check the data folder";
    else
        analysisStatus.clear();
    refresh();
}

//==============================================================================
// Words

juce::String MatchPanel::verdict() const
{
    const auto& r = report;
    // The target is asked for first, then enough listening, so a user without a reference is told
    // to drop a song even when the mix has been heard.
    if (! r.targetPresent)
        return "Drop a finished song and I will measure what it does.";
    if (! r.enoughListening)
        return "Still listening to your mix. Play it through for a few seconds.";
    juce::StringArray phrases;
    // Target minus mix, here and below, so a positive number means the record has more. Within 1.5
    // dB either way nothing is said. The table's arrows start above 1.0 dB, so a difference of 1.2
    // dB shows an arrow but no phrase.
    const double low = r.targetLowDb - r.measuredLowDb;
    if (low > 1.5) phrases.add ("heavier in the low end than your mix");
    else if (low < -1.5) phrases.add ("lighter in the low end than your mix");
    const double top = r.targetHighDb - r.measuredHighDb;
    if (top > 1.5) phrases.add ("brighter on top");
    else if (top < -1.5) phrases.add ("darker on top");
    // A record at -8 LUFS against a mix at -11 differs by 3 and reads "squashed harder"; at -14 it
    // reads "quieter".
    const double loud = r.targetLufs - r.measuredLufs;
    if (loud > 2.0) phrases.add ("squashed harder than your mix");
    else if (loud < -2.0) phrases.add ("quieter than your mix");
    // Width is judged by ratio. Against a mix of no width any record with some would pass the 1.1
    // test, so a mix near zero is left out. For a mix at 0.50 the limits are 0.55 and 0.45.
    if (r.measuredWidth > 1e-6)
    {
        if (r.targetWidth > 1.1 * r.measuredWidth) phrases.add ("very wide");
        else if (r.targetWidth < 0.9 * r.measuredWidth) phrases.add ("narrower than your mix");
    }
    if (phrases.isEmpty())
        return "The record and your song already sit close. Small moves only.";
    juce::String s = "The record is ";
    // Joins with commas and a final "and": three phrases read "a, b and c", two read "a and b".
    for (int i = 0; i < phrases.size(); ++i)
    {
        if (i > 0)
            s << (i == phrases.size() - 1 ? " and " : ", ");
        s << phrases[i];
    }
    return s + ".";
}

//==============================================================================
// Layout and painting

void MatchPanel::resized()
{
    // Strips of fixed size are cut from the top and the bottom, and the table gets what remains in
    // the middle. Each cut is limited to the space left, so a small panel yields empty areas and
    // not negative ones.
    auto area = getLocalBounds().reduced (18, 14);
    auto top = area.removeFromTop (std::min (28, area.getHeight()));
    closeButton.setBounds (top.removeFromRight (std::min (28, top.getWidth())).reduced (0, 2));
    top.removeFromRight (std::min (8, top.getWidth()));
    dropAnotherButton.setBounds (top.removeFromRight (std::min (112, top.getWidth())).reduced (0, 2));
    titleArea = top;
    area.removeFromTop (std::min (8, area.getHeight()));
    referenceArea = area.removeFromTop (std::min (43, area.getHeight()));
    area.removeFromTop (std::min (8, area.getHeight()));
    verdictArea = area.removeFromTop (std::min (32, area.getHeight()));

    // The buttons take their places from the right and the footnote gets the rest of the strip, so
    // it is the first to lose width.
    auto bottom = area.removeFromBottom (std::min (30, area.getHeight()));
    moveButton.setBounds (bottom.removeFromRight (std::min (150, bottom.getWidth())));
    bottom.removeFromRight (std::min (8, bottom.getWidth()));
    stopButton.setBounds (bottom.removeFromRight (std::min (120, bottom.getWidth())));
    bottom.removeFromRight (std::min (8, bottom.getWidth()));
    footnoteArea = bottom;
    area.removeFromBottom (std::min (8, area.getHeight()));
    switchArea = area.removeFromBottom (std::min (43, area.getHeight()));
    // Leaves room for the caption above the switches: of a 43-pixel area, trimming 18 leaves 25,
    // which the next line cuts to 24.
    auto switches = switchArea.withTrimmedTop (std::min (17 + 1, switchArea.getHeight()));
    switches.setHeight (std::max (0, std::min (switches.getHeight(), switchArea.getHeight() - 17 - 2)));
    // A quarter of the width, but at least 60 pixels. At a width of 200 the first three switches
    // get 60 and the fourth the remaining 20.
    const int each = std::max (switchArea.getWidth() / 4, 60);
    int punchX = switches.getX();
    for (auto* s : { &toneSwitch, &loudnessSwitch, &widthSwitch, &punchSwitch })
    {
        // Noted before the strip is cut, because `removeFromLeft` moves the left edge on. The
        // "SOON" tag is placed from this position.
        if (s == &punchSwitch)
            punchX = switches.getX();
        s->setBounds (switches.removeFromLeft (std::min (each, switches.getWidth())));
    }
    soonArea = { punchX + 92, punchSwitch.getY(), 34, punchSwitch.getHeight() };
    area.removeFromBottom (std::min (8, area.getHeight()));
    tableArea = area;
    // The kept drawing was made with the old areas, so it has to be drawn again.
    still.invalidate();
}

void MatchPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    // Must come before the live text: it lays the background, and `paintStill` sets the
    // `referenceWell` used next. When the kept drawing is reused, that rectangle still holds its
    // value from the last drawing.
    still.paint (g, bounds, [this] (juce::Graphics& layer) { paintStill (layer); });
    // Drawn live because hovering changes without a resize, which the kept layer would not notice.
    if (dragHover)
    {
        g.setColour (look::gold.withAlpha (0.8f));
        g.drawRoundedRectangle (bounds.toFloat().reduced (2.0f), 9.0f, 2.0f);
    }

    const auto inset = referenceWell.reduced (8, 0);
    // Gold is kept for the name of a held target. A status text takes precedence over the name,
    // and the invitation shows when there is neither.
    const bool named = analysisStatus.isEmpty() && report.targetName.isNotEmpty();
    const auto shown = analysisStatus.isNotEmpty() ? analysisStatus
                       : report.targetName.isNotEmpty() ? report.targetName : juce::String ("no song yet - drop one here");
    g.setFont (look::font (12.5f));
    // Readable text: `label` where the kit's contrast rule asks for it, gold for a held name.
    look::drawText (g, shown, inset, juce::Justification::centredLeft, named ? look::gold : look::label, true);
    if (report.targetPresent && analysisStatus.isEmpty())
    {
        g.setFont (look::font (10.0f, true));
        look::drawText (g, report.active ? "MATCHING" : "STOPPED", inset, juce::Justification::centredRight,
                        report.active ? look::gold.withAlpha (0.8f) : look::label);
    }

    g.setFont (look::font (12.5f));
    look::drawFittedText (g, verdict(), verdictArea, juce::Justification::centredLeft, juce::Colours::white.withAlpha (0.78f), 2);

    paintTable (g);
}

void MatchPanel::paintStill (juce::Graphics& g)
{
    // Put here only what follows from the size. Anything taken from the report would stay frozen
    // in the kept layer until it is next redrawn.
    StillLayer::paintPanelPlate (g, getLocalBounds());
    g.setFont (look::font (16.0f, true));
    look::drawText (g, "MATCH A SONG", titleArea, juce::Justification::centredLeft, look::gold);

    referenceWell = look::labelAbove (g, referenceArea, "THE REFERENCE", 14);
    look::recess (g, referenceWell.toFloat(), 4.0f);

    // The same layout function serves `paintTable`, which is what keeps the live values in line
    // with these headings and names.
    const auto t = tableLayout();
    if (t.shown)
    {
        look::recess (g, tableArea.toFloat(), 6.0f);
        g.setFont (look::font (10.0f, true));
        look::drawText (g, "THE RECORD", t.recordHeading, juce::Justification::centred, look::gold);
        look::drawText (g, "YOUR SONG", t.songHeading, juce::Justification::centred, look::mine);
        static const char* const names[] = { "LOW END", "MIDS", "TOP", "LOUDNESS", "WIDTH", "PUNCH" };
        for (int i = 0; i < t.rowCount; ++i)
        {
            const auto row = t.rows[(size_t) i];
            // A dark line with a faint light one under it makes the groove between two rows; the
            // first row has none above it.
            if (i > 0)
            {
                g.setColour (juce::Colours::black.withAlpha (0.5f));
                g.fillRect (t.left, row.getY() - 1, t.width, 1);
                g.setColour (juce::Colours::white.withAlpha (0.05f));
                g.fillRect (t.left, row.getY(), t.width, 1);
            }
            g.setFont (look::font (10.5f));
            look::drawText (g, names[i], row.withX (t.left).withWidth (t.nameW), juce::Justification::centredLeft, look::label);
        }
    }

    {
        juce::Graphics::ScopedSaveState saved (g);
        look::labelAbove (g, switchArea, "TAKE FROM IT", 14);
    }
    g.setFont (look::font (8.5f, true));
    look::drawText (g, "SOON", soonArea, juce::Justification::centredLeft, look::label);
    g.setFont (look::font (11.0f));
    look::drawFittedText (g, "I cannot hear its reverb, its compressor, or its faders. Only what a finished master shows.",
                          footnoteArea, juce::Justification::centredLeft, look::label, 2);
}

MatchPanel::TableLayout MatchPanel::tableLayout() const
{
    // Worked out from `tableArea` alone, so both painters get the same geometry. Under 60 pixels
    // of height the layout goes back unfilled and the table is left out.
    TableLayout t;
    const int x = tableArea.getX(), y = tableArea.getY(), w = tableArea.getWidth(), h = tableArea.getHeight();
    if (h < 60)
        return t;
    t.shown = true;
    const int S = std::max (0, w - 20);
    t.left = x + 10;
    t.width = S;
    t.nameW = std::min (S, 88);
    // The 114 is the 88-pixel name column plus the 26-pixel arrow column; the two value columns
    // share the rest. For a width of 400, S is 380 and U is 133, and 88 + 133 + 26 + 133 fills the
    // 380.
    const int U = std::max (0, (S - 114) / 2);
    t.recordX = t.left + t.nameW;
    t.arrowX = t.recordX + std::min (U, std::max (0, S - t.nameW));
    t.songX = t.arrowX + 26;
    // Cuts a column off at the table's inner right edge and never below zero, for panels too
    // narrow for the full set.
    const auto colW = [&] (int colX, int want) { return std::max (0, std::min (want, t.left + S - colX)); };
    t.recordW = colW (t.recordX, U);
    t.songW = colW (t.songX, U);
    // The offsets repeat the column positions: 98 is the 10-pixel margin plus the 88 for names,
    // and 124 + U adds the first value column and the 26 for arrows. A change to those widths must
    // be made here too.
    t.recordHeading = { x + 98, y + 6, colW (x + 98, U), 16 };
    t.songHeading = { x + 124 + U, y + 6, colW (x + 124 + U, U), 16 };

    // Rows share the height but keep at least 18 pixels, so a low table drops rows from the
    // bottom. At a height of 100 there are 72 pixels for rows: four fit, and WIDTH and PUNCH are
    // not drawn. The last row may be cut shorter to end at the edge.
    const int rowH = std::max ((h - 28) / 6, 18);
    int rowTop = y + 22;
    const int end = y + 22 + (h - 28);
    for (int i = 0; i < 6 && rowTop < end; ++i)
    {
        const int thisH = std::min (rowH, end - rowTop);
        t.rows[(size_t) i] = { x, rowTop, w, thisH };
        t.rowCount = i + 1;
        rowTop += thisH;
    }
    return t;
}

void MatchPanel::paintTable (juce::Graphics& g)
{
    const auto t = tableLayout();
    if (! t.shown)
        return;

    const auto& r = report;
    struct Row
    {
        juce::String record, song;
        int dir;
    };
    // The cells fall back to "-" by different rules: the three bands wait for enough listening,
    // loudness for a reading above -60, and punch for a finite target and a measured crest above
    // 0.01.
    const bool present = r.targetPresent, enough = r.enoughListening;
    const bool loudShown = r.measuredLufs > -60.0;
    const bool crestKnown = std::isfinite (r.targetCrest);
    const bool crestShown = r.measuredCrestDb > 0.01;
    // Rows must stay in the order of the names in `paintStill`, as they are matched by index
    // alone. An arrow needs both sides known and a difference above 1 dB, for loudness above 2,
    // for width above 0.08: 50% against 40% gets one. A measured width that is no number prints as
    // 0%, because `llround` has no defined result for it.
    const Row rows[] = {
        { present ? tilt (r.targetLowDb) : "-", enough ? tilt (r.measuredLowDb) : "-",
          present && enough ? direction (r.targetLowDb - r.measuredLowDb, 1.0) : 0 },
        { present ? tilt (r.targetMidDb) : "-", enough ? tilt (r.measuredMidDb) : "-",
          present && enough ? direction (r.targetMidDb - r.measuredMidDb, 1.0) : 0 },
        { present ? tilt (r.targetHighDb) : "-", enough ? tilt (r.measuredHighDb) : "-",
          present && enough ? direction (r.targetHighDb - r.measuredHighDb, 1.0) : 0 },
        { present ? juce::String (r.targetLufs, 1) + " LUFS" : "-", loudShown ? juce::String (r.measuredLufs, 1) + " LUFS" : "-",
          present && loudShown ? direction (r.targetLufs - r.measuredLufs, 2.0) : 0 },
        { present ? juce::String (std::llround (r.targetWidth * 100.0)) + "%" : "-",
          juce::String (std::llround (std::isfinite (r.measuredWidth) ? r.measuredWidth * 100.0 : 0.0)) + "%",
          present ? direction (r.targetWidth - r.measuredWidth, 0.08) : 0 },
        { crestKnown ? juce::String (r.targetCrest, 1) + " dB" : "-", crestShown ? juce::String (r.measuredCrestDb, 1) + " dB" : "-",
          crestKnown && crestShown ? direction (r.targetCrest - r.measuredCrestDb, 1.0) : 0 },
    };

    g.setFont (look::font (12.0f));
    for (int i = 0; i < t.rowCount; ++i)
    {
        const auto area = t.rows[(size_t) i];
        const auto& row = rows[i];
        look::drawText (g, row.record, area.withX (t.recordX).withWidth (t.recordW), juce::Justification::centred, look::gold);
        look::drawText (g, row.song, area.withX (t.songX).withWidth (t.songW), juce::Justification::centred, look::mine);
        // The arrow shows which way the mix would have to go: up where the record has more, down
        // where it has less, none inside the threshold.
        if (row.dir != 0)
        {
            // Half of the 26-pixel arrow column, so the triangle sits midway between the two value
            // columns.
            const float cx = (float) t.arrowX + 13.0f, cy = (float) area.getY() + (float) area.getHeight() / 2.0f;
            juce::Path arrow;
            if (row.dir > 0)
                arrow.addTriangle (cx, cy - 4.0f, cx - 4.0f, cy + 3.0f, cx + 4.0f, cy + 3.0f);
            else
                arrow.addTriangle (cx, cy + 4.0f, cx - 4.0f, cy - 3.0f, cx + 4.0f, cy - 3.0f);
            g.setColour (look::gold);
            g.fillPath (arrow);
        }
    }
}

} // namespace tandel
