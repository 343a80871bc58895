#include "PanelControls.h"

#include "NixieDisplay.h"
#include "PanelArt.h"
#include "PanelLayout.h"

#include <cmath>
#include <utility>

#ifndef QUORBIT_MAKER_URL
#define QUORBIT_MAKER_URL "https://brakvoll.example/quorbit"
#endif

namespace
{
    constexpr float degreesPerRadian = 57.295776f;

    /** True when the mouse really moved between press and release. The framework also calls a press
        held for 300 ms a drag, which would make a slow click on a selector or on the nameplate do
        nothing; only movement beyond its 4-pixel click tolerance counts here. */
    bool wasDragged (const juce::MouseEvent& e)
    {
        return e.mouseWasDraggedSinceMouseDown() && e.getDistanceFromDragStart() >= 4;
    }

    /** True when the pixel (x, y), taken at its centre, lies within `radius` of `centre`. */
    bool pixelWithin (int x, int y, juce::Point<float> centre, float radius)
    {
        return centre.getDistanceFrom ({(float)x + 0.5f, (float)y + 0.5f}) <= radius;
    }
} // namespace

//==============================================================================
float wheelTurn (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) noexcept
{
    auto d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;

    if (e.mods.isShiftDown() && wheel.deltaY == 0.0f)
        d = wheel.deltaX;

    if (wheel.isReversed)
        d = -d;

    return d;
}

int WheelNotches::take (float d, bool isSmooth) noexcept
{
    if (d == 0.0f)
        return 0;

    if (!isSmooth)
    {
        gathered = 0.0f;
        return d > 0.0f ? 1 : -1;
    }

    if ((d > 0.0f && gathered < 0.0f) || (d < 0.0f && gathered > 0.0f))
        gathered = 0.0f;

    gathered += d;

    if (std::abs (gathered) < 0.19f)
        return 0;

    const auto notch = gathered > 0.0f ? 1 : -1;
    gathered = 0.0f;
    return notch;
}

//==============================================================================
ParamControl::ParamControl (PanelArt& artToUse, juce::RangedAudioParameter& parameter)
    : art (artToUse), param (parameter), attachment (parameter,
                                                     [this] (float)
                                                     {
                                                         // The parameter's own value, always a number, rather
                                                         // than the one the change was announced with, which
                                                         // a host's faulty automation may have made NaN.
                                                         value = param.getValue();
                                                         valueChanged();
                                                     })
{
    setTitle (param.getName (64));
    setOpaque (false);
    attachment.sendInitialUpdate();
}

ParamControl::~ParamControl()
{
    // The attachment is still alive here, so the host hears the end of the gesture it was told about.
    endGesture();
}

void ParamControl::beginGesture()
{
    if (std::exchange (gestureOpen, true))
        return;

    attachment.beginGesture();
}

void ParamControl::endGesture()
{
    if (!std::exchange (gestureOpen, false))
        return;

    attachment.endGesture();
}

void ParamControl::mouseEnter (const juce::MouseEvent&)
{
    touch();
}

juce::String ParamControl::getTooltip()
{
    return param.getName (64) + ": " + param.getCurrentValueAsText();
}

void ParamControl::valueChanged()
{
    repaint();
}

void ParamControl::touch()
{
    if (onTouch)
        onTouch();
}

