// A small LV2 host on lilv, as a plain program: the plug-in tests start it as a child process so
// that a plug-in which hangs or crashes on a state costs only the child.
//
//   qv_lv2_harness <bundle folder> <plug-in URI> [options]
//     --state FILE        restore the text in FILE as the plug-in's state string, through a
//                         preset that lilv reads and restores (as jalv -l does)
//     --values            print every parameter value the plug-in announces (patch:Set) after
//                         its first block, after the restore, and in answer to a patch:Get
//     --set ID=VALUE      send a patch:Set (plain value) before the next block; may repeat
//     --instances N       instantiate N plug-ins (default 1)
//     --idle SECONDS      after a 3 s settle, measure the process's CPU over SECONDS with no
//                         audio running and print "IDLE_CPU <percent of one core>" and
//                         "IDLE_WAKEUPS <context switches per second of the plug-in's threads>"
//     --run SECONDS       the same while every instance runs 512-sample blocks in real time
//     --no-options, --no-bounded   leave out the options / bounded-block-length features
//     --block N           block length (default 512); --host-blocks N: blocks per run call
//     --transport PATH    play a song position path, e.g. "0-6,20-26,21-30,6-47" (seconds): each
//                         block carries a time:Position (frame, speed 1) counted by this host, the
//                         input a beep of 120 ms every 200 ms at 0.3; runs as fast as it can, prints
//                         "TRANSPORT_DONE", then runs blocks with the transport stopped (the beep
//                         goes on, as a track's input does) in real time until stdin ends
//     --jack NAME         run as the JACK client NAME (server from JACK_DEFAULT_SERVER): audio ports
//                         named by their symbols, the latency the plug-in reports given to JACK as
//                         jalv gives it; every line "set ID VALUE" read from stdin becomes a patch:Set
//                         in the next cycle ("SENT ID VALUE" once run); ends when stdin ends
// Exit codes: 0 done, 2 bad use, 3 the plug-in or a state could not be loaded/instantiated.
// Prints "RESTORED <ms>" after a restore and "DONE" at the end.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#if QV_HARNESS_JACK
 #include <jack/jack.h>
 #include <jack/ringbuffer.h>
#endif

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Hands out the numeric ids that LV2 calls URIDs. The single lock covers both directions, since
// several threads come here: in a JACK run the stdin reader maps parameter URIs while the process
// callback builds its input events through the same map.
struct UridMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    // An id is an index into this vector. The empty first entry takes slot 0, which LV2 reserves
    // as "no URID", so the first URI mapped gets 1.
    std::vector<std::string> names { "" };

    LV2_URID map (const char* uri)
    {
        std::lock_guard<std::mutex> hold (lock);
        const auto it = ids.find (uri);
        // A URI seen before keeps its id. Plug-in and host compare ids instead of strings, so a
        // second id for the same URI would make their events unrecognisable to each other.
        if (it != ids.end())
            return it->second;
        // The name goes in first, so its index is the new id: with two URIs already mapped the
        // vector holds three entries, the push makes four, and the id is 3. Both containers have
        // to grow together under the one lock.
        names.emplace_back (uri);
        const auto id = (LV2_URID) (names.size() - 1);
        ids.emplace (uri, id);
        return id;
    }

    const char* unmap (LV2_URID id)
    {
        std::lock_guard<std::mutex> hold (lock);
        // An id that was never handed out gives null, which runBlock prints as "?".
        return id < names.size() ? names[id].c_str() : nullptr;
    }
};

