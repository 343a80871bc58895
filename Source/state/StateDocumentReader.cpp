#include "StateText.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace
{
    using namespace StateText;

    /** A part of the sound's label as kept: at most StateBlock::maxLabelBytes, cut before a character
        that would not fit whole (the decoded text is valid UTF-8, so a character starts at every byte
        that is not a continuation byte). */
    std::string cutToLabel (const std::string& text)
    {
        if (text.size() <= StateBlock::maxLabelBytes)
            return text;

        auto end = StateBlock::maxLabelBytes;
        while (end > 0 && (static_cast<uint8_t> (text[end]) & 0xC0) == 0x80)
            --end;
        return text.substr (0, end);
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

            std::optional<std::string> id, value, scale, soundName, soundCategory, soundAbout;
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
                else if (isRoot && attribute == "soundName")
                    wanted = &soundName;
                else if (isRoot && attribute == "soundCategory")
                    wanted = &soundCategory;
                else if (isRoot && attribute == "soundAbout")
                    wanted = &soundAbout;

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

            for (const auto& [text, part] : {std::pair{&soundName, &document.label.name},
                                             std::pair{&soundCategory, &document.label.category},
                                             std::pair{&soundAbout, &document.label.about}})
                if (text->has_value())
                    *part = cutToLabel (**text);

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

std::optional<StateBlock::Document> StateText::readDocument (std::string_view text,
                                                             const std::vector<std::string>& ids)
{
    return DocumentReader (text, ids).read();
}
