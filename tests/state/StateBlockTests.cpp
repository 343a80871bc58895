/*
 * Drives a QuorbitProcessor's saved state through good, damaged and partial blocks and checks what
 * the parameters, the editor scale and the sound label become. Blocks come from save(), which asks
 * the fixture's processor, or from blockAround(), which wraps hand-written text from
 * paramsDocument() in the same layout. They go back in through load() or straight into
 * setStateInformation(), and value() or allValues() reads the outcome. Tests that need a starting
 * point untouched by the fixture's proc create a second processor. The last test calls StateBlock
 * directly, without a processor.
 */
#include <gtest/gtest.h>

#include "app/PluginProcessor.h"
#include "state/StateBlock.h"

#include <cstring>

namespace
{
    /** A state block around the given text, with the length field the text's length unless told. */
    juce::MemoryBlock blockAround (const juce::String& xmlText, int lengthField = -1,
                                   const char* signature = "VC2!")
    {
        const auto utf8 = xmlText.toRawUTF8();
        const auto textBytes = (int)std::strlen (utf8);

        juce::MemoryBlock block;
        block.append (signature, 4);
        // The field is little-endian on every platform. A negative lengthField means the text's
        // own byte count, so ten bytes of text give a field of 10 and a block of 4 + 4 + 10 + 1 =
        // 19 bytes.
        const auto length =
            juce::ByteOrder::swapIfBigEndian ((uint32_t)(lengthField < 0 ? textBytes : lengthField));
        block.append (&length, 4);
        block.append (utf8, (size_t)textBytes);
        block.append ("", 1);
        return block;
    }

    // Pastes its pieces together without escaping, so children must already be markup, and
    // rootAttributes must begin with a space or it would run into the tag name.
    juce::String paramsDocument (const juce::String& children, const juce::String& rootAttributes = {},
                                 const juce::String& root = "PARAMS")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + rootAttributes + ">" + children +
               "</" + root + ">";
    }

    class StateBlockRoundTrip : public ::testing::Test
    {
    protected:
        QuorbitProcessor proc;

        // Reads in real units, where allValues() gives the 0 to 1 form. The id must be one the
        // processor has.
        float value (const char* id) { return proc.parameters.getRawParameterValue (id)->load(); }

        void set (const char* id, float realValue)
        {
            auto* p = proc.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (realValue));
        }

        std::vector<float> allValues()
        {
            std::vector<float> values;
            for (auto* p : proc.getParameters())
                values.push_back (p->getValue());
            return values;
        }

        juce::MemoryBlock save()
        {
            juce::MemoryBlock block;
            proc.getStateInformation (block);
            return block;
        }

        void load (const juce::MemoryBlock& block)
        {
            proc.setStateInformation (block.getData(), (int)block.getSize());
        }
    };
} // namespace

TEST_F (StateBlockRoundTrip, FreshProcessorSavesTheWrappedParamsDocument)
{
    const auto block = save();
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    // Stops here on a short block: the subtractions of 9 below are unsigned and would wrap round
    // to huge sizes.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Nine bytes are not text: four of signature, four of length and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t)block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The second argument limits characters, not bytes; UTF-8 never has more characters than
    // bytes, so the whole text fits.
    const juce::String text (juce::CharPointer_UTF8 ((const char*)bytes + 8), block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_FALSE (xml->hasAttribute ("uiScale"));
    // The 42 older parameters plus the five playing controls listed in a later test; adding a
    // parameter means updating both places.
    EXPECT_EQ (xml->getNumChildElements(), 47);

    // Children of a fresh tree come in byte order of their ids; choices store their index.
    juce::String previous;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        const auto id = child->getStringAttribute ("id");
        // Strictly less, so a repeated id fails as well as one out of order.
        EXPECT_LT (previous.compare (id), 0) << id;
        previous = id;
    }

    // Stored values are in real units, not 0 to 1: dlyDiv holds index 4 and fltCut about 3170.
    EXPECT_EQ (xml->getChildByAttribute ("id", "dlyDiv")->getDoubleAttribute ("value"), 4.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "subOn")->getDoubleAttribute ("value"), 1.0);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "fltCut")->getDoubleAttribute ("value"), 3170.0, 0.01);
}

