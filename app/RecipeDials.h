#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <optional>

/** The my-rulebook page's rules as pure functions: the five dials read from words, the small
    rulebook composed from the dials, the id an own rulebook is stored under, and the twelve-step
    history. No state but the history's own; never throw; any thread. */
namespace tandel::appshell
{

/** The dials in table order: Tone, Space, Punch, Width, Loudness. */
constexpr int kDials = 5;

/** Each dial's value from `description`: lower-cased, the dial's high words tried before its low
    words, each as a plain substring; the first found gives the dial its high or low value, and a
    dial with no word found is left empty. */
std::array<std::optional<int>, kDials> dialsFromWords (const juce::String& description);

/** The rulebook of the five dial values (0..100): name, engineer, flat_default, description
    (or "Custom rulebook - made in QUORVEN" when empty), the loudness target (halves to the even
    neighbour), and the tone, punch, width and space sections each only past its dead zone. The
    framework's multi-line JSON with up to 15 decimals. */
juce::String recipeFromDials (const juce::String& name, const juce::String& description, const std::array<int, kDials>& dials);

/** The stem of `name`: lower-cased, kept to a-z, 0-9 and space, spaces turned into "_", cut to
    the collector's stem length; "my_mix" when nothing is left. */
juce::String recipeStem (const juce::String& name);

/** The first of `stem`, `stem`_2, `stem`_3 ... that `taken` refuses; `stem` itself when free. */
juce::String firstFreeId (const juce::String& stem, const std::function<bool (const juce::String&)>& taken);

/** Ids no own rulebook may take: the names the rulebook builder protects (the house books and
    "king") and the ids the cards leave out (a book under one of them would replace the default
    engineer everywhere or have no card). */
bool isReservedRecipeId (const juce::String& id);

/** Up to twelve rulebook texts of one id, with a position for Undo and Redo. */
class RecipeHistory
{
public:
    static constexpr int kSteps = 12;

    /** Starts over for another id; otherwise drops what lies after the position. Then appends
        `text`, the position at it, and drops the oldest beyond twelve. */
    void push (const juce::String& id, const juce::String& text);
    bool canUndo() const noexcept { return index >= 1; }
    bool canRedo() const noexcept { return index >= 0 && index < texts.size() - 1; }
    /** Steps back or forward; false (no change) when it cannot. */
    bool undo();
    bool redo();

    const juce::String& id() const noexcept { return owner; }
    int position() const noexcept { return index; }
    int size() const noexcept { return texts.size(); }
    juce::String current() const { return index >= 0 ? texts[index] : juce::String(); }
    const juce::StringArray& entries() const noexcept { return texts; }

private:
    juce::StringArray texts;
    int index = -1;
    juce::String owner;
};

} // namespace tandel::appshell