UridMap uridMap;
// The LV2 structures want plain C function pointers. A lambda without captures converts to one,
// and the map itself travels as the handle. All instances share this one map, so an id means the
// same in each of them.
LV2_URID_Map mapFeatureData { &uridMap, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
LV2_URID_Unmap unmapFeatureData { &uridMap, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

/** Context switches of every thread of this process but the calling one: how often the
    plug-in's threads woke up. */
long long wakeups()
{
    // The kernel names each entry in the task folder by its thread id in decimal, so the caller's
    // own id is kept as text and compared with the entry name directly.
    const auto self = std::to_string ((long) ::syscall (SYS_gettid));
    long long total = 0;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
        {
            // The test on the first character drops "." and "..". The calling thread is left out
            // because its sleeps and block deadlines would otherwise count as wake-ups of the
            // plug-in.
            if (entry->d_name[0] == '.' || self == entry->d_name)
                continue;
            // A thread may end between the listing and this open. The stream then yields no lines
            // and the thread adds nothing. The total thus covers the threads alive at the moment
            // of reading, and it means something only as the difference of two readings.
            std::ifstream status (std::string ("/proc/self/task/") + entry->d_name + "/status");
            std::string line;
            // Calling rfind with position 0 is a "starts with" test, so the two prefixes stay
            // distinct although one contains the other. atoll skips the white space after the
            // colon.
            while (std::getline (status, line))
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                    total += std::atoll (line.c_str() + line.find (':') + 1);
        }
        ::closedir (tasks);
    }
    return total;
}

double cpuSeconds()
{
    rusage usage {};
    // User and system time are added for the whole process, the host's own thread included. In a
    // real-time run the figure therefore also holds the host's small share of each block.
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1e-6;
}

// Gives the whole content as bytes, line ends untouched. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile (const char* path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Size in bytes (131072) of each atom buffer, input and output alike. writeInput hands it to the
// forge as the limit, and runBlock announces it to the plug-in less the 8 bytes of the atom
// header.
constexpr uint32_t kAtomCapacity = 1 << 17;

/** One instantiated plug-in with every port connected to buffers of its own. */
struct Plug
{
    LilvInstance* instance = nullptr;
    // Indexed by port index, not by channel: ports of other kinds leave an empty vector at their
    // place. The plug-in keeps raw pointers into these buffers and into the controls and atom
    // buffers below, so none of them may be resized after instantiate().
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    std::vector<uint8_t> atomIn, atomOut;
    // UINT32_MAX stands for "no such port" in the three index fields. Where a plug-in has several
    // atom ports of one direction, the last one found is kept here.
    uint32_t atomInPort = UINT32_MAX, atomOutPort = UINT32_MAX;
    uint32_t latencyPort = UINT32_MAX;
    // Port indices in the order of the plug-in's ports. The sample data of the k-th input is
    // audio[audioIns[k]].
    std::vector<uint32_t> audioIns, audioOuts;
    uint32_t blockLength = 512;
};

struct Host
{
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::string uri;
    // The options handed to the plug-in hold the address of this field, so it has to keep its
    // place and its value while instances use it.
    int32_t blockLength = 512;
    LV2_Options_Option options[3] {};
    std::vector<const LV2_Feature*> features;
    LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapFeatureData };
    // This feature points at the options array inside the same object, as the option entries point
    // at blockLength. A Host must therefore stay where it was built: a copy would go on referring
    // to the first one's members.
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    LV2_URID atomSequence = 0, atomFloat = 0, atomInt = 0, atomObject = 0, atomUrid = 0, atomChunk = 0;
    LV2_URID patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
    LV2_URID atomLong = 0, timePosition = 0, timeFrame = 0, timeSpeed = 0;

    // Has to run before instantiate(), which passes the feature list on and, through clearInput,
    // already needs the id of the sequence type. Leaving a feature out only shortens the list, so
    // a test can see how the plug-in copes without it.
    void prepareFeatures (bool withOptions, bool withBounded)
    {
        const auto intType = uridMap.map (LV2_ATOM__Int);
        // The largest and the smallest block length name the same variable, so the plug-in is told
        // of one fixed length. With --block 512 --host-blocks 4 it still reads 512 here, while the
        // run calls made from main carry 2048 frames.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &blockLength };
        // The options array has no length of its own; an entry with key 0 and a null value ends
        // it.
        options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        features = { &mapFeature, &unmapFeature };
        if (withOptions)
            features.push_back (&optionsFeature);
        if (withBounded)
            features.push_back (&boundedFeature);
        // The feature list is likewise ended by a null pointer, so this has to stay the last entry
        // added.
        features.push_back (nullptr);

        atomSequence = uridMap.map (LV2_ATOM__Sequence);
        atomFloat = uridMap.map (LV2_ATOM__Float);
        atomInt = uridMap.map (LV2_ATOM__Int);
        atomObject = uridMap.map (LV2_ATOM__Object);
        atomUrid = uridMap.map (LV2_ATOM__URID);
        atomChunk = uridMap.map (LV2_ATOM__Chunk);
        patchSet = uridMap.map (LV2_PATCH__Set);
        patchGet = uridMap.map (LV2_PATCH__Get);
        patchProperty = uridMap.map (LV2_PATCH__property);
        patchValue = uridMap.map (LV2_PATCH__value);
        atomLong = uridMap.map (LV2_ATOM__Long);
        timePosition = uridMap.map (LV2_TIME__Position);
        timeFrame = uridMap.map (LV2_TIME__frame);
        timeSpeed = uridMap.map (LV2_TIME__speed);
    }

    std::unique_ptr<Plug> instantiate()
    {
        auto plug = std::make_unique<Plug>();
        plug->blockLength = (uint32_t) blockLength;
        // The rate is fixed at 48000. The beep, the transport's frame counts, the block timing and
        // the check against the JACK server all use the same number and have to change with it.
        plug->instance = lilv_plugin_instantiate (plugin, 48000.0, features.data());
        if (plug->instance == nullptr)
            return nullptr;

        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* reportsLatency = lilv_new_uri (world, LV2_CORE__reportsLatency);
        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        plug->audio.resize (count);
        // Sized once for all ports before the loop, because the address of each element is given
        // to the plug-in below and a later reallocation would leave it pointing at freed memory.
        plug->controls.assign (count, 0.0f);
        plug->atomIn.assign (kAtomCapacity, 0);
        plug->atomOut.assign (kAtomCapacity, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                // 8192 frames is the longest block this host runs. main refuses longer ones, and
                // the JACK cycle leaves without running when it is asked for more.
                plug->audio[i].assign (8192, 0.0f);
                lilv_instance_connect_port (plug->instance, i, plug->audio[i].data());
                (lilv_port_is_a (plugin, port, inputClass) ? plug->audioIns : plug->audioOuts).push_back (i);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                const bool input = lilv_port_is_a (plugin, port, inputClass);
                (input ? plug->atomInPort : plug->atomOutPort) = i;
                lilv_instance_connect_port (plug->instance, i, input ? plug->atomIn.data() : plug->atomOut.data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // The default node stays null when the port declares none, and the control then
                // starts at 0. The minimum and maximum are not asked for.
                LilvNode* def = nullptr;
                lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
                plug->controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
                lilv_node_free (def);
                lilv_instance_connect_port (plug->instance, i, &plug->controls[i]);
                // The plug-in writes its latency into this control during each run, so the value
                // is good only after a block. The JACK cycle is what reads it.
                if (lilv_port_has_property (plugin, port, reportsLatency))
                    plug->latencyPort = i;
            }
        }
        lilv_node_free (audioClass);
        lilv_node_free (atomClass);
        lilv_node_free (controlClass);
        lilv_node_free (inputClass);
        lilv_node_free (reportsLatency);
        lilv_instance_activate (plug->instance);
        // The atom buffer is still all zero bytes at this point. It has to be a valid empty
        // sequence before the first run, since the plug-in walks it in every block.
        clearInput (*plug);
        return plug;
    }

    void clearInput (Plug& plug)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (plug.atomIn.data());
        seq->atom.type = atomSequence;
        // An empty sequence still carries its body header of unit and pad, so its size is 8 and
        // not 0. Events would follow after that header.
        seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    /** Writes the next block's input events: patch messages (Get without a subject, or Set of
        one property each) and, when given, a time:Position. */
    struct Message
    {
        LV2_URID type = 0, property = 0;
        float value = 0.0f;
    };

    // Rebuilds the whole sequence from the start of the buffer, so what an earlier call wrote and
    // no block has consumed yet is replaced. The events last for exactly one block, as both run
    // methods clear the input afterwards.
    void writeInput (Plug& plug, const Message* messages, size_t count, const int64_t* frame = nullptr, float speed = 0.0f)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeatureData);
        lv2_atom_forge_set_buffer (&forge, plug.atomIn.data(), kAtomCapacity);
        LV2_Atom_Forge_Frame seqFrame, objFrame;
        lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
        if (frame != nullptr)
        {
            // Every event is stamped frame 0, the start of the block. A sequence has to be in time
            // order, and equal times keep the order of writing, so the position comes ahead of the
            // patch messages.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objFrame, 0, timePosition);
            lv2_atom_forge_key (&forge, timeFrame);
            lv2_atom_forge_long (&forge, *frame);
            lv2_atom_forge_key (&forge, timeSpeed);
            lv2_atom_forge_float (&forge, speed);
            lv2_atom_forge_pop (&forge, &objFrame);
        }
        for (size_t i = 0; i < count; ++i)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objFrame, 0, messages[i].type);
            // Only a Set carries a property and a value. A Get stays an object without content,
            // which asks for all parameters, so its property and value fields are ignored.
            if (messages[i].type == patchSet)
            {
                lv2_atom_forge_key (&forge, patchProperty);
                lv2_atom_forge_urid (&forge, messages[i].property);
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_float (&forge, messages[i].value);
            }
            lv2_atom_forge_pop (&forge, &objFrame);
        }
        // Closes the sequence. The forge keeps the sizes of the enclosing atoms current as it
        // writes, so objects have to be popped before the sequence that holds them.
        lv2_atom_forge_pop (&forge, &seqFrame);
    }

    /** Appends one patch message (Get without a subject, or Set of one property). */
    void sendPatch (Plug& plug, LV2_URID type, LV2_URID property, float value)
    {
        // Uses the buffer from its beginning: two calls without a block between them deliver only
        // the second message. That is why main runs one block after each.
        const Message message { type, property, value };
        writeInput (plug, &message, 1);
    }

    /** One block; returns the patch:Set values the plug-in sent (property URI -> value). */
    std::map<std::string, float> runBlock (Plug& plug, uint32_t frames)
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (plug.atomOut.data());
        // By LV2 convention the host states the free space of an output port as the size of a
        // Chunk atom, here 131072 - 8 = 131064 bytes. The plug-in overwrites this header with its
        // sequence, so it has to be set again before every run.
        out->atom.type = atomChunk;
        out->atom.size = kAtomCapacity - sizeof (LV2_Atom);
        lilv_instance_run (plug.instance, frames);
        // Empties the input straight after the run; otherwise the next block would deliver the
        // same patch messages again.
        clearInput (plug);

        std::map<std::string, float> sets;
        // The type is still Chunk when the plug-in wrote no sequence, or has no atom output at
        // all. The buffer then holds nothing that could be walked as events.
        if (out->atom.type != atomSequence)
            return sets;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != atomObject)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != patchSet)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Looks up both keys in one pass and leaves a pointer null when its key is missing.
            // The 0 ends the argument list.
            lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
            if (property == nullptr || value == nullptr || property->type != atomUrid)
                continue;
            // A value that is neither Float nor Int stays NaN, so the announcement still shows up
            // in the output instead of vanishing.
            float v = NAN;
            if (value->type == atomFloat)
                v = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            else if (value->type == atomInt)
                v = (float) reinterpret_cast<const LV2_Atom_Int*> (value)->body;
            const char* name = uridMap.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            // When one block announces a parameter more than once, the last event wins, so the
            // count that printValues shows is of parameters and not of events.
            sets[name != nullptr ? name : "?"] = v;
        }
        return sets;
    }

    /** One block, its output events left unread (for the audio thread of a real-time run). */
    void runQuiet (Plug& plug, uint32_t frames)
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (plug.atomOut.data());
        out->atom.type = atomChunk;
        out->atom.size = kAtomCapacity - sizeof (LV2_Atom);
        lilv_instance_run (plug.instance, frames);
        clearInput (plug);
    }

    void printValues (const char* when, const std::map<std::string, float>& sets)
    {
        const auto prefix = uri + ":";
        std::printf ("%s %zu\n", when, sets.size());
        for (const auto& [name, v] : sets)
        {
            // Strips "<plug-in URI>:" to get the bare ID that --set takes: for the plug-in urn:x,
            // "urn:x:gain" prints as "gain". Names outside that prefix are printed whole.
            const auto id = name.rfind (prefix, 0) == 0 ? name.substr (prefix.size()) : name;
            // Nine significant digits are enough to read the same float back, so a test can
            // compare values exactly. The map keeps the lines sorted by name.
            std::printf ("VALUE %s %s %.9g\n", when, id.c_str(), (double) v);
        }
        std::fflush (stdout);
    }
};

