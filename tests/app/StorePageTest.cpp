// The store page against a test server: catalog replies of every kind, one request for two
// visits, tiles from each product's fields, "OWNED" only for ids that name a file inside the
// rulebooks folder, the grid at 699 and 700, and the window closed while a request is held.

#include "look/Palette.h"
#include "support/AppPageFixture.h"
#include "support/HttpFixture.h"

#include <gtest/gtest.h>

namespace
{

// The tests follow one order: point the profile at this server, set the reply, then call make(),
// so the app is built with its store address and answer in place. The server is a member, so each
// test starts with its own request log.
class StorePage : public qvtest::AppPageFixture
{
protected:
    // Runs the button's handler directly, with no mouse event, so the page has already changed
    // when this returns; only the catalog is still to come.
    void openStore (App& a)
    {
        a.storeButton.onClick();
    }

    // Any text other than the loading line ends the wait, the error line included, so true means
    // that an answer was handled, not that it held products.
    bool answered (App& a)
    {
        return pumpUntil ([&] { return a.storeStatus.getText() != "loading store..."; });
    }

    qvtest::HttpFixture server;
};

struct CatalogCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    int status;
    const char* body;
    int tiles;
    const char* statusLine;
};

class StoreCatalog : public StorePage, public ::testing::WithParamInterface<CatalogCase>
{
};

TEST_P (StoreCatalog, TilesAndTheStatusLine)
{
    const auto& c = GetParam();
    configureProfile (server.base());
    server.reply ("/store/catalog", c.status, c.body);
    auto& a = make();
    openStore (a);
    EXPECT_EQ (a.currentPage(), App::store);
    ASSERT_TRUE (answered (a)) << c.name;
    EXPECT_EQ (a.storeTiles.size(), c.tiles) << c.name;
    EXPECT_EQ (a.storeStatus.getText(), c.statusLine) << c.name;
    // Checked for each row of the table: the engineer tile stays even when the catalog fails and
    // no product tile is made.
    EXPECT_TRUE (a.engineerTile.isVisible());
}

