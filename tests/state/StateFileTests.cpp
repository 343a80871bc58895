/*
 * Checks that loading a state file is strict: a good file gives the processor exactly the saved
 * sound, and a bad one is refused with a message that says why, leaving the sound as it was.
 * SetUp() saves good from a second processor and gives proc different settings, so a load that
 * wrongly went through would show. The tests put bytes on disk, pass the file to loadStateFile()
 * and compare whole states taken with stateOf().
 */
#include <gtest/gtest.h>

#include "state/StateFile.h"
#include "TestHelpers.h"

#include <functional>

using namespace testing_helpers;

namespace
{
    juce::MemoryBlock stateOf (QuorbitProcessor& proc)
    {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        return block;
    }

    // copyXmlToBinary() gives a correct wrapping, so a refusal is about the document inside. The
    // text must be well-formed, since the parsed result is dereferenced.
    juce::MemoryBlock blockOf (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    }

    /** A good state file's bytes, then the same with one kind of damage. */
    struct Damage
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> apply;
        // A piece of the expected message, not the whole of it.
        const char* reason;
    };

    void replaceText (juce::MemoryBlock& block, const char* from, const char* to)
    {
        // Equal lengths keep the length field true, so the change is met as damaged text and not
        // as a block cut short.
        ASSERT_EQ (std::strlen (from), std::strlen (to));
        auto* begin = (char*)block.getData();
        auto* end = begin + block.getSize();
        auto* at = std::search (begin, end, from, from + std::strlen (from));
        // A search that finds nothing returns end, and copying there would write past the block.
        ASSERT_NE (at, end);
        std::memcpy (at, to, std::strlen (to));
    }

    void write (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        // JUCE's file stream appends to a file that exists, so bytes from the damage before would
        // stay in front.
        file.deleteFile();
        juce::FileOutputStream out (file);

        // An empty block has no data at all, which the stream must not be handed.
        if (!bytes.isEmpty())
            out.write (bytes.getData(), bytes.getSize());
    }

    class StateFileLoading : public ::testing::Test
    {
    protected:
        QuorbitProcessor proc;
        juce::TemporaryFile file{".quorbit"};
        juce::MemoryBlock good;

        void SetUp() override
        {
            // The file holds one sound; the processor plays another, which a refused file must leave alone.
            QuorbitProcessor other;
            setParam (other, "fltCut", 500.0f);
            setParam (other, "wave", 2.0f);
            good = stateOf (other);
            setParam (proc, "fltCut", 9000.0f);
            setParam (proc, "dlyOn", 1.0f);
        }
    };
} // namespace

TEST_F (StateFileLoading, AGoodFileLoadsItsSound)
{
    write (file.getFile(), good);
    const auto result = StateFile::loadStateFile (file.getFile(), proc);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (stateOf (proc), good);
    EXPECT_TRUE (StateFile::checkState (good.getData(), good.getSize(), proc).wasOk());
}

TEST_F (StateFileLoading, ADamagedFileIsRefusedWithItsReasonAndTheSoundStays)
{
    // The two edits at byte 200 rely on the text reaching past it, the text itself starting at
    // byte 8. The damaged number is found by the leading 5 of the 500 that SetUp() stores in
    // fltCut; another first digit there needs the same change here.
    const Damage damages[] = {
        {"empty", [] (auto& b) { b.setSize (0); }, "too short"},
        {"five bytes", [] (auto& b) { b.setSize (5); }, "too short to be a Brakvoll Quorbit state (5 bytes)"},
        {"another program's file", [] (auto& b) { std::memcpy (b.getData(), "RIFF", 4); },
         "not a Brakvoll Quorbit state"},
        {"length field zero", [] (auto& b) { std::memset ((char*)b.getData() + 4, 0, 4); },
         "announces no settings"},
        {"cut in half", [] (auto& b) { b.setSize (b.getSize() / 2); }, "cut short"},
        {"last byte lost", [] (auto& b) { b.setSize (b.getSize() - 1); }, "cut short"},
        {"bytes appended", [] (auto& b) { b.append ("junk", 4); }, "followed by 4 unexpected bytes"},
        {"zero byte in the text", [] (auto& b) { b[200] = 0; }, "zero byte at byte 200"},
        {"not UTF-8", [] (auto& b) { b[200] = (char)0xff; }, "not valid UTF-8"},
        {"broken markup", [] (auto& b) { replaceText (b, "<PARAM ", "<PARAM<"); }, "cannot be read"},
        {"a number damaged",
         [] (auto& b) { replaceText (b, "id=\"fltCut\" value=\"5", "id=\"fltCut\" value=\"#"); },
         "the value of \"fltCut\""},
        {"another document",
         [] (auto& b) { b = blockOf ("<PROGRAM><PARAM id=\"fltCut\" value=\"500\"/></PROGRAM>"); },
         "cannot be read as a Brakvoll Quorbit document"},
        {"nothing of ours",
         [] (auto& b) { b = blockOf ("<PARAMS><PARAM id=\"volume\" value=\"1\"/></PARAMS>"); },
         "holds no settings of the instrument"},
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        // Starts from a new copy so that damages do not add up.
        auto bytes = good;
        damage.apply (bytes);
        write (file.getFile(), bytes);

        const auto before = stateOf (proc);
        const auto result = StateFile::loadStateFile (file.getFile(), proc);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (
            result.getErrorMessage().startsWith ("\"" + file.getFile().getFileName() + "\" was not loaded."))
            << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (damage.reason)) << result.getErrorMessage();
        EXPECT_EQ (stateOf (proc), before);
    }
}

TEST_F (StateFileLoading, NoFileAFolderOrAHugeFileIsRefused)
{
    const auto before = stateOf (proc);
    // createTempFile() only picks an unused name, so the folder has to be made, and it is deleted
    // by hand at the end.
    const auto folder = juce::File::createTempFile ("");
    ASSERT_TRUE (folder.createDirectory());
    juce::TemporaryFile huge;
    {
        // Five mebibytes of zeros; the inner scope closes the stream so that the full size is on
        // disk before the file is checked.
        juce::FileOutputStream out (huge.getFile());
        out.writeRepeatedByte (0, 5 * 1024 * 1024);
    }

    EXPECT_TRUE (StateFile::loadStateFile (folder.getChildFile ("gone.quorbit"), proc)
                     .getErrorMessage()
                     .contains ("no such file"));
    EXPECT_TRUE (StateFile::loadStateFile (folder, proc).getErrorMessage().contains ("a folder"));
    EXPECT_TRUE (
        StateFile::loadStateFile (huge.getFile(), proc).getErrorMessage().contains ("far too large"));
    EXPECT_EQ (stateOf (proc), before);
    folder.deleteRecursively();
}