/** Reads "a-b,c-d,..." (seconds) into pairs; false when it is not such a list. */
bool parsePath (const std::string& text, std::vector<std::pair<double, double>>& path)
{
    std::stringstream in (text);
    std::string piece;
    while (std::getline (in, piece, ','))
    {
        // The search starts at the second character, so a leading minus is taken as a sign and not
        // as the separator. "-3-5" thus splits into -3 and 5 and is turned down below for its
        // negative start.
        const auto dash = piece.find ('-', 1);
        if (dash == std::string::npos)
            return false;
        char* end = nullptr;
        const double from = std::strtod (piece.c_str(), &end);
        const double to = std::strtod (piece.c_str() + dash + 1, nullptr);
        // The first number has to reach exactly up to the dash: "2x-5" stops at the x and fails.
        // The comparisons are written negated so that NaN fails too. An empty range such as "4-4"
        // is refused, but the ranges may overlap or jump back.
        if (end != piece.c_str() + dash || ! (from >= 0.0) || ! (to > from))
            return false;
        path.emplace_back (from, to);
    }
    return ! path.empty();
}

/** The beep the transport run plays: 880 Hz for 120 ms of every 200 ms, at 0.3, counted in the
    host's own frames (a metronome beside the transport). */
float beepAt (int64_t hostFrame)
{
    // At 48000 Hz, 9600 frames are 200 ms and 5760 are 120 ms. The sine is computed from the place
    // in the period, so each beep starts at phase zero.
    constexpr int64_t period = 9600, on = 5760;
    const auto inPeriod = hostFrame % period;
    return inPeriod < on ? 0.3f * (float) std::sin (2.0 * M_PI * 880.0 * (double) inPeriod / 48000.0) : 0.0f;
}

