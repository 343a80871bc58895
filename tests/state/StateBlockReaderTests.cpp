/*
 * Wraps hand-written XML texts into binary state blocks, feeds them to a processor through
 * setStateInformation and checks what the processor took over. A text goes through rawBlock and
 * load; the outcome is read back as a whole Snapshot, as the real value of one parameter, or as
 * the bytes that save returns. The fixture holds a processor moved to fltCut 500 and scale 1.25,
 * so both a partial load and a reset show up. Cases that expect a new value use a processor of
 * their own, since a value left by an earlier load would let them pass. The last test calls the
 * number reader directly.
 */
#include <gtest/gtest.h>

#include "app/PluginProcessor.h"
#include "state/StateBlock.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// Blocks from damaged or hostile project files: each one either loads as the documents it resembles or
// changes nothing at all, and whatever loads saves to a block that reloads to exactly the same state.
namespace
{
    using namespace std::string_literals;

    // The same opening a saved document has, down to the single space between the declaration and
    // the root.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    /** A state block around raw text bytes, with the length field the text's length unless told. */
    juce::MemoryBlock rawBlock (const std::string& text, int64_t lengthField = -1)
    {
        // The layout is four bytes of magic, a four-byte little-endian length, the text and one
        // closing zero. A text of 50 bytes therefore makes a block of 59.
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        // Any negative lengthField means "use the text's own size". The parameter is 64 bits wide
        // so that a test can pass 2^31 or 2^32 - 1 as a positive number, which then still fits the
        // unsigned 32-bit field.
        const auto length = juce::ByteOrder::swapIfBigEndian (
            (uint32_t)(lengthField < 0 ? (int64_t)text.size() : lengthField));
        block.append (&length, 4);
        block.append (text.data(), text.size());
        // Appends the terminating zero of the empty literal. The length field does not count this
        // byte.
        block.append ("", 1);
        return block;
    }

    // Needs a count of zero or more: a negative one would turn into an enormous size in the cast
    // for reserve. The up-front reserve keeps the 100 MB text further down from being copied again
    // and again as it grows.
    std::string repeat (const std::string& s, int times)
    {
        std::string out;
        out.reserve (s.size() * (size_t)times);
        for (int i = 0; i < times; ++i)
            out += s;
        return out;
    }

    /** Every parameter's normalised value and the scale: the whole state a block can change. */
    struct Snapshot
    {
        // Kept in the order of getParameters, so index i here belongs to parameter i there. The
        // range check in SaveAndLoadAreAFixedPoint depends on that.
        std::vector<float> values;
        double scale = 0.0;

        bool operator== (const Snapshot& other) const
        {
            // Compares floats exactly, on purpose: a reload must give the same bits back, not
            // merely a close value. A NaN anywhere would make a snapshot differ even from itself.
            return values == other.values && scale == other.scale;
        }
        bool operator!= (const Snapshot& other) const { return !operator== (other); }
    };

    // GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it
    // has to stay in the same namespace as Snapshot. Without it a mismatch would be printed as raw
    // bytes.
    void PrintTo (const Snapshot& s, std::ostream* out)
    {
        *out << "scale " << s.scale << ", values";
        for (const auto v : s.values)
            *out << ' ' << v;
    }

    // Reads the normalised values the processor holds, without going through its save code, so a
    // fault in saving cannot hide a fault in loading.
    Snapshot snapshot (QuorbitProcessor& proc)
    {
        Snapshot s;
        for (auto* p : proc.getParameters())
            s.values.push_back (p->getValue());
        s.scale = proc.getUiScale();
        return s;
    }

    // Takes the same route as a host that stores a project, so the bytes compared in the tests are
    // the ones a host would get.
    juce::MemoryBlock save (QuorbitProcessor& proc)
    {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        return block;
    }

    // The size is passed as an int, so a block must stay below 2^31 bytes. The largest one here is
    // about 109 MB.
    void load (QuorbitProcessor& proc, const juce::MemoryBlock& block)
    {
        proc.setStateInformation (block.getData(), (int)block.getSize());
    }

    // The value is in the parameter's own units, not normalised. The id must be one the processor
    // has, because the pointer looked up is dereferenced at once.
    float realValue (QuorbitProcessor& proc, const char* id)
    {
        return proc.parameters.getRawParameterValue (id)->load();
    }

    // Skips the eight bytes of magic and length and leaves out the final zero, hence 9 in all. The
    // block must hold at least those 9 bytes, or the unsigned subtraction wraps around.
    std::string savedText (const juce::MemoryBlock& block)
    {
        return {static_cast<const char*> (block.getData()) + 8, block.getSize() - 9};
    }

