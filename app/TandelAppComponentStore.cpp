// The store page of TandelAppComponent: the catalog of engineers' rulebooks as a grid of tiles,
// and after it the way to the become-an-engineer page.
//
// Reads: the catalog through StoreClient (its answer on the message thread, dropped when the
// component has gone), and the existence of <id>.json in the data folder's "rulebooks" folder
// for ids that may name a file there. Writes nothing. Message thread only.
#include "app/TandelAppComponent.h"

#include "app/TradePageStyle.h"
#include "app/TradePagesLayout.h"
#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "processor/ProcessorFiles.h"
#include "rules/DataFiles.h"

namespace tandel
{

namespace
{
/** Tiles made at most: a reply of 1 MB can list 45,000 products and more, and one tile each
    (a component, a file lookup, a place in the grid) held the message thread 1.8 s when they
    came and again at every visit. Five hundred are more than a catalog of people holds. */
constexpr int kMostStoreTiles = 500;
}

void TandelAppComponent::buildStorePage()
{
    engineerTile.title = "BECOME AN QUORVEN ENGINEER";
    engineerTile.subtitle = "sell your own sound";
    engineerTile.variant = true;
    engineerTile.onClick = [this] {
        showPage (becomeEngineer, true);
        fetchEngineerStatus();
    };
    storeContent.addAndMakeVisible (engineerTile);
    storeView.setViewedComponent (&storeContent, false);
    storeView.setScrollBarsShown (true, false);
    addChildComponent (storeView);

    appshell::style::line (storeStatus, look::font (12.0f), juce::Justification::centred);
    addChildComponent (storeStatus);
}

void TandelAppComponent::fetchStore()
{
    if (catalogLoaded && ! catalog.isEmpty())
    {
        buildStoreCards();
        resized();
        return;
    }
    storeStatus.setText ("loading store...", juce::dontSendNotification);
    ++storeRequests;
    StoreClient::fetchCatalog ([safe = juce::Component::SafePointer<TandelAppComponent> (this)] (bool ok, juce::Array<StoreClient::Product> products) {
        if (auto* self = safe.getComponent())
            self->storeAnswered (ok, products);
    });
}

void TandelAppComponent::storeAnswered (bool ok, const juce::Array<StoreClient::Product>& products)
{
    catalogLoaded = ok;
    catalog = products;
    buildStoreCards();
    if (! ok)
        storeStatus.setText ("couldn't reach the store - check your internet", juce::dontSendNotification);
    else if (catalog.isEmpty())
        storeStatus.setText ("no rulebooks for sale yet", juce::dontSendNotification);
    else if (catalog.size() > kMostStoreTiles)
        storeStatus.setText ("the first " + juce::String (kMostStoreTiles) + " of " + juce::String (catalog.size()) + " rulebooks in the store",
                             juce::dontSendNotification);
    else
        storeStatus.setText (juce::String (catalog.size()) + (catalog.size() == 1 ? " rulebook" : " rulebooks") + " in the store",
                             juce::dontSendNotification);
    resized();
    repaint();
}

void TandelAppComponent::buildStoreCards()
{
    storeTiles.clear();
    const auto folder = files::dataFolder().getChildFile ("rulebooks");
    for (const auto& p : catalog)
    {
        if (storeTiles.size() >= kMostStoreTiles)
            break;
        auto* tile = storeTiles.add (new appshell::StoreTile());
        tile->title = p.engineer.isNotEmpty() ? p.engineer : p.name;
        tile->subtitle = p.genre.isNotEmpty() ? p.genre : p.description;
        // The id comes from the server: only an id that names a file inside the folder is
        // looked up ("../x" would probe files elsewhere).
        tile->owned = isSafeEngineerId (p.id) && folder.getChildFile (p.id + ".json").existsAsFile();
        storeContent.addAndMakeVisible (tile);
    }
    layoutStoreTiles();
}

int TandelAppComponent::ownedCount() const
{
    int n = 0;
    for (auto* t : storeTiles)
        n += t->owned ? 1 : 0;
    return n;
}

void TandelAppComponent::layoutStoreTiles()
{
    const auto grid = appshell::storeGrid (storeView.getMaximumVisibleWidth(), storeTiles.size() + 1);
    for (int i = 0; i < storeTiles.size(); ++i)
        storeTiles[i]->setBounds (grid.cell (i));
    engineerTile.setBounds (grid.cell (storeTiles.size()));
    storeContent.setSize (grid.contentWidth, grid.contentHeight);
}

void TandelAppComponent::layoutStorePage (juce::Rectangle<int> content)
{
    auto area = content;
    countLine = area.removeFromTop (juce::jmin (30, area.getHeight())).withTrimmedRight (juce::jmin (150, area.getWidth()));
    area.removeFromTop (juce::jmin (10, area.getHeight()));
    area.removeFromBottom (juce::jmin (8, area.getHeight()));
    storeStatus.setBounds (area.removeFromBottom (juce::jmin (20, area.getHeight())));
    area.removeFromBottom (juce::jmin (6, area.getHeight()));
    storeView.setBounds (area);
    layoutStoreTiles();
}

} // namespace tandel
