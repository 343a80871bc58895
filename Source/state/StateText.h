#pragma once

#include "StateBlock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** The state's text as the reader sees it: the character rules it is checked against, and the strict
    reader of its one small XML document behind StateBlock::read. */
namespace StateText
{
    /** XML's white space: space, tab, line feed, carriage return. */
    bool isSpace (uint8_t c);
    bool isDigit (char c);

    /** The characters XML allows in a document. */
    bool isXmlChar (uint32_t c);

    /** Decodes the UTF-8 sequence that starts s into c and gives its length in bytes, or 0 when n is 0
        or the sequence is not strictly valid: a stray or impossible byte, cut short or overlong.
        Surrogates and code points beyond U+10FFFF decode, and are left to isXmlChar. */
    size_t decodeUtf8 (const uint8_t* s, size_t n, uint32_t& c);

    /** The characters XML allows to start a name, and those it allows within one (element,
        attribute and instruction names). */
    bool isNameStartChar (uint32_t c);
    bool isNameChar (uint32_t c);

    void appendUtf8 (std::string& out, uint32_t c);
    bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b);

    /** True when the bytes are strictly valid UTF-8 (nothing overlong, no surrogate, nothing beyond
        U+10FFFF, no sequence cut short) and every character is one XML allows, which also rules out
        the zero byte. */
    bool isXmlText (const uint8_t* s, size_t n);

    /** Reads one document of text that isXmlText accepted, without recursion and within the bounds
        StateBlock gives; nothing when it is not a well-formed state document. */
    std::optional<StateBlock::Document> readDocument (std::string_view text,
                                                      const std::vector<std::string>& ids);
} // namespace StateText