    // GoogleTest builds a new fixture for each test, so no test sees the state another one left in
    // proc.
    class StateBlockReader : public ::testing::Test
    {
    protected:
        StateBlockReader()
        {
            // Hosts set parameters in normalised form, so 500 has to be converted first. No text
            // in these tests asks for 500 or for a scale of 1.25, so finding them afterwards means
            // that nothing was loaded.
            auto* cut = proc.parameters.getParameter ("fltCut");
            cut->setValueNotifyingHost (cut->convertTo0to1 (500.0f));
            proc.setUiScale (1.25);
        }

        QuorbitProcessor proc;
    };
} // namespace

//==============================================================================
TEST_F (StateBlockReader, TrapsInTheTextLeaveTheStateAlone)
{
    // Each text names fltCut = 1234 before its fault, so a reader that lets the fault pass shows it.
    const auto named = "<PARAMS uiScale=\"0.7\"><PARAM id=\"fltCut\" value=\"1234\"/>"s;
    // Well formed in itself, so only the depth can be the reason for refusing it. A nesting of 30
    // is expected to load in the next test.
    const auto deep = repeat ("<a>", 2000) + repeat ("</a>", 2000);

    struct Case
    {
        const char* what;
        // A std::string rather than a C string, because some texts contain zero bytes. Those are
        // built from s literals or by adding '\0', as a plain literal would end at its first zero.
        std::string text;
    };

    // Some literals are split, as in "12\xff" followed by "34", because a hex escape takes every
    // hex digit after it and would otherwise swallow the 34. Cases without a fltCut element carry
    // a uiScale of their own, which would show in the snapshot's scale if it were loaded.
    const Case cases[] = {
        // Malformed UTF-8: the text must be valid throughout, wherever the fault sits.
        {"lead byte at the very end", declaration + named + "</PARAMS>\xe2"},
        {"four-byte lead near the end", declaration + named + "</PARAMS>\xf0\x9f"},
        {"cut sequence inside the close tag", declaration + named + "</PARAMS\xc3"},
        {"invalid byte in a value", declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"12\xff"
                                                  "34\"/></PARAMS>"},
        {"stray continuation byte", declaration + named + "\x80</PARAMS>"},
        {"continuation byte after a value",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234\x80\"/></PARAMS>"},
        {"lead byte without its continuation",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234\xc3\"/></PARAMS>"},
        {"overlong encoding", declaration + named + "<x a=\"\xc0\xaf\"/></PARAMS>"},
        {"surrogate", declaration + named + "<x a=\"\xed\xa0\x80\"/></PARAMS>"},
        {"beyond U+10FFFF", declaration + named + "<x a=\"\xf4\x90\x80\x80\"/></PARAMS>"},
        {"invalid byte in an element's text",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234\">\xff</PARAM></PARAMS>"},
        {"cut sequence in foreign text", declaration + named + "<x>\xc3</x></PARAMS>"},
        {"zero byte within the length", declaration + named + "</PARAMS>"s + '\0' + " "},
        {"zero byte inside a value",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234"s + '\0' + "\"/></PARAMS>"},
        {"control character", declaration + named + "\x01</PARAMS>"},
        {"UTF-16 text", "\xff\xfe<\0P\0A\0R\0A\0M\0S\0/\0>\0"s},
        // Character references and entities.
        {"reference cut at the end", declaration + named + "&#x"},
        {"reference cut after a digit", declaration + named + "&#x4"},
        {"reference cut in an attribute",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234\"/><x a=\"&#x4"},
        {"reference cut in a value", declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"&#x"},
        {"reference cut in the root's attribute", declaration + "<PARAMS uiScale=\"&#x4"},
        {"reference without a semicolon", declaration + named + "<x a=\"&#x41 \"/></PARAMS>"},
        {"reference to no character", declaration + named + "&#0;</PARAMS>"},
        {"reference to a surrogate", declaration + named + "&#xD800;</PARAMS>"},
        {"reference beyond Unicode", declaration + named + "&#99999999999999999999;</PARAMS>"},
        {"unknown entity", declaration + named + "&nbsp;</PARAMS>"},
        {"unknown entity in a value",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"&one;234\"/></PARAMS>"},
        {"bare ampersand", declaration + named + "fish & chips</PARAMS>"},
        {"entity declared to refer to itself",
         "<?xml version=\"1.0\"?><!DOCTYPE PARAMS [<!ENTITY a \"&a;\">]>" + named + "&a;</PARAMS>"},
        {"document type declaration", "<!DOCTYPE PARAMS>" + named + "</PARAMS>"},
        // Structure.
        {"nested 2000 deep", declaration + named + deep + "</PARAMS>"},
        {"unclosed root", declaration + named},
        {"cut inside the close tag", declaration + named + "</PARA"},
        {"close tag of another name", declaration + named + "</PARAMSX>"},
        {"close tag with a multi-byte name", declaration + named + "</PARAMS\xc3\xa9>"},
        {"mismatched nesting", declaration + named + "<a><b></a></b></PARAMS>"},
        {"text after the root", declaration + named + "</PARAMS>trailing"},
        {"second root", declaration + named + "</PARAMS><PARAMS/>"},
        {"text before the root", "junk" + named + "</PARAMS>"},
        {"declaration not first", named + "<?xml version=\"1.0\"?></PARAMS>"},
        {"unterminated comment", declaration + named + "<!-- no end"},
        {"double hyphen in a comment", declaration + named + "<!-- a -- b --></PARAMS>"},
        {"unterminated processing instruction", declaration + named + "<?x "},
        {"unterminated CDATA", declaration + named + "<![CDATA[ no end"},
        {"less-than in a value", declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"<1234\"/></PARAMS>"},
        {"unquoted value", declaration + "<PARAMS><PARAM id=\"fltCut\" value=1234/></PARAMS>"},
        {"attributes run together", declaration + "<PARAMS><PARAM id=\"fltCut\"value=\"1234\"/></PARAMS>"},
        {"value attribute repeated",
         declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234\" value=\"99\"/></PARAMS>"},
        {"scale attribute repeated", declaration + "<PARAMS uiScale=\"0.7\" uiScale=\"0.9\"/>"},
        {"another root", declaration + "<PRESET><PARAM id=\"fltCut\" value=\"1234\"/></PRESET>"},
        // The declaration: first of all, version, encoding and standalone in this order, and nothing else.
        {"declaration without its version", "<?xml?><PARAMS uiScale=\"2\"/>"},
        {"declaration swallowing markup",
         "<?xml <PARAMS><PARAM id=\"fltCut\" value=\"99\"/></PARAMS> ?><PARAMS uiScale=\"2\"/>"},
        {"declaration cut into text",
         "<?xml version=8828125\"/><PARAM id=\"combMix\" value=\"0.5\"/> enc?> <PARAMS uiScale=\"2\"/>"},
        {"white space before the declaration", " " + declaration + named + "</PARAMS>"},
        {"declaration in upper case", "<?XML version=\"1.0\"?>" + named + "</PARAMS>"},
        {"version 2.0", "<?xml version=\"2.0\"?>" + named + "</PARAMS>"},
        {"version without a minor number", "<?xml version=\"1.\"?>" + named + "</PARAMS>"},
        {"quotes that do not match", "<?xml version=\"1.0'?>" + named + "</PARAMS>"},
        {"pseudo-attributes run together", "<?xml version=\"1.0\"encoding=\"UTF-8\"?>" + named + "</PARAMS>"},
        {"pseudo-attributes out of order",
         "<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?>" + named + "</PARAMS>"},
        {"unknown pseudo-attribute", "<?xml version=\"1.0\" mode=\"x\"?>" + named + "</PARAMS>"},
        {"encoding starting with a digit",
         "<?xml version=\"1.0\" encoding=\"8859-1\"?>" + named + "</PARAMS>"},
        {"an encoding the text is not read in",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + named + "</PARAMS>"},
        {"standalone neither yes nor no",
         "<?xml version=\"1.0\" standalone=\"true\"?>" + named + "</PARAMS>"},
        // Text: "]]>" may only close a CDATA section.
        {"CDATA end in text", "<PARAMS uiScale=\"2\">]]></PARAMS>"},
        {"CDATA end after a bracket", declaration + named + "a]]]>b</PARAMS>"},
        {"CDATA end after a CDATA section", declaration + named + "<![CDATA[x]]>]]></PARAMS>"},
        // Names: every character must be one XML allows in a name, and at the start one that may start it.
        {"element name with a non-name character", "<PARAMS uiScale=\"2\"><a\xc3\x97/></PARAMS>"},
        {"attribute name with a non-name character", declaration + named + "<x a\xc3\x97=\"1\"/></PARAMS>"},
        {"name starting with a middle dot", declaration + named + "<\xc2\xb7x/></PARAMS>"},
        {"name with a private-use character", declaration + named + "<a\xf3\xb0\x80\x80/></PARAMS>"},
        {"instruction target with an em dash", declaration + named + "<?a\xe2\x80\x94 x?></PARAMS>"},
        {"empty text", ""},
        {"only white space", "   "},
    };

    // Taken once, before the loop. Every case must leave proc exactly like this, so the cases can
    // share it, and a change that slips through also fails the cases after it.
    const auto before = snapshot (proc);
    const auto savedBefore = save (proc);

    for (const auto& c : cases)
    {
        load (proc, rawBlock (c.text));
        EXPECT_EQ (snapshot (proc), before) << c.what;
        // The saved bytes are compared as well, so anything the processor kept from a refused text
        // and would write out later is noticed even if no parameter moved.
        EXPECT_EQ (save (proc), savedBefore) << c.what;

        // A fresh processor too: no stored scale to protect, so a loaded one would show.
        QuorbitProcessor fresh;
        // This baseline is taken per processor and before the load, since a new processor does not
        // hold the fixture's 500 and 1.25.
        const auto freshBefore = snapshot (fresh);
        load (fresh, rawBlock (c.text));
        EXPECT_EQ (snapshot (fresh), freshBefore) << c.what;
    }
}

