// The live desk's decisions with the house book, read back where the audio side takes them: the
// compressor's published settings for the Part-defined engineer amounts, a loud vocal coming
// out compressed, the soundcheck's level window, the engineer list, and the chain boxes.
#include "support/LiveDeskFixture.h"
#include "support/Signals.h"

#include "rules/CompressionRules.h"
#include "rules/DeskRules.h"
#include "rules/HouseBooks.h"
#include "rules/SavedChains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

class DeskDecisions : public qvtest::LiveDeskFixture
{
protected:
    /** Inputs 1..`inputs` connected, started and running. */
    void start (int inputs) { LiveDeskFixture::start (128, qvtest::FakeAudioDevice::firstChannels (inputs), 2, true); }

    /** Plays `inputs`, a decision tick every 4096 samples when `tick`; the left output. */
    std::vector<float> play (const Signals& inputs, bool tick = true) { return LiveDeskFixture::play (inputs, 2, 128, tick ? 4096 : 0)[0]; }

    void setRole (int channel, int role) { desk->roleBoxes[(size_t) channel].setSelectedId (role, juce::sendNotificationSync); }
};

struct AmountCase
{
    const char* name;
    float amountPct;
};

class DeskAmountOnEngine : public DeskDecisions, public ::testing::WithParamInterface<AmountCase>
{
};

