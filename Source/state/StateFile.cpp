/*
 * Checks a saved state block and loads one from a file into the processor, giving a readable
 * reason whenever it refuses. Loading reads the file into memory, runs the same check that callers
 * can use on a block alone, and only then hands the bytes over, so a refused file leaves the
 * processor as it was. The check goes from the raw layout to the text and then to its meaning,
 * each step relying on the bounds the earlier ones proved.
 */
#include "StateFile.h"
#include "StateBlock.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // The block the processor writes: "VC2!", the text's length as a little-endian 32-bit number, the
    // XML text, one zero byte.
    constexpr size_t headerBytes = 8;
    // Listed as single characters so that sizeof gives 4; a string literal would add a zero byte
    // to the comparison.
    constexpr char signature[] = {'V', 'C', '2', '!'};

    // A state is a few kilobytes; anything far bigger is not one, and is not worth reading into memory.
    constexpr juce::int64 largestFileToRead = 4 * 1024 * 1024;

    juce::String countOf (juce::int64 n, const char* unit)
    {
        return juce::String (n) + " " + unit + (n == 1 ? "" : "s");
    }

    // Parameters that carry no ID are left out, so positions here need not match the processor's
    // own parameter indices.
    juce::StringArray parameterIds (const juce::AudioProcessor& processor)
    {
        juce::StringArray ids;
        for (auto* parameter : processor.getParameters())
            if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (parameter))
                ids.add (hosted->getParameterID());
        return ids;
    }
} // namespace

juce::Result StateFile::checkState (const void* data, size_t size, const juce::AudioProcessor& processor)
{
    const auto* bytes = static_cast<const char*> (data);

    // At least nine bytes must be present before the signature and the length field are read.
    if (bytes == nullptr || size <= headerBytes)
        return juce::Result::fail ("It is too short to be a Brakvoll Quorbit state (" +
                                   countOf ((juce::int64)size, "byte") + ").");

    if (std::memcmp (bytes, signature, sizeof (signature)) != 0)
        return juce::Result::fail (
            "It is not a Brakvoll Quorbit state: it does not begin with the instrument's state "
            "signature.");

    // The same four bytes are read twice: unsigned for the message, signed for the test. FF FF FF
    // FF gives a length of -1, refused below and reported as 4294967295.
    const auto announced = (juce::int64)juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto textBytes = (juce::int64) (int32_t)juce::ByteOrder::littleEndianInt (bytes + 4);

    if (textBytes <= 0)
        return juce::Result::fail ("It is damaged: its header announces no settings (a length of " +
                                   juce::String (announced) + ").");

    // Summed in 64 bits, so even the largest 32-bit length cannot overflow. A text of 2000 bytes
    // needs a block of 2009.
    const auto expectedSize = (juce::int64)headerBytes + textBytes + 1;

    if ((juce::int64)size < expectedSize)
        return juce::Result::fail ("It is cut short: it should be " + countOf (expectedSize, "byte") +
                                   " long but has only " + juce::String ((juce::int64)size) + ".");

    if ((juce::int64)size > expectedSize)
        return juce::Result::fail ("It is damaged: its settings are followed by " +
                                   countOf ((juce::int64)size - expectedSize, "unexpected byte") + ".");

    const auto* text = bytes + headerBytes;

    // The size now matches exactly, so this index is the block's last byte.
    if (text[textBytes] != 0)
        return juce::Result::fail ("It is damaged: its settings text is not closed by a zero byte.");

    // The reported position counts from the start of the block: a zero opening the text is byte 8.
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t)textBytes)))
        return juce::Result::fail ("It is damaged: its settings text is broken by a zero byte at byte " +
                                   juce::String ((juce::int64) (zero - bytes)) + ".");

    if (!juce::CharPointer_UTF8::isValidString (text, (int)textBytes))
        return juce::Result::fail ("It is damaged: its settings text is not valid UTF-8.");

    // The settings text is read by the instrument's own strict reader, never by a general XML parser.
    std::vector<std::string> ids;
    for (const auto& id : parameterIds (processor))
        ids.push_back (id.toStdString());

    const auto document = StateBlock::read (data, size, ids);

    if (!document)
        return juce::Result::fail ("It is damaged or not the instrument's: its settings text cannot be read "
                                   "as a Brakvoll Quorbit document.");

    int settings = 0;

    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Entries come in the order of the ids passed in, so one index serves both.
        const auto& entry = document->entries[i];

        if (!entry.named)
            continue;

        ++settings;

        // Infinities are refused as well as NaN. A parameter named without a value passes and
        // still counts as a setting.
        if (entry.hasValue && !std::isfinite (entry.value))
            return juce::Result::fail ("It is damaged: the value of \"" + juce::String (ids[i]) +
                                       "\" is not a number.");
    }

    // Reached when the document is well formed but names none of this processor's ids.
    if (settings == 0)
        return juce::Result::fail ("It holds no settings of the instrument.");

    return juce::Result::ok();
}

juce::Result StateFile::loadStateFile (const juce::File& file, juce::AudioProcessor& processor)
{
    const auto refused = [&file] (const juce::String& reason)
    { return juce::Result::fail ("\"" + file.getFileName() + "\" was not loaded. " + reason); };

    if (!file.existsAsFile())
        return refused (file.isDirectory() ? "It is a folder, not a file." : "There is no such file.");

    // Tested before loading, so an oversized file is never read into memory; exactly 4194304 bytes
    // still passes.
    if (file.getSize() > largestFileToRead)
        return refused ("It is far too large to be a Brakvoll Quorbit state (" +
                        countOf (file.getSize(), "byte") + ").");

    juce::MemoryBlock data;

    if (!file.loadFileAsData (data))
        return refused ("It could not be read.");

    if (const auto check = checkState (data.getData(), data.getSize(), processor); check.failed())
        return refused (check.getErrorMessage());

    // This call returns nothing, so the result below reports that the checks passed and the bytes
    // were handed over.
    processor.setStateInformation (data.getData(), (int)data.getSize());
    return juce::Result::ok();
}
