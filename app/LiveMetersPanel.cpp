/*
 * Turns the small JSON files of the running processors into lanes of moving level bars. A timer
 * tick leads to poll, which reads a bounded share of the folder into `sources`, drops the rows it
 * did not see, eases the drawn levels and lets markDamage compare the new picture with the last
 * one, so that only changed stretches are repainted. paint and markDamage share layoutLanes,
 * marksOf and stillKey, which keeps the marked areas in step with what is drawn.
 */
#include "app/LiveMetersPanel.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include <dirent.h>

namespace tandel::appshell
{

namespace
{
    // A missing member comes back as a void var and so reads as 0, and NaN or an infinity becomes
    // 0 too. Bools map to 1 and 0, so a flag may be written as true or as 1 and the callers' test
    // against 0 works for both.
    double number (const juce::DynamicObject& o, const char* key)
    {
        const auto& v = o.getProperty (key);
        const double d = v.isBool() ? ((bool) v ? 1.0 : 0.0) : (double) v;
        return std::isfinite (d) ? d : 0.0;
    }

    // The clamp is done in double, before the narrowing: a value of 1e300 becomes 40 here, where a
    // direct cast would not fit a float.
    float level (const juce::DynamicObject& o, const char* key, float lowest = LiveMetersPanel::kMinDb)
    {
        return (float) juce::jlimit ((double) lowest, (double) LiveMetersPanel::kMaxDb, number (o, key));
    }

    juce::String oneDecimal (float v) { return juce::String (v, 1); }

    /** The names "<id>.json" directly in `folder` that are no folders and do not start with
        '.' (the writers' hidden twins), in byte order. */
    std::vector<std::string> listedNames (const juce::File& folder)
    {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list, which poll treats like an empty
        // folder: its rows go.
        DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            return names;
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);
            // The length test must come first: on a shorter name `size() - 5` would wrap round. It
            // also drops a bare ".json", which has no id. Only entries reported as folders are
            // skipped; one whose type the file system leaves unknown stays in the list.
            if (name.size() <= 5 || name[0] == '.' || name.compare (name.size() - 5, 5, ".json") != 0 || entry->d_type == DT_DIR)
                continue;
            names.push_back (name);
        }
        ::closedir (dir);
        // readdir promises no order, but `nextRead` is an index into this list from one tick to
        // the next, so the order has to be the same each time for the reads to go round evenly.
        std::sort (names.begin(), names.end());
        return names;
    }
} // namespace

LiveMetersPanel::LiveMetersPanel() = default;

// The members are destroyed before the Timer base, so the timer is stopped here while they still
// exist.
LiveMetersPanel::~LiveMetersPanel() { stopTimer(); }

// A timer that already runs is left alone, since starting it again would restart its current
// interval.
void LiveMetersPanel::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (15);
}

void LiveMetersPanel::timerCallback()
{
    // isShowing asks more than isVisible: the parents must be visible as well and the window not
    // minimised. A visible panel inside a hidden parent therefore ticks without touching the
    // folder.
    if (isShowing())
        poll (juce::Time::getMillisecondCounter());
}

bool LiveMetersPanel::isFresh (juce::uint32 now, double ts)
{
    // Converting a double outside the range of a uint32 is undefined, so such stamps are turned
    // away before the cast. 4294967296 is 2^32, one past the largest stamp.
    if (! std::isfinite (ts) || ts < 0.0 || ts >= 4294967296.0)
        return false;
    const auto stamp = (juce::uint32) ts;
    // Unsigned subtraction carries the comparison over the counter's wrap: with now = 100 and a
    // stamp of 4294967000 the first difference is 396, so the file is fresh. The second difference
    // serves stamps slightly ahead: now = 1000 and stamp = 1500 give 500.
    return (juce::uint32) (now - stamp) <= kFreshMs || (juce::uint32) (stamp - now) <= kFreshMs;
}