TEST_F (StateBlockRoundTrip, SavedBlockRestoresEveryParameter)
{
    const auto saved = save();
    const auto before = allValues();

    // Pushes each parameter to the far side of the middle, so 0.2 becomes 0.9 and 0.5 becomes 0.1,
    // and a load that skipped one would leave it clearly off.
    for (auto* p : proc.getParameters())
        p->setValueNotifyingHost (p->getValue() < 0.5f ? 0.9f : 0.1f);

    ASSERT_NE (allValues(), before);
    load (saved);

    const auto after = allValues();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR (after[i], before[i], 1e-5f) << "parameter " << i;
}

TEST_F (StateBlockRoundTrip, UnusableBlocksChangeNothing)
{
    set ("fltCut", 500.0f);
    const auto document =
        paramsDocument ("<PARAM id=\"fltCut\" value=\"1234\"/><PARAM id=\"drive\" value=\"0.1\"/>");
    const auto good = blockAround (document);
    const auto before = allValues();

    // Takes a bare pointer and size so that it can also pass a shortened block or no data.
    const auto expectUnchanged = [&] (const void* data, int size, const char* what)
    {
        proc.setStateInformation (data, size);
        EXPECT_EQ (allValues(), before) << what;
    };

    expectUnchanged (blockAround (document, -1, "VC3!").getData(), (int)good.getSize(), "wrong signature");

    for (const int lengthField : {0, -1, std::numeric_limits<int>::min()})
    {
        // The field is patched in place because blockAround() takes a negative lengthField to mean
        // the text's own length, and could not write -1.
        auto block = good;
        const auto raw = juce::ByteOrder::swapIfBigEndian ((uint32_t)lengthField);
        std::memcpy (static_cast<char*> (block.getData()) + 4, &raw, 4);
        expectUnchanged (block.getData(), (int)block.getSize(), "length field 0 or negative");
    }

    const auto notXml = blockAround ("this is not xml at all");
    expectUnchanged (notXml.getData(), (int)notXml.getSize(), "not xml");
    // Well-formed and naming a known parameter, so only the root's name can be the reason for
    // refusal.
    const auto foreign = blockAround (paramsDocument ("<PARAM id=\"fltCut\" value=\"1234\"/>", {}, "PRESET"));
    expectUnchanged (foreign.getData(), (int)foreign.getSize(), "foreign root");
    expectUnchanged (good.getData(), 8, "header only");
    expectUnchanged (nullptr, 100, "no data");
    EXPECT_FLOAT_EQ (value ("fltCut"), 500.0f);
}

TEST_F (StateBlockRoundTrip, CutBlocksLoadWholeOrNotAtAll)
{
    // A block cut anywhere either loads the complete document (the framework reads a cut inside the
    // closing tag as closed) or leaves the state alone; it never loads half a document.
    const auto good = blockAround (
        paramsDocument ("<PARAM id=\"fltCut\" value=\"1234\"/><PARAM id=\"drive\" value=\"0.1\"/>"));

    QuorbitProcessor whole;
    whole.setStateInformation (good.getData(), (int)good.getSize());
    std::vector<float> complete;
    for (auto* p : whole.getParameters())
        complete.push_back (p->getValue());

    set ("fltCut", 500.0f);
    const auto before = allValues();

    // Runs from no bytes to the whole block, both ends included, with a new processor each time so
    // that one cut cannot carry over into the next.
    for (int length = 0; length <= (int)good.getSize(); ++length)
    {
        QuorbitProcessor fresh;
        // Index 20 has to be fltCut's place in the parameter list: only then does a fresh
        // processor start out equal to before, which was taken with fltCut at 500. Inserting a
        // parameter ahead of it means changing the index.
        fresh.getParameters()[20]->setValueNotifyingHost (before[20]);
        fresh.setStateInformation (good.getData(), length);

        std::vector<float> values;
        for (auto* p : fresh.getParameters())
            values.push_back (p->getValue());

        EXPECT_TRUE (values == before || values == complete) << "cut at " << length;
    }
}

