/*
 * Draws the instrument's panel and runs its editor window. The panel builds its controls from the
 * asset tables; each animation step then reads the processor's atomics, moves needles, lamps,
 * glows and readout towards what they say, and marks the affected areas. Painting draws from that
 * stored state, so the constructor runs one step of zero length before the first paint. The editor
 * scales the fixed-size panel into its window and stores the scale. In the standalone it also
 * passes computer keys to a note keyboard, with a timer that runs while keys are held or note-offs
 * wait.
 */
#include "PluginEditor.h"

#include "Effects.h"
#include "PluginProcessor.h"
#include "UiAssets.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr float vuDb[11] = { -20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f };
    // Needle angle for each level in vuDb, index by index: both tables must keep equal length and
    // ascending order, as needleTarget interpolates between neighbours.
    constexpr float vuAng[11] = { -40.0f, -26.0f, -17.0f, -9.0f, 0.0f, 5.0f, 10.0f, 16.0f, 24.0f, 32.0f, 40.0f };

    // Time constants in seconds: a rising level covers about 63 % of its way in 0.025 s, a falling
    // one in 0.07 s.
    constexpr float riseTime = 0.025f;
    constexpr float fallTime = 0.07f;
    // Closer than this, a level is set to its target exactly; the exponential approach alone would
    // go on making tiny changes.
    constexpr float snapDistance = 0.004f;

    /** The smallest integer rectangle containing a sprite row's panel rectangle, moved by an offset
        (the knob rows are stored relative to the knob centre). */
    juce::Rectangle<int> enclosingArea (int row, float dx = 0.0f, float dy = 0.0f)
    {
        const auto& s = UiAssets::sprites[row];
        // Both edges are rounded outwards and the width is taken between them: x 10.4 with width
        // 5.2 spans 10 to 16, so a repaint leaves out no partly covered pixel.
        const auto left = (int) std::floor (s.x + dx);
        const auto top = (int) std::floor (s.y + dy);
        return { left, top, (int) std::ceil (s.x + dx + s.w) - left, (int) std::ceil (s.y + dy + s.h) - top };
    }

    juce::Point<float> spriteOrigin (int row) { return { UiAssets::sprites[row].x, UiAssets::sprites[row].y }; }

    /** Target angle in degrees of a meter needle for a VU level. */
    float needleTarget (float vu)
    {
        float theta;

        if (vu <= -20.0f)
        {
            // Continues the first segment's 1.4 degrees per dB below the scale, so the angle does
            // not jump at -20; the limit of -42 is reached near -21.4 dB.
            theta = (vu + 20.0f) * 1.4f - 40.0f;
        }
        else if (vu > 3.0f)
        {
            // Continues the last segment's 8 degrees per dB. The target may reach 46, beyond the
            // 42 at which tick stops the needle, so a loud signal presses it against the stop.
            theta = (vu - 3.0f) * 8.0f + 40.0f;
        }
        else
        {
            int k = 1;

            // Finds the first mark not below vu, then interpolates from the one before: -6 dB
            // stops at k = 3, between -7 and -5, and gives -17 + 1 * 8 / 2 = -13 degrees.
            while (k < 10 && vu > vuDb[k])
                ++k;

            theta = vuAng[k - 1] + (vu - vuDb[k - 1]) * (vuAng[k] - vuAng[k - 1]) / (vuDb[k] - vuDb[k - 1]);
        }

        return juce::jlimit (-42.0f, 46.0f, theta);
    }

    /** The glyph frame of a digit tube: 2 d for a digit, 20 for the minus sign, plus one with the point
        lit; -1 for anything the tubes cannot show. */
    int glyphFrame (char glyph, bool point)
    {
        // A 7 gives frame 14, or 15 with its point lit.
        if (glyph >= '0' && glyph <= '9')
            return 2 * (glyph - '0') + (point ? 1 : 0);

        if (glyph == '-')
            return 20 + (point ? 1 : 0);

        return -1;
    }

    /** The ids that the animation reads every step, looked up once. */
    enum Watched
    {
        combOnId,
        modOnId,
        dlyOnId,
        rvbOnId,
        dlySyncId,
        dlyDivId,
        combResId,
        dlyFbId,
        driveId,
        numWatched
    };

    // Indexed by Watched, so the order must follow the enum; a new id needs a place in both, and
    // the assertion below ties their count to the panel's constant.
    constexpr const char* watchedIds[numWatched] = { "combOn",  "modOn",   "dlyOn", "rvbOn", "dlySync",
                                                     "dlyDiv", "combRes", "dlyFb", "drive" };

    static_assert (numWatched == BunkerPanel::numWatchedParameters);

    /** A parameter's value in real units, 0 for an id the processor does not know. */
    float valueOf (const std::atomic<float>* value) noexcept
    {
        // Relaxed order is enough, as each value is used by itself and no other data is read on
        // the strength of it.
        return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
    }

    struct LitButtonRow
    {
        const char* id;
        int sprite;
        juce::Rectangle<int> bounds;
    };

    const LitButtonRow litButtonRows[] = { { "combOn", 37, { 672, 168, 102, 68 } },
                                           { "modOn", 38, { 1134, 168, 104, 68 } },
                                           { "dlyOn", 39, { 1134, 343, 104, 68 } },
                                           { "rvbOn", 40, { 1134, 669, 104, 68 } } };

    juce::Image makeVignette()
    {
        // A quarter of the 1280 by 860 panel in each direction; paintOverChildren stretches it to
        // the full size, which a soft gradient bears well.
        juce::Image image (juce::Image::ARGB, 320, 215, true);

        for (int y = 0; y < 215; ++y)
        {
            for (int x = 0; x < 320; ++x)
            {
                const auto nx = ((float) x + 0.5f) / 320.0f * 2.0f - 1.0f;
                const auto ny = ((float) y + 0.5f) / 215.0f * 2.0f - 1.0f;
                // Dividing by the square root of 2 makes a corner about 1, and the first quarter
                // of the way stays clear: a corner gives 0.75, which becomes an alpha of about
                // 0.147.
                const auto d = juce::jlimit (0.0f, 1.0f, std::hypot (nx, ny) / 1.4142135f - 0.25f);
                const auto a = std::pow (d, 1.4f) * 0.1f * 2.2f;

                if (a > 0.0f)
                    image.setPixelAt (x, y, juce::Colours::black.withAlpha (a));
            }
        }

        return image;
    }
}

