/*
 * Keeps each of the player's sounds as a state file in one folder and carries them to and from the
 * processor. Listing scans the folder afresh on each call and takes only the labels, leaving the
 * processor's sound alone; loading passes the chosen file to StateFile. Saving takes two steps:
 * fileFor turns a name into a path, then save writes the processor's state there.
 */
#include "UserSounds.h"

#include "PluginProcessor.h"
#include "state/StateBlock.h"
#include "state/StateFile.h"

juce::File UserSounds::folder()
{
    // The XDG base directory rule: a relative or empty XDG_DATA_HOME is ignored.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (dataHome)
                          ? juce::File (dataHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    // Only builds the path; save creates the folder when it is missing.
    return base.getChildFile ("Brakvoll Quorbit").getChildFile ("Sounds");
}

std::vector<UserSounds::Sound> UserSounds::list (const QuorbitProcessor& processor)
{
    std::vector<std::string> ids;
    for (auto* parameter : processor.parameters.all())
        ids.push_back (parameter->paramID.toStdString());

    std::vector<Sound> sounds;
    for (const auto& file : folder().findChildFiles (juce::File::findFiles, false, "*" + StateFile::extension))
    {
        juce::MemoryBlock data;
        // The size is tested first, so a file above 1 MiB is never read into memory.
        if (file.getSize() > 1024 * 1024 || !file.loadFileAsData (data))
            continue;

        const auto document = StateBlock::read (data.getData(), data.getSize(), ids);
        if (!document.has_value())
            continue;

        const auto& stored = document->label;
        Sound sound{{juce::String::fromUTF8 (stored.name.c_str()), juce::String::fromUTF8 (stored.category.c_str()),
                     juce::String::fromUTF8 (stored.about.c_str())},
                    file};
        // Filled in before the sort, so an unnamed sound takes its place by file name.
        if (sound.label.name.isEmpty())
            sound.label.name = file.getFileNameWithoutExtension();
        sounds.push_back (std::move (sound));
    }

    // Natural order compares runs of digits as numbers: "Pad 2" comes before "Pad 10".
    std::sort (sounds.begin(), sounds.end(), [] (const Sound& a, const Sound& b)
               { return a.label.name.compareNatural (b.label.name) < 0; });
    return sounds;
}

juce::File UserSounds::fileFor (const juce::String& name)
{
    // Characters unfit for a file name are dropped, so different names can share a file: "A/B" and
    // "AB" both give "AB".
    auto fileName = juce::File::createLegalFileName (name.trim());
    if (fileName.isEmpty())
        fileName = "Untitled";
    return folder().getChildFile (fileName + StateFile::extension);
}

juce::Result UserSounds::save (QuorbitProcessor& processor, const SoundLabel& label, const juce::File& file)
{
    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return juce::Result::fail ("The folder " + file.getParentDirectory().getFullPathName() +
                                   " could not be made: " + made.getErrorMessage());

    // Set before the state is taken, so the saved state carries the new label.
    processor.setSoundLabel (label);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // The temporary file sits beside the target and is deleted on leaving, so a failed write
    // leaves no partial sound behind.
    juce::TemporaryFile temporary (file);
    if (!temporary.getFile().replaceWithData (state.getData(), state.getSize()) || !temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("\"" + file.getFullPathName() + "\" could not be written.");

    return juce::Result::ok();
}

juce::Result UserSounds::load (QuorbitProcessor& processor, const juce::File& file)
{
    const auto loaded = StateFile::loadStateFile (file, processor);

    if (loaded.wasOk() && processor.getSoundLabel().name.isEmpty())
        processor.setSoundLabel ({file.getFileNameWithoutExtension(), {}, {}});

    return loaded;
}
