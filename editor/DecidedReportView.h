#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tandel
{

/** The decision report overlay's colours (ARGB). */
namespace dec_ov
{
const juce::Colour kGold { 0xffe8c36a };
const juce::Colour kText { 0xffededed };
const juce::Colour kDim { 0xff9298a3 };
const juce::Colour kPanel { 0xff141619 };
const juce::Colour kBtn { 0xff2b2c31 };
const juce::Colour kBorder { 0xff2a2e33 };
const juce::Colour kInk { 0xff0d0f11 };
const juce::Colour kRule { 0xff23262b };
} // namespace dec_ov

/** The report text laid out for reading: "## " lines become gold headings with a rule above,
    "~ " lines dim reasons, the rest plain lines, each wrapped to the view's width. It sizes
    itself to its content (a viewport scrolls it). Message thread only. */
class DecidedReportView : public juce::Component
{
public:
    /** One line of the report. */
    struct Item
    {
        int kind = 1;                              ///< 0 heading, 1 plain, 2 reason
        juce::String text;                         ///< without its mark
        float top = 0.0f, height = 0.0f;           ///< pixels in the view
        std::shared_ptr<juce::TextLayout> layout;
    };

    /** Stores `text`, splits it into items and lays them out `width` wide. */
    void setText (const juce::String& text, int width);
    /** Lays the items out `width` (at least 80) wide and sizes the view to them. */
    void relayout (int width);
    /** The report without its marks: headings bare, reasons indented by three spaces. */
    juce::String plainText() const;

    void paint (juce::Graphics& g) override;

    const juce::Array<Item>& getItems() const noexcept { return items; }

private:
    juce::String text;
    int layoutWidth = 400;
    juce::Array<Item> items;
};

} // namespace tandel
