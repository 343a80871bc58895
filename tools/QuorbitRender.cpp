// quorbit-render: renders the instrument's sounds, and seeded variations of them, to WAV files.
//
//   quorbit-render --sound NAME|FILE.quorbit [--notes 60,64,67] [--velocity 100] [--length SECONDS]
//                  [--variations N --amount PERCENT --seed S] [--rate 48000] [--format wav16|wav24|float]
//                  [--tempo BPM] [--normalise DBFS] --out DIR
//   quorbit-render --list
//
// Each note of each sound goes to DIR/<sound>-<note>[-v<seed>].wav. Every file is written beside its
// place first and moved there only once all of them are written, so a run that fails leaves nothing.
#include "app/OfflineRender.h"
#include "app/PluginProcessor.h"
#include "state/FactorySounds.h"
#include "state/StateFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <map>
#include <optional>

#include <unistd.h>

namespace
{
    // Exit code for a run that cannot go ahead. fail() passes it on for each refusal, and main()
    // returns it when no arguments are given.
    constexpr int badUse = 2;

    // The figures in brackets repeat the defaults held in Request and its take, and the ranges are
    // enforced in readRequest(), so a change in either place has to be made here too.
    const char* const usageText =
        "usage: quorbit-render --sound NAME|FILE.quorbit [--notes 60,64,67] [--velocity 100] [--length "
        "SECONDS]\n"
        "                      [--variations N --amount PERCENT --seed S] [--rate 48000]\n"
        "                      [--format wav16|wav24|float] [--tempo BPM] [--normalise DBFS] --out DIR\n"
        "       quorbit-render --list\n"
        "\n"
        "Renders each note of a factory sound (by name) or of a saved state file to DIR/<sound>-<note>.wav.\n"
        "  --notes       MIDI note numbers, comma-separated (60 by default)\n"
        "  --velocity    MIDI velocity, 1 to 127 (100)\n"
        "  --length      seconds the key is held (1); the tail follows until it falls below -90 dBFS\n"
        "  --variations  N variations instead of the sound itself, with seeds S, S+1, ... (--seed, 1),\n"
        "                each knob moved by up to --amount percent of its range (20), each at the sound's\n"
        "                loudness; their files end in -v<seed>\n"
        "  --rate        sample rate in Hz (48000)\n"
        "  --format      wav16, wav24 or float (wav24)\n"
        "  --tempo       the host tempo the synchronised echo follows, in BPM (120)\n"
        "  --normalise   scale each file so that its peak is at this level in dBFS\n"
        "  --list        print the factory sounds with their categories\n";

    /** Whether the progress line is open on the terminal. */
    bool progressShown = false;

    // Throws the framework's console failure, which findAndRunCommand() in main() catches,
    // printing the message and returning badUse as the exit code. Since the stack unwinds, local
    // objects are destroyed as usual, but folders already made are not objects that clean up after
    // themselves: callers run removeFolders() first.
    [[noreturn]] void fail (const juce::String& message)
    {
        // An open progress line has no line break yet, so without this one the message would be
        // tacked on to the end of it.
        if (progressShown)
            std::cerr << "\n";
        progressShown = false;
        juce::ConsoleApplication::fail ("quorbit-render: " + message, badUse);
        std::abort(); // not reached: fail throws
    }