void LiveMetersPanel::poll (juce::uint32 now)
{
    // Rows must earn their place again on each poll. If the folder is missing, no row is marked
    // seen and the erase below empties the panel.
    for (auto& s : sources)
        s.seen = false;

    const auto folder = files::dataFolder().getChildFile ("live");
    if (folder.isDirectory())
    {
        // The listing goes round the folder's entries without a stat each (their type comes with
        // the entry) and sorts plain byte names: listed as files, stat-ed and sorted as File
        // objects, a folder of 100,000 planted files took a second a tick at 15 Hz.
        const auto listed = listedNames (folder);
        // Holds indices and not pointers, because the push_back below may move the elements of
        // `sources`. The indices stay right since nothing is erased until the reads are done.
        std::unordered_map<std::string, size_t> row;   // a source's file name -> its index in `sources`
        for (size_t i = 0; i < sources.size(); ++i)
            row.emplace (sources[i].id.toStdString() + ".json", i);

        const size_t count = listed.size();
        const size_t reads = std::min (count, (size_t) kMaxReadsPerTick);
        // The listing may have shrunk since the last tick and left the start position past its
        // end.
        if (nextRead >= count)
            nextRead = 0;
        std::vector<bool> read (count, false);
        for (size_t k = 0; k < reads; ++k)
        {
            // With 600 files and 256 reads a tick, the ticks start at 0, 256 and 512; the third
            // reads 512 to 599 and then 0 to 167, and the next one starts at 168.
            const size_t i = (nextRead + k) % count;
            read[i] = true;
            const auto file = folder.getChildFile (juce::String::fromUTF8 (listed[i].data(), (int) listed[i].size()));
            // A read that fails or does not parse keeps a known source's row while its last good
            // stamp is fresh: the writer trades the file with its twin and then rewrites the
            // twin in place, so a read that opened the file just before a trade can come back
            // torn (the new text over the old one's end). Without this, a lane blinks out for a
            // tick on a loaded machine while its processor writes on time.
            const auto keepKnown = [&] { if (const auto it = row.find (listed[i]); it != row.end() && isFresh (now, sources[it->second].ts)) sources[it->second].seen = true; };
            std::string text, error;
            if (! files::readRegularFile (file, text, error, kMaxFileBytes))
            {
                keepKnown();
                continue;
            }
            juce::var v;
            // `o` points at an object that `v` keeps alive, so `v` must stay in scope as long as
            // `o` is used. A failed parse, an array or a plain value all end as null.
            const auto* o = JsonReader::parse (text, v, error, { kMaxFileBytes, JsonReader::kMaxDepth }) && ! v.isArray() ? v.getDynamicObject() : nullptr;
            if (o == nullptr)
            {
                keepKnown();
                continue;
            }
            // A file without a stamp counts as stamped 0, which is stale unless the counter itself
            // is within kFreshMs of 0.
            const double ts = o->hasProperty ("ts") ? (double) o->getProperty ("ts") : 0.0;
            if (! isFresh (now, ts))
            {
                // Its writer has stopped: the file goes, and the hidden twin the writer swaps
                // it with, which a killed processor leaves behind.
                file.deleteFile();
                file.getSiblingFile ("." + file.getFileName() + ".writing").deleteFile();
                continue;
            }
            // Read before the row is looked up, because a new source also needs it as its starting
            // level.
            const float rms = level (*o, "rms");
            auto it = row.find (listed[i]);
            if (it == row.end())
            {
                Src s;
                s.id = juce::String::fromUTF8 (listed[i].data(), (int) listed[i].size() - 5);
                // The bar starts at the source's own level. From the default of 0 dB it would
                // appear at full length and sink to its place over several ticks.
                s.shown = rms;
                sources.push_back (s);
                it = row.emplace (listed[i], sources.size() - 1).first;
            }
            // The reference is taken only after the possible push_back above, which could have
            // left an earlier one dangling.
            auto& s = sources[it->second];
            s.inst = o->getProperty ("inst").toString();
            s.master = number (*o, "master") != 0.0;
            s.mic = number (*o, "mic") != 0.0;
            s.room = number (*o, "room") != 0.0;
            s.rms = rms;
            s.peak = level (*o, "peak");
            s.floor = level (*o, "floor");
            s.ceil = level (*o, "ceil");
            // The lower limit is -1000 and not kMinDb so that a value below -900, which marksOf
            // takes as no learned level, survives the clamp. Clamped to -200 it would be drawn as
            // a mark at the left end.
            s.learned = level (*o, "learned", -1000.0f);
            s.gate = level (*o, "gate");
            s.darken = level (*o, "darken");
            s.air = level (*o, "air");
            s.ts = ts;
            s.seen = true;
        }
        // Continues after the last file read. The check on `count` avoids a modulo by zero when
        // the folder is empty.
        nextRead = count > 0 ? (nextRead + reads) % count : 0;

        // A source whose file is there but waits for its read keeps its row.
        for (size_t i = 0; i < count && ! row.empty(); ++i)
            if (! read[i])
                if (const auto it = row.find (listed[i]); it != row.end())
                    sources[it->second].seen = true;
    }

    // Comes after the pass over unread files, which would otherwise lose their rows whenever the
    // folder holds more than one tick can read.
    sources.erase (std::remove_if (sources.begin(), sources.end(), [] (const Src& s) { return ! s.seen; }), sources.end());
    // Each tick covers 35 % of the remaining distance: a bar at -40 with an rms of -20 goes to
    // -33, then to -28.45. Rows that were not read this tick keep easing towards their last rms.
    for (auto& s : sources)
        s.shown += (s.rms - s.shown) * 0.35f;
    // Has to follow the erase and the easing, since it compares the state that the next paint will
    // draw.
    markDamage();
    for (const auto& r : damage)
        repaint (r);
}