// "serverError" carries a well-formed list with one product and still expects 0 tiles, so the
// status outranks the body. "notJson" is the reverse, a good status with an unreadable body, and
// ends in the same sentence.
INSTANTIATE_TEST_SUITE_P (
    Table, StoreCatalog,
    ::testing::Values (
        CatalogCase { "list", 200, R"({"products":[{"id":"a","name":"A","engineer":"Ana"},{"id":"b","name":"B"}]})", 2, "2 rulebooks in the store" },
        CatalogCase { "empty", 200, R"({"products":[]})", 0, "no rulebooks for sale yet" },
        CatalogCase { "serverError", 500, R"({"products":[{"id":"a"}]})", 0, "couldn't reach the store - check your internet" },
        CatalogCase { "notJson", 200, "<html>", 0, "couldn't reach the store - check your internet" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StorePage, ASecondVisitAfterAFullCatalogSendsNoRequest)
{
    configureProfile (server.base());
    server.reply ("/store/catalog", 200, R"({"products":[{"id":"a","name":"A"}]})");
    auto& a = make();
    openStore (a);
    ASSERT_TRUE (answered (a));
    a.goBack();
    openStore (a);
    // Gives a second request time to reach the server; counting at once could pass merely because
    // it had not arrived yet.
    pumpFor (200);
    EXPECT_EQ (server.requestsTo ("/store/catalog").size(), 1u);
    EXPECT_EQ (a.storeTiles.size(), 1);
}

TEST_F (StorePage, TilesTakeTheirTextsAndOwnedOnlyInsideTheFolder)
{
    configureProfile (server.base());
    writeDataFile ("rulebooks/owned_one.json", "{}");
    writeDataFile ("secret.json", "{}");   // beside the folder: "../secret" names it
    // The first product has an empty engineer and genre, so its tile falls back to the name N1 and
    // the description D1. The second has both, so E2 and G2 win over its name.
    server.reply ("/store/catalog", 200,
                  R"({"products":[{"id":"owned_one","name":"N1","engineer":"","genre":"","description":"D1"},)"
                  R"({"id":"../secret","name":"N2","engineer":"E2","genre":"G2"},)"
                  R"({"id":"/etc/passwd","name":"N3"},{"id":"free","name":"N4","engineer":"E4","genre":"G4"}]})");
    auto& a = make();
    openStore (a);
    ASSERT_TRUE (answered (a));
    ASSERT_EQ (a.storeTiles.size(), 4);
    EXPECT_EQ (a.storeTiles[0]->title, "N1");
    EXPECT_EQ (a.storeTiles[0]->subtitle, "D1");
    EXPECT_TRUE (a.storeTiles[0]->owned);
    EXPECT_EQ (a.storeTiles[1]->title, "E2");
    EXPECT_EQ (a.storeTiles[1]->subtitle, "G2");
    EXPECT_FALSE (a.storeTiles[1]->owned);
    EXPECT_FALSE (a.storeTiles[2]->owned);
    EXPECT_FALSE (a.storeTiles[3]->owned);
    EXPECT_EQ (a.ownedCount(), 1);
}

TEST_F (StorePage, OwnedIsPaintedWhereTheTileSaysInMine)
{
    tandel::appshell::StoreTile tile;
    tile.title = "Ana";
    tile.subtitle = "R&B";
    tile.owned = true;
    tile.setSize (400, 108);
    const auto area = tile.ownedArea();
    ASSERT_FALSE (area.isEmpty());
    // 24 in, 20 + 20 + 2 + 16 down: the rest of the tile; the word at its bottom left.
    EXPECT_EQ (area.getX(), 24);
    // The word's area starts at 20 + 20 + 2 + 16 = 58 and runs to the tile's bottom, which leaves
    // 50 of the 108.
    EXPECT_EQ (area.getBottom(), 108);
    const auto image = tile.createComponentSnapshot (tile.getLocalBounds(), true, 1.0f);
    // Pixels within 30 of the "mine" colour on every channel count as the word's ink, which lets
    // softened glyph edges in. They are then split by whether they lie in ownedArea().
    int mine = 0, elsewhere = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto m = tandel::look::mine;
            const bool close = std::abs (c.getRed() - m.getRed()) < 30 && std::abs (c.getGreen() - m.getGreen()) < 30
                               && std::abs (c.getBlue() - m.getBlue()) < 30;
            if (close)
                (area.contains (x, y) ? mine : elsewhere)++;
        }
    EXPECT_GT (mine, 20);
    // The division is in whole numbers: with 40 pixels inside, at most 9 may lie elsewhere.
    EXPECT_LT (elsewhere, mine / 4);
    tile.owned = false;
    EXPECT_TRUE (tile.ownedArea().isEmpty());
}

TEST_F (StorePage, TheGridHasOneColumnAt699AndTwoAt700)
{
    configureProfile (server.base());
    server.reply ("/store/catalog", 200, R"({"products":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
    auto& a = make();
    openStore (a);
    ASSERT_TRUE (answered (a));
    for (const auto& [visible, columns] : { std::pair { 699, 1 }, std::pair { 700, 2 } })
    {
        // The view's visible width: the component's width less the frame's 20 + 20 and the card.
        a.storeView.setBounds (0, 0, visible, 500);
        // A scroll bar would take its width from the view, and 700 would no longer be 700 at the
        // column choice.
        a.storeView.setScrollBarsShown (false, false);
        a.layoutStoreTiles();
        const int x1 = a.storeTiles[1]->getX();
        EXPECT_EQ (columns == 2 ? x1 > 0 : x1 == 0, true) << visible;
        // Three products and the engineer tile make four places at 120 a row: two rows are 240,
        // four are 480.
        EXPECT_EQ (a.storeContent.getHeight(), columns == 2 ? 240 : 480) << visible;
    }
}

TEST_F (StorePage, ClosingWhileTheCatalogIsHeldDropsTheAnswer)
{
    configureProfile (server.base());
    // A held route keeps its answer back until release(), which leaves the request open while the
    // app goes away.
    server.route ({ { "route", "/store/catalog" }, { "status", 200 }, { "body", R"({"products":[]})" }, { "mode", "held" } });
    {
        auto& a = make();
        openStore (a);
        pumpFor (100);
        // Destroys the app, so `a` refers to nothing from here on; the block ends to keep it out
        // of reach.
        app.reset();
    }
    server.release ("/store/catalog");
    // Lets a late answer be delivered. The test passes by getting through this without a crash, as
    // no page is left to look at.
    pumpFor (300);
    SUCCEED();
}

} // namespace

// A reply of 1 MB listing 45,455 products: one tile each held the message thread 1.8 s when
// they came and 1.8 s again at every later visit. The first 500 are shown, the status line says
// how many there are, and the engineer tile still ends the grid.
TEST_F (StorePage, AHugeCatalogShowsItsFirstFiveHundred)
{
    configureProfile (server.base());
    std::string body = R"({"products":[)";
    int listed = 0;
    // The opening is 13 characters and each entry 22, so the loop stops after 45,454 entries; the
    // one added below makes 45,455.
    while (body.size() < 1000000)
    {
        body += R"({"id":"x","name":"N"},)";
        ++listed;
    }
    // The last entry has no comma after it and closes the array, as JSON allows no trailing comma.
    body += R"({"id":"y","name":"last"}]})";
    ++listed;
    server.reply ("/store/catalog", 200, body);
    auto& a = make();
    openStore (a);
    ASSERT_TRUE (answered (a));
    EXPECT_EQ (a.storeTiles.size(), 500);
    EXPECT_EQ (a.storeStatus.getText(), "the first 500 of " + juce::String (listed) + " rulebooks in the store");
    EXPECT_TRUE (a.engineerTile.isVisible());
    EXPECT_GT (a.engineerTile.getY(), a.storeTiles.getLast()->getY()) << "the engineer tile ends the grid";
    a.goBack();
    // The second visit must show the same 500 tiles from the catalog already held, without asking
    // the server again.
    openStore (a);
    pumpFor (50);
    EXPECT_EQ (a.storeTiles.size(), 500);
    EXPECT_EQ (server.requestsTo ("/store/catalog").size(), 1u);
}
