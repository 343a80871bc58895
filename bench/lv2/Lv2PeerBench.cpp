// Hosts LV2 synthesisers through lilv and measures how fast each renders the same chord pattern: an
// eight-note chord struck every second and released half a second later, 48 kHz, 256-sample blocks,
// 10 s of audio. The plug-ins take turns, round after round, so a busy machine slows them alike. The
// real-time factor is seconds of audio per second of CPU time of the calling thread.
//
//   quorbit_lv2_peers <Quorbit.lv2 bundle> [--seconds S] [--rounds N] [--block B] [--rate R] [--only TEXT]
//
// --only runs just the rows whose label contains TEXT (for profiling one of them).
//
// Quorbit runs twice: its default patch, and the full patch (four-second decay, comb, modulation,
// delay and reverb on), set through patch:Set messages before the first note. The peers run their
// own default patches.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    //==============================================================================
    struct UridMap
    {
        // The two members are one table read in both directions: ids turns a URI into its number,
        // and names holds that URI at the index equal to the number. Entries are only added, so a
        // number stays valid for as long as the map lives.
        std::map<std::string, LV2_URID> ids;
        // The empty first entry takes up index 0, which LV2 reserves to mean no URID. The first
        // URI mapped therefore gets 1.
        std::vector<std::string> names{""};

        // Returns the number already given to the URI, or appends it to names and uses its index
        // there. With the placeholder in front, the third distinct URI makes names four long and
        // gets 3.
        LV2_URID map (const char* uri)
        {
            const auto found = ids.find (uri);
            if (found != ids.end())
                return found->second;
            names.emplace_back (uri);
            return ids[uri] = (LV2_URID)(names.size() - 1);
        }

        static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
        {
            return static_cast<UridMap*> (handle)->map (uri);
        }

        static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        {
            auto* self = static_cast<UridMap*> (handle);
            // A number that was never handed out lies past the end of names and gives null.
            return urid < self->names.size() ? self->names[urid].c_str() : nullptr;
        }
    };

    // One parameter value to set in a plug-in before its first note. Host::run sends it as a
    // patch:Set message, with the value in the parameter's own units, such as 4000 for ampDec, not
    // scaled to 0..1.
    struct Setting
    {
        std::string property; // full URI of the parameter
        float value;
    };

    // One row of the table. The same plug-in may appear in several rows with different settings,
    // and an empty settings list leaves it on its default patch.
    struct Candidate
    {
        std::string label;
        std::string uri;
        std::vector<Setting> settings;
    };

    // What one row has gathered: a factor for each finished round, in round order, and the rms of
    // the latest. A non-empty problem takes the row out of the rounds that follow, and its text is
    // printed when there are no factors.
    struct Result
    {
        std::vector<double> factors;
        double rms = 0.0;
        std::string problem;
    };

    /** Work a plug-in hands to the host's worker thread, done here on the calling thread right after
        the block that asked for it (so its cost is counted with the plug-in's). */
    struct Worker
    {
        // Both queues hold copies of the bytes, because LV2 lets the plug-in reuse its own memory
        // as soon as schedule or respond returns.
        std::vector<std::vector<uint8_t>> requests, responses;

        // Called by the plug-in from within its run. It only queues the request, and the work
        // itself waits for serve.
        static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
        {
            auto* self = static_cast<Worker*> (handle);
            self->requests.emplace_back (static_cast<const uint8_t*> (data),
                                         static_cast<const uint8_t*> (data) + size);
            return LV2_WORKER_SUCCESS;
        }

        // Called by the plug-in from within its work function. The answer is kept until every
        // queued request has been worked through.
        static LV2_Worker_Status respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
        {
            auto* self = static_cast<Worker*> (handle);
            self->responses.emplace_back (static_cast<const uint8_t*> (data),
                                          static_cast<const uint8_t*> (data) + size);
            return LV2_WORKER_SUCCESS;
        }

        // Plays the part of the worker thread for one block: it works through the requests in the
        // order they came, then delivers the answers, then tells the plug-in that the cycle is
        // over. It has to follow lilv_instance_run, since that is where the requests are made.
        void serve (LilvInstance* instance, const LV2_Worker_Interface* iface)
        {
            // A plug-in without the worker extension has nothing to serve.
            if (iface == nullptr)
                return;

            auto* handle = lilv_instance_get_handle (instance);

            while (!requests.empty())
            {
                // The request is moved out before its slot is erased, so that its bytes stay alive
                // while work reads them.
                const auto request = std::move (requests.front());
                requests.erase (requests.begin());
                iface->work (handle, &Worker::respond, this, (uint32_t)request.size(), request.data());
            }

            for (const auto& response : responses)
                iface->work_response (handle, (uint32_t)response.size(), response.data());

            // Emptied here so that the next block does not deliver the same answers again.
            responses.clear();

            // end_run is optional in the LV2 worker interface, hence the check. Where present it
            // is called once per block, even if there were no answers.
            if (iface->end_run != nullptr)
                iface->end_run (handle);
        }
    };

    // CPU time used so far by the calling thread. Time spent waiting, or taken by other programs,
    // does not count, and neither does work a plug-in does on threads of its own. Only the
    // difference between two readings has a meaning.
    double threadSeconds()
    {
        timespec t{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
    }

    //==============================================================================
    class Host
    {
    public:
        // Builds what is offered to every plug-in at instantiation. The features point at members
        // of this object and into its vectors, so a Host must stay where it was constructed, and
        // options and features must not grow afterwards.
        Host (double rate, int block) : sampleRate (rate), blockSize (block)
        {
            mapFeature = {&urids, &UridMap::mapCallback};
            scheduleFeature = {&worker, &Worker::schedule};
            unmapFeature = {&urids, &UridMap::unmapCallback};

            // Mapped once here, so that the block loop can use plain numbers for these types and
            // keys.
            atomSequence = urids.map (LV2_ATOM__Sequence);
            atomChunk = urids.map (LV2_ATOM__Chunk);
            atomFloat = urids.map (LV2_ATOM__Float);
            atomInt = urids.map (LV2_ATOM__Int);
            midiEvent = urids.map (LV2_MIDI__MidiEvent);
            patchSet = urids.map (LV2_PATCH__Set);
            patchProperty = urids.map (LV2_PATCH__property);
            patchValue = urids.map (LV2_PATCH__value);

            // The options below hold the addresses of these three members, not their values, so
            // the members have to live as long as any plug-in that reads them.
            rateValue = (float)rate;
            blockValue = block;
            sequenceBytes = 65536;
            // The list has no length of its own: the entry with key 0 and a null value marks its
            // end. Least, greatest and nominal block length share one value because run passes the
            // same length every time.
            options = {
                {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat,
                 &rateValue},
                {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt,
                 &blockValue},
                {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt,
                 &blockValue},
                {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
                 atomInt, &blockValue},
                {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt,
                 &sequenceBytes},
                {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
            };

            // Filled after options, because it stores the address of that vector's data.
            features = {
                {LV2_URID__map, &mapFeature},
                {LV2_URID__unmap, &unmapFeature},
                {LV2_OPTIONS__options, options.data()},
                {LV2_WORKER__schedule, &scheduleFeature},
                {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                {LV2_BUF_SIZE__fixedBlockLength, nullptr},
                {LV2_BUF_SIZE__powerOf2BlockLength, nullptr},
                {"http://lv2plug.in/ns/lv2core#isLive", nullptr},
            };

            // LV2 takes an array of pointers that ends in null. The pointers are collected only
            // once features is complete, as further growth could move its elements.
            for (auto& f : features)
                featureList.push_back (&f);
            featureList.push_back (nullptr);
        }

        // Compares the text of the URIs, since the same URI from lilv comes with a different
        // address.
        bool supports (const char* uri) const
        {
            for (const auto& f : features)
                if (std::strcmp (f.URI, uri) == 0)
                    return true;
            return false;
        }

        /** Renders `seconds` of the chord pattern through the plug-in and returns the CPU seconds spent. */
        double run (LilvWorld* world, const LilvPlugin* plugin, const Candidate& c, double seconds,
                    double& rms, std::string& problem)
        {
            // The steps keep to LV2's order: instantiate, connect every port, activate, run,
            // deactivate, free. Each call makes a fresh instance, so no round inherits ringing
            // notes from the one before.
            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
            // lilv reports NaN for a limit or default that the plug-in does not declare.
            lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

            LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
            LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
            LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
            LilvNode* cvClass = lilv_new_uri (world, LV2_CORE__CVPort);
            LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

            LilvInstance* instance = lilv_plugin_instantiate (plugin, sampleRate, featureList.data());

            if (instance == nullptr)
            {
                problem = "could not be instantiated";
                return 0.0;
            }

            // Ports are connected to the data of the inner vectors. When an outer vector grows,
            // its inner vectors are moved and keep their storage, so the connected addresses stay
            // valid. The inner vectors themselves must not be resized while the instance lives.
            std::vector<std::vector<float>> audio;
            // Given its full size at once, because each control port is connected to the address
            // of its element.
            std::vector<float> controls (numPorts, 0.0f);
            std::vector<std::vector<uint64_t>> atoms;
            std::vector<int> audioOutputs;
            int eventInput = -1;
            std::vector<int> atomOutputs;

            for (uint32_t p = 0; p < numPorts; ++p)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
                const bool input = lilv_port_is_a (plugin, port, inputClass);

                if (lilv_port_is_a (plugin, port, audioClass) || lilv_port_is_a (plugin, port, cvClass))
                {
                    // Starts out as zeros, so audio and CV inputs receive silence throughout.
                    audio.emplace_back ((size_t)blockSize, 0.0f);
                    lilv_instance_connect_port (instance, p, audio.back().data());
                    // CV outputs are left out, so that control signals do not enter the level.
                    if (!input && lilv_port_is_a (plugin, port, audioClass))
                        audioOutputs.push_back ((int)audio.size() - 1);
                }
                else if (lilv_port_is_a (plugin, port, controlClass))
                {
                    // Takes the declared default, failing that the minimum, and failing that 0. A
                    // port with no default and a minimum of 20 starts at 20.
                    controls[p] = std::isnan (defaults[p]) ? (std::isnan (minimum[p]) ? 0.0f : minimum[p])
                                                           : defaults[p];
                    lilv_instance_connect_port (instance, p, &controls[p]);
                }
                else if (lilv_port_is_a (plugin, port, atomClass))
                {
                    // Counted in 64-bit words because atoms need 8-byte alignment. 65536 / 8 + 8
                    // gives 8200 words or 65600 bytes, 64 more than the sequence size announced in
                    // the options.
                    atoms.emplace_back ((size_t)sequenceBytes / 8 + 8, 0);
                    lilv_instance_connect_port (instance, p, atoms.back().data());
                    // The first atom input carries the settings and notes. Further atom inputs are
                    // given an empty sequence once and keep it for the whole run.
                    if (input && eventInput < 0)
                        eventInput = (int)atoms.size() - 1;
                    else if (!input)
                        atomOutputs.push_back ((int)atoms.size() - 1);
                    else
                        clearSequence (atoms.back());
                }
                else
                {
                    // A port of any other class still gets a block of zeros, so that none is left
                    // unconnected when the plug-in runs.
                    audio.emplace_back ((size_t)blockSize, 0.0f);
                    lilv_instance_connect_port (instance, p, audio.back().data());
                }
            }

            lilv_node_free (audioClass);
            lilv_node_free (controlClass);
            lilv_node_free (atomClass);
            lilv_node_free (cvClass);
            lilv_node_free (inputClass);

            if (eventInput < 0)
            {
                problem = "has no event input";
                lilv_instance_free (instance);
                return 0.0;
            }

            lilv_instance_activate (instance);
            // One Worker serves every instance in turn, so anything still queued by the previous
            // plug-in must not reach this one.
            worker.requests.clear();
            worker.responses.clear();
            // Null when the plug-in has no worker interface, in which case serve does nothing.
            const auto* workerInterface = static_cast<const LV2_Worker_Interface*> (
                lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

            const int chord[8] = {48, 52, 55, 59, 62, 65, 69, 72};
            // All three are counted in samples. At 48 kHz, 10 s gives a total of 480000, with a
            // chord every 48000 and its release 24000 after the strike.
            const auto total = (long)std::llround (seconds * sampleRate);
            const auto period = (long)std::llround (sampleRate);
            const auto held = period / 2;
            double sumSquares = 0.0;
            long counted = 0;

            // The forge maps its URIs once, as a host does when it sets up; only its buffer is reset
            // for each block, so looking up names stays out of what is timed.
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &mapFeature);

            // Read after instantiation and activation, so that loading and setting up are not
            // timed.
            const double started = threadSeconds();

            // Only whole blocks are run, as the fixed block length promises. 480000 samples make
            // exactly 1875 blocks of 256, while blocks of 512 need 938, the last of which runs
            // past the total.
            for (long pos = 0; pos < total; pos += blockSize)
            {
                auto& in = atoms[(size_t)eventInput];
                // Starting again at the front of the buffer discards the events of the previous
                // block.
                lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in.data()), in.size() * 8);
                LV2_Atom_Forge_Frame sequenceFrame;
                // The unit 0 means that event times are in frames. The frame stays open until the
                // matching pop, and the forge keeps the sequence's size up to date as events are
                // added.
                lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

                // The settings stand at frame 0 of the first block and are written before the
                // chord that falls on the same frame, so they come ahead of its note-ons in the
                // sequence.
                if (pos == 0)
                {
                    for (const auto& s : c.settings)
                    {
                        lv2_atom_forge_frame_time (&forge, 0);
                        LV2_Atom_Forge_Frame objectFrame;
                        lv2_atom_forge_object (&forge, &objectFrame, 0, patchSet);
                        lv2_atom_forge_key (&forge, patchProperty);
                        lv2_atom_forge_urid (&forge, urids.map (s.property.c_str()));
                        lv2_atom_forge_key (&forge, patchValue);
                        lv2_atom_forge_float (&forge, s.value);
                        lv2_atom_forge_pop (&forge, &objectFrame);
                    }
                }

                // Looks at every sample position, so a strike or release lands on its exact frame.
                // At 48 kHz the first release, at 24000, falls in the block that starts at 23808
                // and gets the time 192. Going upwards also keeps the events in time order, as a
                // sequence requires.
                for (long t = pos; t < pos + blockSize; ++t)
                {
                    const long inPeriod = t % period;

                    if (inPeriod != 0 && inPeriod != held)
                        continue;

                    for (const int note : chord)
                    {
                        // A note-on with velocity 100 at the start of the period and a note-off
                        // halfway through, both on the first MIDI channel.
                        const uint8_t message[3] = {(uint8_t)(inPeriod == 0 ? 0x90 : 0x80), (uint8_t)note,
                                                    (uint8_t)(inPeriod == 0 ? 100 : 0)};
                        // Event times count from the start of the block, not from the start of the
                        // run.
                        lv2_atom_forge_frame_time (&forge, t - pos);
                        lv2_atom_forge_atom (&forge, 3, midiEvent);
                        // The atom's size stays 3, but the write pads to 8 bytes. Each note
                        // therefore takes 24 bytes: 8 for the time, 8 for the atom header and 8
                        // for the padded message.
                        lv2_atom_forge_write (&forge, message, 3);
                    }
                }

                lv2_atom_forge_pop (&forge, &sequenceFrame);

                // Before each run an output atom port must tell the plug-in how much room it has,
                // as a chunk whose size leaves out the atom header: 65600 - 8 = 65592 bytes. The
                // plug-in writes its own sequence over this, so it has to be set again for every
                // block.
                for (const int o : atomOutputs)
                {
                    auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atoms[(size_t)o].data());
                    seq->atom.type = atomChunk;
                    seq->atom.size = (uint32_t)(atoms[(size_t)o].size() * 8 - sizeof (LV2_Atom));
                }

                lilv_instance_run (instance, (uint32_t)blockSize);
                worker.serve (instance, workerInterface);

                // The level check looks at one block in sixteen, so the host's own work stays a small
                // part of what is timed.
                if ((pos / blockSize) % 16 == 0)
                {
                    for (const int o : audioOutputs)
                        for (const float x : audio[(size_t)o])
                            sumSquares += (double)x * x;
                    // Counts samples over all audio outputs, so the rms is a single figure for all
                    // channels together.
                    counted += (long)audioOutputs.size() * blockSize;
                }
            }

            // Read before the instance is deactivated and freed, so that taking it down is not
            // timed.
            const double spent = threadSeconds() - started;

            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);

            // Stays 0 when nothing was measured, as for a plug-in with no audio output.
            rms = counted > 0 ? std::sqrt (sumSquares / (double)counted) : 0.0;
            return spent;
        }

    private:
        // Makes the buffer a valid sequence without events: its size covers just the body's unit
        // and padding, and the unit 0 again means frames.
        void clearSequence (std::vector<uint64_t>& buffer)
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
            seq->atom.type = atomSequence;
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
        }

        double sampleRate;
        int blockSize;
        // Shared by every plug-in this host runs, so a URI has the same number in all of them.
        UridMap urids;
        LV2_URID_Map mapFeature{};
        LV2_URID_Unmap unmapFeature{};
        Worker worker;
        LV2_Worker_Schedule scheduleFeature{};
        LV2_URID atomSequence, atomChunk, atomFloat, atomInt, midiEvent, patchSet, patchProperty, patchValue;
        float rateValue;
        int32_t blockValue;
        int32_t sequenceBytes;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> featureList;
    };

    // Lists the features the plug-in insists on and the host does not offer, separated by commas,
    // or gives an empty string when it can be hosted. Asking beforehand lets main report the
    // reason without instantiating the plug-in.
    std::string requiredButMissing (const LilvPlugin* plugin, const Host& host)
    {
        std::string missing;
        LilvNodes* required = lilv_plugin_get_required_features (plugin);

        LILV_FOREACH (nodes, i, required)
        {
            const char* uri = lilv_node_as_uri (lilv_nodes_get (required, i));
            if (!host.supports (uri))
                missing += std::string (missing.empty() ? "" : ", ") + uri;
        }

        // The URI strings belong to these nodes, so they are copied into the message before the
        // nodes are freed.
        lilv_nodes_free (required);
        return missing;
    }
} // namespace