//==============================================================================
juce::String NixieDisplay::number (float value, int decimals)
{
    const auto negative = value < 0.0f;
    // The minus sign takes one of the four tubes and leaves three for digits; a point takes none.
    const auto budget = negative ? 3 : 4;
    const auto a = std::abs (value);

    // Nothing this large fits, and the integer conversion below would overflow.
    if (! (a < 1.0e9f))
        return negative ? "-999" : "9999";

    // Drops one decimal at a time until the digits fit, counting them after rounding: 999.96 with
    // one decimal becomes 1000.0, five digits, so the next pass gives 1000.
    for (int d = decimals; d >= 0; --d)
    {
        const auto s = d > 0 ? juce::String ((double) a, d) : juce::String (juce::roundToInt (a));

        int digits = 0;
        bool nonZero = false;

        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c >= '0' && c <= '9')
            {
                ++digits;
                nonZero = nonZero || c != '0';
            }
        }

        // A value that rounds to zero loses its sign: -0.04 with one decimal shows 0.0.
        if (digits <= budget)
            return negative && nonZero ? "-" + s : s;
    }

    return negative ? "-999" : "9999";
}

// Sets text on the four tubes, aligned to the right. A point is kept with the character after it:
// 12.5 fills the last three tubes with 1, 2 and 5, the point marked on the tube of the 5. Tubes
// left over keep their default glyph, and longer text shows the last four of its first 16
// characters.
NixieDisplay NixieDisplay::fromText (const juce::String& text, int unit)
{
    NixieDisplay result;
    result.unit = unit;

    std::array<char, 16> stored {};
    std::array<bool, 16> storedPoints {};
    int n = 0;
    bool afterPoint = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '.')
        {
            afterPoint = true;
            continue;
        }

        if (n < 16)
        {
            stored[(size_t) n] = (char) c;
            storedPoints[(size_t) n] = afterPoint;
            ++n;
        }

        afterPoint = false;
    }

    const auto shown = juce::jmin (n, 4);

    for (int k = 0; k < shown; ++k)
    {
        const auto tube = (size_t) (4 - shown + k);
        result.glyphs[tube] = stored[(size_t) (n - shown + k)];
        result.points[tube] = storedPoints[(size_t) (n - shown + k)];
    }

    return result;
}

// The decimals shrink as the value grows, to fill the tubes without overrunning them: 7.5 shows
// 7.50, 440 shows 440.0 and 1250 shows 1250.
NixieDisplay NixieDisplay::millis (float ms)
{
    const auto decimals = ms < 10.0f ? 2 : (ms < 1000.0f ? 1 : 0);
    return fromText (number (ms, decimals), milliseconds);
}

NixieDisplay NixieDisplay::percentOf (float fraction)
{
    return fromText (juce::String (juce::roundToInt (fraction * 100.0f)), percent);
}

// Writes each point before the glyph it is stored with, the reverse of fromText.
juce::String NixieDisplay::toString() const
{
    juce::String s;

    for (size_t k = 0; k < 4; ++k)
    {
        if (points[k])
            s << '.';

        s << juce::String::charToString ((juce::juce_wchar) (unsigned char) glyphs[k]);
    }

    // Indexed by the unit number; a unit outside 0 to 4 adds no name.
    static const char* const unitNames[] = { "Hz", "kHz", "ms", "%", "dB" };
    return unit >= 0 && unit <= 4 ? s + " " + unitNames[unit] : s;
}

