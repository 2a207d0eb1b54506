// A kick and a bass on two tracks of Debian's Ardour, run headless by Lua session scripts on its
// dummy backend: the built LV2 plug-in on each track, the track type in each one's saved state,
// the bass ducked under every kick hit and let go again, measured on the session's export.

#include "tests/processor/DuckMeasures.h"
#include "support/PluginHostRuns.h"
#include "tests/processor/ProcessorFixture.h"

#include "support/WavFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>

namespace
{
#if defined (QUORVEN_LV2_URI) && defined (QUORVEN_PLUGIN_LV2_DIR)
using namespace qvtest::hosts;

constexpr int kRate = 48000;
/** The kick hits every half second from 4 s until 7 s of 9 s exported, as in the VST3 pair's
    test (the bass's own decisions move its level during the first seconds). */
constexpr double kHitsFrom = 4.0, kHitsUntil = 7.0, kEverySec = 0.5, kSongSec = 9.0;
constexpr int kArdourTimeoutMs = 180000;

/** The tracks' sound: a Lua DSP processor, first on each track, that plays the kick's hits
    (30 ms of 60 Hz at 0.8 over the rest of the kit 40 dB down) or the bass (50 Hz at 0.3) at the
    session's transport position, and silence while the transport stands. Ardour loads it by
    name from the user's script folder. */
std::string generatorScript()
{
    return "ardour { [\"type\"] = \"dsp\", name = \"QV Kick Or Bass\", category = \"Utility\", license = \"MIT\",\n"
           "  author = \"QUORVEN tests\", description = [[kick hits or a steady bass on the session's timeline]] }\n"
           "function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end\n"
           "function dsp_params () return { { [\"type\"] = \"input\", name = \"Bass\", min = 0, max = 1, default = 0, integer = true } } end\n"
           "function dsp_init (rate) sr = rate end\n"
           "function dsp_run (ins, outs, n_samples)\n"
           "  local bass = CtrlPorts:array ()[1] > 0.5\n"
           "  local rolling = Session:transport_rolling ()\n"
           "  local t0 = Session:transport_sample ()\n"
           "  local a = {}\n"
           "  for s = 1, n_samples do\n"
           "    local t = (t0 + s - 1) / sr\n"
           "    local x = 0\n"
           "    if rolling and bass then\n"
           "      x = 0.3 * math.sin (2 * math.pi * 50 * t)\n"
           "    elseif rolling then\n"
           "      local since = math.fmod (t - " + juce::String (kHitsFrom).toStdString() + ", " + juce::String (kEverySec).toStdString() + ")\n"
           "      x = 0.01 * math.sin (2 * math.pi * 3100 * t) * math.sin (2 * math.pi * 7.3 * t)\n"
           "      if t >= " + juce::String (kHitsFrom).toStdString() + " and t < " + juce::String (kHitsUntil).toStdString()
           + " and since < 0.03 then x = x + 0.8 * math.sin (2 * math.pi * 60 * since) end\n"
           "    end\n"
           "    a[s] = x\n"
           "  end\n"
           "  for c = 1, #outs do outs[c]:set_table (a, n_samples) end\n"
           "end\n";
}

/** An export preset of the session rate in 32-bit float WAV (the format Ardour ships as
    "BWAV 32float Export"), in the user's export folder. */
constexpr const char* kPresetId = "5b0d2c8e-6a43-4f5e-9d3e-7c1a8f0e4b21";
std::string exportPreset()
{
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExportPreset id=\"") + kPresetId
           + "\" name=\"QV float\">\n"
             "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
             "  <ExportFilename>\n    <Folder relative=\"1\" path=\"export\"/>\n"
             "    <Field name=\"timespan\" enabled=\"1\"/>\n  </ExportFilename>\n</ExportPreset>\n";
}

/** Makes the session: the tracks "Kick" and "Bass", each with the generator and then the
    plug-in; prints "STRIP <track> <the plug-in's id>" (its saved state is plugins/<id>/). */