TEST_F (StateBlockReader, OddButWellFormedDocumentsLoad)
{
    struct Case
    {
        const char* what;
        std::string text;
        // The value expected after the load. 500 stands for "the document did not touch it",
        // because each processor is set to that first.
        float fltCut;
    };

    const auto body = "<PARAM id=\"fltCut\" value=\"1234\"/>"s;

    // Three results besides 1234 and 500 need explaining. Numbers beyond the range end at its
    // limits: 1e999... gives 18000 and 1e-999... gives 40. When the first element for an id has no
    // value, the result is 3170, neither the 500 set before nor the 1234 of the second element, so
    // that first element still decides.
    const Case cases[] = {
        {"processing instruction then text", "<PARAMS><?x?>a" + body + "</PARAMS>", 1234.0f},
        {"no declaration", "<PARAMS>" + body + "</PARAMS>", 1234.0f},
        {"byte order mark and line breaks",
         "\xef\xbb\xbf<?xml version='1.0'?>\r\n<PARAMS>\n\t" + body + "\n</PARAMS>\n", 1234.0f},
        {"declaration with every pseudo-attribute",
         "<?xml version=\"1.1\" encoding=\"utf-8\" standalone=\"yes\" ?><PARAMS>" + body + "</PARAMS>",
         1234.0f},
        {"declaration spaced out",
         "<?xml\tversion = '1.0'\r\nencoding= \"UTF-8\" standalone ='no'?><PARAMS>" + body + "</PARAMS>",
         1234.0f},
        {"byte order mark, declaration without encoding",
         "\xef\xbb\xbf<?xml version=\"1.0\" standalone=\"no\"?><PARAMS>" + body + "</PARAMS>", 1234.0f},
        {"instruction named like the declaration",
         "<?xml-stylesheet href=\"a.xsl\"?><PARAMS>" + body + "</PARAMS>", 1234.0f},
        {"comments and instructions around",
         declaration + "<!-- a - b --><?tool run?><PARAMS><!---->" + body + "<?x y?></PARAMS><!-- end --> ",
         1234.0f},
        {"CDATA and text",
         "<PARAMS>text <![CDATA[<PARAM id=\"fltCut\" value=\"99\"/>]]>" + body + "</PARAMS>", 1234.0f},
        {"spaces around equals, single quotes",
         "<PARAMS ><PARAM  id = 'fltCut'\tvalue\n=\"1234\" /></PARAMS >", 1234.0f},
        {"references in id and value", "<PARAMS><PARAM id=\"flt&#67;ut\" value=\"1&#x32;&#51;4\"/></PARAMS>",
         1234.0f},
        {"predefined entities", "<PARAMS a=\"&lt;&gt;&amp;&apos;&quot;\">&lt;" + body + "</PARAMS>", 1234.0f},
        {"non-ASCII names and text",
         "<PARAMS><\xc3\xa9l\xc3\xa8ve nom=\"\xe2\x82\xac\">\xf0\x9f\x94\xab</\xc3\xa9l\xc3\xa8ve>" + body +
             "</PARAMS>",
         1234.0f},
        {"brackets in text, CDATA end in a value", "<PARAMS a=\"]]>\">]] ]>]]&gt;" + body + "</PARAMS>",
         1234.0f},
        {"names from across XML's ranges",
         "<PARAMS><a\xc2\xb7"
         "b c\xe2\x80\xbf"
         "d=\"1\"/><\xe4\xb8\xad/><\xf0\x90\x80\x80\xcc\x80/>"
         "<?\xc3\xa9t x?>" +
             body + "</PARAMS>",
         1234.0f},
        {"lower-case root, closed element", "<params><PARAM id=\"fltCut\" value=\"1234\"></PARAM></params>",
         1234.0f},
        {"first of two ids counts", "<PARAMS>" + body + "<PARAM id=\"fltCut\" value=\"99\"/></PARAMS>",
         1234.0f},
        {"first even without a value", "<PARAMS><PARAM id=\"fltCut\"/>" + body + "</PARAMS>", 3170.0f},
        {"foreign nesting within the bound",
         "<PARAMS>" + repeat ("<a>", 30) + "<PARAM id=\"fltCut\" value=\"99\"/>" + repeat ("</a>", 30) +
             body + "</PARAMS>",
         1234.0f},
        {"PARAM below another element is foreign",
         "<PARAMS><x><PARAM id=\"fltCut\" value=\"99\"/></x></PARAMS>", 500.0f},
        {"PARAM-like names do not count",
         "<PARAMS><param id=\"fltCut\" value=\"99\"/><PARAM ID=\"fltCut\" value=\"99\"/></PARAMS>", 500.0f},
        {"ids are case-sensitive", "<PARAMS><PARAM id=\"fltcut\" value=\"99\"/></PARAMS>", 500.0f},
        {"empty root", "<PARAMS/>", 500.0f},
        {"exponent with many digits",
         "<PARAMS><PARAM id=\"fltCut\" value=\"1e" + repeat ("9", 5000) + "\"/></PARAMS>", 18000.0f},
        {"negative exponent with many digits",
         "<PARAMS><PARAM id=\"fltCut\" value=\"1e-" + repeat ("9", 5000) + "\"/></PARAMS>", 40.0f},
        {"mantissa with many digits",
         "<PARAMS><PARAM id=\"fltCut\" value=\"" + repeat ("9", 5000) + "\"/></PARAMS>", 18000.0f},
        {"long fraction",
         "<PARAMS><PARAM id=\"fltCut\" value=\"1234." + repeat ("0", 5000) + "1\"/></PARAMS>", 1234.0f},
        {"not a number keeps the value", "<PARAMS><PARAM id=\"fltCut\" value=\"loud\"/></PARAMS>", 500.0f},
        {"number followed by text", "<PARAMS><PARAM id=\"fltCut\" value=\" 1234 Hz\"/></PARAMS>", 1234.0f},
    };

    for (const auto& c : cases)
    {
        // A new processor for each case: most texts lead to 1234, so with a shared one a text that
        // failed to load would pass on its predecessor's value.
        QuorbitProcessor fresh;
        auto* cut = fresh.parameters.getParameter ("fltCut");
        cut->setValueNotifyingHost (cut->convertTo0to1 (500.0f));

        load (fresh, rawBlock (c.text));
        // The tolerance covers the trip through the normalised float, which need not give back
        // exactly 1234.
        EXPECT_NEAR (realValue (fresh, "fltCut"), c.fltCut, 0.01f) << c.what;
    }
}