// The id chooses unit and decimals; an id that no branch names is taken as a fraction and shown in
// percent. The tempo matters to dlyDiv alone.
NixieDisplay readoutFor (const juce::String& id, float value, double bpm)
{
    const auto decimalsFor = [] (float v) { return v < 10.0f ? 2 : (v < 1000.0f ? 1 : 0); };

    if (id == "zapTone" || id == "combFreq" || id == "fltCut" || id == "dlyColor" || id == "modRate")
    {
        // 12500 becomes 12.50 kHz; below 10000 the whole hertz still fit the tubes.
        if (value >= 10000.0f)
            return NixieDisplay::fromText (NixieDisplay::number (value / 1000.0f, 2), NixieDisplay::kilohertz);

        return NixieDisplay::fromText (NixieDisplay::number (value, decimalsFor (value)), NixieDisplay::hertz);
    }

    if (id == "pitchTime" || id == "ampAtk" || id == "ampDec" || id == "dlyTime")
        return NixieDisplay::fromText (NixieDisplay::number (value, decimalsFor (value)), NixieDisplay::milliseconds);

    if (id == "dlyDiv")
    {
        // The division is shown as its length at the current tempo, as the echo will play it.
        const auto index = juce::jlimit (0, 8, juce::roundToInt (value));
        // A tempo below 1, zero included, counts as 1, which avoids a division by zero. At 120 bpm
        // a beat is 500 ms.
        const auto beatMs = (float) (60000.0 / juce::jmax (bpm, 1.0));
        return NixieDisplay::millis (juce::jlimit (20.0f, 2400.0f, beatMs * (float) divisionBeats[index]));
    }

    if (id == "outGain")
        return NixieDisplay::fromText (NixieDisplay::number (value, 1), NixieDisplay::decibels);

    if (id == "pitch" || id == "pitchAmt")
        return NixieDisplay::fromText (NixieDisplay::number (value, 1), NixieDisplay::none);

    if (id == "pitchCurve")
        return NixieDisplay::fromText (NixieDisplay::number (value, 2), NixieDisplay::none);

    // The stored index starts at 0, the shown number at 1.
    if (id == "wave")
        return NixieDisplay::fromText (juce::String (juce::roundToInt (value) + 1), NixieDisplay::none);

    return NixieDisplay::percentOf (value);
}

//==============================================================================
BunkerPanel::BunkerPanel (QuorbitProcessor& processor, PanelArt& artToUse) : proc (processor), art (artToUse)
{
    // An unknown id yields a null pointer, which valueOf reads as 0.
    for (int w = 0; w < numWatched; ++w)
        watched[(size_t) w] = proc.apvts.getRawParameterValue (watchedIds[w]);

    setOpaque (true);
    setBounds (getX(), getY(), panelWidth, panelHeight);

    // A row whose id is null or names no parameter gets no control, here and in the dial loop
    // below.
    for (const auto& row : UiAssets::toggles)
    {
        auto* parameter = row.id != nullptr ? proc.apvts.getParameter (row.id) : nullptr;

        if (parameter == nullptr)
            continue;

        auto toggle = std::make_unique<ToggleControl> (art, *parameter, row.sprite, row.frameZeroValue);
        const auto area = enclosingArea (row.sprite);
        toggle->setBounds (area);
        // Bounds are whole pixels while pivots and sprites may sit at fractions, so both are
        // stored relative to the rounded corner and the art stays exactly where the table puts it.
        toggle->centre = juce::Point<float> (row.pivotX, row.pivotY) - area.getPosition().toFloat();
        toggle->spritePos = spriteOrigin (row.sprite) - area.getPosition().toFloat();
        toggles.push_back (std::move (toggle));
    }

    for (const auto& row : litButtonRows)
    {
        auto* parameter = proc.apvts.getParameter (row.id);

        if (parameter == nullptr)
            continue;

        auto button = std::make_unique<LitButtonControl> (art, *parameter, row.sprite);
        button->setBounds (row.bounds);
        // Only the inner part takes a press: 20 pixels come off each side, so the 102 by 68 button
        // is pressed within 62 by 28.
        button->pressArea = button->getLocalBounds().toFloat().reduced (20.0f);
        button->spritePos = {};
        button->glow = button->getValue() > 0.5f ? 1.0f : 0.0f;
        litButtons.push_back (std::move (button));
    }

    // The loop index is the dial index that the readout, its caption frames and onTouch share, so
    // it counts skipped rows too.
    for (int i = 0; i < UiAssets::numDials; ++i)
    {
        const auto& row = UiAssets::dials[i];
        auto* parameter = row.id != nullptr ? proc.apvts.getParameter (row.id) : nullptr;

        if (parameter == nullptr)
            continue;

        const juce::String id (row.id);

        // The readout shows this dial until another is touched.
        if (id == "fltCut")
            readoutIndex = i;

        const juce::Point<float> centre (row.centreX, row.centreY);

        if (row.isSelector == 1)
        {
            auto selector = std::make_unique<ChickenControl> (art, *parameter, row.sprite, row.size, row.stepDegrees);
            const auto area = enclosingArea (row.sprite);
            selector->setBounds (area);
            selector->centre = centre - area.getPosition().toFloat();
            selector->spritePos = spriteOrigin (row.sprite) - area.getPosition().toFloat();
            selector->onTouch = [this, i] { touchDial (i); };
            selectors.push_back (std::move (selector));
        }
        else
        {
            auto knob = std::make_unique<KnobControl> (art, *parameter, row.sprite, row.size);
            // The knob's centre is added to both the area and the sprite origin, since its row
            // holds offsets from that centre; a selector's row already holds panel positions.
            const auto area = enclosingArea (row.sprite, row.centreX, row.centreY);
            knob->setBounds (area);
            knob->centre = centre - area.getPosition().toFloat();
            knob->spritePos = spriteOrigin (row.sprite) + centre - area.getPosition().toFloat();
            knob->onTouch = [this, i] { touchDial (i); };

            // Kept for tick, which dims this knob. Moving the unique_ptr into the vector leaves
            // the knob itself in place, so the pointer stays valid.
            if (id == "dlyTime")
                delayTimeKnob = knob.get();

            knobs.push_back (std::move (knob));
        }
    }

    // Later children lie above earlier ones, both in painting and for the mouse, so this order
    // decides which control wins where rectangles overlap.
    for (auto& c : toggles)
        addAndMakeVisible (*c);

    for (auto& c : litButtons)
        addAndMakeVisible (*c);

    for (auto& c : selectors)
        addAndMakeVisible (*c);

    for (auto& c : knobs)
        addAndMakeVisible (*c);

    addAndMakeVisible (nameplate);

    vignette = makeVignette();

    // Opening the editor must not flash the note and MIDI lamps for events that came before it.
    lastNoteOnCount = proc.noteOnCount.load (std::memory_order_relaxed);
    lastMidiEventCount = proc.midiEventCount.load (std::memory_order_relaxed);
    // A step of zero length puts lamps and glows straight on their targets and fills the readout,
    // so the first paint shows the present state.
    tick (0.0f);
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
}