/** Plays the song-position path block by block with a time:Position in every block, then runs
    blocks with the transport stopped in real time (the plug-in's own threads keep working; the
    input goes on sounding, so its decision tick does not take the track for silent and idle)
    until stdin ends. */
void playTransport (Host& host, Plug& plug, const std::vector<std::pair<double, double>>& path)
{
    const uint32_t frames = (uint32_t) host.blockLength;
    // Two clocks: hostFrame counts every frame played and drives the beep, while songFrame is the
    // position told to the plug-in. It jumps at each range and stands still once the transport
    // stops.
    int64_t hostFrame = 0, songFrame = 0;
    const auto block = [&] (float speed)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            const float v = beepAt (hostFrame + i);
            for (auto port : plug.audioIns)
                plug.audio[port][i] = v;
        }
        host.writeInput (plug, nullptr, 0, &songFrame, speed);
        host.runQuiet (plug, frames);
        hostFrame += frames;
        if (speed != 0.0f)
            songFrame += frames;
    };
    for (const auto& [from, to] : path)
    {
        songFrame = (int64_t) std::llround (from * 48000.0);
        const auto end = (int64_t) std::llround (to * 48000.0);
        // Only whole blocks that fit are played, so a rest shorter than a block is dropped. For
        // "0-6" with 512 frames the end is 288000: 562 blocks run up to frame 287744, and the last
        // 256 frames are left out.
        while (songFrame + frames <= end)
            block (1.0f);
    }
    std::printf ("TRANSPORT_DONE %lld frames\n", (long long) hostFrame);
    std::fflush (stdout);

    std::atomic<bool> ended { false };
    // Waiting for the end of stdin blocks, so a thread of its own does it and reports through the
    // flag, while this thread keeps the blocks on time. What the lines say is ignored.
    std::thread reader ([&ended] { std::string line; while (std::getline (std::cin, line)) {} ended = true; });
    const auto blockTime = std::chrono::duration<double> ((double) frames / 48000.0);
    auto next = std::chrono::steady_clock::now();
    while (! ended)
    {
        block (0.0f);
        // Each deadline follows from the one before, not from the current time, so the time a
        // block takes does not add up into drift. A block of 512 frames lasts about 10.67 ms.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
        std::this_thread::sleep_until (next);
    }
    reader.join();
}