TEST_F (StateBlockReader, SaveAndLoadAreAFixedPoint)
{
    // Documents that set every parameter to values across and beyond its range, at its ends and just
    // inside them; each must load, save, load again into another processor and save the same bytes.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The seed is fixed, so a document number in a failure message names the same document on
    // every run. All draws share this one generator, so adding a parameter or a draw changes the
    // random documents that follow.
    juce::Random random (20260312);
    const auto& parameters = proc.getParameters();

    // Documents 0 to 9 give every parameter the same kind of special value, such as its lower end
    // or infinity. The 390 after them pick a kind at random for each parameter separately.
    const auto valueFor = [&] (const juce::RangedAudioParameter& p, int document) -> double
    {
        const auto range = p.getNormalisableRange();
        const auto lo = range.start, hi = range.end;

        switch (document)
        {
        case 0:
            return lo;
        case 1:
            return hi;
        // The float directly above the lower end. A reload that rounds it onto the end itself, or
        // back again, would break the fixed point.
        case 2:
            return std::nextafter (lo, hi);
        case 3:
            return std::nextafter (hi, lo);
        case 4:
            return p.convertFrom0to1 (p.getDefaultValue());
        case 5:
            return inf;
        case 6:
            return -inf;
        case 7:
            return 1.0e300;
        case 8:
            return -1.0e300;
        case 9:
            return nan;
        default:
            break;
        }

        // Mostly within the range, evenly in the normalised form and in real units, sometimes beyond.
        switch (random.nextInt (4))
        {
        // Even in the normalised form: for a skewed range this puts more values where the knob has
        // more travel, while the next case spreads them evenly in real units.
        case 0:
            return p.convertFrom0to1 (random.nextFloat());
        case 1:
            return lo + (hi - lo) * random.nextDouble();
        case 2:
            // The factor runs from -1 to 2, so the value lies up to one range width below or above
            // the range. For a range of 0 to 1 that is -1 to 2, and about two thirds of these
            // draws fall outside.
            return (double)lo + (hi - lo) * (random.nextDouble() * 3.0 - 1.0);
        default:
            // Rounds to a float and then moves to the neighbouring one, up or down, to reach
            // values that differ only in their last bit.
            return (double)std::nextafter ((float)(lo + (hi - lo) * random.nextDouble()),
                                           random.nextBool() ? hi : lo);
        }
    };

    for (int document = 0; document < 400; ++document)
    {
        // The scale lies between 0.5 and 2 and is written with 17 decimals, so it too is a number
        // whose last digits a save could lose.
        juce::String text ("<PARAMS uiScale=\"" + juce::String (0.5 + random.nextDouble() * 1.5, 17) + "\">");

        for (auto* parameter : parameters)
        {
            // The range and the conversion exist only on RangedAudioParameter, so this relies on
            // every parameter of the processor being one.
            auto& p = *dynamic_cast<juce::RangedAudioParameter*> (parameter);
            text << "<PARAM id=\"" << p.paramID << "\" value=\"" << juce::String (valueFor (p, document), 17)
                 << "\"/>";
        }

        QuorbitProcessor first;
        load (first, rawBlock ((text + "</PARAMS>").toStdString()));
        // Values beyond the range are expected to change in this first load. Only from here on
        // must the state stand still, so the later comparisons use what was loaded, not what the
        // text asked for.
        const auto loaded = snapshot (first);
        const auto saved = save (first);

        for (size_t i = 0; i < loaded.values.size(); ++i)
        {
            // The parameters come from the fixture's processor and the values from first. The
            // shared index works because both are the same class and list their parameters in the
            // same order.
            auto& p = *dynamic_cast<juce::RangedAudioParameter*> (parameters[(int)i]);
            const auto real = p.convertFrom0to1 (loaded.values[i]);
            const auto range = p.getNormalisableRange();
            // Both ends count as inside. A NaN fails both comparisons, so this also shows that the
            // NaN and infinity documents left usable numbers behind.
            EXPECT_TRUE (real >= range.start && real <= range.end)
                << p.paramID << " in document " << document;
        }

        // Into the same processor: nothing moves.
        load (first, saved);
        EXPECT_EQ (snapshot (first), loaded) << "document " << document;
        EXPECT_EQ (save (first), saved) << "document " << document;

        // Into a fresh one: the same state and the same bytes.
        QuorbitProcessor second;
        // The second processor starts from its initial state, so a value missing from the saved
        // block would show here, whereas the reload into first would hide it.
        load (second, saved);
        EXPECT_EQ (snapshot (second), loaded) << "document " << document;
        EXPECT_EQ (save (second), saved) << "document " << document << "\n" << savedText (saved);
    }
}