TEST_F (StateBlockRoundTrip, LengthFieldLargerThanTheBlockReadsWhatIsThere)
{
    // The field claims 100000 bytes while the text is far shorter, so the reader must stop at the
    // block's own end.
    const auto block = blockAround (paramsDocument ("<PARAM id=\"fltCut\" value=\"1234\"/>"), 100000);
    load (block);
    EXPECT_NEAR (value ("fltCut"), 1234.0f, 0.01f);
}

TEST_F (StateBlockRoundTrip, UsableDocumentsAreReadLeniently)
{
    set ("drive", 0.2f);

    // Lower-case root, one parameter named: only that parameter changes.
    load (blockAround (paramsDocument ("<PARAM id=\"fltCut\" value=\"1234\"/>", {}, "params")));
    EXPECT_NEAR (value ("fltCut"), 1234.0f, 0.01f);
    EXPECT_NEAR (value ("drive"), 0.2f, 1e-5f);

    // Out-of-range values clamp; foreign children and attributes are ignored; unreadable numbers keep the
    // value.
    load (blockAround (paramsDocument ("<PARAM id=\"fltCut\" value=\"99999\"/>"
                                       "<PARAM id=\"outGain\" value=\"-500\"/>"
                                       "<PARAM id=\"noSuchThing\" value=\"3\"/>"
                                       "<SOMETHING else=\"1\"/>"
                                       "<PARAM id=\"drive\" value=\"nan\"/>"
                                       "<PARAM id=\"pitch\" value=\"1e999\"/>"
                                       "<PARAM id=\"dlyDiv\" value=\"7\" colour=\"red\"/>",
                                       " foreign=\"yes\"")));
    EXPECT_FLOAT_EQ (value ("fltCut"), 18000.0f);
    EXPECT_FLOAT_EQ (value ("outGain"), -24.0f);
    EXPECT_NEAR (value ("drive"), 0.2f, 1e-5f);
    EXPECT_FLOAT_EQ (value ("dlyDiv"), 7.0f);
    EXPECT_FLOAT_EQ (value ("pitch"), 24.0f);

    // Parameters the document left out still save, so nothing is lost on the next round.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (save().getData(), (int)save().getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "rvbMetal"), nullptr);
}

TEST_F (StateBlockRoundTrip, StoredScaleAppliesOnlyUntilAnEditorHasSetOne)
{
    const auto withScale =
        blockAround (paramsDocument ("<PARAM id=\"fltCut\" value=\"1000\"/>", " uiScale=\"0.8\""));

    load (withScale);
    EXPECT_FLOAT_EQ ((float)proc.getUiScale(), 0.8f);

    // From here on the scale set in the session wins: loading 0.8 again leaves 1.2, and the next
    // save writes 1.2.
    proc.setUiScale (1.2);
    load (withScale);
    EXPECT_DOUBLE_EQ (proc.getUiScale(), 1.2);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (save().getData(), (int)save().getSize());
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("uiScale"), 1.2);
}

