// Makes the factory sounds from their source and checks them in the LV2 build.
//
//   quorbit_presets files <bank.json> <out folder>
//       writes every sound as a state file ("<name>.quorbit", what the standalone's "Load a saved
//       state..." opens) and as a VST3 preset ("<name>.vstpreset"), removing files of sounds that are gone
//   quorbit_presets lv2 <bank.json> <state folder> <LV2 bundle>
//       saves every sound into the bundle as an LV2 preset the way a host saves one: the built plug-in is
//       instantiated through lilv, given the sound's state, and lilv saves what the plug-in then reports;
//       each sound but Init goes in its category's preset bank, described in the bundle's manifest
//   quorbit_presets check-lv2 <bank.json> <state folder> <LV2 bundle>
//       loads every preset the bundle lists into a fresh instance through lilv and checks that the
//       plug-in then holds exactly the sound's state, and that every sound is listed once, by its
//       category and name, in its category's bank
#include "FactoryBank.h"
#include "app/PluginProcessor.h"
#include "state/StateFile.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <iostream>
#include <map>
#include <memory>
#include <cstring>

namespace
{
    const juce::String pluginUri{JucePlugin_LV2URI};

    /** Where each sound lives among LV2 presets. */
    juce::String presetUri (const FactorySound& sound)
    {
        return pluginUri + "/presets/" + FactoryBank::slug (sound);
    }

    /** The LV2 preset bank of a category, which hosts that group presets by bank show as a submenu. Init
        belongs to no bank, so it stays at the top of such a menu. */
    juce::String bankUri (const FactorySound& sound)
    {
        return sound.category == "Init" ? juce::String()
                                        : pluginUri + "/banks/" + FactorySounds::slug (sound.category);
    }

    /** The key under which the framework's LV2 wrapper keeps the whole state, as text. */
    juce::String stateKey()
    {
        return pluginUri + ":StateString";
    }

    int fail (const juce::String& message)
    {
        std::cerr << "quorbit_presets: " << message << "\n";
        return 1;
    }

    /** URIDs as a host hands them out: one number per URI, for the whole run. */
    class UridMap
    {
    public:
        LV2_URID_Map map{this, [] (LV2_URID_Map_Handle self, const char* uri)
                         { return ((UridMap*)self)->idOf (uri); }};
        LV2_URID_Unmap unmap{this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                             { return ((UridMap*)self)->uriOf (id); }};

        LV2_URID idOf (const char* uri)
        {
            const auto [it, added] = ids.emplace (uri, (LV2_URID)(uris.size() + 1));
            if (added)
                uris.push_back (&it->first);
            return it->second;
        }

        const char* uriOf (LV2_URID id) const
        {
            return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
        }

    private:
        std::map<std::string, LV2_URID> ids;
        std::vector<const std::string*> uris;
    };

    /** A lilv world that knows only the given bundle (never an installed copy of the instrument), and
        the features the plug-in asks a host for. */
    class Lv2Host
    {
    public:
        explicit Lv2Host (const juce::File& bundle)
        {
            auto* bundleUri =
                lilv_new_file_uri (world.get(), nullptr, (bundle.getFullPathName() + "/").toRawUTF8());
            lilv_world_load_bundle (world.get(), bundleUri);
            lilv_node_free (bundleUri);

            auto* uri = lilv_new_uri (world.get(), pluginUri.toRawUTF8());
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri);
            lilv_node_free (uri);

            options[0] = {LV2_OPTIONS_INSTANCE,
                          0,
                          urids.idOf (LV2_BUF_SIZE__maxBlockLength),
                          sizeof (int32_t),
                          urids.idOf (LV2_ATOM__Int),
                          &blockSize};
            options[1] = {LV2_OPTIONS_INSTANCE,
                          0,
                          urids.idOf (LV2_BUF_SIZE__nominalBlockLength),
                          sizeof (int32_t),
                          urids.idOf (LV2_ATOM__Int),
                          &blockSize};
            options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        }

        ~Lv2Host() = default;

        bool hasPlugin() const { return plugin != nullptr; }

        struct InstanceDeleter
        {
            void operator() (LilvInstance* instance) const { lilv_instance_free (instance); }
        };
        using Instance = std::unique_ptr<LilvInstance, InstanceDeleter>;

        Instance instantiate() { return Instance (lilv_plugin_instantiate (plugin, 48000.0, features)); }