TEST_F (StateBlockReader, SavesTheCanonicalDocumentWhateverWasLoaded)
{
    // Loaded children in reverse order, foreign children, attributes and ids: the saved document is
    // the one the processor would write of itself, every parameter once, ids in byte order.
    juce::String text ("<PARAMS foreign=\"1\" uiScale=\"0.75\"><SOMETHING else=\"1\"><PARAM id=\"x\" "
                       "value=\"1\"/></SOMETHING>");
    auto parameters = proc.getParameters();

    // Runs from the last parameter to the first, so a save that merely kept the order of the
    // loaded children would not match.
    for (int i = parameters.size(); --i >= 0;)
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        // Each parameter gets the real value at 0.3 of its travel, along with an attribute, a
        // child and a sibling id that the reader does not know. None of these may come back in the
        // saved text.
        text << "<PARAM id=\"" << p.paramID << "\" colour=\"red\" value=\"" << p.convertFrom0to1 (0.3f)
             << "\"><x/></PARAM>"
             << "<PARAM id=\"" << p.paramID << "_extra\" value=\"1\"/>";
    }

    QuorbitProcessor fresh;
    load (fresh, rawBlock ((text + "</PARAMS>").toStdString()));
    const auto saved = save (fresh);

    std::vector<std::pair<juce::String, float>> byId;
    for (auto* parameter : fresh.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // The expected values are read from the loaded processor, so this test is about the form
        // of the document and not about how exactly a value was loaded.
        byId.emplace_back (p->paramID, p->convertFrom0to1 (p->getValue()));
    }
    // getParameters has an order of its own, while the saved children are ordered by id, so the
    // list has to be sorted before the text is built.
    std::sort (byId.begin(), byId.end(),
               [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });

    juce::String expected ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS uiScale=\"0.75\">");
    // Numbers are written through juce::var as doubles. The comparison is by text, so formatting
    // the float in another way could fail on digits alone.
    for (const auto& [id, value] : byId)
        expected << "<PARAM id=\"" << id << "\" value=\"" << juce::var ((double)value).toString() << "\"/>";
    expected << "</PARAMS>";

    EXPECT_EQ (savedText (saved), expected.toStdString());
    // The length field starts at byte 4 and must give the size of the text alone, without the
    // eight bytes before it and the zero after it.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (saved.getData()) + 4),
               saved.getSize() - 9);
}

