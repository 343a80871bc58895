#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** The instrument's saved state: a small binary header around one short XML document that names each
    parameter's value and the editor's scale.

    Blocks come from project files that may be damaged or made by anyone, so reading never hands their
    text to a general XML parser. It checks the header, the size and the encoding first, then reads the
    document with a small strict reader that knows exactly the XML this format needs (declaration,
    comments, processing instructions, elements, attributes with the predefined entities and character
    references) and gives up on anything else: a DTD, an unknown entity, a cut reference, nesting
    deeper than the format could ever need. Everything here is pure and allocation-bounded, so any
    input can be fed to it. */
namespace StateBlock
{
    /** Largest document text read, far above the 2 to 3 KB a saved state takes. */
    constexpr size_t maxTextBytes = 1u << 20;

    /** Deepest element nesting read: the format needs two levels, foreign content may add a few. */
    constexpr int maxDepth = 32;

    /** Longest part of a sound's label kept from a document, in bytes. */
    constexpr size_t maxLabelBytes = 1024;

    /** What a document says about one parameter. */
    struct Entry
    {
        bool named = false;    // a PARAM child carries this id
        bool hasValue = false; // ... and a value attribute
        double value = 0.0;    // the value as written; NaN when it does not read as a number
    };

    /** What the sound is called, as a document names it: its name, its category and one line saying
        what it is for, each as UTF-8 text (empty when the document leaves it out). */
    struct Label
    {
        std::string name, category, about;

        bool empty() const { return name.empty() && category.empty() && about.empty(); }
    };

    /** A usable document: one entry per id asked for, the stored editor scale if any, and the sound's
        label (empty in a document from before labels were written). */
    struct Document
    {
        std::vector<Entry> entries;
        std::optional<double> scale; // a positive finite number, as stored
        Label label;
    };

    /** Reads a state block. Returns nothing when the block is not usable: too short, a wrong signature,
        a length field of 0 or less, text that is too long, not strictly UTF-8, holds a zero byte, is
        not well-formed XML of the kinds above or has another root than PARAMS (in any letter case).
        Only the first PARAM child with each of the given ids counts, and the root's soundName,
        soundCategory and soundAbout (each cut to maxLabelBytes at a character boundary); all else is
        ignored. */
    std::optional<Document> read (const void* data, size_t size, const std::vector<std::string>& ids);

    /** Reads a number as the instrument stores it: optional sign, digits, fraction and exponent, or
        "nan"/"inf" in any case, after optional leading white space; what follows the number is
        ignored. Gives NaN when no number starts the text. Exponents of any length are read safely:
        too large gives infinity, too small zero. */
    double readNumber (const std::string& text);

    /** The normalised value to give a parameter so that it holds the real value v, clamped to its
        range, in a form that survives saving and loading unchanged. The float conversions to and from
        the normalised form do not quite invert each other on skewed ranges, so a value is moved along
        them until a saved value reloads to the same setting. */
    float settledValue (const juce::RangedAudioParameter& parameter, double v);

    /** Writes a state block: the header, the XML declaration and a single-line PARAMS document with
        the scale (when positive), the label's parts that are not empty (soundName, soundCategory,
        soundAbout) and one PARAM child per entry, in ascending byte order of ids, each value written
        as a double tree property is. */
    void write (juce::MemoryBlock& destination, double scale, const Label& label,
                std::vector<std::pair<std::string, double>> values);
} // namespace StateBlock