BunkerPanel::~BunkerPanel() = default;

// The panel keeps ownership of the control returned; null means that no control has this id.
ParamControl* BunkerPanel::findControl (const juce::String& id) const
{
    const auto matches = [&id] (const ParamControl& c) { return c.getParameter().getParameterID() == id; };

    for (auto& c : knobs)
        if (matches (*c))
            return c.get();

    for (auto& c : selectors)
        if (matches (*c))
            return c.get();

    for (auto& c : toggles)
        if (matches (*c))
            return c.get();

    for (auto& c : litButtons)
        if (matches (*c))
            return c.get();

    return nullptr;
}

// Takes panel coordinates. The hook, when set, hears of the area before JUCE is asked to repaint
// it.
void BunkerPanel::markDirty (juce::Rectangle<int> area)
{
    if (onRepaint)
        onRepaint (area);

    repaint (area);
}

// The index must change before updateReadout runs, which compares it with the source index to
// notice the new dial. The caption depends on the index alone and is marked here; the tubes are
// marked there, if their text differs.
void BunkerPanel::touchDial (int index)
{
    if (index == readoutIndex)
        return;

    readoutIndex = index;
    markDirty (captionArea());
    updateReadout();
}

void BunkerPanel::updateReadout()
{
    const auto* id = UiAssets::dials[readoutIndex].id;

    if (id == nullptr)
        return;

    if (readoutSourceIndex != readoutIndex)
    {
        readoutSourceIndex = readoutIndex;
        readoutSource = proc.apvts.getRawParameterValue (id);
        // NaN equals nothing, so the comparison below fails and the new dial's text is built even
        // when both dials hold the same value.
        readoutValue = std::numeric_limits<float>::quiet_NaN();
    }

    // The tubes change only when the value (or, for a tempo division, the tempo) does, so a resting
    // readout costs two loads per step rather than a formatted text.
    const auto value = valueOf (readoutSource);
    const auto bpm = proc.effectiveBpm.load (std::memory_order_relaxed);

    if (value == readoutValue && bpm == readoutBpm)
        return;

    readoutValue = value;
    readoutBpm = bpm;
    const auto next = readoutFor (id, value, bpm);

    if (next == readout)
        return;

    // Going from 12.5 to 12.6 marks the last tube alone.
    for (int k = 0; k < 4; ++k)
        if (next.glyphs[(size_t) k] != readout.glyphs[(size_t) k] || next.points[(size_t) k] != readout.points[(size_t) k])
            markDirty (tubeArea (k));

    if (next.unit != readout.unit)
        markDirty (unitArea());

    readout = next;
}

//==============================================================================
void BunkerPanel::animate()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // Calls that come before a full step has passed do nothing, which caps the rate however often
    // this is called. A clock that went back gets through, and its negative interval becomes a
    // step of 0.
    if (now - lastTickMs < animationStepMs && now >= lastTickMs)
        return;

    // The cap of 0.1 s keeps a long pause from reaching the needle springs as one huge step.
    const auto dt = juce::jlimit (0.0, 0.1, (now - lastTickMs) * 0.001);
    lastTickMs = now;
    tick ((float) dt);
}

// Moves level exponentially towards target and returns whether the change is worth a repaint. With
// dt 0.025 a level rising from 0 to 1 gets to about 0.632; with dt 0 it jumps to the target.
bool BunkerPanel::smoothLevel (float& level, float target, float dt) const noexcept
{
    const auto previous = level;

    if (previous == target)
        return false;

    auto next = target;

    if (dt > 0.0f)
        next = target + (previous - target) * std::exp (-dt / (target > previous ? riseTime : fallTime));

    if (std::abs (next - target) < snapDistance)
        next = target;

    level = next;
    // Small changes are stored but not reported. Arrival at the target is, so the last picture
    // shows the exact end value.
    return std::abs (next - previous) > 0.003f || (next != previous && next == target);
}

