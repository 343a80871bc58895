#include "StateBlock.h"
#include "StateText.h"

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

    using StateText::equalsIgnoringAsciiCase;
    using StateText::isDigit;
    using StateText::isSpace;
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

        if (length == 0 || length > maxTextBytes || !StateText::isXmlText (bytes + 8, length))
            return std::nullopt;

        return StateText::readDocument ({reinterpret_cast<const char*> (bytes + 8), length}, ids);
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

    void write (juce::MemoryBlock& destination, double scale, const Label& label,
                std::vector<std::pair<std::string, double>> values)
    {
        std::sort (values.begin(), values.end(),
                   [] (const auto& a, const auto& b) { return a.first < b.first; });

        juce::XmlElement root ("PARAMS");

        if (std::isfinite (scale) && scale > 0.0)
            root.setAttribute ("uiScale", juce::var (scale).toString());

        for (const auto& [attribute, text] :
             {std::pair{"soundName", &label.name}, std::pair{"soundCategory", &label.category},
              std::pair{"soundAbout", &label.about}})
            if (!text->empty())
                root.setAttribute (attribute, juce::String::fromUTF8 (text->data(), (int)text->size()));

        for (const auto& value : values)
        {
            auto* child = root.createNewChildElement ("PARAM");
            child->setAttribute ("id", juce::String::fromUTF8 (value.first.data(), (int)value.first.size()));
            child->setAttribute ("value", juce::var (value.second).toString());
        }

        juce::AudioProcessor::copyXmlToBinary (root, destination);
    }
} // namespace StateBlock