TEST_F (StateBlockReader, SizeIsCappedAndUnknownIdsAreNotKept)
{
    // Loads its own save first, so that the baseline is itself the result of a load. The exact
    // comparison after savedBefore is loaded again needs that, because a value set directly may
    // differ in its last bit from the reloaded one.
    load (proc, save (proc));
    const auto before = snapshot (proc);
    const auto savedBefore = save (proc);
    const auto unknown = "<PARAM id=\"unknownParameterId\" value=\"0.5\"/>"s;

    // Below the cap, a document of many unknown children loads what it knows and keeps nothing else.
    const auto manyUnknown =
        "<PARAMS>" + repeat (unknown, 20000) + "<PARAM id=\"drive\" value=\"0.25\"/></PARAMS>";
    // Each unknown child is 44 bytes long, so 20,000 of them make about 880 KB. If the cap were
    // lowered below that, the test stops here instead of failing as if the reader had lost drive.
    ASSERT_LT (manyUnknown.size(), StateBlock::maxTextBytes);
    load (proc, rawBlock (manyUnknown));
    EXPECT_NEAR (realValue (proc, "drive"), 0.25f, 1e-6f);

    // The local variable hides the helper of the same name, so the call needs the leading "::".
    const auto savedText = ::savedText (save (proc));
    EXPECT_EQ (savedText.find ("unknown"), std::string::npos);
    size_t children = 0;
    // The space in the pattern matters: without it the root's "<PARAMS" would be counted as a
    // child.
    for (auto at = savedText.find ("<PARAM "); at != std::string::npos;
         at = savedText.find ("<PARAM ", at + 1))
        ++children;
    // One child for each parameter of the processor. Adding or removing a parameter means changing
    // this number.
    EXPECT_EQ (children, 47u);

    // Undoes the change to drive, so that the two oversized blocks are checked against the
    // original baseline. The assertion stops the test if that fails, since the checks after it
    // would mean nothing.
    load (proc, savedBefore);
    ASSERT_EQ (snapshot (proc), before);

    // A text beyond the cap is not read at all, however valid.
    const auto padded = "<PARAMS><PARAM id=\"drive\" value=\"0.25\"/>" +
                        std::string (StateBlock::maxTextBytes, ' ') + "</PARAMS>";
    // The padding alone is as long as the cap, so the tags around it push the text over. The drive
    // element stands at the very front and would show if the reader took in just the first part.
    load (proc, rawBlock (padded));
    EXPECT_EQ (snapshot (proc), before);

    // A block of 100 MB: 3.3 million unknown children.
    const auto huge = "<PARAMS>" + repeat ("<PARAM id=\"unknownId\" value=\"1\"/>", 3300000) + "</PARAMS>";
    // Each child is 33 bytes long, so 3,300,000 of them come to 108.9 million bytes.
    ASSERT_GT (huge.size(), 100000000u);
    load (proc, rawBlock (huge));
    EXPECT_EQ (snapshot (proc), before);
    EXPECT_EQ (save (proc), savedBefore);
}