// One animation step of dt seconds. The order matters: the flash timers are aged before the lamp
// and glow targets that depend on them are set, and smoothing comes after all targets are known.
void BunkerPanel::tick (float dt)
{
    elapsed += dt;

    updateReadout();

    // Audio feed freshness: without new blocks the meters and voice lamps fall instead of freezing.
    const auto blocks = proc.blockCounter.load (std::memory_order_relaxed);

    if (blocks == lastBlockCounter)
    {
        blockAge += dt;
    }
    else
    {
        blockAge = 0.0f;
        lastBlockCounter = blocks;
    }

    // Data stays fresh for 2.5 blocks, but at least 0.1 s: blocks of 4096 samples at 48 kHz last
    // about 85 ms and allow 213 ms.
    const auto fresh = blockAge < juce::jmax (2.5f * proc.blockSeconds.load (std::memory_order_relaxed), 0.1f);

    // Level meters: a damped spring chases the VU angle, in four sub-steps.
    for (size_t i = 0; i < 2; ++i)
    {
        auto level = fresh ? proc.meterLevel[i].load (std::memory_order_relaxed) : 0.0f;

        // A NaN let through would stay in the needle for good, as each angle is computed from the
        // one before.
        if (! std::isfinite (level) || level < 0.0f)
            level = 0.0f;

        // The factor 10 treats the level as a power: 1 reads 8 VU and about 0.158 reads 0. The
        // tiny addend keeps silence finite, at about -112.
        const auto vu = 10.0f * std::log10 (level + 1.0e-12f) + 8.0f;
        const auto theta = needleTarget (vu);
        const auto h = dt / 4.0f;
        auto& a = needleAngle[i];
        auto& v = needleVelocity[i];

        for (int step = 0; step < 4; ++step)
        {
            // The position uses the velocity just updated, which keeps the spring steadier than
            // the old one would. The damping ratio is 20.28 / (2 * 13) = 0.78, below 1, so the
            // needle overshoots a little.
            v = v + ((theta - a) * 169.0f - v * 20.28f) * h;
            a = a + v * h;

            // Dropping the velocity at a stop lets the needle leave it as soon as the target turns
            // back.
            if (a < -42.0f || a > 42.0f)
            {
                v = 0.0f;
                a = juce::jlimit (-42.0f, 42.0f, a);
            }
        }

        // Angles from -42 to 42 give frames 0 to 84, one per degree; a needle still within its
        // frame causes no repaint.
        const auto frame = juce::roundToInt (a) + 42;

        if (frame != needleFrame[i])
        {
            needleFrame[i] = frame;
            markDirty (enclosingArea (UiAssets::vuSprites[i]));
        }
    }

    std::array<float, numWatched> values {};

    for (size_t w = 0; w < values.size(); ++w)
        values[w] = valueOf (watched[w]);

    const auto combOn = values[combOnId] > 0.5f;
    const auto modOn = values[modOnId] > 0.5f;
    const auto dlyOn = values[dlyOnId] > 0.5f;
    const auto rvbOn = values[rvbOnId] > 0.5f;
    const auto dlySync = values[dlySyncId] > 0.5f;
    const auto combOverload = combOn && values[combResId] > 1.0f;
    const auto delayOverload = dlyOn && values[dlyFbId] > 1.0f;

    // Lit for 0.2 s and dark for 0.2 s. The overload lamps and the overload glow share this value,
    // so they blink together.
    const auto blinkOn = elapsed * 2.5 - std::floor (elapsed * 2.5) < 0.5;

    std::array<float, 18> target {};

    for (size_t k = 1; k <= 8; ++k)
    {
        const auto voice = juce::jmax (0.0f, proc.voiceLevel[k - 1].load (std::memory_order_relaxed));
        // The square root lifts quiet voices; the lamp is full from a level of about 0.76.
        target[k] = fresh ? juce::jlimit (0.0f, 1.0f, std::sqrt (voice) * 1.15f) : 0.0f;
    }

    const auto noteOns = proc.noteOnCount.load (std::memory_order_relaxed);
    // Comparing counters also catches notes that came and went between two steps. A change
    // restarts the 0.06 s flash, and several notes within one step give one flash.
    auto noteLeft = noteOns != lastNoteOnCount ? 0.06f : noteFlash;
    lastNoteOnCount = noteOns;
    noteLeft -= dt;
    target[9] = noteLeft > 0.0f ? 1.0f : 0.0f;
    noteFlash = juce::jmax (noteLeft, 0.0f);

    target[10] = blinkOn && combOverload ? 1.0f : 0.0f;
    target[11] = combOn ? 1.0f : 0.0f;

    const auto lfo = proc.modPhase.load (std::memory_order_relaxed);
    // A sine moved into 0 to 1: phase 0 gives 0.5, phase 0.25 gives 1 and phase 0.75 gives 0.
    target[12] = modOn ? std::sin (juce::MathConstants<float>::twoPi * lfo) * 0.5f + 0.5f : 0.0f;
    target[13] = modOn ? 1.0f : 0.0f;

    const auto bpm = proc.reportedBpm.load (std::memory_order_relaxed);

    // The delay's beat flash runs whether or not the delay is on, so it is in step when switched on.
    {
        const auto division = juce::jlimit (0, 8, juce::roundToInt (values[dlyDivId]));
        const auto beat = divisionBeats[division];
        const auto sec = juce::jmax (proc.delaySeconds.load (std::memory_order_relaxed), 0.02f);
        const auto ppq = proc.ppqPosition.load (std::memory_order_relaxed);
        const auto flashLength = juce::jmax (0.18f * sec, 0.03f);

        // The host's position is followed only while it plays with a usable tempo and the division
        // lasts at most 2.4 s. Two beats at 40 bpm last 3 s, so they take the free-running branch,
        // timed by the delay itself.
        if (dlySync && proc.isPlaying.load (std::memory_order_relaxed) && bpm > 1.0 && 60.0 * beat / bpm <= 2.4
            && std::isfinite (ppq))
        {
            // With a beat of 0.5, position 3.2 lies in division 6. Any change of number flashes,
            // so a jump back in the song does too.
            const auto n = (int64_t) std::floor (ppq / beat);

            if (n != lastBeatIndex)
                delayFlash = flashLength;

            lastBeatIndex = n;
            // When the transport stops, the free run starts with a whole period.
            delayPhase = 0.0;
        }
        else
        {
            const auto p = delayPhase + (double) dt / (double) sec;
            // Keeping the part beyond 1 stops the flash from drifting with the step length: 0.98 +
            // 0.05 goes on from 0.03.
            delayPhase = p - std::floor (p);

            if (p >= 1.0)
                delayFlash = flashLength;
        }

        const auto left = delayFlash - dt;
        target[14] = dlyOn && left > 0.0f ? 1.0f : 0.0f;
        delayFlash = juce::jmax (left, 0.0f);
    }

    target[15] = dlyOn ? 1.0f : 0.0f;
    target[16] = blinkOn && delayOverload ? 1.0f : 0.0f;
    target[17] = rvbOn ? 1.0f : 0.0f;

    const auto midiEvents = proc.midiEventCount.load (std::memory_order_relaxed);
    const auto midiLeft = midiEvents != lastMidiEventCount ? 0.07f : midiFlash;
    lastMidiEventCount = midiEvents;
    midiFlash = juce::jmax (midiLeft - dt, 0.0f);

    // Reading and clearing are one atomic operation, so a clip flagged between a separate read and
    // write cannot be lost.
    const auto clipLeft = proc.clipFlag.exchange (false) ? 0.3f : clipHold;
    clipHold = juce::jmax (clipLeft - dt, 0.0f);

    // The overload glow also answers to a drive above 0.8, which lights none of the lamps.
    const std::array<float, 4> glowTarget { midiFlash > 0.0f ? 1.0f : 0.0f,
                                            dlySync && bpm > 1.0 ? 1.0f : 0.0f,
                                            clipHold > 0.0f ? 1.0f : 0.0f,
                                            blinkOn && (combOverload || delayOverload || values[driveId] > 0.8f)
                                                ? 1.0f
                                                : 0.0f };

    for (int k = 1; k <= 17; ++k)
        if (smoothLevel (lampLevel[(size_t) k], target[(size_t) k], dt))
            markDirty (enclosingArea (UiAssets::lampSprites[k]));

    for (int j = 0; j < 4; ++j)
        if (smoothLevel (glowLevel[(size_t) j], glowTarget[(size_t) j], dt))
            markDirty (glowArea (j));

    // Lit buttons fade like the lamps, but a step of no length leaves them where they are.
    for (auto& button : litButtons)
    {
        const auto t = button->getValue() > 0.5f ? 1.0f : 0.0f;
        const auto old = button->glow;

        if (old == t)
            continue;

        auto next = t + (old - t) * std::exp (-dt / (t > old ? riseTime : fallTime));

        if (std::abs (next - t) < snapDistance)
            next = t;

        button->glow = next;

        if (std::abs (next - old) > 0.002f || next == t)
            markDirty (button->getBounds());
    }

    // The delay time does nothing while the echo follows the tempo, so its knob is veiled.
    if (delayTimeKnob != nullptr && delayTimeKnob->dimmed != dlySync)
    {
        delayTimeKnob->dimmed = dlySync;
        markDirty (delayTimeKnob->getBounds());
    }
}