constexpr const char* kMakeScript =
    "AudioEngine:set_backend (\"None (Dummy)\", \"\", \"\")\n"
    "AudioEngine:start ()\n"
    "Session = create_session (os.getenv (\"QV_SESSION\"), \"s\", 48000)\n"
    "local function track (name, bass)\n"
    "  local t = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()\n"
    "  local gen = ARDOUR.LuaAPI.new_luaproc (Session, \"QV Kick Or Bass\")\n"
    "  assert (not gen:isnil ())\n"
    "  t:add_processor_by_index (gen, 0, nil, true)\n"
    "  ARDOUR.LuaAPI.set_processor_param (gen, 0, bass)\n"
    "  local strip = ARDOUR.LuaAPI.new_plugin (Session, os.getenv (\"QV_URI\"), ARDOUR.PluginType.LV2, \"\")\n"
    "  assert (not strip:isnil ())\n"
    "  t:add_processor_by_index (strip, 1, nil, true)\n"
    "  print (\"STRIP \" .. name .. \" \" .. strip:to_stateful ():id ():to_s ())\n"
    "end\n"
    "track (\"Kick\", 0)\n"
    "track (\"Bass\", 1)\n"
    "Session:save_state (\"\", false, false, false, false, false)\n"
    // The tool crashes on leaving when the script still holds a track (its ports go after the
    // engine that made them): nothing is held here past the function.
    "collectgarbage ()\n"
    "close_session ()\n"
    "print (\"MADE\")\n";

/** Opens the session and exports its master from 0 to QV_SECONDS into QV_OUT/mix.wav, the kick
    track's fader shut (its plug-in still plays and keys the bass; only the bass is heard). */
constexpr const char* kExportScript =
    "AudioEngine:set_backend (\"None (Dummy)\", \"\", \"\")\n"
    "AudioEngine:start ()\n"
    "Session = load_session (os.getenv (\"QV_SESSION\"), \"s\")\n"
    "assert (Session)\n"
    "Session:route_by_name (\"Kick\"):gain_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)\n"
    "local e = Session:simple_export ()\n"
    "e:set_name (\"mix\")\n"
    "e:set_folder (os.getenv (\"QV_OUT\"))\n"
    "e:set_range (0, math.floor (tonumber (os.getenv (\"QV_SECONDS\")) * Session:nominal_sample_rate ()))\n"
    "assert (e:set_preset (os.getenv (\"QV_PRESET\")))\n"
    "print (\"EXPORTED \" .. tostring (e:run_export ()))\n"
    "io.stdout:flush ()\n"
    "e = nil\n"
    "collectgarbage ()\n"
    "close_session ()\n"
    "print (\"CLOSED\")\n";

/** A state string of the plug-in with its "instrument" (Track Type) choice at `index`, the rest
    as `stateString` had it; empty when it does not decode. */
std::string withTrackType (const juce::String& stateString, int index)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (stateString))
        return {};
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return {};
    juce::XmlElement* param = nullptr;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
        if (p->getStringAttribute ("id") == "instrument")
            param = p;
    if (param == nullptr)
    {
        param = xml->createNewChildElement ("PARAM");
        param->setAttribute ("id", "instrument");
    }
    param->setAttribute ("value", index);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out.toBase64Encoding().toStdString();
}

/** Sets the Track Type in the latest saved state of the plug-in `id` of `session`. */
bool setTrackType (const std::string& session, const std::string& id, int index)
{
    const auto file = savedArdourState (juce::File (session).getChildFile ("plugins").getChildFile (id));
    auto text = file.loadFileAsString();
    const auto [begin, end] = stateStringRange (text);
    if (begin < 0 || end < begin)
        return false;
    const auto state = withTrackType (text.substring (begin, end), index);
    return ! state.empty() && file.replaceWithText (text.substring (0, begin) + juce::String (state) + text.substring (end));
}

/** The plug-in's id on `track` from the make script's output, or empty. */
std::string stripOf (const std::string& out, const std::string& track)
{
    for (const auto& line : juce::StringArray::fromLines (juce::String (out)))
        if (line.startsWith ("STRIP " + juce::String (track) + " "))
            return line.fromLastOccurrenceOf (" ", false, false).trim().toStdString();
    return {};
}

using DuckInArdour = qvtest::ProcessorTest;