// Only a space starts a new word, and the other letters keep their case: "lead vox" becomes "Lead
// Vox" and "bgv-left" becomes "Bgv-left". An empty name is drawn as "Track".
juce::String LiveMetersPanel::laneName (const juce::String& inst)
{
    if (inst.isEmpty())
        return "Track";
    juce::String out;
    bool wordStart = true;
    for (auto p = inst.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        out += juce::String::charToString (wordStart ? juce::CharacterFunctions::toUpperCase (c) : c);
        wordStart = c == ' ';
    }
    return out;
}

// Levels beyond the scale stick to its ends. With left = 100 and width = 480, -12 dB gives 100 +
// 480 * 36 / 48 = 460, and +6 dB gives 580, the same as 0 dB.
float LiveMetersPanel::levelX (float left, float width, float v)
{
    if (v < -48.0f)
        return left;
    return left + width * (juce::jmin (v, 0.0f) + 48.0f) / 48.0f;
}

std::vector<juce::Rectangle<int>> LiveMetersPanel::lanes (juce::Rectangle<int> area, int n)
{
    std::vector<juce::Rectangle<int>> out;
    if (n <= 0)
        return out;
    // In an area 200 high, 4 lanes would get 50 each and are held to 34, while 12 lanes would get
    // 16.7 and are raised to 22: nine fit whole, the tenth is 2 high and the last two have no
    // height. There are still `n` rectangles, so layoutLanes can pair them with its sources by
    // index.
    const int h = (int) juce::jlimit (22.0, 34.0, (double) area.getHeight() / (double) n);
    for (int i = 0; i < n; ++i)
        out.push_back (area.removeFromTop (juce::jlimit (0, area.getHeight(), h)));
    return out;
}

LiveMetersPanel::Status LiveMetersPanel::streamStatus (const std::vector<Src>& sources)
{
    const Src* master = nullptr;
    // There is no break, so the last master in the list wins when several report.
    for (const auto& s : sources)
        if (s.master)
            master = &s;
    if (master == nullptr)
        return { "add QUORVEN to master", look::label };
    const float peak = master->peak;
    Status st;
    // Tested from the hottest down, so the first match decides: -0.2 reads STREAM HOT, -1.0 reads
    // STREAM and -6.0 reads STREAM OK.
    if (peak >= -0.3f)
        st = { "STREAM HOT " + oneDecimal (peak) + " dB", look::gold.brighter (0.5f) };
    else if (peak >= -1.5f)
        st = { "STREAM " + oneDecimal (peak) + " dB", look::gold };
    else
        st = { "STREAM OK " + oneDecimal (peak) + " dB", look::label };
    if (master->air > 0.1f)
        st.text += "   air +" + oneDecimal (master->air);
    return st;
}

juce::Rectangle<int> LiveMetersPanel::lanesArea (juce::Rectangle<int> bounds)
{
    // A panel of 400 by 300 leaves 376 by 280 inside the margins, and the header of 24 and the gap
    // of 6 leave lanes 250 high from y = 40. The jmin caps stop a tiny panel from giving negative
    // sizes. paint, paintStill and markDamage cut the header with the same numbers, so these must
    // change together.
    auto c = bounds.reduced (juce::jmin (12, bounds.getWidth() / 2), juce::jmin (10, bounds.getHeight() / 2));
    c.removeFromTop (juce::jmin (24, c.getHeight()));
    c.removeFromTop (juce::jmin (6, c.getHeight()));
    return c;
}

