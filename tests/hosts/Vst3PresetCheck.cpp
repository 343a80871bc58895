// Loads every factory .vstpreset into the built VST3 plug-in the way a host's preset browser does, and
// saves it back the way a host saves a preset: through the VST3 SDK's preset file reader and writer, with
// the plug-in's component and edit controller created from its factory and connected to each other.
// A preset passes when it names the sound, its category and description in its meta information, the
// plug-in takes it, and the preset the host then writes (with that meta information) is byte for byte the
// file that was loaded: the plug-in holds exactly the sound, and the file is what a host would write.
//
// Usage: quorbit_vst3_preset_check <plug-in .so inside the .vst3 bundle> <folder of .vstpreset files>
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
    // Reads the whole file unformatted, byte by byte; the second, empty iterator marks the end of
    // the stream. A file that cannot be opened gives an empty vector and no error of its own, so
    // the caller meets it as a preset that does not load.
    std::vector<char> readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
    }

    // Asks a VST3 object for another of its interfaces, and gives null for a null object or an
    // unsupported interface. A successful queryInterface adds a reference, so the caller owns what
    // it gets and must release it.
    template <typename Interface> Interface* query (FUnknown* object)
    {
        void* found = nullptr;
        return object != nullptr && object->queryInterface (Interface::iid, &found) == kResultOk
                   ? (Interface*)found
                   : nullptr;
    }

    /** One instance of the plug-in as a host holds it: component and controller, connected. */
    struct Instance
    {
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        // Both points stay null when the constructor returns early. Each one holds a reference of
        // its own from query(), apart from the references in component and controller.
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;

        // Builds the pair in the order VST3 expects: the component is created and initialized
        // first, because it is the component that names its controller's class. A failed step
        // returns with the later pointers still null; the destructor and isComplete() rely on
        // that.
        Instance (IPluginFactory& factory, const TUID componentId)
        {
            if (factory.createInstance (componentId, Vst::IComponent::iid, (void**)&component) != kResultOk)
                return;
            component->initialize (nullptr);

            TUID controllerId{};
            if (component->getControllerClassId (controllerId) != kResultOk ||
                factory.createInstance (controllerId, Vst::IEditController::iid, (void**)&controller) !=
                    kResultOk)
                return;
            controller->initialize (nullptr);

            componentPoint = query<Vst::IConnectionPoint> (component);
            controllerPoint = query<Vst::IConnectionPoint> (controller);
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                // The link has to be made in both directions, since each connect() only tells one
                // side about its peer.
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }
        }

        // Undoes the constructor in reverse: disconnect while both sides still exist, drop the
        // extra references from query(), then terminate and release the controller before the
        // component. Each step tests its pointers, so a half-built instance is taken down
        // correctly too.
        ~Instance()
        {
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }
            for (auto* point : {componentPoint, controllerPoint})
                if (point != nullptr)
                    point->release();
            if (controller != nullptr)
            {
                controller->terminate();
                controller->release();
            }
            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
        }

        // Must be true before parameterValues() is called, which uses the controller without
        // testing it.
        bool isComplete() const
        {
            return component != nullptr && controller != nullptr && componentPoint != nullptr;
        }

        // Normalized values in the controller's index order. The order matters: main compares two
        // such lists position by position, without looking at parameter ids.
        std::vector<double> parameterValues() const
        {
            std::vector<double> values;
            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info{};
                controller->getParameterInfo (i, info);
                values.push_back (controller->getParamNormalized (info.id));
            }
            return values;
        }
    };
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: quorbit_vst3_preset_check <plug-in .so> <folder of .vstpreset files>\n";
        return 2;
    }

    // RTLD_NOW resolves every function symbol at once, so an unresolved one fails here with a
    // message from dlerror() and not in the middle of a check. RTLD_LOCAL keeps the plug-in's
    // symbols from being used to resolve those of libraries loaded later.
    void* module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::cerr << "FAIL: cannot open " << argv[1] << ": " << dlerror() << "\n";
        return 1;
    }

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = IPluginFactory* (*)();
    auto moduleEntry = (EntryFunction)dlsym (module, "ModuleEntry");
    auto moduleExit = (ExitFunction)dlsym (module, "ModuleExit");
    auto getFactory = (FactoryFunction)dlsym (module, "GetPluginFactory");

    // The order of the tests matters: moduleEntry is called only after all three symbols are known
    // to exist. It has to succeed before the factory is asked for.
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || !moduleEntry (module))
    {
        std::cerr << "FAIL: " << argv[1] << " is not a VST3 module\n";
        return 1;
    }

    int failures = 0, checked = 0;
    {
        auto* factory = getFactory();
        TUID componentId{};
        bool found = false;

        // A null factory ends the loop at once and is reported below as no audio component. The
        // loop runs on after a match, so with several audio classes the last one listed is used.
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info{};
            if (factory->getClassInfo (i, &info) == kResultOk &&
                std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentId, info.cid, sizeof (TUID));
                found = true;
            }
        }

        if (!found)
        {
            std::cerr << "FAIL: the module offers no audio component\n";
            return 1;
        }

        // Room for the 32 hex digits of the class id and the terminating zero.
        char idText[33]{};
        FUID::fromTUID (componentId).toString (idText);
        std::cout << "component class " << idText << "\n";

        std::vector<std::string> presets;
        if (auto* dir = opendir (argv[2]))
        {
            while (auto* entry = readdir (dir))
            {
                const std::string name = entry->d_name;
                // The suffix is 10 characters long. Requiring more than 10 skips a file called
                // just ".vstpreset", which would leave an empty sound name, and keeps size() - 10
                // from wrapping around on short names.
                if (name.size() > 10 && name.compare (name.size() - 10, 10, ".vstpreset") == 0)
                    presets.push_back (name);
            }
            closedir (dir);
        }
        // readdir returns entries in no particular order; sorting makes the output the same on
        // each run.
        std::sort (presets.begin(), presets.end());

        if (presets.empty())
        {
            std::cerr << "FAIL: no .vstpreset files in " << argv[2] << "\n";
            return 1;
        }

        // Parameter values of an instance that has loaded nothing, the baseline against which each
        // preset is measured.
        std::vector<double> defaults;
        {
            Instance fresh (*factory, componentId);
            if (!fresh.isComplete())
            {
                std::cerr << "FAIL: the plug-in's component and controller cannot be created and connected\n";
                return 1;
            }
            defaults = fresh.parameterValues();
        }

        for (const auto& name : presets)
        {
            ++checked;
            auto file = readFile (std::string (argv[2]) + "/" + name);
            // A new instance for each preset, so nothing left over from the previous one can hide
            // a value that this preset fails to set.
            Instance instance (*factory, componentId);

            // The stream works directly on the bytes of file, which must therefore outlive it and
            // stay unchanged for the comparison at the end.
            MemoryStream in (file.data(), (TSize)file.size());
            if (!instance.isComplete() ||
                !Vst::PresetFile::loadPreset (&in, FUID::fromTUID (componentId), instance.component,
                                              instance.controller))
            {
                std::cout << "FAIL: " << name << " does not load\n";
                ++failures;
                continue;
            }

            const auto values = instance.parameterValues();
            // Counts the positions where the two lists differ: the lambda gives 1 or 0 per pair
            // and plus adds them up. Defaults {0.5, 0.2, 1.0} against values {0.5, 0.7, 0.0} give
            // 0 + 1 + 1 = 2. A parameter that the preset sets to its default is not counted.
            // defaults must be at least as long as values.
            const auto moved =
                std::inner_product (values.begin(), values.end(), defaults.begin(), 0, std::plus<>(),
                                    [] (double a, double b) { return a != b ? 1 : 0; });

            // The meta information a host shows in its browser: the sound's name (the file's), its
            // category and description. The host keeps it and writes it back with the state it saves.
            std::string meta;
            {
                // A second stream starts at position 0 again, whereas loading has already moved
                // the first one.
                MemoryStream again (file.data(), (TSize)file.size());
                Vst::PresetFile reader (&again);
                int32 size = 0;
                // The chunk list must be read first, as it tells the reader where the meta
                // information lies. Passing null as the buffer only fetches the size; the second
                // call then fills the string. On failure meta stays or becomes empty, and the
                // checks below reject the preset.
                if (reader.readChunkList() && reader.readMetaInfo (nullptr, size))
                {
                    meta.resize ((size_t)size);
                    if (!reader.readMetaInfo (meta.data(), size))
                        meta.clear();
                }
            }

            const auto soundName = name.substr (0, name.size() - 10);
            // Looks for the attribute pair as literal text, so spacing and attribute order have to
            // match exactly. The closing quote is part of the search, so "Pad" does not match a
            // value of "Pad 2".
            const auto has = [&meta] (const std::string& id, const std::string& value)
            { return meta.find ("id=\"" + id + "\" value=\"" + value + "\"") != std::string::npos; };
            // Accepts whatever text the attribute holds, as long as it is there and not empty.
            const auto named = [&meta] (const std::string& id)
            {
                return meta.find ("id=\"" + id + "\" value=\"") != std::string::npos &&
                       meta.find ("id=\"" + id + "\" value=\"\"") == std::string::npos;
            };

            if (!has ("MediaType", "VstPreset") || !has ("Name", soundName) || !named ("MusicalCategory") ||
                !named ("MediaComment"))
            {
                std::cout << "FAIL: " << name
                          << " carries no meta information naming it, its category and "
                             "its description\n";
                ++failures;
                continue;
            }

            MemoryStream out;
            Vst::PresetFile::savePreset (&out, FUID::fromTUID (componentId), instance.component,
                                         instance.controller, meta.data(), (int32)meta.size());
            // The sizes are compared first, so memcmp never reads past the end of a shorter
            // output.
            const auto same = out.getSize() == (TSize)file.size() &&
                              std::memcmp (out.getData(), file.data(), file.size()) == 0;

            if (!same)
            {
                std::cout << "FAIL: " << name << " loads, but the host saves it back as different bytes ("
                          << out.getSize() << " instead of " << file.size() << ")\n";
                ++failures;
            }
            else if (moved == 0)
            {
                std::cout << "FAIL: " << name << " leaves the controller's parameters at their defaults\n";
                ++failures;
            }
            else
                std::cout << "ok:   " << name << " loads, moves " << moved
                          << " parameters, and saves back byte for byte\n";
        }
    }

    // Runs after the block above has closed, when every Instance is gone: their destructors still
    // call into the module.
    moduleExit();
    std::cout << (failures == 0 ? "all " + std::to_string (checked) + " VST3 presets load back"
                                : std::to_string (failures) + " VST3 preset check(s) failed")
              << "\n";
    return failures == 0 ? 0 : 1;
}