// What the compressor publishes for an engineer amount, against the rules' own decision for the
// same channel bent as the amount table says.
TEST_P (DeskAmountOnEngine, ReachesTheCompressorsPublishedSettings)
{
    const auto& c = GetParam();
    makeDesk();
    ASSERT_TRUE (desk->isBookLoaded());
    start (1);
    setRole (0, 1);
    play ({ qvtest::sine (220.0, 48000.0, 48000, std::sqrt (2.0) * std::pow (10.0, -18.0 / 20.0)) }, false);
    auto& ch = desk->channel (0);
    ch.amountPct = c.amountPct;
    desk->timerCallback();

    const auto features = tandel::rules::desk::channelFeatures ("lead vocals", ch.meterDb.load());
    const auto rules = tandel::rules::compressionRules (features, tandel::housebooks::embedded ("ixomar"));
    ASSERT_TRUE (rules.active) << "the house book compresses a lead vocal at -18 dBFS";
    const double a = c.amountPct / 100.0;
    if (a < 0.05)
    {
        EXPECT_FALSE (ch.comp.active.load()) << c.name;
        return;
    }
    EXPECT_TRUE (ch.comp.active.load()) << c.name;
    double ratio = rules.ratio, threshold = rules.thresholdDb;
    if (a < 1.0)
        ratio = (ratio - 1.0) * a + 1.0;
    else if (a > 1.0)
    {
        ratio *= 1.0 + 1.2 * (a - 1.0);
        threshold -= 12.0 * (a - 1.0);
    }
    EXPECT_NEAR (ch.comp.ratio.load(), ratio, 1e-4) << c.name;
    EXPECT_NEAR (ch.comp.thresholdDb.load(), threshold, 1e-4) << c.name;
    EXPECT_NEAR (ch.sat.drive.load(), std::min (a, 2.0), 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, DeskAmountOnEngine,
                          ::testing::Values (AmountCase { "full", 100.0f }, AmountCase { "half", 50.0f }, AmountCase { "zero", 0.0f },
                                             AmountCase { "four", 4.0f }, AmountCase { "double", 200.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

double rmsDbOf (const std::vector<float>& x, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        s += (double) x[i] * x[i];
    return 10.0 * std::log10 (s / (double) (x.size() - from) + 1e-30);
}

// A loud vocal with its peaks 12 dB over its level: at amount 100 the house engineer's
// compressor takes its peaks down; at amount 0 it passes as the level window leaves it.
TEST_F (DeskDecisions, ALoudVocalComesOutCompressedAtFullAmount)
{
    // A sung-like line: a 200 Hz tone whose level jumps by 12 dB four times a second.
    const int length = 2 * 48000;
    std::vector<float> vocal ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double env = ((i / 12000) % 2 == 0) ? 0.1 : 0.4;
        vocal[(size_t) i] = (float) (env * std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * i / 48000.0));
    }
    double peakToLevel[2] {};
    for (int run = 0; run < 2; ++run)
    {
        makeDesk();
        start (1);
        setRole (0, 1);
        desk->channel (0).window.enabled = false;   // the compressor alone moves the level
        desk->channel (0).amountPct = run == 0 ? 0.0f : 100.0f;
        const auto out = play ({ vocal });
        // The loud half against the quiet half of the last second.
        std::vector<float> loud (out.begin() + 60000, out.begin() + 72000), quiet (out.begin() + 72000, out.begin() + 84000);
        peakToLevel[run] = rmsDbOf (loud, 2400) - rmsDbOf (quiet, 2400);
        desk.reset();
    }
    EXPECT_NEAR (peakToLevel[0], 12.0, 0.3);
    EXPECT_LT (peakToLevel[1], peakToLevel[0] - 1.0) << "loud against quiet: " << peakToLevel[1] << " dB at amount 100";
}

// A soundcheck hears a vocal at a mean of -24 dBFS: its window becomes -29.5 to -18.5 dB with a
// floor of -46; a channel silent all along keeps the window it had.
TEST_F (DeskDecisions, SoundcheckAimsTheWindowAtTheHeardLevel)
{
    makeDesk();
    start (2);
    setRole (0, 1);
    setRole (1, 1);
    desk->toggleSoundcheck();
    ASSERT_TRUE (desk->isSoundcheckOn());
    const double amplitude = std::sqrt (2.0) * std::pow (10.0, -24.0 / 20.0);
    desk->channel (0).window.enabled = false;
    play ({ qvtest::sine (250.0, 48000.0, 48000, amplitude), std::vector<float> (48000, 0.0f) }, false);
    desk->toggleSoundcheck();
    EXPECT_FALSE (desk->isSoundcheckOn());
    EXPECT_NEAR (desk->channel (0).window.lowDb.load(), -29.5f, 0.05f);
    EXPECT_NEAR (desk->channel (0).window.highDb.load(), -18.5f, 0.05f);
    EXPECT_FLOAT_EQ (desk->channel (0).window.floorDb.load(), -46.0f);
    EXPECT_FLOAT_EQ (desk->channel (1).window.lowDb.load(), -20.0f);
    EXPECT_FLOAT_EQ (desk->channel (1).window.highDb.load(), -9.0f);
}

TEST_F (DeskDecisions, SoundcheckWhileStoppedOnlySaysSo)
{
    makeDesk();
    desk->toggleSoundcheck();
    EXPECT_FALSE (desk->isSoundcheckOn());
    EXPECT_TRUE (desk->statusLabel.getText().startsWith ("Start the desk first"));
}

// The rulebooks folder holds the house books, "blank" and soul-keys_v2: the list shows QUORVEN
// first, then the others by name, and QUORVEN is chosen.
TEST_F (DeskDecisions, EngineerListNamesAndOrdersTheBooks)
{
    const auto folder = dataDir() + "/rulebooks";
    writeDataFile ("rulebooks/soul-keys_v2.json", R"({"name":"soul-keys_v2","compression":{"target_gr_db":3}})");
    makeDesk();
    juce::StringArray texts;
    for (int i = 0; i < desk->engineerBox.getNumItems(); ++i)
        texts.add (desk->engineerBox.getItemText (i));
    EXPECT_EQ (texts.joinIntoString ("|"), "QUORVEN|Ombe|Soul Keys V2|Tovi Marsk|Ultimate");
    EXPECT_EQ (desk->engineerBox.getText(), "QUORVEN");
    EXPECT_TRUE (desk->isBookLoaded());
}

TEST (DeskNames, PrettyStem)
{
    EXPECT_EQ (tandel::StreamPanel::prettyStem ("soul-keys_v2"), "Soul Keys V2");
    EXPECT_EQ (tandel::StreamPanel::prettyStem ("__a--bC_"), "A BC");
    EXPECT_EQ (tandel::StreamPanel::prettyStem ("_-_"), "_-_");
    EXPECT_EQ (tandel::StreamPanel::prettyStem ("mIxEd"), "MIxEd");
}

// A damaged book file leaves the previous book in place; a FIFO named like a book is never
// opened (the message thread would block).
TEST_F (DeskDecisions, ABrokenOrSpecialBookFileNeverBlocksOrReplacesTheBook)
{
    writeDataFile ("rulebooks/zz_broken.json", "{ not json");
    const auto fifo = dataDir() + "/rulebooks/zz_fifo.json";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    makeDesk();
    ASSERT_TRUE (desk->isBookLoaded());
    const auto houseName = desk->book.name;
    for (const char* id : { "zz_broken", "zz_fifo" })
    {
        const int item = desk->engineerIds().indexOf (id) + 1;
        ASSERT_GT (item, 0) << id;
        desk->engineerBox.setSelectedId (item, juce::sendNotificationSync);
        EXPECT_FALSE (desk->isBookLoaded()) << id;
        EXPECT_EQ (desk->book.name, houseName) << id;
    }
}

TEST_F (DeskDecisions, ChainBoxesSayWhenNoChainIsSavedAndHowManyPlugInsFit)
{
    makeDesk();
    for (auto& box : desk->chainBoxes)
    {
        EXPECT_EQ (box.getText(), "no chains saved");
        EXPECT_FALSE (box.isEnabled());
    }
    tandel::chain::Chain six;
    six.name = "Six";
    for (int i = 0; i < 6; ++i)
    {
        six.used[(size_t) i] = true;
        six.mode[(size_t) i] = 2;
        six.id[(size_t) i] = "urn:quorven:test:absent-" + juce::String (i);
        six.fmt[(size_t) i] = "LV2";
    }
    ASSERT_TRUE (tandel::chain::save (six));
    desk->refreshChainBoxes();
    EXPECT_EQ (desk->chainBoxes[0].getText(), "QUORVEN only");
    EXPECT_TRUE (desk->chainBoxes[0].isEnabled());
    desk->nameLabels[0].setText ("Lead", juce::dontSendNotification);
    desk->chainBoxes[0].setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (desk->statusLabel.getText(),
               "Lead: 4 of your plugins on it.  2 more did not fit - a live channel holds 4, so the first 4 are the ones running.");
    desk->chainBoxes[0].setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (desk->statusLabel.getText(), "Lead: your plugins removed, QUORVEN's own engines only.");
}

// A chain of six Debian LV2 plug-ins on a vocal channel: the first four load through the desk's
// timer (the formats made at this first request), run in the channel's path, and the status
// line says two did not fit; the desk then goes with its guests loaded.
TEST_F (DeskDecisions, ASixPlugInChainLoadsFourGuestsThroughTheTimer)
{
    const char* uris[] = { "urn:zamaudio:ZamComp", "urn:zamaudio:ZamGate", "urn:zamaudio:ZamEQ2",
                           "urn:zamaudio:ZamTube", "urn:zamaudio:ZamAutoSat", "urn:zamaudio:ZamDelay" };
    for (const char* bundle : { "ZamComp", "ZamGate", "ZamEQ2", "ZamTube" })
        if (! juce::File ("/usr/lib/lv2").getChildFile (juce::String (bundle) + ".lv2").isDirectory())
            GTEST_SKIP() << "the zam-plugins LV2 bundles are not installed";
    makeDesk();
    start (1);
    tandel::chain::Chain six;
    six.name = "Vocal six";
    for (int i = 0; i < 6; ++i)
    {
        six.used[(size_t) i] = true;
        six.mode[(size_t) i] = 2;
        six.id[(size_t) i] = uris[i];
        six.fmt[(size_t) i] = "LV2";
    }
    ASSERT_TRUE (tandel::chain::save (six));
    desk->refreshChainBoxes();
    desk->nameLabels[0].setText ("Vox", juce::dontSendNotification);
    desk->chainBoxes[0].setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (desk->statusLabel.getText(),
               "Vox: 4 of your plugins on it.  2 more did not fit - a live channel holds 4, so the first 4 are the ones running.");

    auto& ch = desk->channel (0);
    const auto loaded = [&] {
        int n = 0;
        for (auto& slot : ch.slots)
            n += slot.running() ? 1 : 0;
        return n;
    };
    const auto until = juce::Time::getMillisecondCounter() + 120000;
    while (loaded() < 4 && juce::Time::getMillisecondCounter() < until)
    {
        desk->timerCallback();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    ASSERT_EQ (loaded(), 4) << ch.slots[0].texts().status << " / " << ch.slots[3].texts().status;
    play ({ qvtest::sine (220.0, 48000.0, 9600, 0.2) }, false);
    for (int s = 0; s < 4; ++s)
        EXPECT_GT (ch.slots[(size_t) s].blocksRun.load(), 0u) << "slot " << s + 1;
}

} // namespace
