#pragma once

#include "gui/PanelArt.h"
#include "app/PluginProcessor.h"
#include "UiAssets.h"

#include <gtest/gtest.h>

/** Small helpers shared by the panel, editor and readout tests. */
namespace PanelTest
{
    /** A mouse event on a component, as the framework would deliver it. */
    inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                     int clicks = 1, bool dragged = false,
                                     std::optional<juce::Point<float>> downPos = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &c, &c, now, downPos.value_or (pos), now, clicks, dragged);
    }

    inline juce::MouseWheelDetails wheel (float dx, float dy, bool reversed = false, bool smooth = false)
    {
        juce::MouseWheelDetails w;
        w.deltaX = dx;
        w.deltaY = dy;
        w.isReversed = reversed;
        w.isSmooth = smooth;
        w.isInertial = false;
        return w;
    }

    inline juce::RangedAudioParameter& param (QuorbitProcessor& proc, const char* id)
    {
        auto* p = proc.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    /** Sets a parameter in real units, as the host would. */
    inline void set (QuorbitProcessor& proc, const char* id, float realValue)
    {
        auto& p = param (proc, id);
        p.setValueNotifyingHost (p.convertTo0to1 (realValue));
    }

    inline float get (QuorbitProcessor& proc, const char* id)
    {
        return proc.parameters.getRawParameterValue (id)->load();
    }

    /** Counts host gestures, so a test can see that every write was wrapped in one. */
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p)
        {
            parameter.addListener (this);
        }
        ~GestureCounter() override { parameter.removeListener (this); }

        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

        juce::AudioProcessorParameter& parameter;
        int begins = 0, ends = 0, changes = 0;
    };

    /** True when the generated layout tables carry the panel's controls. */
    inline bool layoutPresent()
    {
        return UiAssets::dials[0].id != nullptr && UiAssets::toggles[0].id != nullptr;
    }

    /** Modifier keys the controls' gestures use. */
    inline const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    inline const juce::ModifierKeys alt (juce::ModifierKeys::altModifier);
    inline const juce::ModifierKeys command (juce::ModifierKeys::commandModifier);

    /** A point at an angle (degrees clockwise from 12 o'clock) and a distance from a centre. */
    inline juce::Point<float> polar (juce::Point<float> centre, float degrees, float distance)
    {
        const auto r = juce::degreesToRadians (degrees);
        return centre + juce::Point<float> (std::sin (r), -std::cos (r)) * distance;
    }
} // namespace PanelTest