TEST_F (StateBlockRoundTrip, StateSavedWithTheFirstFortyTwoLoadsWithThePlayingControlsAtTheirDefaults)
{
    // A state saved before the playing controls existed names only the first 42 parameters. A fresh
    // instance loads it with the 42 as saved and the playing controls at their defaults, so it sounds
    // as it did.
    set ("drive", 0.25f);
    set ("pitchAmt", 30.0f);
    const auto saved =
        juce::parseXML (juce::String (juce::CharPointer_UTF8 ((const char*)save().getData() + 8)));
    ASSERT_NE (saved, nullptr);

    const juce::StringArray playing{"bendRange", "vibRate", "hold", "sweepDir", "velSweep"};
    juce::String children;
    int named = 0;

    for (auto* child : saved->getChildIterator())
    {
        if (playing.contains (child->getStringAttribute ("id")))
            continue;

        // Without the header option each child would bring its own XML declaration, which is not
        // allowed inside the root.
        children += child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        ++named;
    }

    // 47 children less the five playing controls. A misspelt id in the list, or one new parameter,
    // makes this 43 and stops the test before it proves the wrong thing.
    ASSERT_EQ (named, 42);

    QuorbitProcessor fresh;
    const auto block = blockAround (paramsDocument (children));
    fresh.setStateInformation (block.getData(), (int)block.getSize());

    const auto real = [&fresh] (const char* id)
    { return fresh.parameters.getRawParameterValue (id)->load(); };
    EXPECT_NEAR (real ("drive"), 0.25f, 1e-6f);
    EXPECT_NEAR (real ("pitchAmt"), 30.0f, 1e-5f);

    for (const auto& id : playing)
    {
        auto* p = fresh.parameters.getParameter (id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << id;
    }
}

// The bytes beyond ASCII are spelt as hex escapes, which take in every hex digit that follows;
// here a p and a space end the last of each run.
TEST_F (StateBlockRoundTrip, TheSoundsLabelTravelsWithItsState)
{
    // A sound of one's own, named with characters the document must escape and some beyond ASCII.
    const SoundLabel mine{"Zap & \"Boom\" <3", juce::String::fromUTF8 ("Wea\xc3\xa7pons"),
                          juce::String::fromUTF8 ("A shot \xe2\x80\x94 then an echo's tail.")};
    set ("pitchAmt", 40.0f);
    proc.setSoundLabel (mine);
    const auto saved = save();

    QuorbitProcessor other;
    other.setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_EQ (other.getSoundLabel(), mine);

    // Saved again, it is the same block: the label survives any number of rounds.
    juce::MemoryBlock again;
    other.getStateInformation (again);
    // Compares whole blocks byte for byte, so escaping has to give the same text after being
    // undone and redone.
    EXPECT_EQ (again, saved);
}

TEST_F (StateBlockRoundTrip, AStateWithoutALabelLoadsUnnamedAndAFactorySoundsValuesAreThatSound)
{
    // A state from before labels: its values load, and it names no sound...
    set ("pitchAmt", 40.0f);
    load (blockAround (paramsDocument ("<PARAM id=\"pitchAmt\" value=\"33\"/>")));
    EXPECT_NEAR (value ("pitchAmt"), 33.0f, 1e-4f);
    EXPECT_EQ (proc.getSoundLabel(), SoundLabel{});

    // ...unless it holds exactly a factory sound, which it then is.
    const auto& sounds = proc.getFactorySounds();
    ASSERT_GE (sounds.size(), 2u);
    QuorbitProcessor factory;
    factory.setCurrentProgram (1);
    juce::MemoryBlock labelled, unlabelled;
    factory.getStateInformation (labelled);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (labelled.getData(), (int)labelled.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("soundName"), sounds[1].name);

    // Taken from the saved document itself, so the block written below carries the same numbers,
    // but with an empty label.
    std::vector<std::pair<std::string, double>> values;
    for (const auto* child : xml->getChildIterator())
        values.emplace_back (child->getStringAttribute ("id").toStdString(),
                             child->getDoubleAttribute ("value"));
    StateBlock::write (unlabelled, 0.0, {}, values);
    load (unlabelled);
    // With no label in the block, the name can only have been found by matching the values.
    EXPECT_EQ (proc.getSoundLabel(), sounds[1].label());
}

TEST (StateBlockLabel, ALabelIsReadBoundedAndWhole)
{
    // Parts longer than the reader keeps are cut before the character that would not fit whole, so the
    // kept text is still valid UTF-8; a part the document leaves out stays empty.
    juce::String longName;
    // Ends at least three characters past the limit. If the limit were 100, the name would stop at
    // 111 bytes and the reader would keep 99, the last multiple of three that fits.
    while (longName.getNumBytesAsUTF8() <= StateBlock::maxLabelBytes + 8)
        longName << juce::String::fromUTF8 ("\xe2\x96\xa0"); // three bytes each

    juce::MemoryBlock block;
    StateBlock::write (block, 0.0, {longName.toStdString(), "", "about"}, {{"pitch", 1.0}});
    const auto document = StateBlock::read (block.getData(), block.getSize(), {"pitch"});
    ASSERT_TRUE (document.has_value());

    const auto& name = document->label.name;
    EXPECT_LE (name.size(), StateBlock::maxLabelBytes);
    // Rules out cutting too much: stopping three or more bytes short would mean another whole
    // character had fitted.
    EXPECT_GT (name.size(), StateBlock::maxLabelBytes - 3);
    EXPECT_EQ (name.size() % 3, 0u);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.data(), (int)name.size()));
    EXPECT_TRUE (document->label.category.empty());
    EXPECT_EQ (document->label.about, "about");
}