#if QV_HARNESS_JACK
/** The plug-in as a JACK client, as jalv runs it: the latency it reports is given to JACK the way
    jalv gives it, and "set ID VALUE" lines from stdin reach it as patch:Set at the next cycle. */
struct JackRun
{
    // Passes through the ring buffers as raw bytes, so it has to stay trivially copyable. Both
    // rings move it whole: each side checks for a full sizeof (Command) first.
    struct Command
    {
        LV2_URID property;
        float value;
    };

    Host& host;
    Plug& plug;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ins, outs;
    // Each ring has one writer and one reader, which is what lets JACK's ring buffer work without
    // a lock. The stdin reader writes commands and the process callback takes them out; the
    // callback writes done and the loop in run() prints from it.
    jack_ringbuffer_t* commands = nullptr;
    jack_ringbuffer_t* done = nullptr;
    std::atomic<int> latency { 0 };
    // Starts at a value that differs from the initial latency of 0, so the first pass of the loop
    // in run() reports a latency even when it is zero.
    int latencyGiven = -1;

    JackRun (Host& h, Plug& p) : host (h), plug (p) {}

    static int process (jack_nframes_t n, void* self) { return static_cast<JackRun*> (self)->cycle (n); }

    int cycle (jack_nframes_t n)
    {
        // The port buffers of the plug-in hold 8192 frames, so a longer cycle must not be copied
        // into them. Returning 0 keeps the client in JACK's graph.
        if (n > 8192)
            return 0;
        Host::Message messages[16];
        size_t count = 0;
        // At most 16 commands go into one cycle, as many as the array holds; the others wait in
        // the ring for the next one. They become one input sequence in the order they were typed.
        while (count < 16 && jack_ringbuffer_read_space (commands) >= sizeof (Command))
        {
            Command c {};
            jack_ringbuffer_read (commands, reinterpret_cast<char*> (&c), sizeof c);
            messages[count++] = { host.patchSet, c.property, c.value };
            // The echo is dropped when its ring is full, since this callback must not wait. The
            // command itself still reaches the plug-in.
            if (jack_ringbuffer_write_space (done) >= sizeof c)
                jack_ringbuffer_write (done, reinterpret_cast<const char*> (&c), sizeof c);
        }
        if (count > 0)
            host.writeInput (plug, messages, count);
        // ins[i] and audioIns[i] belong together because run() registers the JACK ports in the
        // order of that list. The buffers are fetched anew in each cycle, as JACK does not promise
        // the same address twice.
        for (size_t i = 0; i < ins.size(); ++i)
            std::memcpy (plug.audio[plug.audioIns[i]].data(), jack_port_get_buffer (ins[i], n), n * sizeof (float));
        host.runQuiet (plug, n);
        for (size_t i = 0; i < outs.size(); ++i)
            std::memcpy (jack_port_get_buffer (outs[i], n), plug.audio[plug.audioOuts[i]].data(), n * sizeof (float));
        // Read after the run, because that is when the plug-in has written the control. The atomic
        // carries it to the latency callback and to the loop in run(), which act on other threads.
        if (plug.latencyPort != UINT32_MAX)
            latency.store ((int) std::lround (plug.controls[plug.latencyPort]), std::memory_order_relaxed);
        return 0;
    }

