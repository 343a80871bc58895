#include "StateText.h"

#include <algorithm>
#include <utility>

namespace StateText
{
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
} // namespace StateText