//==============================================================================
void BunkerPanel::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The image is drawn at half scale, so it holds two pixels per panel pixel in each direction.
    if (art.background.isValid())
        g.drawImageTransformed (art.background, juce::AffineTransform::scale (0.5f));

    // The readout: caption strip, digit tubes, unit tube. A dark tube is the background's unlit tube.
    if (g.clipRegionIntersects (captionArea()))
        PanelArt::draw (g, art.frame (8, readoutIndex), 640.0f, 38.0f, 1.0f);

    // Sprite rows are written out in this method: 8 for the caption, 9 to 12 for the tubes, 13 for
    // the unit and 33 to 36 for the glows. They must agree with the row order of the asset tables.
    for (int k = 0; k < 4; ++k)
    {
        const auto frame = glyphFrame (readout.glyphs[(size_t) k], readout.points[(size_t) k]);

        if (frame >= 0 && g.clipRegionIntersects (tubeArea (k)))
            PanelArt::draw (g, art.frame (9 + k, frame), (float) tubeArea (k).getX(), 54.0f, 1.0f);
    }

    if (readout.unit >= 0 && g.clipRegionIntersects (unitArea()))
        PanelArt::draw (g, art.frame (13, readout.unit), 816.0f, 54.0f, 1.0f);

    // Parts outside the area being repainted are skipped, so a moving needle does not redraw every
    // lamp.
    for (size_t i = 0; i < 2; ++i)
    {
        const auto row = UiAssets::vuSprites[i];

        if (g.clipRegionIntersects (enclosingArea (row)))
            PanelArt::draw (g, art.frame (row, needleFrame[i]), UiAssets::sprites[row].x, UiAssets::sprites[row].y, 1.0f);
    }

    for (int j = 0; j < 4; ++j)
        if (glowLevel[(size_t) j] > 0.004f && g.clipRegionIntersects (glowArea (j)))
            PanelArt::draw (g, art.frame (33 + j, 0), (float) glowArea (j).getX(), 90.0f, glowLevel[(size_t) j]);

    for (int k = 1; k <= 17; ++k)
    {
        const auto row = UiAssets::lampSprites[k];

        if (lampLevel[(size_t) k] > 0.004f && g.clipRegionIntersects (enclosingArea (row)))
            PanelArt::draw (g, art.frame (row, 0), UiAssets::sprites[row].x, UiAssets::sprites[row].y,
                            lampLevel[(size_t) k]);
    }
}