        /** Gives the instance a state block through its state interface, as the wrapper's own key. */
        bool restore (LilvInstance* instance, const juce::MemoryBlock& state)
        {
            const auto* iface = stateInterface (instance);
            if (iface == nullptr)
                return false;

            struct Source
            {
                LV2_URID key, type;
                std::string text;
            } source{urids.idOf (stateKey().toRawUTF8()), urids.idOf (LV2_ATOM__String),
                     state.toBase64Encoding().toStdString()};

            const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                      uint32_t* flags) -> const void*
            {
                const auto* s = (const Source*)handle;
                if (key != s->key)
                    return nullptr;
                *size = s->text.size() + 1;
                *type = s->type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return s->text.c_str();
            };

            return iface->restore (lilv_instance_get_handle (instance), retrieve, &source, 0, features) ==
                   LV2_STATE_SUCCESS;
        }

        /** The state block the instance reports when a host saves it. */
        juce::MemoryBlock stateOf (LilvInstance* instance)
        {
            juce::MemoryBlock block;
            const auto* iface = stateInterface (instance);
            if (iface == nullptr)
                return block;

            struct Sink
            {
                LV2_URID key, type;
                juce::MemoryBlock& block;
            } sink{urids.idOf (stateKey().toRawUTF8()), urids.idOf (LV2_ATOM__String), block};

            const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                   uint32_t type, uint32_t) -> LV2_State_Status
            {
                auto* s = (Sink*)handle;
                if (key == s->key && type == s->type)
                    s->block.fromBase64Encoding (
                        juce::String::fromUTF8 ((const char*)value, (int)strnlen ((const char*)value, size)));
                return LV2_STATE_SUCCESS;
            };

            iface->save (lilv_instance_get_handle (instance), store, &sink,
                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
            return block;
        }

        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world{lilv_world_new(), &lilv_world_free};
        UridMap urids;
        const LilvPlugin* plugin = nullptr;

        LV2_Feature mapFeature{LV2_URID__map, &urids.map};
        LV2_Feature unmapFeature{LV2_URID__unmap, &urids.unmap};
        LV2_Options_Option options[3]{};
        LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
        LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[5]{&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    private:
        static const LV2_State_Interface* stateInterface (LilvInstance* instance)
        {
            return (const LV2_State_Interface*)lilv_instance_get_extension_data (instance,
                                                                                 LV2_STATE__interface);
        }

        int32_t blockSize = 4096;
    };

    juce::File stateFileOf (const juce::File& folder, const FactorySound& sound)
    {
        return folder.getChildFile (sound.name + StateFile::extension);
    }

    int writeFiles (const std::vector<FactorySound>& sounds, const juce::File& folder)
    {
        if (!folder.createDirectory())
            return fail ("cannot make " + folder.getFullPathName());

        for (const auto& old : folder.findChildFiles (juce::File::findFiles, false,
                                                      "*" + StateFile::extension + ";*.vstpreset"))
            old.deleteFile();

        for (const auto& sound : sounds)
        {
            const auto state = FactoryBank::makeState (sound);

            QuorbitProcessor check;
            if (const auto ok = StateFile::checkState (state.getData(), state.getSize(), check); ok.failed())
                return fail (sound.name + ": the state made is refused: " + ok.getErrorMessage());

            if (!stateFileOf (folder, sound).replaceWithData (state.getData(), state.getSize()))
                return fail ("cannot write " + stateFileOf (folder, sound).getFullPathName());

            const auto preset = FactoryBank::makeVst3Preset (state, sound.label());
            if (!folder.getChildFile (sound.name + ".vstpreset")
                     .replaceWithData (preset.getData(), preset.getSize()))
                return fail ("cannot write the VST3 preset of " + sound.name);
        }

        std::cout << "quorbit_presets: " << sounds.size() << " sounds written to " << folder.getFullPathName()
                  << "\n";
        return 0;
    }

    /** The framework lists one preset per program in the bundle's manifest, which would only load the
        program by its number. The factory presets saved here carry the whole state and a description,
        so those program entries are taken out rather than listing every sound twice. */
    void dropProgramPresets (const juce::File& bundle)
    {
        const auto manifest = bundle.getChildFile ("manifest.ttl");
        juce::StringArray kept;
        const auto programPrefix = "<" + pluginUri + ":preset";

        for (const auto& entry : juce::StringArray::fromTokens (manifest.loadFileAsString(), "\n", ""))
            kept.add (entry);

        // Entries are separated by empty lines; a program preset's entry starts with its URI.
        juce::String text, block;
        for (const auto& line : kept)
        {
            block << line << "\n";
            if (line.trim().isEmpty())
            {
                if (!block.trimStart().startsWith (programPrefix))
                    text << block;
                block.clear();
            }
        }
        if (!block.trimStart().startsWith (programPrefix))
            text << block;

        manifest.replaceWithText (text);
    }

    int saveLv2Presets (const std::vector<FactorySound>& sounds, const juce::File& states,
                        const juce::File& bundle)
    {
        dropProgramPresets (bundle);

        Lv2Host host (bundle);
        if (!host.hasPlugin())
            return fail ("no plug-in " + pluginUri + " in " + bundle.getFullPathName());

        const auto bundlePath = bundle.getFullPathName().toStdString();

        // The bundle keeps the presets of the last run until the framework rewrites it; a sound that has
        // been renamed or dropped must not linger.
        for (const auto& old : bundle.findChildFiles (juce::File::findFiles, false, "preset-*.ttl"))
            old.deleteFile();

        for (const auto& sound : sounds)
        {
            juce::MemoryBlock state;
            if (!stateFileOf (states, sound).loadFileAsData (state))
                return fail ("no state file for " + sound.name);

            auto instance = host.instantiate();
            if (instance == nullptr || !host.restore (instance.get(), state))
                return fail ("the plug-in does not take the state of " + sound.name);

            auto* saved = lilv_state_new_from_instance (
                host.plugin, instance.get(), &host.urids.map, nullptr, nullptr, nullptr, bundlePath.c_str(),
                nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.features);
            if (saved == nullptr)
                return fail ("lilv could not take the state of " + sound.name);

            lilv_state_set_label (saved, FactoryBank::presetLabel (sound).toRawUTF8());
            const auto about = sound.about.toStdString();
            lilv_state_set_metadata (saved, host.urids.idOf (LILV_NS_RDFS "comment"), about.c_str(),
                                     about.size() + 1, host.urids.idOf (LV2_ATOM__String),
                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

            if (const auto bank = bankUri (sound); bank.isNotEmpty())
            {
                const auto bankId = host.urids.idOf (bank.toRawUTF8());
                lilv_state_set_metadata (saved, host.urids.idOf (LV2_PRESETS__bank), &bankId, sizeof (bankId),
                                         host.urids.idOf (LV2_ATOM__URID),
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
            }

            const auto file = ("preset-" + FactoryBank::slug (sound) + ".ttl").toStdString();
            const auto result =
                lilv_state_save (host.world.get(), &host.urids.map, &host.urids.unmap, saved,
                                 presetUri (sound).toRawUTF8(), bundlePath.c_str(), file.c_str());
            lilv_state_free (saved);

            if (result != 0)
                return fail ("lilv could not save the preset " + sound.name);
        }

        // The banks themselves, one per category, named for the hosts that list presets by bank.
        std::map<juce::String, juce::String> banks;
        for (const auto& sound : sounds)
            if (const auto bank = bankUri (sound); bank.isNotEmpty())
                banks[bank] = sound.category;

        juce::String described ("\n");
        for (const auto& [uri, category] : banks)
            described << "<" << uri << ">\n\ta <" LV2_PRESETS__Bank "> ;\n\t<" LV2_CORE__appliesTo "> <"
                      << pluginUri << "> ;\n\t<" LILV_NS_RDFS "label> \"" << category << "\" .\n\n";
        if (!bundle.getChildFile ("manifest.ttl").appendText (described))
            return fail ("cannot describe the preset banks in the bundle's manifest");

        std::cout << "quorbit_presets: " << sounds.size() << " LV2 presets saved in "
                  << bundle.getFullPathName() << "\n";
        return 0;
    }

    /** Names the parameters whose values differ between two state blocks. */
    juce::String differences (const juce::MemoryBlock& expected, const juce::MemoryBlock& actual)
    {
        const auto values = [] (const juce::MemoryBlock& block)
        {
            std::map<juce::String, juce::String> found;
            if (const auto xml =
                    juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize()))
                for (const auto* child : xml->getChildIterator())
                    found[child->getStringAttribute ("id")] = child->getStringAttribute ("value");
            return found;
        };

        const auto want = values (expected);
        auto have = values (actual);
        juce::StringArray text;
        for (const auto& [id, value] : want)
            if (have[id] != value)
                text.add (id + " " + have[id] + " instead of " + value);
        return text.isEmpty() ? juce::String ("the blocks differ") : text.joinIntoString (", ");
    }

    int checkLv2Presets (const std::vector<FactorySound>& sounds, const juce::File& states,
                         const juce::File& bundle)
    {
        Lv2Host host (bundle);
        if (!host.hasPlugin())
            return fail ("no plug-in " + pluginUri + " in " + bundle.getFullPathName());

        auto* world = host.world.get();
        auto* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
        auto* labelUri = lilv_new_uri (world, LILV_NS_RDFS "label");
        auto* bankOf = lilv_new_uri (world, LV2_PRESETS__bank);
        auto* related = lilv_plugin_get_related (host.plugin, presetClass);

        std::map<juce::String, juce::String> labels, banks; // preset URI -> label, and its bank's label
        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, preset);
            auto* label = lilv_world_get (world, preset, labelUri, nullptr);
            labels[lilv_node_as_uri (preset)] = label != nullptr ? lilv_node_as_string (label) : "";
            lilv_node_free (label);

            if (auto* bank = lilv_world_get (world, preset, bankOf, nullptr))
            {
                auto* bankLabel = lilv_world_get (world, bank, labelUri, nullptr);
                banks[lilv_node_as_uri (preset)] =
                    bankLabel != nullptr ? lilv_node_as_string (bankLabel) : "?";
                lilv_node_free (bankLabel);
                lilv_node_free (bank);
            }
        }

        int failures = 0;
        const auto problem = [&failures] (const juce::String& text)
        {
            std::cout << "FAIL: " << text << "\n";
            ++failures;
        };

        for (const auto& sound : sounds)
        {
            const auto uri = presetUri (sound);
            const auto listed = labels.find (uri);
            if (listed == labels.end())
            {
                problem (sound.name + " is not among the plug-in's presets");
                continue;
            }
            if (listed->second != FactoryBank::presetLabel (sound))
                problem (uri + " is labelled \"" + listed->second + "\", not \"" +
                         FactoryBank::presetLabel (sound) + "\"");
            labels.erase (listed);

            const auto wantedBank = sound.category == "Init" ? juce::String() : sound.category;
            if (banks[uri] != wantedBank)
                problem (uri + " is in the bank \"" + banks[uri] + "\", not \"" + wantedBank + "\"");

            juce::MemoryBlock expected;
            stateFileOf (states, sound).loadFileAsData (expected);

            auto* node = lilv_new_uri (world, uri.toRawUTF8());
            auto* preset = lilv_state_new_from_world (world, &host.urids.map, node);
            lilv_node_free (node);
            auto instance = host.instantiate();

            if (preset == nullptr || instance == nullptr)
            {
                problem ("lilv cannot load " + sound.name);
                lilv_state_free (preset);
                continue;
            }

            lilv_state_restore (preset, instance.get(), nullptr, nullptr, 0, host.features);
            lilv_state_free (preset);

            const auto actual = host.stateOf (instance.get());
            if (actual != expected)
                problem (sound.name + ": " + differences (expected, actual));
            else
                std::cout << "ok:   " << sound.name << " <" << uri << "> gives exactly its values\n";
        }

        // Only the framework's own program preset may be listed besides the bank.
        for (const auto& [uri, label] : labels)
            if (!uri.startsWith (pluginUri + ":preset"))
                problem ("an unexpected preset " + uri + " \"" + label + "\"");

        lilv_nodes_free (related);
        lilv_node_free (bankOf);
        lilv_node_free (labelUri);
        lilv_node_free (presetClass);

        std::cout << (failures == 0 ? "all " + juce::String ((int)sounds.size()) + " LV2 presets load exactly"
                                    : juce::String (failures) + " LV2 preset check(s) failed")
                  << "\n";
        return failures == 0 ? 0 : 1;
    }
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    const auto command = args[0];
    const auto wants = command == "files" ? 3 : 4;

    if ((command != "files" && command != "lv2" && command != "check-lv2") || args.size() != wants)
    {
        std::cerr << "usage: quorbit_presets files <bank.json> <out folder>\n"
                     "       quorbit_presets lv2 <bank.json> <state folder> <LV2 bundle>\n"
                     "       quorbit_presets check-lv2 <bank.json> <state folder> <LV2 bundle>\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::vector<FactorySound> sounds;

    // The processor needs the framework's message manager. (The LV2 plug-in carries a framework of its
    // own, with its own message thread.)
    const juce::ScopedJuceInitialiser_GUI framework;

    if (const auto read = FactoryBank::read (cwd.getChildFile (args[1]), sounds); read.failed())
        return fail (read.getErrorMessage());

    if (command == "files")
        return writeFiles (sounds, cwd.getChildFile (args[2]));
    if (command == "lv2")
        return saveLv2Presets (sounds, cwd.getChildFile (args[2]), cwd.getChildFile (args[3]));
    return checkLv2Presets (sounds, cwd.getChildFile (args[2]), cwd.getChildFile (args[3]));
}
