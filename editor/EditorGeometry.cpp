#include "editor/EditorGeometry.h"

namespace tandel::editorgeo
{

namespace
{
/** What a control of `e`'s kind keeps whatever the factor: the kind's minimum, or the entry's
    least width if that is more. */
int floorOf (const PkSize& e, int minimum) noexcept
{
    return juce::jmax (minimum, e.leastWidth);
}

/** The largest factor, at most 1 and at least `floorFactor`, that brings the controls of one
    kind (boxes or buttons) within `room` pixels, each control being at least its floor (the
    kind's `minimum` or its own least width) whatever the factor. When a floor holds for some
    control, the pixels it keeps come out of the others: the factor is worked out again over
    those still above their floor until no more reach it. */
double fitFactor (const std::vector<PkSize>& entries, bool buttons, int room, double floorFactor, int minimum)
{
    const auto widthAt = [&] (double f)
    {
        int total = 0;
        for (const auto& e : entries)
            if (e.buttonLike == buttons)
                total += juce::jmax (floorOf (e, minimum), (int) ((double) e.controlWidth * f));
        return total;
    };
    double f = 1.0;
    while (f > floorFactor && widthAt (f) > room)
    {
        int held = 0, free = 0;
        for (const auto& e : entries)
            if (e.buttonLike == buttons)
            {
                if ((int) ((double) e.controlWidth * f) <= floorOf (e, minimum))
                    held += floorOf (e, minimum);
                else
                    free += e.controlWidth;
            }
        if (free <= 0)
            return floorFactor;
        const double next = juce::jmax (floorFactor, (double) (room - held) / (double) free);
        if (next >= f)
            break;
        f = next;
    }
    return f;
}
} // namespace

std::vector<PkPlace> packRow (juce::Rectangle<int> row, const std::vector<PkSize>& entries)
{
    constexpr int gap = 10, boxMinimum = 64, buttonMinimum = 56;
    int captions = 0, buttons = 0, boxes = 0;
    for (const auto& e : entries)
    {
        captions += e.captionWidth;
        (e.buttonLike ? buttons : boxes) += e.controlWidth;
    }
    const int w = row.getWidth();
    const int gaps = gap * (int) entries.size();
    // Boxes give way first, down to 55 % of their width; then buttons, down to 62 %. Neither
    // goes below its minimum, and what a minimum keeps the others of its kind give up.
    double boxFactor = 1.0;
    if (boxes > 0)
        boxFactor = fitFactor (entries, false, w - captions - buttons - gaps, 0.55, boxMinimum);
    int boxWidths = 0;
    for (const auto& e : entries)
        if (! e.buttonLike)
            boxWidths += juce::jmax (floorOf (e, boxMinimum), (int) ((double) e.controlWidth * boxFactor));
    double buttonFactor = 1.0;
    if (buttons > 0)
        buttonFactor = fitFactor (entries, true, w - captions - boxWidths - gaps, 0.62, buttonMinimum);

    std::vector<PkPlace> out;
    out.reserve (entries.size());
    int cursor = row.getX(), left = w;
    for (const auto& e : entries)
    {
        PkPlace place;
        if (e.captionWidth > 0)
        {
            const int cw = juce::jmin (left, e.captionWidth);
            place.caption = { cursor, row.getY(), cw, row.getHeight() };
            cursor += cw;
            left -= cw;
        }
        int width = e.buttonLike ? juce::jmax (floorOf (e, buttonMinimum), (int) ((double) e.controlWidth * buttonFactor))
                                 : juce::jmax (floorOf (e, boxMinimum), (int) ((double) e.controlWidth * boxFactor));
        width = juce::jmin (width, left);
        place.control = { cursor, row.getY() + 1, juce::jmax (0, width), juce::jmax (0, row.getHeight() - 2) };
        cursor += width;
        left -= width;
        const int g = juce::jmin (gap, juce::jmax (0, left));
        cursor += g;
        left -= g;
        out.push_back (place);
    }
    return out;
}

std::vector<size_t> rowLines (int width, const std::vector<PkSize>& entries)
{
    constexpr int gap = 10, boxMinimum = 64, buttonMinimum = 56;
    int least = 0;
    for (const auto& e : entries)
        least += e.captionWidth + gap
                 + (e.buttonLike ? juce::jmax (floorOf (e, buttonMinimum), (int) ((double) e.controlWidth * 0.62))
                                 : juce::jmax (floorOf (e, boxMinimum), (int) ((double) e.controlWidth * 0.55)));
    // The last gap may fall past the row's end: packRow gives it only what is left.
    if (entries.empty() || least - gap <= width)
        return { 0 };

    std::vector<size_t> starts { 0 };
    int used = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const int full = e.captionWidth + juce::jmax (floorOf (e, e.buttonLike ? buttonMinimum : boxMinimum), e.controlWidth);
        if (i > starts.back() && used + full > width)
        {
            starts.push_back (i);
            used = 0;
        }
        used += full + gap;
    }
    return starts;
}

int meterBandHeight (bool proView, bool rackOpen, int windowHeight) noexcept
{
    if (! proView)
        return 200;
    const int base = rackOpen ? 842 : 660;
    return juce::jmax (90, 200 - juce::jmax (0, base - windowHeight));
}

int usableHeight (int userAreaHeight) noexcept
{
    if (userAreaHeight <= 0)
        return 770;
    return juce::jmax (460, userAreaHeight - 130);
}

juce::Rectangle<int> engineBounds (int width, int height) noexcept
{
    const int w = (int) (0.8 * width), h = (int) (0.8 * height);
    return { (width - w) / 2, (height - h) / 2, w, h };
}

juce::Point<int> startSize (int keptWidth, int keptHeight, int usable, int layoutHeight, int currentWidth) noexcept
{
    const int h = keptHeight > 200 ? juce::jmin (keptHeight, usable) : layoutHeight;
    int w = 0;
    if (keptWidth >= 401)
        w = juce::jlimit (860, 1600, keptWidth);
    else
        w = currentWidth > 0 ? juce::jmax (860, currentWidth) : 1120;
    return { w, h };
}

} // namespace tandel::editorgeo
