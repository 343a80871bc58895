#include "StateBlock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace
{
    constexpr char signature[] = {'V', 'C', '2', '!'};

    bool isSpace (uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    bool isDigit (char c)
    {
        return c >= '0' && c <= '9';
    }

    bool isXmlChar (uint32_t c)
    {
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
               (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    /** Decodes the UTF-8 sequence that starts s into c and gives its length in bytes, or 0 when n is 0
        or the sequence is not strictly valid: a stray or impossible byte, cut short or overlong.
        Surrogates and code points beyond U+10FFFF decode, and are left to isXmlChar. */
    size_t decodeUtf8 (const uint8_t* s, size_t n, uint32_t& c)
    {
        if (n == 0)
            return 0;

        const auto lead = s[0];

        if (lead < 0x80)
        {
            c = lead;
            return 1;
        }

        size_t length = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
            c = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            c = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            c = lead & 0x07u;
        }
        else
        {
            return 0;
        }

        if (n < length)
            return 0;

        for (size_t k = 1; k < length; ++k)
        {
            const auto trail = s[k];

            if ((trail & 0xc0) != 0x80)
                return 0;

            c = (c << 6) | (trail & 0x3fu);
        }

        const auto overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        return overlong ? 0 : length;
    }

    /** True when the bytes are strictly valid UTF-8 (nothing overlong, no surrogate, nothing beyond
        U+10FFFF, no sequence cut short) and every character is one XML allows, which also rules out
        the zero byte. */
    bool isXmlText (const uint8_t* s, size_t n)
    {
        for (size_t i = 0; i < n;)
        {
            uint32_t c = 0;
            const auto length = decodeUtf8 (s + i, n - i, c);

            if (length == 0 || !isXmlChar (c))
                return false;

            i += length;
        }

        return true;
    }

    /** The characters XML allows to start a name (element, attribute and instruction names). */
    bool isNameStartChar (uint32_t c)
    {
        static constexpr std::pair<uint32_t, uint32_t> ranges[] = {
            {'a', 'z'},       {'A', 'Z'},       {'_', '_'},       {':', ':'},
            {0xc0, 0xd6},     {0xd8, 0xf6},     {0xf8, 0x2ff},    {0x370, 0x37d},
            {0x37f, 0x1fff},  {0x200c, 0x200d}, {0x2070, 0x218f}, {0x2c00, 0x2fef},
            {0x3001, 0xd7ff}, {0xf900, 0xfdcf}, {0xfdf0, 0xfffd}, {0x10000, 0xeffff},
        };

        return std::any_of (std::begin (ranges), std::end (ranges),
                            [c] (const auto& range) { return c >= range.first && c <= range.second; });
    }

    /** The characters XML allows within a name after its first. */
    bool isNameChar (uint32_t c)
    {
        return isNameStartChar (c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xb7 ||
               (c >= 0x300 && c <= 0x36f) || (c >= 0x203f && c <= 0x2040);
    }

    void appendUtf8 (std::string& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out.push_back ((char)c);
        }
        else if (c < 0x800)
        {
            out.push_back ((char)(0xc0 | (c >> 6)));
            out.push_back ((char)(0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            out.push_back ((char)(0xe0 | (c >> 12)));
            out.push_back ((char)(0x80 | ((c >> 6) & 0x3f)));
            out.push_back ((char)(0x80 | (c & 0x3f)));
        }
        else
        {
            out.push_back ((char)(0xf0 | (c >> 18)));
            out.push_back ((char)(0x80 | ((c >> 12) & 0x3f)));
            out.push_back ((char)(0x80 | ((c >> 6) & 0x3f)));
            out.push_back ((char)(0x80 | (c & 0x3f)));
        }
    }

    bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b)
    {
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };
        return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(),
                                                   [&] (char x, char y) { return lower (x) == lower (y); });
    }

    //==============================================================================
    /** Reads one document of already checked text (valid UTF-8, XML characters only) without recursion:
        the open elements are kept in a fixed array as deep as the format allows. */
    class DocumentReader
    {
    public:
        DocumentReader (std::string_view textToRead, const std::vector<std::string>& idsToFind)
            : text (textToRead), ids (idsToFind)
        {
            document.entries.resize (ids.size());
        }

        std::optional<StateBlock::Document> read()
        {
            if (!readDocument())
                return std::nullopt;

            return std::move (document);
        }

    private:
        std::string_view text;
        size_t pos = 0;
        const std::vector<std::string>& ids;
        StateBlock::Document document;

        std::array<std::string_view, StateBlock::maxDepth> openElements{};
        int depth = 0;

        std::vector<std::string_view> attributeNames;
        std::string attributeValue;

        bool atEnd() const { return pos >= text.size(); }
        uint8_t peek() const { return (uint8_t)text[pos]; }
        bool startsWith (std::string_view s) const { return text.compare (pos, s.size(), s) == 0; }

        bool skipSpace()
        {
            const auto start = pos;
            while (!atEnd() && isSpace (peek()))
                ++pos;
            return pos != start;
        }

        /** Moves past the next occurrence of the marker, or fails when there is none. */
        bool skipPast (std::string_view marker)
        {
            const auto at = text.find (marker, pos);

            if (at == std::string_view::npos)
                return false;

            pos = at + marker.size();
            return true;
        }

        bool readDocument()
        {
            if (startsWith ("\xef\xbb\xbf"))
                pos += 3;

            if (!readDeclarationIfAny() || !skipMisc())
                return false;

            if (atEnd() || startsWith ("<!") || !startsWith ("<"))
                return false;

            if (!readRootElement())
                return false;

            return skipMisc() && atEnd();
        }

        /** The XML declaration, which may only open the text, with not even white space before it;
            anywhere else it reads as an instruction of the reserved name "xml" and is refused. An
            instruction whose name merely begins with "xml" is left to be read as one. */
        bool readDeclarationIfAny()
        {
            if (!startsWith ("<?xml"))
                return true;

            const auto start = pos;
            pos += 2;
            std::string_view target;
            readName (target);

            if (target != "xml")
            {
                pos = start;
                return true;
            }

            return readDeclaration();
        }

        /** What follows "<?xml": the version, then optionally the encoding, then optionally whether the
            document stands alone, each after white space and in this order, and nothing else. */
        bool readDeclaration()
        {
            if (!skipSpace() || !readPseudoAttribute ("version", isVersionNumber))
                return false;

            auto spaced = skipSpace();

            if (spaced && startsWith ("encoding"))
            {
                if (!readPseudoAttribute ("encoding", isEncodingName))
                    return false;

                spaced = skipSpace();
            }

            if (spaced && startsWith ("standalone"))
            {
                if (!readPseudoAttribute ("standalone", isStandaloneValue))
                    return false;

                skipSpace();
            }

            if (!startsWith ("?>"))
                return false;

            pos += 2;
            return true;
        }

        /** One of the declaration's name="value" pairs: white space may surround the '=', the value is
            in matching single or double quotes and must read as the given rule asks. */
        bool readPseudoAttribute (std::string_view name, bool (*isValid) (std::string_view))
        {
            if (!startsWith (name))
                return false;

            pos += name.size();
            skipSpace();

            if (atEnd() || peek() != '=')
                return false;

            ++pos;
            skipSpace();

            if (atEnd() || (peek() != '"' && peek() != '\''))
                return false;

            const auto close = text.find ((char)peek(), pos + 1);

            if (close == std::string_view::npos || !isValid (text.substr (pos + 1, close - pos - 1)))
                return false;

            pos = close + 1;
            return true;
        }

        /** "1." and one or more digits. */
        static bool isVersionNumber (std::string_view s)
        {
            return s.size() > 2 && s.compare (0, 2, "1.") == 0 &&
                   std::all_of (s.begin() + 2, s.end(), isDigit);
        }

        /** The text is always read as UTF-8, so a declaration may name no other encoding: text that says
            it is in another one would be read as something it does not say. Any letter case is XML's. */
        static bool isEncodingName (std::string_view s) { return equalsIgnoringAsciiCase (s, "UTF-8"); }

        static bool isStandaloneValue (std::string_view s) { return s == "yes" || s == "no"; }

        /** White space, comments and processing instructions, as allowed around the root. */
        bool skipMisc()
        {
            for (;;)
            {
                skipSpace();

                if (startsWith ("<!--"))
                {
                    if (!skipComment())
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (!skipProcessingInstruction())
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        bool skipComment()
        {
            // "--" may only appear as the end of a comment.
            pos += 4;
            const auto at = text.find ("--", pos);

            if (at == std::string_view::npos || text.compare (at, 3, "-->") != 0)
                return false;

            pos = at + 3;
            return true;
        }

        bool skipProcessingInstruction()
        {
            pos += 2;
            std::string_view target;

            if (!readName (target) || equalsIgnoringAsciiCase (target, "xml"))
                return false;

            if (startsWith ("?>"))
            {
                pos += 2;
                return true;
            }

            return skipSpace() && skipPast ("?>");
        }

        bool readRootElement()
        {
            do
            {
                if (atEnd())
                    return false;

                if (peek() != '<')
                {
                    if (!skipCharacterData())
                        return false;
                }
                else if (startsWith ("</"))
                {
                    if (!readEndTag())
                        return false;
                }
                else if (startsWith ("<!--"))
                {
                    if (!skipComment())
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    pos += 9;

                    if (!skipPast ("]]>"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (!skipProcessingInstruction())
                        return false;
                }
                else if (startsWith ("<!"))
                {
                    return false;
                }
                else if (!readStartTag())
                {
                    return false;
                }
            } while (depth > 0);

            return true;
        }

        /** The character at pos and its length in bytes, or a length of 0 at the end. */
        size_t peekCharacter (uint32_t& c) const
        {
            if (atEnd())
                return 0;

            return decodeUtf8 (reinterpret_cast<const uint8_t*> (text.data()) + pos, text.size() - pos, c);
        }

        bool readName (std::string_view& name)
        {
            const auto start = pos;
            uint32_t c = 0;
            auto length = peekCharacter (c);

            if (length == 0 || !isNameStartChar (c))
                return false;

            do
            {
                pos += length;
            } while ((length = peekCharacter (c)) != 0 && isNameChar (c));

            name = text.substr (start, pos - start);
            return true;
        }

        /** Text between tags: ignored, but its references must be sound, and "]]>" may only close a
            CDATA section. */
        bool skipCharacterData()
        {
            while (!atEnd() && peek() != '<')
            {
                if (peek() == '&')
                {
                    if (!readReference (nullptr))
                        return false;
                }
                else if (peek() == ']' && startsWith ("]]>"))
                {
                    return false;
                }
                else
                {
                    ++pos;
                }
            }

            return true;
        }

        /** One of the five predefined entities or a character reference closed by ';'. */
        bool readReference (std::string* out)
        {
            ++pos;

            if (!atEnd() && peek() == '#')
            {
                ++pos;
                const auto hex = !atEnd() && peek() == 'x';

                if (hex)
                    ++pos;

                uint32_t c = 0;
                size_t digits = 0;

                for (; !atEnd(); ++pos, ++digits)
                {
                    const auto ch = (char)peek();
                    int digit = -1;

                    if (isDigit (ch))
                        digit = ch - '0';
                    else if (hex && ch >= 'a' && ch <= 'f')
                        digit = ch - 'a' + 10;
                    else if (hex && ch >= 'A' && ch <= 'F')
                        digit = ch - 'A' + 10;

                    if (digit < 0)
                        break;

                    // Past the last code point the value no longer matters, only that it is too large.
                    if (c <= 0x10ffff)
                        c = c * (hex ? 16u : 10u) + (uint32_t)digit;
                }

                if (digits == 0 || atEnd() || peek() != ';' || !isXmlChar (c))
                    return false;

                ++pos;

                if (out != nullptr)
                    appendUtf8 (*out, c);

                return true;
            }

            static constexpr std::pair<std::string_view, char> predefined[] = {
                {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};

            for (const auto& entity : predefined)
            {
                if (startsWith (entity.first))
                {
                    pos += entity.first.size();

                    if (out != nullptr)
                        out->push_back (entity.second);

                    return true;
                }
            }

            return false;
        }

        /** A quoted attribute value, decoded into out when one is given. */
        bool readAttributeValue (std::string* out)
        {
            if (atEnd() || (peek() != '"' && peek() != '\''))
                return false;

            const auto quote = peek();
            ++pos;

            if (out != nullptr)
                out->clear();

            for (;;)
            {
                if (atEnd())
                    return false;

                const auto c = peek();

                if (c == quote)
                {
                    ++pos;
                    return true;
                }

                if (c == '<')
                    return false;

                if (c == '&')
                {
                    if (!readReference (out))
                        return false;

                    continue;
                }

                // Literal line breaks and tabs in a value read as spaces, as XML normalises them.
                if (out != nullptr)
                    out->push_back (isSpace (c) ? ' ' : (char)c);

                ++pos;
            }
        }

        bool readStartTag()
        {
            ++pos;
            std::string_view name;

            if (!readName (name))
                return false;

            const auto level = depth + 1;

            if (level > StateBlock::maxDepth)
                return false;

            const auto isRoot = level == 1;
            const auto isParam = level == 2 && name == "PARAM";

            if (isRoot && !equalsIgnoringAsciiCase (name, "PARAMS"))
                return false;

            std::optional<std::string> id, value, scale;
            attributeNames.clear();
            auto selfClosing = false;

            for (;;)
            {
                const auto spaced = skipSpace();

                if (atEnd())
                    return false;

                if (peek() == '>')
                {
                    ++pos;
                    break;
                }

                if (startsWith ("/>"))
                {
                    pos += 2;
                    selfClosing = true;
                    break;
                }

                std::string_view attribute;

                if (!spaced || !readName (attribute))
                    return false;

                attributeNames.push_back (attribute);
                skipSpace();

                if (atEnd() || peek() != '=')
                    return false;

                ++pos;
                skipSpace();

                std::optional<std::string>* wanted = nullptr;

                if (isParam && attribute == "id")
                    wanted = &id;
                else if (isParam && attribute == "value")
                    wanted = &value;
                else if (isRoot && attribute == "uiScale")
                    wanted = &scale;

                if (!readAttributeValue (wanted != nullptr ? &attributeValue : nullptr))
                    return false;

                if (wanted != nullptr)
                    *wanted = attributeValue;
            }

            // An element may not repeat an attribute.
            if (attributeNames.size() > 1)
            {
                std::sort (attributeNames.begin(), attributeNames.end());

                if (std::adjacent_find (attributeNames.begin(), attributeNames.end()) != attributeNames.end())
                    return false;
            }

            if (scale.has_value())
            {
                const auto stored = StateBlock::readNumber (*scale);

                if (std::isfinite (stored) && stored > 0.0)
                    document.scale = stored;
            }

            if (id.has_value())
                note (*id, value);

            if (!selfClosing)
                openElements[(size_t)depth++] = name;

            return true;
        }

        /** Keeps the first mention of an id the caller asked for; all other ids are dropped at once. */
        void note (const std::string& id, const std::optional<std::string>& value)
        {
            const auto found = std::find (ids.begin(), ids.end(), id);

            if (found == ids.end())
                return;

            auto& entry = document.entries[(size_t)(found - ids.begin())];

            if (entry.named)
                return;

            entry.named = true;
            entry.hasValue = value.has_value();

            if (value.has_value())
                entry.value = StateBlock::readNumber (*value);
        }

        bool readEndTag()
        {
            pos += 2;
            std::string_view name;

            if (!readName (name))
                return false;

            skipSpace();

            if (atEnd() || peek() != '>' || depth == 0 || openElements[(size_t)depth - 1] != name)
                return false;

            ++pos;
            --depth;
            return true;
        }
    };
} // namespace

//==============================================================================
namespace StateBlock
{
    std::optional<Document> read (const void* data, size_t size, const std::vector<std::string>& ids)
    {
        if (data == nullptr || size <= 8)
            return std::nullopt;

        const auto* bytes = static_cast<const uint8_t*> (data);

        if (std::memcmp (bytes, signature, sizeof (signature)) != 0)
            return std::nullopt;

        const auto lengthField = (int32_t)juce::ByteOrder::littleEndianInt (bytes + 4);

        if (lengthField <= 0)
            return std::nullopt;

        // A length field beyond the block is cut to what the block holds; the block's own closing zero
        // byte then ends the text rather than sitting inside it.
        auto length = std::min ((size_t)lengthField, size - 8);

        if ((size_t)lengthField > size - 8 && bytes[8 + length - 1] == 0)
            --length;

        if (length == 0 || length > maxTextBytes || !isXmlText (bytes + 8, length))
            return std::nullopt;

        return DocumentReader ({reinterpret_cast<const char*> (bytes + 8), length}, ids).read();
    }

    double readNumber (const std::string& text)
    {
        constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
        constexpr auto inf = std::numeric_limits<double>::infinity();
        constexpr size_t maxDigits = 40;

        size_t i = 0;
        const auto n = text.size();

        while (i < n && isSpace ((uint8_t)text[i]))
            ++i;

        auto negative = false;

        if (i < n && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';

        const auto word = [&] (std::string_view w) {
            return n - i >= w.size() &&
                   equalsIgnoringAsciiCase (std::string_view (text).substr (i, w.size()), w);
        };

        if (word ("nan"))
            return nan;

        if (word ("inf"))
            return negative ? -inf : inf;

        // Up to 40 significant digits are kept, far beyond what a double holds; the rest only move the
        // decimal point. Exponents saturate, so no digit string can overflow anything.
        std::string digits;
        long long exponent = 0;
        auto anyDigit = false, afterPoint = false;

        for (; i < n; ++i)
        {
            const auto c = text[i];

            if (isDigit (c))
            {
                anyDigit = true;

                if (digits.empty() && c == '0')
                {
                    exponent -= afterPoint ? 1 : 0;
                }
                else if (digits.size() < maxDigits)
                {
                    digits.push_back (c);
                    exponent -= afterPoint ? 1 : 0;
                }
                else if (!afterPoint)
                {
                    ++exponent;
                }
            }
            else if (c == '.' && !afterPoint)
            {
                afterPoint = true;
            }
            else
            {
                break;
            }
        }

        if (!anyDigit)
            return nan;

        if (i < n && (text[i] == 'e' || text[i] == 'E'))
        {
            auto j = i + 1;
            auto negativeExponent = false;

            if (j < n && (text[j] == '-' || text[j] == '+'))
                negativeExponent = text[j++] == '-';

            long long written = 0;

            for (; j < n && isDigit (text[j]); ++j)
                written = std::min (written * 10 + (text[j] - '0'), 1000000000LL);

            exponent += negativeExponent ? -written : written;
        }

        if (digits.empty())
            return negative ? -0.0 : 0.0;

        // The value is 0.d1d2d3... times ten to this power.
        const auto magnitude = exponent + (long long)digits.size();
        double value = 0.0;

        if (magnitude > 400)
        {
            value = inf;
        }
        else if (magnitude >= -400)
        {
            const auto number = digits + "e" + std::to_string (exponent);
            const auto result = std::from_chars (number.data(), number.data() + number.size(), value);

            if (result.ec == std::errc::result_out_of_range)
                value = magnitude > 0 ? inf : 0.0;
        }

        return negative ? -value : value;
    }

    float settledValue (const juce::RangedAudioParameter& parameter, double v)
    {
        const auto range = parameter.getNormalisableRange().getRange();
        auto x = (float)juce::jlimit ((double)range.getStart(), (double)range.getEnd(), v);

        // Loading x sets the parameter to y = F (x), where F converts to the normalised form and back,
        // and saving then writes F (y). A start point with F (F (x)) = x therefore reloads to the same
        // setting and saves to the same text. Iterating F reaches one within a few steps on every
        // range of the instrument (at most 15, checked over every float of every range).
        const auto roundTrip = [&parameter] (float value)
        { return parameter.convertFrom0to1 (parameter.convertTo0to1 (value)); };

        for (int step = 0; step < 64; ++step)
        {
            const auto y = roundTrip (x);

            if (roundTrip (y) == x)
                break;

            x = y;
        }

        return parameter.convertTo0to1 (x);
    }

    void write (juce::MemoryBlock& destination, double scale,
                std::vector<std::pair<std::string, double>> values)
    {
        std::sort (values.begin(), values.end(),
                   [] (const auto& a, const auto& b) { return a.first < b.first; });

        juce::XmlElement root ("PARAMS");

        if (std::isfinite (scale) && scale > 0.0)
            root.setAttribute ("uiScale", juce::var (scale).toString());

        for (const auto& value : values)
        {
            auto* child = root.createNewChildElement ("PARAM");
            child->setAttribute ("id", juce::String::fromUTF8 (value.first.data(), (int)value.first.size()));
            child->setAttribute ("value", juce::var (value.second).toString());
        }

        juce::AudioProcessor::copyXmlToBinary (root, destination);
    }
} // namespace StateBlock