// The window's ends and the learned position count only while they are drawn; a difference in a
// hidden mark must not cause a repaint.
bool LiveMetersPanel::Marks::operator== (const Marks& o) const
{
    return barEnd == o.barEnd && peakX == o.peakX && window == o.window && (! window || (x0 == o.x0 && x1 == o.x1))
           && learned == o.learned && (! learned || learnedX == o.learnedX) && dotLit == o.dotLit && bar == o.bar
           && roomText == o.roomText;
}

// The lanes hold pointers into `sources`, so a list is good only until that vector changes; paint
// and markDamage each build their own and drop it.
std::vector<LiveMetersPanel::Lane> LiveMetersPanel::layoutLanes() const
{
    std::vector<const Src*> laneSources;
    for (const auto& s : sources)
        if (! s.master)
            laneSources.push_back (&s);
    std::vector<Lane> out;
    const auto rows = lanes (lanesArea (getLocalBounds()), (int) laneSources.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        Lane lane;
        lane.src = laneSources[i];
        lane.row = rows[i];
        auto inner = rows[i].reduced (0, juce::jmin (3, rows[i].getHeight() / 2));
        inner.removeFromLeft (juce::jmin (86, inner.getWidth()));
        lane.inner = inner;
        auto space = inner;
        // A mic lane gives up 16 pixels for its dot, others 4. In a row 376 wide from x = 12, the
        // part right of the name starts at 98; a mic's meter then runs from 118 for 266 pixels,
        // another's from 106 for 278.
        space.removeFromLeft (juce::jmin (lane.src->mic ? 16 : 4, space.getWidth()));
        lane.left = (float) space.getX() + 4.0f;
        lane.width = juce::jmax (0.0f, (float) space.getWidth() - 8.0f);
        lane.y = (float) rows[i].getCentreY();
        out.push_back (lane);
    }
    return out;
}

LiveMetersPanel::Marks LiveMetersPanel::marksOf (const Lane& lane) const
{
    const auto& s = *lane.src;
    Marks m;
    // A room lane has text and no meter. Its other marks keep their defaults and so compare equal
    // from poll to poll.
    if (s.room)
    {
        m.roomText = live && s.darken > 0.3f ? "tracking the room  top " + oneDecimal (-s.darken) + " dB" : juce::String ("listening to the room");
        return m;
    }
    m.dotLit = s.mic && s.gate > -3.0f;
    // A range that is empty or turned round is not drawn, nor is one outside a live show.
    m.window = live && s.ceil > s.floor;
    if (m.window)
    {
        m.x0 = levelX (lane.left, lane.width, s.floor);
        m.x1 = levelX (lane.left, lane.width, s.ceil);
    }
    m.bar = look::gold;
    if (live && s.shown > s.ceil)
        m.bar = look::gold.brighter (0.55f);
    else if (live && s.shown < s.floor)
        m.bar = look::labelDim;
    // At least one pixel of bar remains, so a silent source still shows that it is there.
    m.barEnd = lane.left + juce::jmax (1.0f, levelX (lane.left, lane.width, s.shown) - lane.left);
    m.peakX = levelX (lane.left, lane.width, s.peak);
    m.learned = live && s.learned > -900.0f;
    if (m.learned)
        m.learnedX = levelX (lane.left, lane.width, s.learned);
    return m;
}

// Has to cover whatever paintStill draws that can change, or the kept layer would go on showing
// old content. Levels are left out on purpose: they change on nearly every tick and would force
// the layer to be drawn again. Multiplying the running key at each lane makes the order count, so
// two lanes that trade places give a new key.
juce::int64 LiveMetersPanel::stillKey() const
{
    // Unsigned, so the mixing wraps as a hash should (a signed overflow is undefined).
    juce::uint64 key = (juce::uint64) getWidth() * 1000003u + (juce::uint64) getHeight();
    key = key * 31u + (live ? 1u : 2u);
    for (const auto& s : sources)
        if (! s.master)
            key = key * 1000003u + (juce::uint64) s.inst.hashCode64() * 7u + (s.room ? 3u : 0u) + (s.mic ? 5u : 0u);
    return (juce::int64) key;
}