    /** jalv's rule: the largest latency on the ports of one side (the inputs' capture latency,
        the outputs' playback latency) plus the plug-in's, given back to the same ports: the output
        port's playback latency is then what the plug-in reports, downstream adding none. */
    static void latencyCallback (jack_latency_callback_mode_t mode, void* arg)
    {
        auto& self = *static_cast<JackRun*> (arg);
        const auto& side = mode == JackCaptureLatency ? self.ins : self.outs;
        // Starts with the extremes reversed, so the first port sets both ends. Without a port the
        // minimum would stay at UINT32_MAX, hence the reset to 0 after the loop.
        jack_latency_range_t range { UINT32_MAX, 0 };
        for (auto* port : side)
        {
            jack_latency_range_t r;
            jack_port_get_latency_range (port, mode, &r);
            range.min = std::min (range.min, r.min);
            range.max = std::max (range.max, r.max);
        }
        if (side.empty())
            range.min = 0;
        // A negative reading is raised to 0 before the cast to JACK's unsigned type, where it
        // would turn into a huge latency. With 256 reported and ports at 0 to 0, the range becomes
        // 256 to 256.
        const auto own = (jack_nframes_t) std::max (0, self.latency.load());
        range.min += own;
        range.max += own;
        for (auto* port : side)
            jack_port_set_latency_range (port, mode, &range);
    }