void ParamControl::sendAsCompleteGesture (float normalised)
{
    attachment.setValueAsCompleteGesture (param.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

void ParamControl::sendAsPartOfGesture (float normalised)
{
    attachment.setValueAsPartOfGesture (param.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

//==============================================================================
KnobControl::KnobControl (PanelArt& artToUse, juce::RangedAudioParameter& parameter, int row, float diameter)
    : ParamControl (artToUse, parameter), spriteRow (row), size (diameter)
{
}

void KnobControl::mouseDown (const juce::MouseEvent& e)
{
    touch();

    if (e.mods.isAltDown() || e.mods.isCommandDown())
    {
        sendAsCompleteGesture (param.getDefaultValue());
        return;
    }

    beginGesture();
    dragging = true;
    dragValue = value;
    lastMousePos = e.position;

    // The framework reports a double click only after its second release; the default is written as
    // soon as the second press lands, so a drag that follows it continues from the default.
    doubleClickOnPress = e.getNumberOfClicks() >= 2;

    if (doubleClickOnPress)
        mouseDoubleClick (e);
}

void KnobControl::mouseDrag (const juce::MouseEvent& e)
{
    if (!dragging)
        return;

    const auto delta = e.position - lastMousePos;
    lastMousePos = e.position;

    const auto divisor = e.mods.isShiftDown() ? 1500.0f : 250.0f;

    // The accumulator itself is clamped, so turning back after pushing past an end responds at once.
    dragValue = juce::jlimit (0.0f, 1.0f, dragValue + (delta.x - delta.y) / divisor);
    sendAsPartOfGesture (dragValue);
}

void KnobControl::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
        endGesture();

    dragging = false;
}

void KnobControl::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The late report of a double click already handled on its second press changes nothing more.
    if (doubleClickOnPress && !dragging && e.getNumberOfClicks() >= 2)
    {
        doubleClickOnPress = false;
        return;
    }

    dragValue = param.getDefaultValue();

    if (dragging)
        sendAsPartOfGesture (dragValue);
    else
        sendAsCompleteGesture (dragValue);
}

void KnobControl::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (dragging)
        return;

    touch();

    auto d = wheelTurn (e, wheel);

    if (d == 0.0f)
        return;

    if (measuredInSemitones (param.getParameterID()))
    {
        // A notch is a whole semitone (a tenth with Shift), whatever the control's range; smooth
        // scrolling steps once it has gathered as much as a notch of the wheel.
        const auto notch = notches.take (d, wheel.isSmooth);

        if (notch == 0)
            return;

        const auto step = (float)notch * (e.mods.isShiftDown() ? 0.1f : 1.0f);
        const auto& range = param.getNormalisableRange();
        const auto semitones = juce::jlimit (range.start, range.end, param.convertFrom0to1 (value) + step);
        sendAsCompleteGesture (param.convertTo0to1 (semitones));
        return;
    }

    d *= e.mods.isShiftDown() ? 0.04f : 0.2f;
    sendAsCompleteGesture (value + d);
}

bool KnobControl::hitTest (int x, int y)
{
    return pixelWithin (x, y, centre, 0.34f * size);
}

int KnobControl::currentFrame() const noexcept
{
    // roundToInt rounds halves to the even neighbour, as the frames were rendered.
    return juce::roundToInt (value * 127.0f);
}

void KnobControl::paint (juce::Graphics& g)
{
    art.drawFrame (g, spriteRow, currentFrame(), spritePos.x, spritePos.y, 1.0f);

    if (!dimmed)
        return;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x6b));
    art.fillMask (g, spriteRow, spritePos.x, spritePos.y);
}

//==============================================================================
SelectorControl::SelectorControl (PanelArt& artToUse, juce::RangedAudioParameter& parameter, int row,
                                  float diameter, float degreesPerStep)
    : ParamControl (artToUse, parameter), spriteRow (row), size (diameter), stepDegrees (degreesPerStep)
{
}

int SelectorControl::numChoices() const noexcept
{
    if (auto* choice = dynamic_cast<const ChoiceParameter*> (&param))
        return choice->choices.size();

    return 2;
}

int SelectorControl::maxIndex() const noexcept
{
    return numChoices() - 1;
}

int SelectorControl::currentPosition() const noexcept
{
    return juce::roundToInt (param.convertFrom0to1 (value));
}

int SelectorControl::nearestPosition (juce::Point<float> p) const noexcept
{
    const auto phi = std::atan2 (p.x - centre.x, -(p.y - centre.y)) * degreesPerRadian;
    const auto last = maxIndex();
    return juce::jlimit (0, last, juce::roundToInt ((float)last / 2.0f + phi / stepDegrees));
}

void SelectorControl::select (int index, bool asPartOfGesture)
{
    index = juce::jlimit (0, maxIndex(), index);

    if (index == currentPosition())
        return;

    const auto target = juce::jlimit (0.0f, 1.0f, param.convertTo0to1 ((float)index));

    if (asPartOfGesture)
        sendAsPartOfGesture (target);
    else
        sendAsCompleteGesture (target);
}

