#include "PanelLookAndFeel.h"

#include "PanelFontData.h"

namespace
{
    juce::Colour colour (juce::uint32 argb)
    {
        return juce::Colour (argb);
    }

    /** A title-bar button: a cream glyph on the bar, lit amber (close: red) under the mouse. */
    class TitleBarButton : public juce::Button
    {
    public:
        TitleBarButton (const juce::String& name, juce::Path glyphToUse, juce::Colour hoverToUse)
            : Button (name), glyph (std::move (glyphToUse)), hover (hoverToUse)
        {
        }

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override
        {
            if (highlighted || down)
                g.fillAll (hover.withMultipliedBrightness (down ? 0.8f : 1.0f));

            const auto side = (float)juce::jmin (getWidth(), getHeight());
            const auto area =
                getLocalBounds().toFloat().withSizeKeepingCentre (side, side).reduced (side * 0.32f);
            g.setColour (colour (PanelLookAndFeel::Colours::legend).withAlpha (isEnabled() ? 0.95f : 0.4f));
            g.fillPath (glyph, glyph.getTransformToScaleToFit (area, true));
        }

    private:
        juce::Path glyph;
        juce::Colour hover;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleBarButton)
    };
} // namespace

//==============================================================================
PanelLookAndFeel::PanelLookAndFeel()
    : LookAndFeel_V4 (
          ColourScheme (colour (Colours::window), colour (Colours::widget), colour (Colours::menu),
                        colour (Colours::outline), colour (Colours::legend), colour (Colours::fill),
                        colour (Colours::litLegend), colour (Colours::lit), colour (Colours::legend)))
{
    setColour (juce::TooltipWindow::backgroundColourId, colour (Colours::tooltipBackground));
    setColour (juce::TooltipWindow::textColourId, colour (Colours::legend));
    setColour (juce::TooltipWindow::outlineColourId, colour (Colours::tooltipOutline));

    setColour (juce::DocumentWindow::textColourId, colour (Colours::legend));
    setColour (juce::TextButton::buttonColourId, colour (Colours::widget));
    setColour (juce::TextButton::textColourOffId, colour (Colours::legend));
    setColour (juce::ComboBox::arrowColourId, colour (Colours::legend));
    setColour (juce::ListBox::backgroundColourId, colour (Colours::menu));
    setColour (juce::ListBox::outlineColourId, colour (Colours::outline));
}

juce::Typeface::Ptr PanelLookAndFeel::panelTypeface()
{
    // Made once and kept for the life of the process: fonts and glyph caches hold on to it.
    static const juce::Typeface::Ptr typeface = []
    {
        int size = 0;
        const auto* data = PanelFontData::getNamedResource (PanelFontData::namedResourceList[0], size);
        return data != nullptr ? juce::Typeface::createSystemTypefaceFor (data, (size_t)size) : nullptr;
    }();

    return typeface;
}

juce::Font PanelLookAndFeel::panelFont (float height)
{
    if (auto typeface = panelTypeface())
        return juce::Font (typeface).withHeight (height);

    return juce::Font (height, juce::Font::bold);
}

juce::Typeface::Ptr PanelLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        if (auto typeface = panelTypeface())
            return typeface;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Font PanelLookAndFeel::getPopupMenuFont()
{
    return panelFont (18.0f);
}

namespace
{
    /** A tip's text laid out in the panel's typeface, lines balanced within 400 pixels. */
    juce::TextLayout layoutTip (const juce::String& text, juce::Colour colour)
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::centred);
        s.append (text, PanelLookAndFeel::panelFont (14.5f), colour);

        juce::TextLayout layout;
        layout.createLayoutWithBalancedLineLengths (s, 400.0f);
        return layout;
    }
} // namespace

juce::Rectangle<int> PanelLookAndFeel::getTooltipBounds (const juce::String& tipText,
                                                         juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTip (tipText, juce::Colours::black);
    const auto w = (int)(layout.getWidth() + 14.0f);
    const auto h = (int)(layout.getHeight() + 6.0f);

    // Beside the pointer, on the side towards the middle of the area, as the framework places tips.
    return juce::Rectangle<int> (
               screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
               screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin (parentArea);
}

void PanelLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);
    layoutTip (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}

void PanelLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w,
                                                   int h, int titleSpaceX, int titleSpaceW,
                                                   const juce::Image*, bool)
{
    if (w <= 0 || h <= 0)
        return;

    // A raised olive strip, lit from the top like the panel, with a dark seam along its foot.
    const auto area = juce::Rectangle<int> (w, h).toFloat();
    g.setGradientFill (juce::ColourGradient (colour (Colours::widget).brighter (0.12f), 0.0f, 0.0f,
                                             colour (Colours::widget).darker (0.25f), 0.0f, (float)h, false));
    g.fillRect (area);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (area.withHeight (1.0f));
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRect (area.withTop ((float)h - 1.0f));

    auto font = panelFont ((float)h * 0.6f);
    font.setExtraKerningFactor (0.08f);
    g.setFont (font);
    const auto legend = window.findColour (juce::DocumentWindow::textColourId);
    g.setColour (legend.withAlpha (window.isActiveWindow() ? 1.0f : 0.6f));

    // Centred on the window, unless the buttons leave too little room.
    const auto textW = juce::jmin (titleSpaceW, font.getStringWidth (window.getName()) + 2);
    const auto textX = juce::jlimit (titleSpaceX, titleSpaceX + titleSpaceW - textW, (w - textW) / 2);
    g.drawText (window.getName(), textX, 0, textW, h, juce::Justification::centred, true);
}