    //==============================================================================
    /** The value of a long option, given as "--name=value" or as "--name value", taken out of the list so
        that whatever is left over is an argument nobody asked for. */
    std::optional<juce::String> takeValue (juce::ArgumentList& args, const juce::String& option)
    {
        // The index is negative when the option is absent, and the empty optional then tells the
        // caller to keep its default. That differs from an option given with nothing after it,
        // which is refused below.
        const auto index = args.indexOfOption (option);
        if (index < 0)
            return {};

        const auto argument = args[index];
        juce::String value;

        if (argument.text.containsChar ('='))
        {
            // Name and value share one argument here, so one entry goes; in the other form two go.
            // "--rate=48000" and "--rate 48000" both leave nothing behind for the leftover check
            // in readRequest().
            value = argument.getLongOptionValue();
            args.arguments.remove (index);
        }
        else
        {
            // The next argument is the value even when it starts with a dash: "--normalise -1".
            if (index + 1 >= args.size())
                fail (option + " needs a value");
            value = args[index + 1].text;
            args.arguments.removeRange (index, 2);
        }

        // The first occurrence is already out of the list, so a match here is a second one. It
        // would otherwise be reported as an unknown argument.
        if (args.containsOption (option))
            fail (option + " is given more than once");
        if (value.isEmpty())
            fail (option + " needs a value");
        return value;
    }

    /** A whole number from min to max, or a message naming the option. */
    juce::int64 wholeNumber (const juce::String& text, const juce::String& option, juce::int64 min,
                             juce::int64 max)
    {
        // Trimming lets "60, 64" through as a note list. Ten digits are enough for the largest
        // limit used, 4294967295 for a seed, and keep the conversion far from overflowing 64 bits.
        // A sign is not a digit, so "-5" stops here rather than at the range check.
        const auto digits = text.trim();
        if (digits.isEmpty() || digits.length() > 10 || !digits.containsOnly ("0123456789"))
            fail (option + " takes a whole number from " + juce::String (min) + " to " + juce::String (max) +
                  ", not \"" + text + "\"");

        const auto value = digits.getLargeIntValue();
        if (value < min || value > max)
            fail (option + " takes a whole number from " + juce::String (min) + " to " + juce::String (max) +
                  ", not " + text);
        return value;
    }

    /** A number from min to max, or a message naming the option. */
    double number (const juce::String& text, const juce::String& option, double min, double max)
    {
        const auto trimmed = text.trim();
        // One leading sign is set aside so that the rest can be checked as digits with at most one
        // point: "-1.5" leaves "1.5" and passes, while "1e3", "--1" and "1.2.3" are refused. The
        // value itself is read from the text with its sign.
        const auto body =
            trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed;
        const auto value = trimmed.getDoubleValue();
        if (body.isEmpty() || !body.containsOnly ("0123456789.") ||
            body.indexOfChar ('.') != body.lastIndexOfChar ('.') || !std::isfinite (value) || value < min ||
            value > max)
            fail (option + " takes a number from " + juce::String (min) + " to " + juce::String (max) +
                  ", not \"" + text + "\"");
        return value;
    }

    //==============================================================================
    struct Sound
    {
        juce::String name;
        SoundVariation::Values values;
    };

    /** A sound named on the command line: a state file (by its path), or a factory sound (by its name, in
        any case). */
    Sound findSound (const juce::String& text)
    {
        // A relative path is taken from the working directory, and an absolute one stands as it
        // is.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (text);

        // A path with the state file's extension is never looked up as a factory sound, so a
        // mistyped path gets a message about the file. Without the extension, an existing file
        // wins over a factory sound of the same name.
        if (text.endsWithIgnoreCase (StateFile::extension) || file.existsAsFile())
        {
            if (!file.existsAsFile())
                fail ("no state file " + file.getFullPathName());

            // Loading goes through a processor of its own, which lives only for this call; the
            // values are read back from its parameters once loading has succeeded.
            QuorbitProcessor processor;
            const auto loaded = StateFile::loadStateFile (file, processor);
            if (loaded.failed())
                fail (loaded.getErrorMessage());
            const auto label = processor.getSoundLabel().name;
            // The label kept in the state names the sound, and through it the output files; a
            // state without one falls back on its file name.
            return {label.isNotEmpty() ? label : file.getFileNameWithoutExtension(),
                    SoundVariation::read (processor.parameters)};
        }

        QuorbitProcessor processor;
        const auto& bank = processor.getFactorySounds();
        for (size_t i = 0; i < bank.size(); ++i)
            if (bank[i].name.equalsIgnoreCase (text.trim()))
            {
                // Relies on program number i being entry i of the bank. Selecting the program sets
                // the parameters, which are then read in the same way as those of a state file.
                processor.setCurrentProgram ((int)i);
                return {bank[i].name, SoundVariation::read (processor.parameters)};
            }

        fail ("there is no factory sound called \"" + text +
              "\" (quorbit-render --list names them), "
              "and no file of that name");
    }