void SelectorControl::mouseDown (const juce::MouseEvent& e)
{
    touch();

    beginGesture();
    pressed = true;
    changed = false;

    // The second click of a double click on the pointer steps on again at its release.
    if (e.getNumberOfClicks() >= 2 && onPointer)
        return;

    const auto uv = (e.position - centre) / size;
    const auto u = uv.x, v = uv.y;

    if (std::hypot (u, v) <= 0.25f)
    {
        onPointer = true;
        return;
    }

    const auto last = (float)maxIndex();
    const auto theta = ((float)currentPosition() - last / 2.0f) * stepDegrees / degreesPerRadian;
    const auto along = u * std::sin (theta) - v * std::cos (theta);
    const auto across = std::abs (u * std::cos (theta) + v * std::sin (theta));

    if (along >= -0.35f && along <= 0.45f)
    {
        onPointer = across <= 0.12f;

        if (onPointer)
            return;
    }
    else
    {
        onPointer = false;
    }

    select (nearestPosition (e.position), true);
    changed = true;
}

void SelectorControl::mouseDrag (const juce::MouseEvent& e)
{
    if (!pressed || !wasDragged (e))
        return;

    // Close to the pivot the angle swings wildly, so the selector waits for the mouse to leave.
    if (e.position.getDistanceFrom (centre) <= 0.12f * size)
        return;

    select (nearestPosition (e.position), true);
    changed = true;
}

void SelectorControl::mouseUp (const juce::MouseEvent& e)
{
    if (!pressed)
        return;

    if (!changed && !wasDragged (e))
        select ((currentPosition() + 1) % numChoices(), true);

    endGesture();
    pressed = false;
}

void SelectorControl::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (pressed || wheel.isInertial)
        return;

    touch();

    if (const auto notch = notches.take (wheelTurn (e, wheel), wheel.isSmooth); notch != 0)
        select (currentPosition() + notch, false);
}

bool SelectorControl::hitTest (int x, int y)
{
    return pixelWithin (x, y, centre, 0.62f * size);
}

void SelectorControl::paint (juce::Graphics& g)
{
    art.drawFrame (g, spriteRow, currentPosition(), spritePos.x, spritePos.y, 1.0f);
}

//==============================================================================
ToggleControl::ToggleControl (PanelArt& artToUse, juce::RangedAudioParameter& parameter, int row,
                              int zeroValue)
    : ParamControl (artToUse, parameter), spriteRow (row), frameZeroValue (zeroValue)
{
}

int ToggleControl::currentState() const noexcept
{
    return juce::roundToInt (param.convertFrom0to1 (value));
}

int ToggleControl::currentFrame() const noexcept
{
    return currentState() == frameZeroValue ? 0 : 1;
}

void ToggleControl::mouseDown (const juce::MouseEvent&)
{
    const auto next = currentState() == frameZeroValue ? 1 - frameZeroValue : frameZeroValue;
    sendAsCompleteGesture (param.convertTo0to1 ((float)next));
}

bool ToggleControl::hitTest (int x, int y)
{
    return pixelWithin (x, y, centre, 27.0f);
}

void ToggleControl::paint (juce::Graphics& g)
{
    art.drawFrame (g, spriteRow, currentFrame(), spritePos.x, spritePos.y, 1.0f);
}

//==============================================================================
LitButtonControl::LitButtonControl (PanelArt& artToUse, juce::RangedAudioParameter& parameter, int row)
    : ParamControl (artToUse, parameter), spriteRow (row)
{
}

void LitButtonControl::mouseDown (const juce::MouseEvent&)
{
    sendAsCompleteGesture (value > 0.5f ? 0.0f : 1.0f);
}

bool LitButtonControl::hitTest (int x, int y)
{
    return pressArea.contains ((float)x + 0.5f, (float)y + 0.5f);
}

void LitButtonControl::paint (juce::Graphics& g)
{
    // The unlit button is part of the background; only the glow is drawn.
    if (glow > 0.004f)
        art.drawFrame (g, spriteRow, 0, spritePos.x, spritePos.y, glow);
}

//==============================================================================
NameplateLink::NameplateLink()
{
    setBounds (PanelLayout::nameplateArea());
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle (makerHost());
}

juce::URL NameplateLink::makerPage()
{
    return juce::URL (QUORBIT_MAKER_URL);
}

juce::String NameplateLink::makerHost()
{
    return makerPage().getDomain();
}

juce::String NameplateLink::getTooltip()
{
    return makerHost();
}

void NameplateLink::mouseUp (const juce::MouseEvent& e)
{
    // Opening happens on release, so sliding off the plate before letting go cancels.
    if (wasDragged (e) || !getLocalBounds().toFloat().contains (e.position))
        return;

    if (openPage)
        openPage (makerPage());
}