TEST_F (StateBlockReader, LengthFieldsAreBoundedByTheBlock)
{
    const auto text = "<PARAMS><PARAM id=\"fltCut\" value=\"1234\"/></PARAMS>"s;

    struct Case
    {
        const char* what;
        int64_t lengthField;
        float fltCut;
    };

    // The text is 50 bytes long and followed by one zero, so 52 is one more than the 51 bytes
    // after the header. A length that is too large but positive as a signed number still loads the
    // text that is there, while 2^31 and above load nothing. With 49 the closing ">" is cut off,
    // the root stays open and 500 remains.
    const Case cases[] = {
        {"exact", (int64_t)text.size(), 1234.0f},
        {"2^31 - 1", 0x7fffffff, 1234.0f},
        {"one more than the block holds", (int64_t)text.size() + 2, 1234.0f},
        {"2^31, negative as a signed number", 0x80000000LL, 500.0f},
        {"2^32 - 1", 0xffffffffLL, 500.0f},
        {"one byte short", (int64_t)text.size() - 1, 500.0f},
    };

    for (const auto& c : cases)
    {
        QuorbitProcessor fresh;
        auto* cut = fresh.parameters.getParameter ("fltCut");
        cut->setValueNotifyingHost (cut->convertTo0to1 (500.0f));
        load (fresh, rawBlock (text, c.lengthField));
        EXPECT_NEAR (realValue (fresh, "fltCut"), c.fltCut, 0.01f) << c.what;
    }
}

TEST_F (StateBlockReader, DeepNestingLoadsOnASmallStack)
{
    // A host thread with a 512 KB stack meets a block nested 2,000 deep, then a usable one.
    struct Loader : juce::Thread
    {
        // The second argument of juce::Thread is the stack size in bytes. The main thread's larger
        // stack could let a reader that recurses once per element pass unnoticed.
        Loader (QuorbitProcessor& p, std::vector<juce::MemoryBlock> b)
            : juce::Thread ("state loader", 512 * 1024), proc (p), blocks (std::move (b))
        {
        }

        void run() override
        {
            // Both blocks are loaded one after the other on the same thread, so the second also
            // shows that refusing the first left the reader and the processor working.
            for (const auto& block : blocks)
                load (proc, block);
            // Set only after the last load has returned, so it tells a completed run from one that
            // ended early.
            finished = true;
        }

        // A reference, because a local struct cannot reach the fixture's members by itself. The
        // processor must outlive the thread, which holds here as the test waits for the thread to
        // end.
        QuorbitProcessor& proc;
        std::vector<juce::MemoryBlock> blocks;
        std::atomic<bool> finished{false};
    };

    const auto deep = declaration + "<PARAMS><PARAM id=\"fltCut\" value=\"1234\"/>" + repeat ("<a>", 2000) +
                      repeat ("</a>", 2000) + "</PARAMS>";
    const auto usable = declaration + "<PARAMS><PARAM id=\"drive\" value=\"0.25\"/></PARAMS>";
    const auto before = snapshot (proc);

    Loader loader (proc, {rawBlock (deep), rawBlock (usable)});
    ASSERT_TRUE (loader.startThread());
    // A timeout of -1 waits for as long as the thread needs. The call also asks the thread to
    // exit, but run never checks for that, so both blocks are still loaded.
    loader.stopThread (-1);
    ASSERT_TRUE (loader.finished);

    // Still the fixture's value: the deep document names 1234 ahead of the nesting and is refused
    // as a whole.
    EXPECT_FLOAT_EQ (realValue (proc, "fltCut"), 500.0f);
    EXPECT_NEAR (realValue (proc, "drive"), 0.25f, 1e-6f);
    // Neither document names a uiScale, and a load without one leaves the scale as it was.
    EXPECT_EQ (proc.getUiScale(), before.scale);
}