void LiveMetersPanel::paintStill (juce::Graphics& g, const std::vector<Lane>& laneList) const
{
    const auto b = getLocalBounds();
    look::recess (g, b.toFloat(), 10.0f);
    auto c = b.reduced (juce::jmin (12, b.getWidth() / 2), juce::jmin (10, b.getHeight() / 2));

    // The header: the dot and the title.
    const auto header = c.removeFromTop (juce::jmin (24, c.getHeight()));
    g.setColour (live ? look::gold.brighter (0.45f) : look::gold);
    g.fillEllipse ((float) header.getX(), (float) header.getCentreY() - 5.0f, 10.0f, 10.0f);
    g.setFont (look::font (15.0f, true));
    look::drawText (g, live ? juce::String ("WE ARE LIVE") : juce::String (juce::CharPointer_UTF8 ("SOUNDCHECK \xe2\x80\x94 listening")),
                    header.withTrimmedLeft (juce::jmin (16, header.getWidth())), juce::Justification::centredLeft, look::mine, true);
    c.removeFromTop (juce::jmin (6, c.getHeight()));
    // Masters have no lane, so this hint also appears when only a master reports.
    if (laneList.empty())
    {
        g.setFont (look::font (13.0f));
        look::drawText (g, "Put QUORVEN on each channel. Each source shows here in its lane.", c.withHeight (juce::jmin (20, c.getHeight())),
                        juce::Justification::centredTop, look::label);
        return;
    }

    // Each lane's name and its empty meter.
    for (const auto& lane : laneList)
    {
        const auto& s = *lane.src;
        // The name column is cut as in layoutLanes; a different width here would let names run
        // into the meters.
        auto inner = lane.row.reduced (0, juce::jmin (3, lane.row.getHeight() / 2));
        const auto nameColumn = inner.removeFromLeft (juce::jmin (86, inner.getWidth()));
        if (s.room)
        {
            g.setFont (look::font (12.5f, true));
            look::drawText (g, "Room", nameColumn, juce::Justification::centredLeft, look::gold);
            continue;
        }
        g.setFont (look::font (12.5f));
        look::drawText (g, laneName (s.inst), nameColumn, juce::Justification::centredLeft, juce::Colours::white.withAlpha (0.85f));
        g.setColour (look::recessDark);
        g.fillRoundedRectangle (lane.left, lane.y - 5.0f, lane.width, 10.0f, 3.0f);
    }
}

void LiveMetersPanel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    const auto laneList = layoutLanes();
    const auto key = stillKey();
    // paint keeps its own key apart from markDamage's `lastKey`, because a paint can also come
    // without a poll, for instance after a resize.
    if (key != stillDrawnKey)
    {
        still.invalidate();
        stillDrawnKey = key;
    }
    // What stays the same between the 15 Hz frames is kept; a frame copies it (within the
    // stretches the poll marked) and paints the moving marks over it.
    still.paint (g, b, [this, &laneList] (juce::Graphics& layer) { paintStill (layer, laneList); });

    auto c = b.reduced (juce::jmin (12, b.getWidth() / 2), juce::jmin (10, b.getHeight() / 2));
    const auto header = c.removeFromTop (juce::jmin (24, c.getHeight()));
    // After a poll that moved only bars, the clip region leaves the header out, so its text need
    // not be laid out again.
    if (g.clipRegionIntersects (header))
    {
        const auto status = streamStatus (sources);
        g.setFont (look::font (12.5f));
        look::drawText (g, status.text, header, juce::Justification::centredRight, status.colour);
    }

    for (const auto& lane : laneList)
    {
        if (! g.clipRegionIntersects (lane.row))
            continue;
        const auto m = marksOf (lane);
        const float y = lane.y;
        if (lane.src->room)
        {
            g.setFont (look::font (12.0f));
            look::drawText (g, m.roomText, lane.inner, juce::Justification::centredLeft, look::label);
            continue;
        }
        if (lane.src->mic)
        {
            g.setColour (m.dotLit ? look::gold : look::labelDim);
            g.fillEllipse ((float) lane.inner.getX() + 2.0f, (float) lane.inner.getCentreY() - 4.0f, 8.0f, 8.0f);
        }
        // Painted from back to front: the window lies under the bar, and the peak line and the
        // learned triangle go on top, where the bar cannot hide them.
        if (m.window)
        {
            g.setColour (juce::Colours::white.withAlpha (0.10f));
            // A very narrow window is still drawn 2 pixels wide.
            g.fillRoundedRectangle (m.x0, y - 5.0f, juce::jmax (2.0f, m.x1 - m.x0), 10.0f, 3.0f);
            g.setColour (juce::Colours::white.withAlpha (0.25f));
            g.drawLine (m.x0, y - 5.0f, m.x0, y + 5.0f);
            g.drawLine (m.x1, y - 5.0f, m.x1, y + 5.0f);
        }
        g.setColour (m.bar);
        g.fillRoundedRectangle (lane.left, y - 4.0f, m.barEnd - lane.left, 8.0f, 2.0f);
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.drawLine (m.peakX, y - 5.0f, m.peakX, y + 5.0f);
        if (m.learned)
        {
            juce::Path t;
            t.addTriangle (m.learnedX - 4.0f, y - 9.0f, m.learnedX + 4.0f, y - 9.0f, m.learnedX, y - 4.0f);
            g.setColour (look::gold);
            g.fillPath (t);
        }
    }
}