void BunkerPanel::paintOverChildren (juce::Graphics& g)
{
    if (! vignette.isValid())
        return;

    const auto transform = vignette.getWidth() > 0 && vignette.getHeight() > 0
                               ? juce::AffineTransform::scale ((float) panelWidth / (float) vignette.getWidth(),
                                                               (float) panelHeight / (float) vignette.getHeight())
                               : juce::AffineTransform();
    g.drawImageTransformed (vignette, transform);
}

//==============================================================================
std::function<int()> QuorbitEditor::primaryUserAreaHeight = []
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getHeight();

    // Negative means that no display is known; defaultScaleFor then answers 1.
    return -1;
};

// Gives the panel 85 % of the usable screen height, within 0.6 to 1: a height of 768 gives 652.8 /
// 860, about 0.76, while 1080 would give more than 1 and stays at 1.
double QuorbitEditor::defaultScaleFor (int userAreaHeight)
{
    if (userAreaHeight < 0)
        return 1.0;

    return juce::jlimit (0.6, 1.0, (double) userAreaHeight * 0.85 / 860.0);
}

// The art is dereferenced to build the panel, so it must be initialised before it.
QuorbitEditor::QuorbitEditor (QuorbitProcessor& owner)
    : AudioProcessorEditor (owner), proc (owner), panel (owner, *art)
{
    setLookAndFeel (&panelLookAndFeel);
    addAndMakeVisible (panel);

    // Hovering anywhere over the editor, its parts included, brings the tooltips.
    addMouseListener (&hoverWatch, true);

    // A stored scale that is missing, not a number, infinite or not positive means "choose one".
    auto scale = proc.getUiScale();

    if (! (std::isfinite (scale) && scale > 0.0))
        scale = defaultScaleFor (primaryUserAreaHeight != nullptr ? primaryUserAreaHeight() : -1);

    setResizable (true, true);
    // These limits are the scale range 0.5 to 2 applied to 1280 by 860; they and the clamp below
    // must change together.
    screenFit.setSizeLimits (640, 430, 2560, 1720);
    screenFit.setFixedAspectRatio (1280.0 / 860.0);
    setConstrainer (&screenFit);
    scale = juce::jlimit (0.5, 2.0, scale);

    // Nor larger than the screen: a scale stored on a larger display, or chosen there, shrinks to fit.
    scale = juce::jmin (scale, (double) screenFit.largestFittingSize().getHeight() / 860.0);
    // Set only now, so that a resize during the setup above cannot overwrite the stored scale.
    persistScale = true;

    const auto width = juce::roundToInt (1280.0 * scale);
    const auto height = juce::roundToInt (860.0 * scale);

    // An editor that already has the size (set before, or by a host) is not resized by setSize; store
    // the scale anyway so that a limited value is written back.
    if (getWidth() == width && getHeight() == height)
        resized();
    else
        setSize (width, height);

    // In a host the keyboard stays null, and the key handlers then return false and leave the keys
    // to others.
    if (proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        keyboard = std::make_unique<ComputerKeyboard> (proc.keyboardNotes);
        setWantsKeyboardFocus (true);
    }
}

// Timer, window listener and hover listener are detached first, so none of them calls into a
// half-destroyed editor. Held notes are stopped next, and the look-and-feel is unset last, as no
// component may go on pointing at one that is being destroyed.
QuorbitEditor::~QuorbitEditor()
{
    stopTimer();
    listenToWindow (nullptr);
    removeMouseListener (&hoverWatch);
    tooltipWindow = nullptr;

    if (keyboard != nullptr)
        keyboard->releaseAll();

    setLookAndFeel (nullptr);
}

void QuorbitEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void QuorbitEditor::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The smaller ratio keeps the whole panel visible, and the rest becomes equal margins: at 1400
    // by 860 the scale is 1, with 60 pixels left and right.
    const auto s = juce::jmin (w / 1280.0f, h / 860.0f);

    panel.setTransform (juce::AffineTransform::scale (s).translated ((w - 1280.0f * s) / 2.0f, (h - 860.0f * s) / 2.0f));

    if (persistScale)
        proc.setUiScale ((double) s);
}

namespace
{
    bool keyIsDown (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); }

    /** How often held keys are looked at while any is held: the release delay is measured in steps of this. */
    constexpr int keyWatchIntervalMs = 15;
}

// Returning true uses the key up; any other key travels on to other handlers.
bool QuorbitEditor::keyPressed (const juce::KeyPress& key)
{
    if (keyboard == nullptr || ! keyboard->keyPressed (key))
        return false;

    watchKeys();
    return true;
}

bool QuorbitEditor::keyStateChanged (bool isKeyDown)
{
    if (keyboard == nullptr || isKeyDown)
        return false;

    // A key that came up is let go only if it is still up a moment later: X's auto-repeat sends an
    // up and a down for every repeat.
    keyboard->releaseKeysUp (keyIsDown, juce::Time::getMillisecondCounterHiRes());
    watchKeys();
    return false;
}

void QuorbitEditor::focusLost (FocusChangeType)
{
    if (keyboard == nullptr)
        return;

    // Note-offs may still wait for room in the queue after this, so watchKeys decides whether the
    // timer goes on.
    keyboard->releaseAll();
    watchKeys();
}

void QuorbitEditor::watchKeys()
{
    // The timer runs only while keys are held, so a resting keyboard costs nothing.
    if (keyboard != nullptr && keyboard->needsWatching())
    {
        // Starting a running timer again would restart its interval, and quick key presses could
        // then keep putting the check off.
        if (! isTimerRunning())
            startTimer (keyWatchIntervalMs);
    }
    else
    {
        stopTimer();
    }
}

void QuorbitEditor::visibilityChanged() { grabFocusIfPlayable(); }

void QuorbitEditor::parentHierarchyChanged()
{
    // In a window, its title bar and borders count too: shrink if the whole no longer fits the screen.
    const auto fit = screenFit.largestFittingSize();

    if (getWidth() > fit.getWidth() || getHeight() > fit.getHeight())
        setBoundsConstrained (getBounds());

    if (keyboard == nullptr)
        return;

    // Keys reach the editor even while another part of the window (its options button) has the focus.
    auto* window = getTopLevelComponent();
    // An editor that is itself the top level needs no listener, since its own key handlers are
    // called.
    listenToWindow (window != this ? window : nullptr);
    grabFocusIfPlayable();
}

void QuorbitEditor::mouseEnter (const juce::MouseEvent&)
{
    // Built on the first hover and kept until the pointer leaves; a tip appears after 700 ms.
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
}

void QuorbitEditor::mouseExit (const juce::MouseEvent& e)
{
    // Moving onto a child also counts as leaving the editor, so an exit whose position is still
    // inside the bounds is ignored.
    if (tooltipWindow == nullptr || getScreenBounds().contains (e.getScreenPosition()))
        return;

    // Leaving from the tip itself: drop the window once its own mouse event is over.
    if (e.eventComponent == tooltipWindow.get())
    {
        // By the time the call runs, the editor may be deleted or the pointer back over it, so
        // both are checked then.
        juce::Component::SafePointer<QuorbitEditor> safe (this);
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr && ! safe->isMouseOver (true))
                safe->tooltipWindow = nullptr;
        });

        return;
    }

    tooltipWindow = nullptr;
}

// At most one window carries the listener: the old one loses it before the new one gets it. Null
// only detaches, as the destructor needs.
void QuorbitEditor::listenToWindow (juce::Component* window)
{
    if (listenedWindow == window)
        return;

    if (listenedWindow != nullptr)
        listenedWindow->removeKeyListener (&windowKeys);

    listenedWindow = window;

    if (window != nullptr)
        window->addKeyListener (&windowKeys);
}

void QuorbitEditor::timerCallback()
{
    if (keyboard == nullptr)
    {
        stopTimer();
        return;
    }

    // Key releases go to whichever window has the focus, so a note held while the window lost it
    // would sound for ever: let go of everything then.
    auto* peer = getPeer();

    if (peer == nullptr || ! peer->isFocused())
        keyboard->releaseAll();

    // Also sends note-offs that still wait, releaseAll's included; watchKeys then stops the timer
    // once nothing is left.
    keyboard->releaseKeysUp (keyIsDown, juce::Time::getMillisecondCounterHiRes());
    watchKeys();
}

void QuorbitEditor::grabFocusIfPlayable()
{
    if (keyboard == nullptr)
        return;

    // The window may not be on screen yet when the editor is placed in it, so ask again once the
    // message loop has shown it.
    juce::Component::SafePointer<QuorbitEditor> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        // Tested when the call runs, as the editor may by then be gone, hidden or already focused.
        if (safe != nullptr && safe->isShowing() && ! safe->hasKeyboardFocus (false))
            safe->grabKeyboardFocus();
    });
}