// Settles first which rows can run, then measures them round by round, and last prints a table
// with a line for every row, including those that did not run. It returns 2 when the bundle is not
// given, and 0 otherwise, even if no plug-in was found.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr,
                      "usage: %s <Quorbit.lv2 bundle> [--seconds S] [--rounds N] [--block B] [--rate R] "
                      "[--only TEXT]\n",
                      argv[0]);
        return 2;
    }

    std::string bundle = argv[1];
    double seconds = 10.0, rate = 48000.0;
    int rounds = 3, block = 256;
    std::string only;

    // Options are read in pairs of name and value. An unknown name is passed over together with
    // its value, and a last name without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atof (argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi (argv[i + 1]);
        else if (option == "--block")
            block = std::atoi (argv[i + 1]);
        else if (option == "--rate")
            rate = std::atof (argv[i + 1]);
        else if (option == "--only")
            only = argv[i + 1];
    }

    // lilv expects the URI of a bundle directory to end in a slash.
    if (bundle.back() != '/')
        bundle += '/';

    // Some plug-ins start a GUI toolkit when instantiated; this host has no display to give them.
    setenv ("QT_QPA_PLATFORM", "offscreen", 0);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    // Loaded in addition to the installed plug-ins, so that the bundle under test need not be
    // installed.
    lilv_world_load_bundle (world, bundleUri);

    const std::string quorbit = "https://brakvoll.example/plugins/quorbit";
    // The vectors results and found below run parallel to this list: the same index means the same
    // row in all three.
    const std::vector<Candidate> candidates{
        {"Quorbit, default patch", quorbit, {}},
        {"Quorbit, full patch",
         quorbit,
         {{quorbit + ":ampDec", 4000.0f},
          {quorbit + ":combOn", 1.0f},
          {quorbit + ":modOn", 1.0f},
          {quorbit + ":dlyOn", 1.0f},
          {quorbit + ":rvbOn", 1.0f}}},
        {"mda JX10 (mda-lv2)", "http://drobilla.net/plugins/mda/JX10", {}},
        {"ZynAddSubFX (zynaddsubfx-lv2)", "http://zynaddsubfx.sourceforge.net", {}},
        {"synthv1 (synthv1-lv2)", "http://synthv1.sourceforge.net/lv2", {}},
    };

    Host host (rate, block);
    // The list and the plug-ins in it belong to the world, so they are not freed here and are
    // valid only until the world is.
    const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
    std::vector<const LilvPlugin*> found;
    std::vector<Result> results (candidates.size());

    for (size_t c = 0; c < candidates.size(); ++c)
    {
        LilvNode* uri = lilv_new_uri (world, candidates[c].uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (plugins, uri);
        lilv_node_free (uri);

        // The filter comes first, so a row left out by --only says so whether or not it is
        // installed. It looks for the exact text, upper and lower case included. The null check
        // has to precede the question about features, which needs a plug-in.
        if (!only.empty() && candidates[c].label.find (only) == std::string::npos)
            results[c].problem = "not asked for";
        else if (plugin == nullptr)
            results[c].problem = "not installed";
        else if (const auto missing = requiredButMissing (plugin, host); !missing.empty())
            results[c].problem = "needs " + missing;

        // Null marks a row to skip in the rounds.
        found.push_back (results[c].problem.empty() ? plugin : nullptr);
    }

    std::printf (
        "%g s of an 8-note chord every second at %g Hz in %d-sample blocks, %d rounds, interleaved\n",
        seconds, rate, block, rounds);

    for (int round = 0; round < rounds; ++round)
    {
        // Each round runs every row once before any row runs again, which spreads a passing
        // slowdown over all of them.
        for (size_t c = 0; c < candidates.size(); ++c)
        {
            if (found[c] == nullptr)
                continue;

            double rms = 0.0;
            std::string problem;
            const double spent = host.run (world, found[c], candidates[c], seconds, rms, problem);

            if (!problem.empty())
            {
                results[c].problem = problem;
                // A plug-in that failed once is not tried again in later rounds.
                found[c] = nullptr;
                continue;
            }

            // Audio seconds per CPU second: 10 s rendered in 0.05 s of CPU time gives 200.
            results[c].factors.push_back (seconds / spent);
            results[c].rms = rms;
        }
    }

    std::printf ("\n| plug-in | real-time factor (median) | rounds | output rms |\n|---|---|---|---|\n");

    for (size_t c = 0; c < candidates.size(); ++c)
    {
        auto& r = results[c];

        if (r.factors.empty())
        {
            // The reason takes the place of the round figures in the table.
            std::printf ("| %s | - | %s | - |\n", candidates[c].label.c_str(), r.problem.c_str());
            continue;
        }

        // A copy is sorted, because the rounds are listed below in the order they ran.
        auto sorted = r.factors;
        std::sort (sorted.begin(), sorted.end());
        std::string each;
        for (const auto f : r.factors)
            each += (each.empty() ? "" : " / ") + std::to_string ((int)std::lround (f));
        // The middle element is the median for an odd number of rounds: index 1 of 3. For an even
        // number it is the upper of the two middle values, such as the third smallest of 4.
        std::printf ("| %s | %.1f | %s | %.4f |\n", candidates[c].label.c_str(), sorted[sorted.size() / 2],
                     each.c_str(), r.rms);
    }

    // Nodes are freed before the world they were made in.
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return 0;
}
