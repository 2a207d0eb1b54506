// What the pages that make and trade rulebooks share in TandelAppComponent: their construction
// in the constructor's order, their visibility on every page switch, their layout and the
// store's count line. The pages' own behaviour lives in TandelAppComponentMyRulebook.cpp,
// ...Store.cpp, ...Match.cpp, ...Engineer.cpp and ...OwnPlugins.cpp.
#include "app/TandelAppComponent.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"

namespace tandel
{

void TandelAppComponent::buildTradePages()
{
    buildMatchControls();
    buildStorePage();
    buildEngineerPage();
    buildOwnPluginsPage();
    buildMyRulebookPage();
}

void TandelAppComponent::setTradeVisibility()
{
    // The match controls: hidden by every switch (a running match shows what it needs).
    for (auto* c : std::initializer_list<juce::Component*> { &matchButton, &keepMatchButton, &stopMatchButton, &matchStatus })
        c->setVisible (false);

    // The own-plug-ins page is never current: its widgets stay hidden.
    for (auto* c : std::initializer_list<juce::Component*> { &useEffectsButton, &pluginsNote, &useMyPlugins, &rescanButton,
                                                              &savePluginsButton, &saveChainButton, &loadChainButton, &pluginSearch,
                                                              &jobView })
        c->setVisible (false);

    const bool onStore = page == store;
    storeView.setVisible (onStore);
    storeStatus.setVisible (onStore);

    // My rulebook: the fixed widgets here, the dial group by updateCreateVisibility.
    const bool onMine = page == myRulebook;
    for (auto* c : std::initializer_list<juce::Component*> { &nameCaption, &describeCaption, &recipeName, &recipeWords,
                                                              &buildAiButton, &undoButton, &redoButton, &speakButton })
        c->setVisible (onMine);
    readWordsButton.setVisible (false);
    myRulebookButton.setVisible (false);
    updateCreateVisibility();

    // Become an engineer: its own code decides on its page; hidden everywhere else.
    if (page == becomeEngineer)
        updateEngineerPage();
    else
        for (auto* c : engineerWidgets())
            c->setVisible (false);
}

void TandelAppComponent::layoutTradePage (juce::Rectangle<int> content)
{
    countLine = {};
    switch (page)
    {
        case store: layoutStorePage (content); break;
        case becomeEngineer: layoutEngineerPage (content); break;
        case myRulebook: layoutMyRulebookPage (content); break;
        case sounds:
        {
            // The match row: 8 above the bottom row of buttons (28, 3 above the inner edge).
            const auto inner = appshell::pageFrame (getLocalBounds(), updateAvailable, false).inner;
            const int y = inner.getBottom() - 3 - 28 - 8 - 22;
            const int right = inner.getRight();
            stopMatchButton.setBounds (right - 78, y + 1, 78, 20);
            keepMatchButton.setBounds (right - 78 - 4 - 82, y + 1, 82, 20);
            matchStatus.setBounds (inner.getX(), y, juce::jmax (0, keepMatchButton.getX() - 6 - inner.getX()), 22);
            break;
        }
        default: break;
    }
    // The own-plug-ins page has its layout although no switch shows it.
    layoutOwnPluginsPage (content);
}

void TandelAppComponent::paintTradePage (juce::Graphics& g)
{
    if (page == store && ! countLine.isEmpty() && ! catalog.isEmpty())
    {
        g.setFont (look::font (11.0f, true));
        look::drawText (g, "OWNED " + juce::String (ownedCount()) + " OF " + juce::String (catalog.size()), countLine,
                        juce::Justification::centredLeft, look::label);
    }
}

} // namespace tandel