    //==============================================================================
    /** Everything a render was asked for. */
    struct Request
    {
        Sound sound;
        juce::Array<int> notes{60};
        OfflineRender::Take take;
        // Zero stands for the sound itself. It cannot be asked for by number, as --variations
        // starts at 1.
        int variations = 0;
        // A fraction of each knob's range, where the command line takes a percentage: 20 becomes
        // 0.2.
        float amount = 0.2f;
        uint32_t seed = 1;
        OfflineRender::Format format = OfflineRender::Format::wav24;
        std::optional<float> normalise;
        juce::File out;
    };

    // Takes its own copy of the arguments because takeValue() empties the list as it goes. Nothing
    // is written to disk here, so a refused request leaves no folder behind.
    Request readRequest (juce::ArgumentList args)
    {
        Request request;

        const auto sound = takeValue (args, "--sound");
        const auto out = takeValue (args, "--out");
        const auto notes = takeValue (args, "--notes");
        const auto velocity = takeValue (args, "--velocity");
        const auto length = takeValue (args, "--length");
        const auto variations = takeValue (args, "--variations");
        const auto amount = takeValue (args, "--amount");
        const auto seed = takeValue (args, "--seed");
        const auto rate = takeValue (args, "--rate");
        const auto format = takeValue (args, "--format");
        const auto tempo = takeValue (args, "--tempo");
        const auto normalise = takeValue (args, "--normalise");

        // This check works only after every option has been taken out. It comes before the checks
        // for missing options, so a misspelt "--sond NAME" is named as unknown instead of being
        // reported as a missing --sound.
        if (args.size() > 0)
            fail ("unknown argument \"" + args[0].text + "\" (--help lists the options)");
        if (!sound)
            fail ("--sound is missing: name a factory sound (--list names them) or a .quorbit file");
        if (!out)
            fail ("--out is missing: name the folder the files go to");

        if (notes)
        {
            // The default note has to go first, or 60 would be rendered along with the notes asked
            // for. An empty entry, as in "60,,64", is refused by wholeNumber().
            request.notes.clear();
            for (const auto& note : juce::StringArray::fromTokens (*notes, ",", {}))
            {
                const auto n = (int)wholeNumber (note, "--notes", 0, 127);
                // Two equal notes would lead to the same file name, with one file replacing the
                // other.
                if (request.notes.contains (n))
                    fail ("--notes names note " + juce::String (n) + " twice");
                request.notes.add (n);
            }
        }

        if (velocity)
            request.take.velocity = (int)wholeNumber (*velocity, "--velocity", 1, 127);
        if (length)
            request.take.seconds = number (*length, "--length", 0.01, 60.0);
        if (rate)
            request.take.sampleRate = (double)wholeNumber (*rate, "--rate", 8000, 192000);
        if (tempo)
            request.take.bpm = number (*tempo, "--tempo", 20.0, 400.0);
        if (normalise)
            request.normalise = (float)number (*normalise, "--normalise", -60.0, 0.0);

        // A seed or an amount alone asks for that one variation.
        if (variations)
            request.variations = (int)wholeNumber (*variations, "--variations", 1, 10000);
        else if (amount || seed)
            request.variations = 1;
        if (amount)
            request.amount = (float)number (*amount, "--amount", 0.0, 100.0) / 100.0f;
        if (seed)
            request.seed = (uint32_t)wholeNumber (*seed, "--seed", 0, 0xFFFFFFFFll);

        if (format)
        {
            if (*format == "wav16")
                request.format = OfflineRender::Format::wav16;
            else if (*format == "wav24")
                request.format = OfflineRender::Format::wav24;
            else if (*format == "float")
                request.format = OfflineRender::Format::wavFloat;
            else
                fail ("--format takes wav16, wav24 or float, not \"" + *format + "\"");
        }

        request.out = juce::File::getCurrentWorkingDirectory().getChildFile (*out);
        if (request.out.existsAsFile())
            fail ("--out " + request.out.getFullPathName() + " is a file, not a folder");

        // Left until last because it creates a processor and may load a file, which is wasted
        // effort if another option is wrong.
        request.sound = findSound (*sound);
        return request;
    }