TEST_F (StateBlockReader, StoredScalesThatAreNotPositiveNumbersAreIgnored)
{
    struct Case
    {
        const char* stored;
        double scale;
    };

    // A scale of 0 is what a new processor reports when nothing was taken over. Leading white
    // space is accepted, and 3 loads unchanged.
    const Case cases[] = {{"1.5", 1.5}, {" 0.75", 0.75}, {"1e0", 1.0}, {"3", 3.0},   {"large", 0.0},
                          {"0", 0.0},   {"-1", 0.0},     {"nan", 0.0}, {"inf", 0.0}, {"", 0.0}};

    for (const auto& c : cases)
    {
        QuorbitProcessor fresh;
        load (fresh, rawBlock ("<PARAMS uiScale=\"" + std::string (c.stored) + "\"/>"));
        EXPECT_FLOAT_EQ ((float)fresh.getUiScale(), (float)c.scale) << c.stored;

        // What loads is saved, and what is saved loads back to itself.
        const auto saved = save (fresh);
        QuorbitProcessor again;
        load (again, saved);
        // Covers the ignored scales too: a processor that reports 0 must save a block from which
        // the next one also reports 0.
        EXPECT_EQ (again.getUiScale(), fresh.getUiScale()) << c.stored;
        EXPECT_EQ (save (again), saved) << c.stored;
    }
}

//==============================================================================
TEST (StateBlockNumbers, ReadSafelyAndAsTheFrameworkWritesThem)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        std::string text;
        double value;
    };

    // Reading stops at the first character that cannot continue the number, so "12abc" is 12, and
    // "1e" is 1 because an exponent without digits does not count. No digits at all gives NaN. Too
    // large a number gives infinity and too small a one 0, however long the exponent is. Leading
    // zeros do not use up precision: 300 of them before 42 still give 42.
    const Case cases[] = {
        {"1234", 1234.0},
        {" 12.5", 12.5},
        {"-0.5", -0.5},
        {"+7", 7.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"25e-3", 0.025},
        {".5", 0.5},
        {"5.", 5.0},
        {"0.000125", 0.000125},
        {"12abc", 12.0},
        {"1e", 1.0},
        {"nan", nan},
        {"-NaN", nan},
        {"inf", inf},
        {"-Infinity", -inf},
        {"abc", nan},
        {"", nan},
        {"-", nan},
        {".", nan},
        {"e5", nan},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"1e99999999999999999999", inf},
        {"1e-99999999999999999999", 0.0},
        {"1e" + std::string (100000, '9'), inf},
        {std::string (400, '9'), inf},
        {"0." + std::string (400, '0') + "5", 0.0},
        {std::string (300, '0') + "42", 42.0},
        {"1" + std::string (30, '0') + "e-30", 1.0},
    };

    for (const auto& c : cases)
    {
        const auto v = StateBlock::readNumber (c.text);
        // Cut to 40 characters because one of the texts has 100,000 digits and would flood the
        // failure message.
        const auto label = c.text.substr (0, 40);

        // NaN equals nothing, not even itself, so it needs a check of its own.
        if (std::isnan (c.value))
            EXPECT_TRUE (std::isnan (v)) << label;
        else
            EXPECT_DOUBLE_EQ (v, c.value) << label;
    }

    // Whatever float a parameter holds reads back as that float from the text the framework writes.
    juce::Random random (7);
    for (int i = 0; i < 100000; ++i)
    {
        // Random bits rather than random numbers, so that every sign and exponent can turn up,
        // including the tiniest subnormal values that an even spread over a range would hardly
        // ever hit.
        uint32_t bits = (uint32_t)random.nextInt();
        float f = 0.0f;
        std::memcpy (&f, &bits, sizeof (f));

        // About one bit pattern in 256 is an infinity or a NaN. These are skipped, as only finite
        // values are being compared here.
        if (!std::isfinite (f))
            continue;

        const auto text = juce::var ((double)f).toString().toStdString();
        // The text is read as a double and then narrowed, and the result must equal the float
        // exactly. The assertion ends the loop at the first mismatch instead of reporting
        // thousands.
        ASSERT_EQ ((float)StateBlock::readNumber (text), f) << text;
    }
}