TEST_F (DuckInArdour, TheBassDucksUnderEachKickOfAnotherTrackAndComesBack)
{
    if (! juce::File (kArdourLua).existsAsFile())
        GTEST_SKIP() << "Ardour's Lua session tool is missing (scripts/setup.sh installs ardour)";
    const juce::File ardourHome (home() + "/ardour-home");
    ASSERT_TRUE (ardourHome.getChildFile (".config/ardour7/scripts").createDirectory());
    ASSERT_TRUE (ardourHome.getChildFile (".config/ardour7/scripts/qv_kick_or_bass.lua").replaceWithText (generatorScript()));
    ASSERT_TRUE (ardourHome.getChildFile (".config/ardour7/export").createDirectory());
    ASSERT_TRUE (ardourHome.getChildFile (".config/ardour7/export/qv-float.preset").replaceWithText (exportPreset()));
    ASSERT_TRUE (juce::File (home() + "/make.lua").replaceWithText (kMakeScript));
    ASSERT_TRUE (juce::File (home() + "/export.lua").replaceWithText (kExportScript));

    const auto session = home() + "/session";
    const auto made = runArdour (home() + "/make.lua", session, ardourHome.getFullPathName().toStdString(), kArdourTimeoutMs);
    ASSERT_EQ (made.exitCode, 0) << describe (made);
    ASSERT_NE (made.out.find ("MADE"), std::string::npos) << describe (made);
    ASSERT_TRUE (setTrackType (session, stripOf (made.out, "Kick"), 3)) << describe (made);    // Kick
    ASSERT_TRUE (setTrackType (session, stripOf (made.out, "Bass"), 13)) << describe (made);   // Bass

    // The export runs faster than real time: the plug-ins tick on the audio they have played
    // (the tick's test clock), so their decisions fall on the same blocks as in real time.
    // Ardour 7.3 itself may end by a signal at the end of the export, as it frees the export's
    // channels (free() or munmap_chunk() aborting in ~PortExportChannel, or a segmentation
    // fault): 2 runs of 10 with Debian's x42 dpl limiter in place of this plug-in, none of this
    // plug-in loaded. Such a run is tried again on a fresh copy of the session with a fresh home
    // for the plug-ins, up to four times; one that said the export finished before it fell left
    // its file whole and is taken. Any other end is a failure.
    qvtest::ProgramRun exported;
    std::string out;
    int ardourFaults = 0;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto copy = home() + "/session-" + std::to_string (attempt);
        const auto pluginHome = home() + "/plugin-home-" + std::to_string (attempt);
        out = home() + "/export-" + std::to_string (attempt);
        ASSERT_TRUE (juce::File (session).copyDirectoryTo (juce::File (copy)));
        ASSERT_TRUE (juce::File (out).createDirectory());
        ASSERT_TRUE (juce::File (pluginHome).createDirectory());
        exported = runArdour (home() + "/export.lua", copy, ardourHome.getFullPathName().toStdString(), kArdourTimeoutMs,
                              { { "QV_OUT", out }, { "QV_SECONDS", juce::String (kSongSec).toStdString() },
                                { "QV_PRESET", kPresetId }, { "QUORVEN_TICKS_ON_AUDIO_TIME", "1" }, { "TANDEL_HOME", pluginHome } });
        const bool ardourFault = exported.signal == SIGABRT || exported.signal == SIGSEGV;
        if (! ardourFault || exported.out.find ("EXPORTED true") != std::string::npos)
            break;
        ++ardourFaults;
    }
    if (ardourFaults > 0 || exported.signal != 0)
        std::cout << "Ardour fell by its own fault in " << ardourFaults << " export(s) before the one measured"
                  << (exported.signal != 0 ? ", and after that one's export finished" : "") << "\n";
    ASSERT_FALSE (exported.timedOut) << describe (exported);
    ASSERT_NE (exported.out.find ("EXPORTED true"), std::string::npos) << describe (exported);
    if (exported.signal != SIGABRT && exported.signal != SIGSEGV)
    {
        ASSERT_EQ (exported.exitCode, 0) << describe (exported);
    }

    double rate = 0.0;
    const auto mix = qvtest::readWav (out + "/mix.wav", &rate);
    ASSERT_EQ (mix.size(), 2u);
    ASSERT_EQ (rate, (double) kRate);
    ASSERT_EQ (mix[0].size(), (size_t) (kSongSec * kRate));

    // The bass comes out as late as the plug-in's latency: its first sound.
    const auto& bass = mix[0];
    const auto first = std::find_if (bass.begin(), bass.end(), [] (float x) { return std::abs (x) > 1.0e-6f; });
    ASSERT_NE (first, bass.end()) << "the export is silent";
    const double lagSec = (double) (first - bass.begin() - 1) / kRate;
    const auto levels = qvtest::duck::levelsOf (bass, (int) (qvtest::duck::kWindowSec * kRate));
    const auto reading = qvtest::duck::read (levels, lagSec, kHitsFrom, kHitsUntil, kEverySec, kSongSec);
    std::ostringstream figures;
    figures << "lag " << lagSec * 1000.0 << " ms, standing " << reading.standingDb << " dB, floors";
    for (double f : reading.floorsDb)
        figures << " " << f;
    figures << ", back after";
    for (double b : reading.backSec)
        figures << " " << b;
    figures << " s, after the hits " << reading.afterDb << " dB";
    RecordProperty ("figures", figures.str());
    std::cout << figures.str() << "\n";
    qvtest::duck::expectDuckedUnderEachHitAndLetGo (reading);
    // Each duck lets go before the next hit comes.
    for (size_t h = 0; h < reading.backSec.size(); ++h)
        EXPECT_LT (reading.backSec[h], kEverySec - 0.05) << "hit " << h << "\n" << reading.trace;
}
#endif
} // namespace
