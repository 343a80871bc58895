// Drives the LV2 plug-in through lilv the way DAWs drive plug-ins, and fails on a crash, a sanitizer
// report (when built with one), or output that is not a finite sample within full scale.
//
//   quorbit_lv2_stress <bundle> checks
//       the fixed host cases, each reported as passed or failed: notes held across deactivate and
//       activate; damaged state strings; patch:Set with values that are not finite numbers or lie
//       outside the ranges; patch:Set without a value; time:Position with keys missing and odd tempos
//   quorbit_lv2_stress <bundle> stress <seconds> [seed]
//       random host patterns for that long: two threads creating, running and freeing several
//       instances each (rates 22,050 to 192,000 Hz, block sizes varying per call, factory presets
//       restored between and during notes, random MIDI, patch:Set and time:Position, deactivate and
//       activate), while a third thread runs one instance and a fourth saves its state over and over.
//
// LV2's threading rules are kept: instantiation-class calls (instantiate, activate, deactivate,
// cleanup, state restore) never overlap one another; run() and state save may overlap anything else.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr const char* pluginUri = "https://brakvoll.example/plugins/quorbit";
    // The property key for the saved text. restore hands its URID to retrieve, which answers for
    // this key alone; store takes what it is given without comparing keys.
    constexpr const char* stateKey = "https://brakvoll.example/plugins/quorbit:StateString";
    // Besides being test input, NaN is the answer of Instance::run when a sample is not finite and
    // of World::number when the description gives no value.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // Atomic because the stress run's threads report at the same time. churn reads it before
    // starting another round, so a failure in one thread winds down both churn loops.
    std::atomic<int> failures{0};

    // Records a failure and carries on, so one check can report several. runChecks judges by the
    // checks' return values, while runStress judges by this counter.
    void fail (const std::string& what)
    {
        std::fprintf (stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    }

    //==============================================================================
    /** The host's URID map, shared by every instance and thread. */
    struct UridMap
    {
        // Guards ids and names together, since URIs may be mapped from several threads at once.
        std::mutex lock;
        std::map<std::string, LV2_URID> ids;
        // A URID is an index into this list. Slot 0 is filled in advance because LV2 reserves URID
        // 0 for "no URID", so the first URI mapped gets 1, the second 2.
        std::vector<std::string> names{""};
        // Both feature structs carry this object's address as their handle, so the map must stay
        // where it was constructed for as long as a plug-in instance uses them.
        LV2_URID_Map mapFeature{this, &UridMap::mapCallback};
        LV2_URID_Unmap unmapFeature{this, &UridMap::unmapCallback};

        // Returns the same number for the same string on later calls. Lookup and insertion happen
        // under one lock; otherwise two threads meeting a new URI together could give it two
        // numbers.
        LV2_URID map (const char* uri)
        {
            const std::lock_guard<std::mutex> guard (lock);
            const auto found = ids.find (uri);

            if (found != ids.end())
                return found->second;

            names.emplace_back (uri);
            // names has just grown by one, so its last index is the new URID and unmapCallback
            // finds the text there without a search.
            return ids[uri] = (LV2_URID)(names.size() - 1);
        }

        static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
        {
            return static_cast<UridMap*> (handle)->map (uri);
        }

        // The reverse lookup; a number past the end of names gives null rather than an access
        // outside the list.
        static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        {
            auto* self = static_cast<UridMap*> (handle);
            const std::lock_guard<std::mutex> guard (self->lock);
            return urid < self->names.size() ? self->names[urid].c_str() : nullptr;
        }
    };

    // A parameter as the bundle describes it: the part of its URI after the last colon, the URID
    // of the whole URI, and the range, with NaN for an end the description leaves out.
    struct Parameter
    {
        std::string id;
        LV2_URID urid;
        float minimum, maximum;
    };

    /** The lilv world with the bundle, the plug-in, its parameters and its presets. */
    struct World
    {
        UridMap urids;
        LilvWorld* world = lilv_world_new();
        const LilvPlugin* plugin = nullptr;
        std::vector<Parameter> parameters;
        std::vector<LilvState*> presets;
        // Taken by create and destroy; whoever calls activate, deactivate or a restore while other
        // threads are at work must take it too. It is not recursive, so do not call create or
        // destroy while holding it.
        std::mutex instantiation; // instantiation-class calls never overlap

        // Loads the one bundle and leaves plugin null when the URI is not in it, which main tests
        // for. The slash is added because lilv wants a bundle's URI to end in one, and realpath in
        // main leaves it off.
        explicit World (const std::string& bundle)
        {
            auto* bundleUri = lilv_new_file_uri (world, nullptr, (bundle + "/").c_str());
            lilv_world_load_bundle (world, bundleUri);
            lilv_node_free (bundleUri);

            auto* uri = lilv_new_uri (world, pluginUri);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
            lilv_node_free (uri);

            if (plugin == nullptr)
                return;

            // The count itself is not wanted. The call has to come before readParameters, which
            // queries the world's data directly and so does not make lilv load the plug-in's file.
            lilv_plugin_get_num_ports (plugin); // reads the plug-in's own description
            readParameters();
            readPresets();
        }

        ~World()
        {
            // The states were made from this world, so they go first. Plug-in instances must be
            // gone by now as well, since they refer to urids and to the loaded plug-in.
            for (auto* preset : presets)
                lilv_state_free (preset);

            lilv_world_free (world);
        }

        // Looks a parameter up by its short id. The pointer goes into the parameters vector, which
        // is filled during construction and not resized afterwards, so it holds as long as the
        // World does.
        const Parameter* find (const std::string& id) const
        {
            for (const auto& p : parameters)
                if (p.id == id)
                    return &p;

            return nullptr;
        }

    private:
        // Reads one numeric property of a subject in the loaded data. The node lilv_world_get
        // returns belongs to the caller, hence the free after the conversion.
        float number (const LilvNode* subject, const char* predicate)
        {
            auto* p = lilv_new_uri (world, predicate);
            auto* value = lilv_world_get (world, subject, p, nullptr);
            const auto result = value != nullptr ? lilv_node_as_float (value) : nan;
            lilv_node_free (value);
            lilv_node_free (p);
            return result;
        }

        void readParameters()
        {
            // Parameters are the objects of the plug-in's patch:writable statements, so one that
            // is declared only as readable is not collected.
            auto* writable = lilv_new_uri (world, LV2_PATCH__writable);
            auto* nodes = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);

            LILV_FOREACH (nodes, i, nodes)
            {
                const auto* node = lilv_nodes_get (nodes, i);
                const std::string full = lilv_node_as_uri (node);
                // Searching from the right skips the colon of the scheme: a URI ending in
                // "quorbit:fltCut" gives the id "fltCut". The URID is taken from the full URI,
                // because that is what a patch:Set names.
                parameters.push_back ({full.substr (full.rfind (':') + 1), urids.map (full.c_str()),
                                       number (node, LV2_CORE__minimum), number (node, LV2_CORE__maximum)});
            }

            lilv_nodes_free (nodes);
            lilv_node_free (writable);
        }

        void readPresets()
        {
            auto* presetClass = lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset");
            auto* related = lilv_plugin_get_related (plugin, presetClass);

            LILV_FOREACH (nodes, i, related)
            {
                const auto* node = lilv_nodes_get (related, i);
                // The bundle's manifest may hold just a preset's name and where its data is.
                // Loading the resource brings in the data that lilv_state_new_from_world reads
                // next.
                lilv_world_load_resource (world, node);

                // A preset that yields no state is left out, so presets may be shorter than the
                // bundle's list. The order is lilv's, and the checks do not rely on it.
                if (auto* state = lilv_state_new_from_world (world, &urids.mapFeature, node))
                    presets.push_back (state);
            }

            lilv_nodes_free (related);
            lilv_node_free (presetClass);
        }
    };

    //==============================================================================
    /** What one block sends the plug-in, written into its event input. */
    class Events
    {
    public:
        // Starts a sequence at the beginning of the buffer, with time stamps in frames (unit 0).
        // LV2 wants the events of a sequence in order of frame, and nothing here sorts them. The
        // map and the buffer must outlive the object.
        Events (UridMap& u, uint8_t* buffer, uint32_t size) : urids (u)
        {
            lv2_atom_forge_init (&forge, &urids.mapFeature);
            lv2_atom_forge_set_buffer (&forge, buffer, size);
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        }

        // Closes the sequence opened in the constructor. run therefore ends this object's scope
        // before it calls the plug-in.
        ~Events() { lv2_atom_forge_pop (&forge, &sequence); }

        // Writes a time stamp, an atom header and the raw bytes. lv2_atom_forge_write also pads to
        // eight bytes, so a three-byte message takes up eight and the next event starts aligned.
        void midi (int64_t frame, const std::vector<uint8_t>& bytes)
        {
            lv2_atom_forge_frame_time (&forge, frame);
            lv2_atom_forge_atom (&forge, (uint32_t)bytes.size(), urids.map (LV2_MIDI__MidiEvent));
            lv2_atom_forge_write (&forge, bytes.data(), (uint32_t)bytes.size());
        }

        void note (int64_t frame, int note, int velocity)
        {
            // Sends on the first channel only. Velocity decides the message: note (0, 60, 110)
            // sends 90 3c 6e, and velocity 0 sends an explicit note-off, 80 3c 00.
            midi (frame, {(uint8_t)(velocity > 0 ? 0x90 : 0x80), (uint8_t)note, (uint8_t)velocity});
        }

        /** A patch:Set of the parameter, with a float, a double or (withValue false) no value at all. */
        void set (int64_t frame, LV2_URID property, double value, bool asDouble = false,
                  bool withValue = true)
        {
            lv2_atom_forge_frame_time (&forge, frame);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, property);

            // Without the value the object is still a well-formed atom that names its property, so
            // the plug-in has to notice the absence itself.
            if (withValue)
            {
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));

                // The same number in two atom types, because a plug-in that copes with one may
                // mishandle the other. Narrowing to float keeps NaN and infinity, and 1.0e30 still
                // fits.
                if (asDouble)
                    lv2_atom_forge_double (&forge, value);
                else
                    lv2_atom_forge_float (&forge, (float)value);
            }

            lv2_atom_forge_pop (&forge, &object);
        }

        /** A time:Position with whichever of its keys are given. */
        void position (int64_t frame, std::optional<double> bpm, std::optional<double> beat,
                       std::optional<double> speed, bool withFrame)
        {
            lv2_atom_forge_frame_time (&forge, frame);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));

            // An empty optional writes neither key nor value, so the key is truly absent from the
            // object rather than present with a zero.
            const auto key = [&] (const char* uri, std::optional<double> v)
            {
                if (!v.has_value())
                    return;

                lv2_atom_forge_key (&forge, urids.map (uri));
                lv2_atom_forge_float (&forge, (float)*v);
            };

            key (LV2_TIME__beatsPerMinute, bpm);
            key (LV2_TIME__beat, beat);
            key (LV2_TIME__speed, speed);

            if (withFrame)
            {
                // The position in frames is a 64-bit integer in LV2's time vocabulary, unlike the
                // float keys above. The number is the same in each message; it does not follow the
                // blocks played.
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
                lv2_atom_forge_long (&forge, 4800);
            }

            lv2_atom_forge_pop (&forge, &object);
        }

    private:
        UridMap& urids;
        LV2_Atom_Forge forge;
        LV2_Atom_Forge_Frame sequence;
    };

    //==============================================================================
    /** One instance of the plug-in with its ports and features. The caller keeps LV2's threading rules. */
    class Instance
    {
    public:
        // Instantiates the plug-in but does not activate it. Call it with world.instantiation
        // held, as create does, and test ok afterwards: a failed instantiation leaves the pointer
        // null instead of throwing.
        Instance (World& w, double rate, int maxBlockToUse)
            : world (w), sampleRate (rate), maxBlock (maxBlockToUse)
        {
            auto& u = world.urids;
            // The sample-rate option below is declared as a float, so it needs a float to point
            // at; the bytes of the double sampleRate would be misread.
            rateValue = (float)rate;
            const auto atomInt = u.map (LV2_ATOM__Int);
            // The options hold addresses of this object's members, so an Instance must not move;
            // create keeps it behind a unique_ptr. The entry of zeros ends the array.
            options = {
                {LV2_OPTIONS_INSTANCE, 0, u.map (LV2_PARAMETERS__sampleRate), sizeof (float),
                 u.map (LV2_ATOM__Float), &rateValue},
                {LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt,
                 &minBlock},
                {LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt,
                 &maxBlock},
                {LV2_OPTIONS_INSTANCE, 0, u.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt,
                 &sequenceBytes},
                {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
            };
            // boundedBlockLength promises that no run exceeds maxBlock frames. It carries no data,
            // and run does not enforce it, so callers must keep to blockLimit.
            features = {{LV2_URID__map, &u.mapFeature},
                        {LV2_URID__unmap, &u.unmapFeature},
                        {LV2_OPTIONS__options, options.data()},
                        {LV2_BUF_SIZE__boundedBlockLength, nullptr}};

            // Addresses are taken only once features is complete, since a vector that grows moves
            // its elements. The null added after the loop marks the end of the list for the
            // plug-in.
            for (auto& f : features)
                featureList.push_back (&f);

            featureList.push_back (nullptr);
            instance = lilv_plugin_instantiate (world.plugin, rate, featureList.data());

            if (instance != nullptr)
                connect();
        }

        ~Instance()
        {
            // Runs before the members are destroyed, so the plug-in is cleaned up while its port
            // buffers, options and features still exist. LV2 wants it deactivated first, which
            // destroy sees to.
            if (instance != nullptr)
                lilv_instance_free (instance);
        }

        bool ok() const { return instance != nullptr; }
        double rate() const { return sampleRate; }
        int blockLimit() const { return maxBlock; }

        void activate() { lilv_instance_activate (instance); }
        void deactivate() { lilv_instance_deactivate (instance); }

        /** Runs one block with the events the writer puts in; returns the block's peak, or NaN when a
            sample is not finite. */
        template <typename Write> float run (int numFrames, Write&& write)
        {
            {
                // The inner scope makes Events finish the sequence before the plug-in reads it.
                // The size is in bytes: 8192 words of eight make 65536.
                Events events (world.urids, reinterpret_cast<uint8_t*> (input.data()),
                               (uint32_t)input.size() * 8);
                write (events);
            }

            output[0] = 0;
            output[1] = 0;
            // An output atom port starts a run as a Chunk whose size is the room after the header,
            // here 65536 - 8 = 65528 bytes. A plug-in that writes a sequence replaces both fields,
            // so they are set again before each run.
            reinterpret_cast<LV2_Atom*> (output.data())->size =
                (uint32_t)output.size() * 8 - sizeof (LV2_Atom);
            reinterpret_cast<LV2_Atom*> (output.data())->type = world.urids.map (LV2_ATOM__Chunk);
            lilv_instance_run (instance, (uint32_t)numFrames);

            float peak = 0.0f;

            // Only the first numFrames samples are looked at; the rest of a buffer may be left
            // over from a longer block.
            for (const auto& channel : audio)
                for (int i = 0; i < numFrames; ++i)
                {
                    // The scan stops here because std::max (peak, NaN) would keep the old peak and
                    // hide the bad sample.
                    if (!std::isfinite (channel[(size_t)i]))
                        return nan;

                    peak = std::max (peak, std::abs (channel[(size_t)i]));
                }

            return peak;
        }

        float run (int numFrames)
        {
            return run (numFrames, [] (Events&) {});
        }

        /** The state string the plug-in saves (what a host keeps in its session). */
        std::string save()
        {
            std::string text;
            auto* iface = stateInterface();
            // Saving may overlap run, so no lock is taken. The text arrives through store and
            // stays empty if the plug-in stores nothing.
            iface->save (lilv_instance_get_handle (instance), &Instance::store, &text,
                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
            return text;
        }

        /** Hands the plug-in a state string as a host restoring a session would. */
        LV2_State_Status restore (const std::string& text)
        {
            // Source refers to text rather than copying it, which is enough because the plug-in
            // may call retrieve only while restore is running.
            Source source{world.urids.map (stateKey), world.urids.map (LV2_ATOM__String), text};
            // The plug-in's own status goes back to the caller; checkDamagedStateStrings relies on
            // it to tell a refusal from a load.
            return stateInterface()->restore (lilv_instance_get_handle (instance), &Instance::retrieve,
                                              &source, 0, featureList.data());
        }

        // Restores a preset through lilv. Passing no port-setting function means the preset's
        // properties are handed over but port values in it are not applied. No status comes back.
        void restore (const LilvState* preset)
        {
            lilv_state_restore (preset, instance, nullptr, nullptr, 0, featureList.data());
        }

        /** The audio outputs' buffers, as the last run left them. */
        const std::vector<std::vector<float>>& outputs() const { return audio; }

        /** How many patch:Set messages (a parameter's new value, for the host) the last run wrote. */
        int patchSetsWritten() const
        {
            // Reads what the last run left in output; the next run overwrites it, so ask straight
            // after the run of interest.
            const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (output.data());
            const auto objectType = world.urids.map (LV2_ATOM__Object);
            const auto setType = world.urids.map (LV2_PATCH__Set);
            int count = 0;

            // The type is still Chunk when the plug-in wrote no sequence; walking such a buffer
            // would read leftovers as events.
            if (sequence->atom.type != world.urids.map (LV2_ATOM__Sequence))
                return 0;

            LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
            {
                // The atom type is tested first because only an object has an otype to read.
                if (event->body.type == objectType &&
                    reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == setType)
                    ++count;
            }

            return count;
        }

    private:
        struct Source
        {
            LV2_URID key, type;
            const std::string& text;
        };

        // Called by the plug-in during save. The key is ignored and assign replaces the text, so
        // the last property stored wins. strnlen drops the terminator and stays within size:
        // "12.AB" stored as 6 bytes becomes 5 characters.
        static LV2_State_Status store (LV2_State_Handle handle, uint32_t, const void* value, size_t size,
                                       uint32_t, uint32_t)
        {
            static_cast<std::string*> (handle)->assign (static_cast<const char*> (value),
                                                        strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        }

        // Called by the plug-in during restore. Null means the property is absent. The size counts
        // the terminator, as an atom string's does, and the pointer lasts only as long as the
        // caller's text.
        static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                     uint32_t* flags)
        {
            const auto* source = static_cast<const Source*> (handle);

            if (key != source->key)
                return nullptr;

            *size = source->text.size() + 1;
            *type = source->type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return source->text.c_str();
        }

        const LV2_State_Interface* stateInterface() const
        {
            return static_cast<const LV2_State_Interface*> (
                lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        }

        // Gives each port its memory by index, in whatever order the plug-in declares them. It has
        // to come before the first run, since LV2 ports have no storage of their own.
        void connect()
        {
            auto* w = world.world;
            auto* audioClass = lilv_new_uri (w, LV2_CORE__AudioPort);
            auto* atomClass = lilv_new_uri (w, LV2_ATOM__AtomPort);
            auto* inputClass = lilv_new_uri (w, LV2_CORE__InputPort);
            const auto numPorts = lilv_plugin_get_num_ports (world.plugin);
            // Sized once for all ports and not resized later, because the plug-in keeps the
            // addresses of the elements connected below.
            controls.assign (numPorts, 0.0f);
            audio.reserve (numPorts);

            for (uint32_t p = 0; p < numPorts; ++p)
            {
                const auto* port = lilv_plugin_get_port_by_index (world.plugin, p);
                const auto isInput = lilv_port_is_a (world.plugin, port, inputClass);

                if (lilv_port_is_a (world.plugin, port, audioClass))
                {
                    // A full maxBlock of frames, the longest run the plug-in has been promised.
                    // audio lists its buffers in port order, so two instances' outputs can be
                    // compared channel by channel.
                    audio.emplace_back ((size_t)maxBlock, 0.0f);
                    lilv_instance_connect_port (instance, p, audio.back().data());
                }
                else if (lilv_port_is_a (world.plugin, port, atomClass))
                {
                    // One buffer per direction: a plug-in with two atom inputs would read the same
                    // events on both.
                    lilv_instance_connect_port (instance, p, isInput ? input.data() : output.data());
                }
                else
                {
                    // Control ports: the plug-in enabled, not freewheeling; latency is written here.
                    const std::string symbol =
                        lilv_node_as_string (lilv_port_get_symbol (world.plugin, port));
                    controls[p] = symbol.find ("enable") != std::string::npos ? 1.0f : 0.0f;
                    lilv_instance_connect_port (instance, p, &controls[p]);
                }
            }

            lilv_node_free (audioClass);
            lilv_node_free (atomClass);
            lilv_node_free (inputClass);
        }

        World& world;
        double sampleRate;
        // The options take the addresses of these, and LV2 declares them as 32-bit integers.
        // sequenceBytes equals the size of the two event buffers below.
        int32_t maxBlock, minBlock = 1, sequenceBytes = 65536;
        float rateValue = 0.0f;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> featureList;
        LilvInstance* instance = nullptr;
        std::vector<std::vector<float>> audio;
        std::vector<float> controls;
        // Held as 64-bit words because atoms must start on an eight-byte boundary, which a vector
        // of bytes does not promise by its type. 65536 / 8 = 8192 words.
        std::vector<uint64_t> input = std::vector<uint64_t> (65536 / 8);
        std::vector<uint64_t> output = std::vector<uint64_t> (65536 / 8);
    };

    // The way to get a running instance: one lock spans instantiate and activate, so no other
    // thread's instantiation-class call slips in between. Null means the instantiation failed; the
    // unusable object is then destroyed before the lock is released.
    std::unique_ptr<Instance> create (World& world, double rate, int maxBlock)
    {
        const std::lock_guard<std::mutex> guard (world.instantiation);
        auto instance = std::make_unique<Instance> (world, rate, maxBlock);

        if (!instance->ok())
            return nullptr;

        instance->activate();
        return instance;
    }

    // Deactivates before freeing, as LV2 demands, and leaves the caller's pointer null. The
    // pointer must not be null on entry, and no other thread may still be using this instance.
    void destroy (World& world, std::unique_ptr<Instance>& instance)
    {
        const std::lock_guard<std::mutex> guard (world.instantiation);
        instance->deactivate();
        instance.reset();
    }

    //==============================================================================
    /** The bytes of a state string: the framework's "<length>.<text>", six bits a character, least
        significant first. */
    std::string decodeState (const std::string& text)
    {
        // A character's position is its six-bit value: '.' is 0, 'A' is 1, 'a' is 27, '0' is 53
        // and '+' is 63.
        static const std::string alphabet =
            ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        // The first dot ends the length and carries no data; later dots are characters worth 0.
        const auto dot = text.find ('.');
        const auto length = (size_t)std::strtoul (text.substr (0, dot).c_str(), nullptr, 10);
        std::string bytes;
        uint32_t bits = 0, held = 0;

        for (auto i = dot + 1; i < text.size() && bytes.size() < length; ++i)
        {
            const auto v = alphabet.find (text[i]);

            if (v == std::string::npos)
                continue;

            // New bits go above those still waiting. Take "1.AA": the first A gives 1 with 6 bits
            // held, the second adds 1 << 6, making 65 with 12 held, so one byte, 'A', comes out
            // and the length of 1 is reached.
            bits |= (uint32_t)v << held;
            held += 6;

            // At most 7 bits wait when a character arrives, so held peaks at 13 and the 32-bit
            // store cannot overflow.
            while (held >= 8 && bytes.size() < length)
            {
                bytes.push_back ((char)(bits & 0xff));
                bits >>= 8;
                held -= 8;
            }
        }

        return bytes;
    }

    /** Every value a saved state holds, by id. */
    std::map<std::string, double> savedValues (const std::string& stateText)
    {
        const auto document = decodeState (stateText);
        std::map<std::string, double> values;

        for (auto at = document.find ("<PARAM "); at != std::string::npos;
             at = document.find ("<PARAM ", at + 1))
        {
            // The added 4 and 7 are the lengths of id=" and value=", so both positions land on the
            // first character inside the quotes. <PARAM id="fltCut" value="1234.0"/> gives fltCut
            // the value 1234. The two attributes may come in either order.
            const auto idAt = document.find ("id=\"", at) + 4;
            const auto valueAt = document.find ("value=\"", at) + 7;
            const auto id = document.substr (idAt, document.find ('"', idAt) - idAt);
            const auto value = document.substr (valueAt, document.find ('"', valueAt) - valueAt);
            // A repeated id keeps its last value. strtod also reads nan and inf, so a non-finite
            // value in the state reaches the caller's check as such.
            values[id] = std::strtod (value.c_str(), nullptr);
        }

        return values;
    }

    // Wants as many values in the state as the bundle has parameters, with known ids, finite and
    // in range. It goes through the whole state instead of stopping at the first offender; the
    // argument when opens the messages.
    bool statesHoldFiniteValuesInRange (World& world, const std::string& state, const std::string& when)
    {
        const auto values = savedValues (state);
        auto good = values.size() == world.parameters.size();

        if (!good)
            fail (when + ": the saved state holds " + std::to_string (values.size()) + " values");

        for (const auto& [id, value] : values)
        {
            // Null for an id the bundle does not describe. The slack then falls back to 1.0e-6,
            // and the test below stops at p == nullptr before it would read a range. For a maximum
            // of 20000 the slack is 0.02.
            const auto* p = world.find (id);

            // The description gives the ends as floats; a saved double may sit a rounding step outside.
            const auto slack = 1.0e-6 * std::max (1.0, (double)std::abs (p != nullptr ? p->maximum : 0.0f));

            if (p == nullptr || !std::isfinite (value) || value < p->minimum - slack ||
                value > p->maximum + slack)
            {
                fail (when + ": saved " + id + " = " + std::to_string (value));
                good = false;
            }
        }

        return good;
    }

    //==============================================================================
    // The fixed cases.

    bool checkActivateResets (World& world)
    {
        // Leaves sound pending on purpose: two notes that are not released, with a long ampDec and
        // with dlyOn and rvbOn set. Reactivating must drop it.
        auto instance = create (world, 48000.0, 512);
        const auto* dlyOn = world.find ("dlyOn");
        const auto* rvbOn = world.find ("rvbOn");
        const auto* ampDec = world.find ("ampDec");

        instance->run (512,
                       [&] (Events& e)
                       {
                           // The settings share frame 0 with the notes and are written before
                           // them, so the notes start under them.
                           e.set (0, dlyOn->urid, 1.0);
                           e.set (0, rvbOn->urid, 1.0);
                           e.set (0, ampDec->urid, 4000.0);
                           e.note (0, 48, 127);
                           e.note (0, 60, 127);
                       });

        // With the block above this makes 21 * 512 = 10752 frames, about 0.22 s at 48000 Hz, for
        // the sound to build up.
        for (int i = 0; i < 20; ++i)
            instance->run (512);

        {
            const std::lock_guard<std::mutex> guard (world.instantiation);
            instance->deactivate();
            instance->activate();
        }

        float peak = 0.0f;

        // These blocks carry no events, so whatever sounds in them comes from before the
        // reactivation.
        for (int i = 0; i < 2; ++i)
            peak = std::max (peak, instance->run (512));

        destroy (world, instance);

        // Compared with exact zero: the faintest remainder of a note or an echo counts as a
        // failure.
        if (peak != 0.0f)
            fail ("notes held across deactivate and activate still sound: peak " + std::to_string (peak));

        return peak == 0.0f;
    }

    bool checkDamagedStateStrings (World& world)
    {
        auto instance = create (world, 48000.0, 512);
        // Sets fltCut to a particular value before the reference is saved, so that a refused
        // string which still reset it to another value shows up in the comparison.
        instance->run (512, [&] (Events& e) { e.set (0, world.find ("fltCut")->urid, 1234.0); });
        const auto before = instance->save();
        auto good = true;

        // The texts are wrong in different ways: a negative length, the largest signed 32-bit
        // length, nothing at all, no dot, 2^32 (which is 0 when cut to 32 bits), and 99 bytes
        // claimed where four characters carry 24 bits, or 3 bytes.
        for (const std::string text :
             {"-2.AAAA", "2147483647.AAAA", "", "AAAAAAAA", "4294967296.AAAA", "99.AAAA"})
        {
            const auto status = instance->restore (text);
            const auto after = instance->save();

            // A refusal needs both signs: a status other than success, and a state that saves to
            // the very same text as before.
            if (status == LV2_STATE_SUCCESS || after != before)
            {
                fail ("the state string \"" + text + "\" was taken (status " + std::to_string (status) + ")");
                good = false;
            }
        }

        // The saved string itself still loads.
        if (instance->restore (before) != LV2_STATE_SUCCESS || instance->save() != before)
        {
            fail ("a saved state string does not load back");
            good = false;
        }

        destroy (world, instance);
        return good;
    }

    // Two halves with different demands. NaN and infinities must leave the saved state exactly as
    // it was; finite values, however far outside a range, may change it, but only to values within
    // the ranges.
    bool checkNonFiniteAndOutOfRangeValues (World& world)
    {
        auto instance = create (world, 44100.0, 256);
        auto good = true;
        const auto notes = [] (Events& e)
        {
            for (const auto n : {36, 60, 72, 96})
                e.note (0, n, 110);
        };

        // Everything on, so every parameter reaches the sound.
        instance->run (256,
                       [&] (Events& e)
                       {
                           for (const char* id : {"combOn", "modOn", "dlyOn", "rvbOn", "sub2On"})
                               e.set (0, world.find (id)->urid, 1.0);
                           notes (e);
                       });

        // Saved after the run that delivers the switches, so that they belong to the reference.
        const auto before = instance->save();

        for (const auto asDouble : {false, true})
        {
            for (const auto value : {(double)nan, (double)inf, (double)-inf})
            {
                float peak = instance->run (256,
                                            [&] (Events& e)
                                            {
                                                for (const auto& p : world.parameters)
                                                    e.set (1, p.urid, value, asDouble);
                                                notes (e);
                                            });

                // 40 blocks of 256 frames, about 0.23 s at 44100 Hz, give slower parts of the
                // sound time to respond to the values.
                for (int i = 0; i < 40; ++i)
                    peak = std::max (peak, instance->run (256));

                if (!std::isfinite (peak) || peak > 1.0f)
                {
                    fail ("output after patch:Set of " + std::to_string (value) + " is " +
                          std::to_string (peak));
                    good = false;
                }

                if (instance->save() != before)
                {
                    fail ("patch:Set of " + std::to_string (value) + " changed the state");
                    good = false;
                }
            }
        }

        for (const auto value : {-1.0e30, 1.0e30, -100.0, 100000.0, 0.0})
        {
            float peak = instance->run (256,
                                        [&] (Events& e)
                                        {
                                            for (const auto& p : world.parameters)
                                                e.set (0, p.urid, value);
                                            notes (e);
                                        });

            for (int i = 0; i < 40; ++i)
                peak = std::max (peak, instance->run (256));

            if (!std::isfinite (peak) || peak > 1.0f)
            {
                fail ("output after patch:Set of " + std::to_string (value) + " is " + std::to_string (peak));
                good = false;
            }

            // The call stands left of && so that it runs, and reports, even when good is already
            // false.
            good =
                statesHoldFiniteValuesInRange (world, instance->save(), "after " + std::to_string (value)) &&
                good;
        }

        destroy (world, instance);
        return good;
    }

    bool checkIncompleteMessagesAndOddTempos (World& world)
    {
        auto instance = create (world, 96000.0, 1024);
        auto good = true;

        instance->run (1024,
                       [&] (Events& e)
                       {
                           for (const char* id : {"dlyOn", "dlySync"})
                               e.set (0, world.find (id)->urid, 1.0);
                           e.set (0, world.find ("dlyMix")->urid, 1.0);
                           e.set (0, world.find ("dlyDiv")->urid, 0.0);
                           e.set (0, world.find ("fltCut")->urid, 0.0, false, false); // no value
                           e.note (0, 64, 127);
                       });

        // Tempos that upset simple arithmetic: zero cannot be divided by, a negative one turns
        // durations negative, and at 1.0e-9 a beat lasts 6.0e10 seconds. The list ends on an
        // ordinary 30, played by the same instance after the odd ones.
        for (const auto bpm : {0.0, -120.0, 1.0e9, (double)nan, (double)inf, (double)-inf, 1.0e-9, 30.0})
        {
            float peak = 0.0f;

            for (int i = 0; i < 30; ++i)
                peak = std::max (peak, instance->run (1024,
                                                      [&] (Events& e)
                                                      {
                                                          // i * 0.5 moves the position on by half a beat per
                                                          // block, whatever the tempo sent with it says.
                                                          e.position (0, bpm, i * 0.5, 1.0, true);
                                                          e.position (10, bpm, std::nullopt, std::nullopt,
                                                                      false); // keys missing
                                                          e.position (20, std::nullopt, std::nullopt,
                                                                      std::nullopt,
                                                                      false); // nothing but the type
                                                          // True for i = 0, 10 and 20, giving notes 40, 50 and
                                                          // 60, so new notes start while the tempo is odd.
                                                          if (i % 10 == 0)
                                                              e.note (30, 40 + i, 100);
                                                      }));

            if (!std::isfinite (peak) || peak > 1.0f)
            {
                fail ("output at a host tempo of " + std::to_string (bpm) + " is " + std::to_string (peak));
                good = false;
            }
        }

        good = statesHoldFiniteValuesInRange (world, instance->save(), "after odd tempos") && good;
        destroy (world, instance);
        return good;
    }

    /** Both channels of a chord rendered in blocks of 256 frames, `first` writing the first block's
        events before the notes. */
    template <typename First> std::vector<float> renderChord (Instance& instance, First&& first)
    {
        // Filled block after block, the first channel's 256 samples and then the next one's: two
        // channels give 60 * 2 * 256 = 30720 values. The layout matters only in being the same for
        // two renders that are compared.
        std::vector<float> out;
        for (int b = 0; b < 60; ++b)
        {
            instance.run (256,
                          [&] (Events& e)
                          {
                              // Later blocks get no events, so the chord is held to the end.
                              if (b != 0)
                                  return;
                              first (e);
                              // The notes are stamped frame 1, behind what first writes at frame
                              // 0, so that a program change comes before the notes it should
                              // affect.
                              for (const int note : {60, 64, 67})
                                  e.note (1, note, 100);
                          });
            // Needs an instance whose block limit is at least 256; shorter buffers would be read
            // past their end.
            for (const auto& channel : instance.outputs())
                out.insert (out.end(), channel.begin(), channel.begin() + 256);
        }
        return out;
    }

    bool checkProgramChangeSoundsLikeItsPreset (World& world)
    {
        // Every preset's sound, as a host that loads the preset plays it.
        std::vector<std::vector<float>> presetSounds;
        for (const auto* preset : world.presets)
        {
            // A new instance per preset keeps one preset's tail out of the next one's render. The
            // checks run on one thread, so the restore needs no lock here.
            auto instance = create (world, 48000.0, 256);
            instance->restore (preset);
            presetSounds.push_back (renderChord (*instance, [] (Events&) {}));
            destroy (world, instance);
        }

        // A program change (with bank select 0) selects exactly one of them, a different one for each
        // program, and from the block it arrives in.
        auto good = world.presets.size() >= 2;
        std::vector<size_t> matched;
        // Program numbers count from 0, so the last one is the number of presets less one. Which
        // preset belongs to which number is not assumed; the sound has to tell.
        for (const int program : {1, 2, (int)world.presets.size() - 1})
        {
            auto instance = create (world, 48000.0, 256);
            const auto played = renderChord (*instance,
                                             [program] (Events& e)
                                             {
                                                 // Controllers 0 and 32 are the two halves of a bank
                                                 // select and must come before the program change
                                                 // they apply to.
                                                 e.midi (0, {0xb0, 0, 0});
                                                 e.midi (0, {0xb0, 32, 0});
                                                 e.midi (0, {0xc0, (uint8_t)program});
                                             });
            destroy (world, instance);

            std::vector<size_t> same;
            // Comparing floats exactly works only if two new instances given the same input render
            // the same samples; a voice that started from a random phase would break this check.
            for (size_t i = 0; i < presetSounds.size(); ++i)
                if (presetSounds[i] == played)
                    same.push_back (i);

            // Fails on no match, on several (presets that sound alike), or on a preset already
            // claimed by an earlier program. same.front() is read only when there is exactly one.
            if (same.size() != 1 || std::find (matched.begin(), matched.end(), same.front()) != matched.end())
            {
                fail ("program " + std::to_string (program) + " sounds like " + std::to_string (same.size()) +
                      " presets, or like another program's");
                good = false;
            }
            else
            {
                matched.push_back (same.front());
            }
        }

        return good;
    }

    // The count is exact, so giving the plug-in another writable parameter means changing the
    // number in both the test and the message.
    bool checkLilvListsThePlayingControls (World& world)
    {
        // lilv finds every parameter the plug-in writes, the playing controls added last among them.
        auto good = world.parameters.size() == 47;
        if (!good)
            fail ("lilv lists " + std::to_string (world.parameters.size()) + " parameters, not 47");

        for (const char* id : {"bendRange", "vibRate", "hold", "sweepDir", "velSweep"})
            if (world.find (id) == nullptr)
            {
                fail (std::string ("lilv does not list ") + id);
                good = false;
            }

        return good;
    }

    bool checkChangesThePluginMakesReachTheHost (World& world)
    {
        // A parameter the plug-in changes itself (a state it loads, as its panel's menu loads a sound)
        // is told to the host as a patch:Set once, in the next run; a run in which nothing changed
        // tells nothing.
        auto instance = create (world, 48000.0, 256);
        // With no instance or no presets the check fails without a message of its own; runChecks
        // still prints it as FAILED.
        auto good = instance != nullptr && !world.presets.empty();

        if (good)
        {
            // A factory sound whose values differ from the fresh instance's.
            const auto freshValues = savedValues (instance->save());
            std::string otherState;
            for (const auto* preset : world.presets)
            {
                // Presets are tried until one differs from the fresh instance in its values, since
                // restoring equal values gives the plug-in nothing to announce. Decoded values are
                // compared, not the texts, because texts can differ in more than values.
                auto other = create (world, 48000.0, 256);
                other->restore (preset);
                otherState = other->save();
                destroy (world, other);
                if (savedValues (otherState) != freshValues)
                    break;
            }

            // This first run shows whether the plug-in announces its starting values as changes,
            // which it should not.
            instance->run (256);
            const auto idle = instance->patchSetsWritten();
            instance->restore (otherState);
            instance->run (256);
            const auto told = instance->patchSetsWritten();
            // A second run without input catches a plug-in that repeats itself.
            instance->run (256);
            const auto after = instance->patchSetsWritten();

            if (idle != 0 || told == 0 || after != 0)
            {
                fail ("patch:Set messages: " + std::to_string (idle) + " before any change, " +
                      std::to_string (told) + " after a state changed values, " + std::to_string (after) +
                      " in the run after that");
                good = false;
            }

            destroy (world, instance);
        }

        return good;
    }

    // Runs the checks in order, going on after a failure, and gives the process's exit code: 0
    // when they all passed, 1 otherwise. Names and totals go to standard output, while the details
    // from fail go to standard error.
    int runChecks (World& world)
    {
        const std::pair<const char*, std::function<bool (World&)>> checks[] = {
            {"NotesHeldAcrossDeactivateAndActivateAreSilent", checkActivateResets},
            {"DamagedStateStringsAreRefused", checkDamagedStateStrings},
            {"NonFiniteAndOutOfRangeValuesKeepTheOutputAndStateFinite", checkNonFiniteAndOutOfRangeValues},
            {"IncompleteMessagesAndOddTemposAreHarmless", checkIncompleteMessagesAndOddTempos},
            {"ProgramChangeSoundsLikeItsPreset", checkProgramChangeSoundsLikeItsPreset},
            {"LilvListsThePlayingControls", checkLilvListsThePlayingControls},
            {"ChangesThePluginMakesReachTheHost", checkChangesThePluginMakesReachTheHost},
        };

        int passed = 0, failed = 0;

        for (const auto& [name, check] : checks)
        {
            const auto ok = check (world);
            std::printf ("%s %s\n", ok ? "passed" : "FAILED", name);
            (ok ? passed : failed) += 1;
        }

        std::printf ("%d passed, %d failed\n", passed, failed);
        return failed == 0 ? 0 : 1;
    }

    //==============================================================================
    // The random patterns.

    struct Random
    {
        // Each thread makes its own, so no lock is needed and a seed gives that thread the same
        // sequence of numbers again. How the threads interleave still varies from run to run.
        std::mt19937_64 engine;
        explicit Random (uint64_t seed) : engine (seed) {}
        // Gives 0 to n - 1, so below (6) gives 0 to 5. n must be above 0, since a remainder by
        // zero is undefined.
        int below (int n) { return (int)(engine() % (uint64_t)n); }
        // The draw lies in [0, 1), so a p of 0 never comes true and a p of 1 always does.
        bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (engine) < p; }
        double uniform (double a, double b) { return std::uniform_real_distribution<double> (a, b) (engine); }
    };

    /** Fills one block with what a busy host sends: notes, controllers, program changes, pitch bend,
        garbage and SysEx, parameter changes (some not numbers, some out of range), odd positions. */
    void randomEvents (World& world, Random& r, Events& e, int numFrames)
    {
        const auto frame = [&] { return (int64_t)r.below (std::max (1, numFrames)); };
        std::vector<int64_t> frames;

        // Between 0 and 5 events. Their frames are drawn first and sorted, because a sequence has
        // to run in time order; the kinds of event are picked afterwards.
        for (int i = r.below (6); --i >= 0;)
            frames.push_back (frame());

        std::sort (frames.begin(), frames.end());

        for (const auto at : frames)
        {
            switch (r.below (7))
            {
            case 0:
                // Velocity 0 becomes a note-off in note, so about three in ten of these events end
                // a note, whether or not that note sounds.
                e.note (at, r.below (128), r.chance (0.3) ? 0 : r.below (128));
                break;
            case 1:
                e.midi (at, {(uint8_t)(0xb0 | r.below (16)), (uint8_t)r.below (128), (uint8_t)r.below (128)});
                break;
            case 2:
                // Draws up to 255 although MIDI data bytes end at 127, so about half of these are
                // malformed. The pitch bend below draws its bytes the same way.
                e.midi (at, {(uint8_t)(0xc0 | r.below (16)), (uint8_t)r.below (256)});
                break;
            case 3:
                e.midi (at, {(uint8_t)(0xe0 | r.below (16)), (uint8_t)r.below (256), (uint8_t)r.below (256)});
                break;
            case 4:
            {
                // 1 to 12 bytes of any value, with no regard for the length the first byte calls
                // for. The 0xf0 put in front of some starts a SysEx that need not have its closing
                // 0xf7.
                std::vector<uint8_t> bytes ((size_t)(1 + r.below (12)));
                for (auto& b : bytes)
                    b = (uint8_t)r.below (256);
                if (r.chance (0.3))
                    bytes.front() = 0xf0;
                e.midi (at, bytes);
                break;
            }
            case 5:
            {
                const auto& p = world.parameters[(size_t)r.below ((int)world.parameters.size())];
                const double odd[] = {nan, inf, -inf, -1.0e9, 1.0e9};
                // One in five values is odd, the others are in range. The next line sends one in
                // five as a double and leaves the value out of one in twenty.
                const auto value = r.chance (0.2) ? odd[r.below (5)] : r.uniform (p.minimum, p.maximum);
                e.set (at, p.urid, value, r.chance (0.2), !r.chance (0.05));
                break;
            }
            default:
            {
                const double tempos[] = {0.0, -90.0, 1.0e9, nan, 120.0, 174.0, 60.0};
                // Leaves the key out of the message in one case out of five.
                const auto maybe = [&] (double v)
                { return r.chance (0.8) ? std::optional<double> (v) : std::nullopt; };
                e.position (at, maybe (tempos[r.below (7)]), maybe (r.uniform (0.0, 64.0)),
                            maybe (r.chance (0.5) ? 1.0 : 0.0), r.chance (0.5));
                break;
            }
            }
        }
    }

    bool checkedRun (Instance& instance, World& world, Random& r)
    {
        // A limit of 16 gives 1 to 16 frames, so lengths vary from call to call but keep the
        // promise of boundedBlockLength.
        const auto frames = 1 + r.below (instance.blockLimit());
        const auto peak = instance.run (frames, [&] (Events& e) { randomEvents (world, r, e, frames); });

        // The finite test is needed beside the limit, because NaN > 1.0f is false.
        if (!std::isfinite (peak) || peak > 1.0f)
        {
            fail ("a block at " + std::to_string ((int)instance.rate()) + " Hz gave " +
                  std::to_string (peak));
            return false;
        }

        return true;
    }

    /** Instances created, run, restored, paused and freed in turn, several alive at once. */
    void churn (World& world, uint64_t seed, std::chrono::steady_clock::time_point until,
                std::atomic<long>& cycles)
    {
        Random r (seed);
        std::vector<std::unique_ptr<Instance>> alive;
        const double rates[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
        const int blocks[] = {16, 64, 256, 1000, 4096};

        // Ends at the deadline or once any thread has failed. Both are tested between rounds, so a
        // round in progress is finished first.
        while (std::chrono::steady_clock::now() < until && failures == 0)
        {
            // Up to three instances per thread. Creating one when alive is empty also guarantees
            // that below gets a size above 0 further down.
            if (alive.size() < 3 && (alive.empty() || r.chance (0.3)))
            {
                if (auto instance = create (world, rates[r.below (7)], blocks[r.below (5)]))
                    alive.push_back (std::move (instance));
                else
                    fail ("an instance could not be created");
                continue;
            }

            // A reference to the pointer inside the vector, not to the instance, so the destroy
            // below empties the slot itself.
            auto& instance = alive[(size_t)r.below ((int)alive.size())];

            // 1 to 30 blocks in a row without the lock, since run may overlap what the other
            // threads do.
            for (int i = 1 + r.below (30); --i >= 0;)
                if (!checkedRun (*instance, world, r))
                    break;

            if (r.chance (0.3) && !world.presets.empty())
            {
                // State restore belongs to the instantiation class, hence the lock. It cannot meet
                // a run of the same instance, because this thread alone uses the ones in alive.
                const std::lock_guard<std::mutex> guard (world.instantiation);
                instance->restore (world.presets[(size_t)r.below ((int)world.presets.size())]);
            }

            if (r.chance (0.1))
            {
                const std::lock_guard<std::mutex> guard (world.instantiation);
                instance->deactivate();
                instance->activate();
            }

            if (r.chance (0.25))
            {
                destroy (world, instance);
                // instance is null after destroy and no other slot is, so the search finds just
                // this one. Being a reference into alive, it must not be used after the erase.
                alive.erase (std::find (alive.begin(), alive.end(), instance));
                ++cycles;
            }
        }

        // Instances left at the end are freed here and not counted in cycles.
        for (auto& instance : alive)
            destroy (world, instance);
    }

    int runStress (World& world, double seconds, uint64_t seed)
    {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                               std::chrono::duration<double> (seconds));
        std::atomic<long> cycles{0}, saves{0}, runs{0};
        std::atomic<bool> running{true};

        // One instance runs without a pause while another thread saves its state.
        auto shared = create (world, 48000.0, 512);

        std::thread player (
            [&]
            {
                // seed and seed + 1 go to the churn threads, so the three draw different numbers.
                Random r (seed + 2);
                // Stops for good after a bad block, and the failure it recorded ends the churn
                // threads too.
                while (running && checkedRun (*shared, world, r))
                    ++runs;
            });

        std::thread saver (
            [&]
            {
                while (running)
                {
                    // The overlap under test: this thread saves shared while player runs it, which
                    // LV2 allows without a lock.
                    const auto text = shared->save();
                    // Looks only for text with a dot, the mark between length and data; the values
                    // are not decoded.
                    if (text.empty() || text.find ('.') == std::string::npos)
                        fail ("a state saved while running is empty");
                    ++saves;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });

        std::thread first ([&] { churn (world, seed, until, cycles); });
        std::thread second ([&] { churn (world, seed + 1, until, cycles); });
        // The order matters. The churn threads end by themselves; only then are player and saver
        // told to stop, and both must be joined before shared is destroyed, since neither run nor
        // save may touch a freed instance.
        first.join();
        second.join();
        running = false;
        player.join();
        saver.join();
        destroy (world, shared);

        std::printf ("%.0f s, seed %llu: %ld instance cycles, %ld blocks on the shared instance, %ld saves "
                     "while it ran\n",
                     seconds, (unsigned long long)seed, cycles.load(), runs.load(), saves.load());
        // Printed in the same form as the checks' total, with the whole run counting as one test.
        std::printf ("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
        return failures == 0 ? 0 : 1;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <bundle> checks | stress <seconds> [seed]\n", argv[0]);
        // 2 marks a call that could not start, apart from the 1 for failed tests.
        return 2;
    }

    char bundle[PATH_MAX];

    // Makes the path absolute, as the file URI in World needs it, and fails when the path does not
    // exist.
    if (realpath (argv[1], bundle) == nullptr)
    {
        std::fprintf (stderr, "%s: no bundle %s\n", argv[0], argv[1]);
        return 2;
    }

    World world (bundle);

    // An empty parameter list is refused too, because randomEvents draws a parameter by index and
    // needs at least one.
    if (world.plugin == nullptr || world.parameters.empty())
    {
        std::fprintf (stderr, "%s: no plug-in %s with parameters in %s\n", argv[0], pluginUri, argv[1]);
        return 2;
    }

    const std::string mode = argv[2];

    if (mode == "checks")
        return runChecks (world);

    // Text that is no number makes atof return 0, so the churn loops end at once. Without a seed
    // argument the seed is 1, which gives repeated calls the same random sequences.
    if (mode == "stress" && argc >= 4)
        return runStress (world, std::atof (argv[3]), argc >= 5 ? std::strtoull (argv[4], nullptr, 10) : 1);

    std::fprintf (stderr, "usage: %s <bundle> checks | stress <seconds> [seed]\n", argv[0]);
    return 2;
}
