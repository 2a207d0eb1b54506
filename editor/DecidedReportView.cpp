/*
 * Turns marked report text into a column of wrapped lines and draws them. setText parses the text
 * into items and ends in relayout, which builds each item's text layout and position; paint only
 * draws what relayout stored. A change of width therefore needs relayout alone, while the raw text
 * is kept for plainText.
 */
#include "editor/DecidedReportView.h"

#include "look/Fonts.h"

namespace tandel
{

void DecidedReportView::setText (const juce::String& newText, int width)
{
    text = newText;
    items.clear();
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        Item item;
        if (line.startsWith ("## "))
        {
            item.kind = 0;
            item.text = line.substring (3);
        }
        else if (line.startsWith ("~ "))
        {
            item.kind = 2;
            item.text = line.substring (2);
        }
        else
            item.text = line;
        items.add (item);
    }
    // fromLines gives a last empty line for a text ending in a line break: not a line.
    if (text.endsWithChar ('\n') && ! items.isEmpty() && items.getLast().text.isEmpty())
        items.removeLast();
    relayout (width);
}

void DecidedReportView::relayout (int width)
{
    layoutWidth = juce::jmax (width, 80);
    float y = 6.0f;
    for (auto& item : items)
    {
        if (item.text.trim().isEmpty())
        {
            // A blank line is a 6 pixel gap. Dropping its layout makes paint skip it, so a heading
            // mark with no words after it draws no rule either.
            item.top = y;
            item.height = 6.0f;
            item.layout.reset();
            y += 6.0f;
            continue;
        }
        // Extra space for the rule, which paint draws 6 pixels above the heading: a heading as
        // first item has its top at 18 and its rule at 12.
        if (item.kind == 0)
            y += 12.0f;
        juce::AttributedString s;
        s.setWordWrap (juce::AttributedString::byWord);
        if (item.kind == 0)
            s.append (item.text.toUpperCase(), look::font (12.5f, true), dec_ov::kGold);
        else if (item.kind == 1)
            s.append (item.text, look::font (14.5f), dec_ov::kText);
        else
            s.append (item.text, look::font (13.0f), dec_ov::kDim);
        auto layout = std::make_shared<juce::TextLayout>();
        // The 16 is the 8 pixel margin on both sides that paint uses when drawing; change them
        // together or the wrapping no longer fits the drawn area.
        layout->createLayout (s, (float) (layoutWidth - 16));
        item.layout = layout;
        item.top = y;
        item.height = layout->getHeight() + (item.kind == 0 ? 7.0f : 4.0f);
        y += item.height;
    }
    // Rounded up so that a fractional height cannot cut the end off.
    setSize (layoutWidth, items.isEmpty() ? 16 : (int) std::ceil (y + 10.0f));
    // setSize does not repaint when the size is unchanged, yet the text may differ.
    repaint();
}

juce::String DecidedReportView::plainText() const
{
    // Works on the stored text, so headings keep their own case; the capitals exist only in the
    // layout.
    return text.replace ("## ", "").replace ("~ ", "   ");
}

void DecidedReportView::paint (juce::Graphics& g)
{
    for (const auto& item : items)
    {
        if (item.layout == nullptr)
            continue;
        if (item.kind == 0)
        {
            g.setColour (dec_ov::kRule);
            g.fillRect (0.0f, item.top - 6.0f, (float) getWidth(), 1.0f);
        }
        item.layout->draw (g, { 8.0f, item.top, (float) getWidth() - 16.0f, item.height });
    }
}

} // namespace tandel