juce::Button* PanelLookAndFeel::createDocumentWindowButton (int buttonType)
{
    juce::Path glyph;
    const auto thickness = 0.14f;

    if (buttonType == juce::DocumentWindow::closeButton)
    {
        glyph.addLineSegment ({0.0f, 0.0f, 1.0f, 1.0f}, thickness);
        glyph.addLineSegment ({1.0f, 0.0f, 0.0f, 1.0f}, thickness);
        return new TitleBarButton ("close", glyph, juce::Colour (0xff9c3420));
    }

    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        glyph.addLineSegment ({0.0f, 0.5f, 1.0f, 0.5f}, thickness);
        return new TitleBarButton ("minimise", glyph, colour (Colours::outline));
    }

    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        glyph.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
        glyph.addRectangle (thickness, thickness, 1.0f - 2.0f * thickness, 1.0f - 2.0f * thickness);
        glyph.setUsingNonZeroWinding (false);
        return new TitleBarButton ("maximise", glyph, colour (Colours::outline));
    }

    return LookAndFeel_V4::createDocumentWindowButton (buttonType);
}

namespace
{
    // The framework lays a message box's text out from this far in when the box has a sign, and from
    // this far down.
    constexpr int alertTextLeft = 80;
    constexpr int alertTextTop = 30;
} // namespace

juce::Rectangle<float> PanelLookAndFeel::alertIconArea (juce::Rectangle<int> alertBounds, int buttonHeight)
{
    // A square of up to 48 pixels, level with the text's first line and clear of the buttons below.
    const auto room = alertBounds.getHeight() - alertTextTop - buttonHeight - 12;
    const auto side = (float)juce::jlimit (16, 48, room);
    return {(float)alertBounds.getX() + ((float)alertTextLeft - side) / 2.0f - 4.0f,
            (float)(alertBounds.getY() + alertTextTop - 4), side, side};
}

void PanelLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                     juce::TextLayout& textLayout)
{
    const auto bounds = alert.getLocalBounds();
    const auto cornerSize = 4.0f;

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.toFloat().reduced (1.0f), cornerSize, 2.0f);

    auto textLeft = bounds.getX() + 20;

    if (const auto type = alert.getAlertType(); type != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = alertIconArea (bounds, getAlertWindowButtonHeight());
        juce::Path sign;

        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            sign.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                              area.getBottom());
            sign = sign.createPathWithRoundedCorners (area.getWidth() * 0.08f);
        }
        else
        {
            sign.addEllipse (area);
        }

        g.setColour (colour (Colours::lit));
        g.fillPath (sign);

        // The mark sits in the lower, wider part of the triangle.
        const auto mark =
            type == juce::MessageBoxIconType::WarningIcon
                ? area.withTrimmedTop (area.getHeight() * 0.3f).withTrimmedBottom (area.getHeight() * 0.06f)
                : area.reduced (area.getWidth() * 0.12f);
        g.setColour (colour (Colours::menu));
        g.setFont (panelFont (mark.getHeight() * 0.95f));
        g.drawText (type == juce::MessageBoxIconType::WarningIcon ? "!"
                    : type == juce::MessageBoxIconType::InfoIcon  ? "i"
                                                                  : "?",
                    mark, juce::Justification::centred, false);

        textLeft = bounds.getX() + alertTextLeft;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, juce::Rectangle<int> (textLeft, alertTextTop, bounds.getRight() - textLeft,
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20)
                            .toFloat());
}

void PanelLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver,
                                          bool isMouseDragging)
{
    // The panel's corner screw sits 14 panel pixels in from each edge with a rim of about 6.5: even at
    // half scale no part of it comes nearer the corner than the line x + y = 9.4 window pixels in, and
    // the grooves stay inside that, so the screw is never drawn over.
    const auto corner = juce::Point<float> ((float)w, (float)h);
    const auto lit = isMouseOver || isMouseDragging;

    // An engraved groove across the corner: its shadow on the side away from the corner, its lit edge
    // towards it.
    const auto groove = [corner] (float reach)
    { return juce::Line<float> (corner.translated (-reach, 0.0f), corner.translated (0.0f, -reach)); };

    for (const auto reach : {3.5f, 6.0f, 8.5f})
    {
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawLine (groove (reach), 1.0f);
        g.setColour (colour (Colours::legend).withAlpha (lit ? 0.75f : 0.4f));
        g.drawLine (groove (reach - 1.0f), 0.8f);
    }
}