    int run (const char* name)
    {
        client = jack_client_open (name, JackNoStartServer, nullptr);
        if (client == nullptr)
        {
            std::fprintf (stderr, "no JACK server\n");
            return 3;
        }
        // The plug-in was instantiated for 48000 Hz and told that blockLength is the longest
        // block, so a server with another rate or a larger buffer is refused. A smaller buffer
        // passes.
        if (jack_get_sample_rate (client) != 48000 || jack_get_buffer_size (client) > (jack_nframes_t) host.blockLength)
        {
            std::fprintf (stderr, "the JACK server runs at %u Hz / %u frames; this host prepares 48000 / %d\n",
                          jack_get_sample_rate (client), jack_get_buffer_size (client), host.blockLength);
            jack_client_close (client);
            return 3;
        }
        for (auto port : plug.audioIns)
            ins.push_back (jack_port_register (client, lilv_node_as_string (lilv_port_get_symbol (host.plugin, lilv_plugin_get_port_by_index (host.plugin, port))),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        for (auto port : plug.audioOuts)
            outs.push_back (jack_port_register (client, lilv_node_as_string (lilv_port_get_symbol (host.plugin, lilv_plugin_get_port_by_index (host.plugin, port))),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        // A JACK ring keeps one byte free to tell full from empty: of these 512 bytes 511 are
        // usable, which makes 63 commands of 8 bytes.
        commands = jack_ringbuffer_create (64 * sizeof (Command));
        done = jack_ringbuffer_create (64 * sizeof (Command));
        // The rings and ports exist and the callbacks are set before jack_activate, because cycles
        // may begin at once on JACK's own thread and use all of them.
        jack_set_process_callback (client, process, this);
        jack_set_latency_callback (client, latencyCallback, this);
        jack_activate (client);
        std::printf ("JACK_READY %s\n", jack_get_client_name (client));
        std::fflush (stdout);

        std::atomic<bool> ended { false };
        std::thread reader ([this, &ended]
        {
            std::string line;
            while (std::getline (std::cin, line))
            {
                std::istringstream words (line);
                std::string verb, id;
                float value = 0.0f;
                // A line needs all three words and a readable number. Anything else is reported
                // and skipped, so one bad line does not end the run.
                if (! (words >> verb >> id >> value) || verb != "set")
                {
                    std::printf ("BAD_COMMAND %s\n", line.c_str());
                    std::fflush (stdout);
                    continue;
                }
                const Command c { uridMap.map ((host.uri + ":" + id).c_str()), value };
                // A full ring makes the reader wait, not lose a command: the process callback
                // frees up to 16 places per cycle. Meanwhile further input stays in stdin.
                while (jack_ringbuffer_write_space (commands) < sizeof c)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                jack_ringbuffer_write (commands, reinterpret_cast<const char*> (&c), sizeof c);
            }
            ended = true;
        });
        while (! ended)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            while (jack_ringbuffer_read_space (done) >= sizeof (Command))
            {
                Command c {};
                jack_ringbuffer_read (done, reinterpret_cast<char*> (&c), sizeof c);
                const std::string property = uridMap.unmap (c.property);
                // The reader built this URI as "<plug-in URI>:<id>", so cutting the URI and the
                // colon gives back the id as it was typed.
                std::printf ("SENT %s %g\n", property.substr (host.uri.size() + 1).c_str(), (double) c.value);
                std::fflush (stdout);
            }
            const int now = latency.load();
            if (now != latencyGiven)
            {
                latencyGiven = now;
                // JACK asks for latencies only when something prompts it. This call makes it run
                // latencyCallback again, which then picks up the new value.
                jack_recompute_total_latencies (client);
                std::printf ("LATENCY %d\n", now);
                std::fflush (stdout);
            }
        }
        reader.join();
        // Deactivating comes before the rings are freed, because cycle() reads and writes them for
        // as long as the client is active.
        jack_deactivate (client);
        jack_client_close (client);
        jack_ringbuffer_free (commands);
        jack_ringbuffer_free (done);
        return 0;
    }
};
#endif

// lilv calls this for control port values stored in a state. They are discarded here, so the ports
// keep the defaults that instantiate() gave them.
void setPortValue (const char*, void*, const void*, uint32_t, uint32_t) {}

int usage()
{
    std::fprintf (stderr, "usage: qv_lv2_harness <bundle folder> <plug-in URI> [--state FILE] [--values] [--set ID=VALUE]"
                          " [--instances N] [--idle S] [--run S] [--no-options] [--no-bounded] [--block N] [--host-blocks N]"
                          " [--transport PATH] [--jack NAME]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string bundle = argv[1];
    Host host;
    host.uri = argv[2];
    const char* stateFile = nullptr;
    bool values = false, withOptions = true, withBounded = true;
    std::vector<std::pair<std::string, float>> sets;
    int instances = 1, hostBlocks = 1;
    double idleSeconds = 0.0, runSeconds = 0.0;
    std::vector<std::pair<double, double>> transportPath;
    const char* jackName = nullptr;
    for (int i = 3; i < argc; ++i)
    {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches none of the branches asking for
        // this, and so ends in the usage message.
        const bool more = i + 1 < argc;
        if (a == "--state" && more) stateFile = argv[++i];
        else if (a == "--values") values = true;
        else if (a == "--set" && more)
        {
            const std::string s = argv[++i];
            // Splits at the first equals sign, so the ID cannot contain one. The --set options are
            // kept in order and sent only after all arguments are read and any state is restored.
            const auto eq = s.find ('=');
            if (eq == std::string::npos)
                return usage();
            sets.emplace_back (s.substr (0, eq), std::strtof (s.c_str() + eq + 1, nullptr));
        }
        else if (a == "--instances" && more) instances = std::atoi (argv[++i]);
        else if (a == "--idle" && more) idleSeconds = std::atof (argv[++i]);
        else if (a == "--run" && more) runSeconds = std::atof (argv[++i]);
        else if (a == "--no-options") withOptions = false;
        else if (a == "--no-bounded") withBounded = false;
        else if (a == "--block" && more) host.blockLength = std::atoi (argv[++i]);
        else if (a == "--host-blocks" && more) hostBlocks = std::atoi (argv[++i]);
        else if (a == "--transport" && more)
        {
            if (! parsePath (argv[++i], transportPath))
                return usage();
        }
        else if (a == "--jack" && more) jackName = argv[++i];
        else return usage();
    }
    // The limit on the product comes from the 8192-frame audio buffers: --block 2048 --host-blocks
    // 4 just fits, while 5 is refused.
    if (instances < 1 || host.blockLength < 1 || host.blockLength > 8192 || hostBlocks < 1 || hostBlocks * host.blockLength > 8192)
        return usage();

    host.world = lilv_world_new();
    // LV2 bundle URIs end in a slash, as the files of the bundle are resolved relative to it, so
    // one is added when the argument has none.
    LilvNode* bundleUri = lilv_new_file_uri (host.world, nullptr, (bundle.back() == '/' ? bundle : bundle + "/").c_str());
    lilv_world_load_plugin_classes (host.world);
    lilv_world_load_bundle (host.world, bundleUri);
    LilvNode* pluginUri = lilv_new_uri (host.world, host.uri.c_str());
    host.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (host.world), pluginUri);
    if (host.plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", host.uri.c_str(), bundle.c_str());
        return 3;
    }
    host.prepareFeatures (withOptions, withBounded);

    std::vector<std::unique_ptr<Plug>> plugs;
    for (int i = 0; i < instances; ++i)
    {
        auto plug = host.instantiate();
        if (plug == nullptr)
        {
            std::printf ("INSTANTIATE_REFUSED\n");
            std::fflush (stdout);
            return 3;
        }
        plugs.push_back (std::move (plug));
    }
    auto& first = *plugs.front();
    // The length of every run call made from here on, except in the transport run, which uses the
    // plain block length, and in the JACK run, where the server decides.
    const uint32_t frames = (uint32_t) (host.blockLength * hostBlocks);

    // Runs even without --values: the first block lets the plug-in send its opening announcements,
    // which would otherwise mix with those that follow a restore.
    auto announced = host.runBlock (first, frames);
    if (values)
        host.printValues ("START", announced);

    if (stateFile != nullptr)
    {
        const auto text = readFile (stateFile);
        // Builds a preset in Turtle with the state string as its one property. The text goes in
        // between the triple quotes unescaped, so it has to be valid as the inside of a Turtle
        // long string.
        std::string ttl = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "<urn:quorven:test-state> a pset:Preset ;\n  lv2:appliesTo <" + host.uri + "> ;\n"
                          "  state:state [ <" + host.uri + ":StateString> \"\"\"" + text + "\"\"\" ] .\n";
        LilvState* state = lilv_state_new_from_string (host.world, &mapFeatureData, ttl.c_str());
        if (state == nullptr)
        {
            std::printf ("STATE_UNREADABLE\n");
            return 3;
        }
        // The clock covers only the plug-in's restore. Reading the file and parsing the Turtle are
        // done by now, and the block that collects the announcements comes after.
        const auto started = std::chrono::steady_clock::now();
        lilv_state_restore (state, first.instance, setPortValue, nullptr, 0, host.features.data());
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        std::printf ("RESTORED %.1f\n", ms);
        std::fflush (stdout);
        lilv_state_free (state);
        announced = host.runBlock (first, frames);
        if (values)
            host.printValues ("RESTORE", announced);
    }

    for (const auto& [id, value] : sets)
    {
        // Each value gets a block of its own, so the sets take effect in the order given and every
        // printed answer belongs to one set.
        host.sendPatch (first, host.patchSet, uridMap.map ((host.uri + ":" + id).c_str()), value);
        const auto answer = host.runBlock (first, frames);
        if (values)
            host.printValues ("SET", answer);
    }

    if (values)
    {
        // Comes after the restore and the sets, so the answer shows the state they left behind.
        // The property and value passed here are not written for a Get.
        host.sendPatch (first, host.patchGet, 0, 0.0f);
        host.printValues ("GET", host.runBlock (first, frames));
    }

    // Returns CPU use in percent of one core and wake-ups per second over the given time. It has
    // to be called on the main thread, because wakeups() leaves out whichever thread calls it.
    const auto measure = [&] (double seconds, bool running)
    {
        const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        const auto blockTime = std::chrono::duration<double> ((double) frames / 48000.0);
        auto next = std::chrono::steady_clock::now();
        double startCpu = 0.0;
        long long startWakeups = 0;
        auto startWall = next;
        bool measuring = false;
        for (;;)
        {
            const auto now = std::chrono::steady_clock::now();
            // Readings start only once the 3 s have passed, so work the plug-in still does after
            // loading is not counted. In a running measurement the blocks already play during that
            // time.
            if (! measuring && now >= settleUntil)
            {
                measuring = true;
                startCpu = cpuSeconds();
                startWakeups = wakeups();
                startWall = now;
            }
            if (measuring && std::chrono::duration<double> (now - startWall).count() >= seconds)
                break;
            if (running)
            {
                for (auto& plug : plugs)
                    host.runBlock (*plug, frames);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
                std::this_thread::sleep_until (next);
            }
            else
                std::this_thread::sleep_until (measuring ? startWall + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (seconds))
                                                         : settleUntil);
        }
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - startWall).count();
        // Half a second of CPU time over 10 s gives 5.0. Several busy threads can take the figure
        // above 100, since it relates to a single core.
        return std::make_pair (100.0 * (cpuSeconds() - startCpu) / wall, (double) (wakeups() - startWakeups) / wall);
    };
    // The transport run, the JACK run and the two measurements follow one another when several are
    // asked for. The first two use only the first instance; the measurements cover all of them.
    if (! transportPath.empty())
        playTransport (host, first, transportPath);
    if (jackName != nullptr)
    {
       #if QV_HARNESS_JACK
        JackRun jack (host, first);
        if (const int failed = jack.run (jackName); failed != 0)
            return failed;
       #else
        std::fprintf (stderr, "this harness was built without JACK\n");
        return 3;
       #endif
    }
    if (idleSeconds > 0.0)
    {
        const auto [cpu, perSecond] = measure (idleSeconds, false);
        std::printf ("IDLE_CPU %.3f\nIDLE_WAKEUPS %.1f\n", cpu, perSecond);
    }
    if (runSeconds > 0.0)
    {
        const auto [cpu, perSecond] = measure (runSeconds, true);
        std::printf ("RUN_CPU %.3f\nRUN_WAKEUPS %.1f\n", cpu, perSecond);
    }

    // Instances are deactivated before they are freed, and all of them go before the world, which
    // owns the plug-in data they came from.
    for (auto& plug : plugs)
    {
        lilv_instance_deactivate (plug->instance);
        lilv_instance_free (plug->instance);
    }
    lilv_node_free (pluginUri);
    lilv_node_free (bundleUri);
    lilv_world_free (host.world);
    // Printed after the teardown, so a test that finds this line knows that freeing the plug-ins
    // came to an end as well.
    std::printf ("DONE\n");
    return 0;
}