    //==============================================================================
    /** The folders made for the output, deepest first, so that a failed run can take them away again. */
    juce::Array<juce::File> makeFolder (const juce::File& folder)
    {
        juce::Array<juce::File> made;
        // Must run before the folder is created, since it records what does not exist yet. For
        // a/b/c where only a exists, the list is a/b/c, then a/b. The comparison with the parent
        // ends the climb at the root, which is its own parent.
        for (auto f = folder; !f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            made.add (f);

        if (!folder.createDirectory())
            fail ("cannot make the folder " + folder.getFullPathName());
        return made;
    }

    // Depends on the order makeFolder() gives: the inner folder has to go before the outer one can
    // count as empty. A folder that holds anything at all is kept.
    void removeFolders (const juce::Array<juce::File>& made)
    {
        for (const auto& folder : made)
            if (folder.isDirectory() &&
                folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                folder.deleteFile();
    }

    /** "3/30 ray-gun-60-v7.wav" over the same line, on a terminal only. */
    void showProgress (int done, int total, const juce::String& name)
    {
        static const bool terminal = isatty (STDERR_FILENO) != 0;
        if (!terminal || total < 2)
            return;
        // The escape sequence clears the rest of the line, so a shorter name leaves no trace of a
        // longer one before it.
        std::cerr << "\r\033[K" << done << "/" << total << " " << name << (done == total ? "\n" : "")
                  << std::flush;
        // The last file's line ends with a line break, so nothing is open any more and fail() need
        // not add another.
        progressShown = done < total;
    }

    // Works in two stages: every file is rendered into a temporary beside its target, then all are
    // moved into place. Each failure before the end clears up first and calls fail() last, because
    // fail() does not return.
    void render (const juce::ArgumentList& args)
    {
        const auto request = readRequest (args);
        const auto& sound = request.sound;
        const auto named = FactorySounds::slug (sound.name);
        // A name that gives an empty slug would otherwise produce files that start with a dash,
        // such as "-60.wav".
        const auto slug = named.isNotEmpty() ? named : juce::String ("sound");

        // The sound itself, or its variations, with the ending of their files.
        QuorbitProcessor processor;
        const SoundVariation variation (processor.parameters);
        std::vector<std::pair<SoundVariation::Values, juce::String>> sounds;
        if (request.variations == 0)
            sounds.emplace_back (sound.values, juce::String());
        for (int i = 0; i < request.variations; ++i)
        {
            // Seeds wrap round in 32 bits: after 4294967295 comes 0. With at most 10000 variations
            // no seed comes up twice in a run, so the file endings stay distinct.
            const auto seed = (uint32_t)(request.seed + (uint32_t)i);
            sounds.emplace_back (variation.vary (sound.values, request.amount, seed),
                                 "-v" + juce::String ((juce::uint64)seed));
        }

        const auto made = makeFolder (request.out);
        // Checked before any sound is rendered, so that a long run does not fail only at its first
        // write.
        if (!request.out.hasWriteAccess())
        {
            removeFolders (made);
            fail ("cannot write in the folder " + request.out.getFullPathName());
        }

        std::vector<std::unique_ptr<juce::TemporaryFile>> written;
        const auto total = (int)sounds.size() * request.notes.size();

        // Each variation's file of a note is as loud as the sound's own file of that note.
        std::map<int, double> loudness;
        // Measured once per note from the unvaried sound and used again for all its variations,
        // with the same velocity, length, rate and tempo as the files themselves.
        if (request.variations > 0)
            for (const auto note : request.notes)
            {
                auto take = request.take;
                take.note = note;
                loudness[note] = OfflineRender::loudnessOf (sound.values, take);
            }

        for (const auto& [sourceValues, ending] : sounds)
        {
            for (const auto note : request.notes)
            {
                auto take = request.take;
                take.note = note;
                const auto target =
                    request.out.getChildFile (slug + "-" + juce::String (note) + ending + ".wav");
                showProgress ((int)written.size() + 1, total, target.getFileName());

                auto audio = request.variations > 0
                                 ? OfflineRender::renderAtLoudness (loudness[note], sourceValues,
                                                                    processor.parameters, take)
                                 : OfflineRender::renderNote (sourceValues, take);
                if (request.normalise)
                    OfflineRender::normalise (audio, *request.normalise);

                // The temporary sits in the target's own folder, which keeps the later move within
                // one file system. The object deletes its file when destroyed, unless the file has
                // been moved by then.
                auto temporary =
                    std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
                const auto result =
                    OfflineRender::writeWav (audio, take.sampleRate, request.format, temporary->getFile());
                // Handed over before the result is looked at, so that clearing the list also
                // deletes a file that was only partly written.
                written.push_back (std::move (temporary));
                if (result.failed())
                {
                    written.clear(); // deletes what was written so far
                    // Has to follow the clearing of the list: the hidden temporaries count as
                    // children, and a folder that still held them would be kept.
                    removeFolders (made);
                    fail (result.getErrorMessage());
                }
            }
        }

        // All written: move them into place, or take back the ones moved if one cannot be.
        juce::Array<juce::File> placed;
        for (auto& temporary : written)
        {
            if (!temporary->overwriteTargetFileWithTemporary())
            {
                for (const auto& file : placed)
                    file.deleteFile();
                // Copied out first, because clearing the list destroys the object that temporary
                // refers to.
                const auto target = temporary->getTargetFile().getFullPathName();
                written.clear();
                removeFolders (made);
                fail ("cannot write " + target);
            }
            placed.add (temporary->getTargetFile());
        }

        std::cout << placed.size() << " file" << (placed.size() == 1 ? "" : "s") << " in "
                  << request.out.getFullPathName() << "\n";
    }

    void list (const juce::ArgumentList& args)
    {
        // The list includes --list itself, so one argument is the normal case.
        if (args.size() > 1)
            fail ("--list takes no other arguments");

        const QuorbitProcessor processor;
        // A first pass finds the longest name, so that the categories line up two spaces beyond
        // it: with a longest name of 12 characters they start after 14.
        int width = 0;
        for (const auto& sound : processor.getFactorySounds())
            width = std::max (width, sound.name.length());

        for (const auto& sound : processor.getFactorySounds())
            std::cout << sound.name.paddedRight (' ', width + 2) << sound.category << "\n";
    }
} // namespace

int main (int argc, char* argv[])
{
    // Comes before the commands run, since they create processors, and stays alive until main()
    // returns.
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::ConsoleApplication app;
    // Only the long form: the framework would take any short option with a 1 in it ("--normalise -1")
    // for -h.
    app.addHelpCommand ("--help", usageText, false);
    app.addCommand ({"--list", "--list", "Prints the factory sounds with their categories.", {}, list});
    // Runs when neither --help nor --list is among the arguments, which is why render() has to
    // refuse unknown ones itself.
    app.addDefaultCommand (
        {"", "--sound NAME ... --out DIR", "Renders a sound's notes to WAV files.", {}, render});

    if (argc < 2)
    {
        std::cerr << usageText;
        return badUse;
    }

    return app.findAndRunCommand (argc, argv);
}