void LiveMetersPanel::markDamage()
{
    damage.clear();
    const auto laneList = layoutLanes();
    std::vector<Marks> marks;
    marks.reserve (laneList.size());
    for (const auto& lane : laneList)
        marks.push_back (marksOf (lane));
    const auto key = stillKey();
    const auto status = streamStatus (sources).text;

    // A new key or lane count means that the old marks may belong to other lanes, so all is
    // repainted. Past this test, `lastMarks[i]` and `marks[i]` describe the same row.
    if (key != lastKey || marks.size() != lastMarks.size())
        damage.add (getLocalBounds());
    else
    {
        if (status != lastStatus)
        {
            auto c = getLocalBounds().reduced (juce::jmin (12, getWidth() / 2), juce::jmin (10, getHeight() / 2));
            damage.add (c.removeFromTop (juce::jmin (24, c.getHeight())));
        }
        for (size_t i = 0; i < marks.size(); ++i)
        {
            const auto& was = lastMarks[i];
            const auto& now = marks[i];
            if (was == now)
                continue;
            const auto& lane = laneList[i];
            if (lane.src->room || was.dotLit != now.dotLit || was.bar != now.bar)
            {
                damage.add (lane.row);   // the lane's text, its dot or its whole bar changed
                continue;
            }
            // Only marks moved: the stretch between the old and the new place of each, widened
            // by the lines' and the triangle's half widths and the rounded ends' antialiasing.
            float from = 1.0e9f, to = -1.0e9f;
            // Grows one stretch to take in all the marks that moved. It starts turned round, so
            // the first call sets both ends.
            const auto span = [&from, &to] (float a, float b) {
                from = juce::jmin (from, a, b);
                to = juce::jmax (to, a, b);
            };
            if (was.barEnd != now.barEnd)
                span (was.barEnd, now.barEnd);
            if (was.peakX != now.peakX)
                span (was.peakX, now.peakX);
            // The window is a filled area, so its full old and new extents are taken, not just the
            // ends that moved.
            if (was.window != now.window || was.x0 != now.x0 || was.x1 != now.x1)
            {
                if (was.window)
                    span (was.x0, was.x1);
                if (now.window)
                    span (now.x0, now.x1);
            }
            if (was.learned != now.learned || was.learnedX != now.learnedX)
            {
                if (was.learned)
                    span (was.learnedX, was.learnedX);
                if (now.learned)
                    span (now.learnedX, now.learnedX);
            }
            // A bar end that moves from 200 to 210 marks 194 to 216. A field added to the
            // comparison of Marks needs a branch above as well, or a lane could get here with the
            // stretch still unset.
            const int x = (int) std::floor (from) - 6;
            const int r = (int) std::ceil (to) + 6;
            damage.add (lane.row.withX (x).withRight (r).getIntersection (lane.row));
        }
    }
    // Replaced only now, since the loop above still reads the old marks.
    lastKey = key;
    lastMarks = std::move (marks);
    lastStatus = status;
}

} // namespace tandel::appshell
