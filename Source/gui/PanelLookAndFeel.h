#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The instrument's look for what the framework draws around the panel: tooltips, the resize grip,
    and in the standalone application its window's title bar and buttons, the options menu and the
    audio settings dialog. Dark olive surfaces, cream legends and the panel's own condensed typeface,
    as printed on the unit, instead of the framework's blue-grey. */
class PanelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Sets up the colours; the typeface is loaded once per process, when first asked for. */
    PanelLookAndFeel();

    /** The panel's typeface for every font that does not name one of its own. (The framework asks
        only the default look-and-feel this, which the instrument's look is in the standalone alone;
        the parts drawn below name the typeface themselves, so they keep it inside any host.) */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** Where a tip of this text goes: sized for the panel's typeface. */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;

    /** A tip in cream on dark olive, in the panel's typeface. */
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    /** A title bar like the panel's engraved strips, the title in cream. */
    void drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                     int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                     bool drawTitleTextOnLeft) override;

    /** Minimise and close buttons drawn in the panel's colours. */
    juce::Button* createDocumentWindowButton (int buttonType) override;

    /** Three short grooves in the very corner, well clear of the panel's corner screw at every scale. */
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    /** A message box in the panel's colours: its sign (a warning triangle, or a disc for information
        and questions) drawn whole in the column the framework keeps free for it, left of the text. */
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    /** Where a message box of the given size draws its sign: inside the box, left of the text. */
    static juce::Rectangle<float> alertIconArea (juce::Rectangle<int> alertBounds, int buttonHeight);

    /** Menu items in the panel's typeface, a little larger than the framework's as the face is narrow. */
    juce::Font getPopupMenuFont() override;

    /** The panel's typeface, embedded in the program. */
    static juce::Typeface::Ptr panelTypeface();

    /** A font of the given height in the panel's typeface (the framework's sans-serif if it is missing). */
    static juce::Font panelFont (float height);

    /** The panel's colours. */
    struct Colours
    {
        static constexpr juce::uint32 window = 0xff2b3026; // dark olive plate
        static constexpr juce::uint32 widget = 0xff3a4034; // raised olive: title bar, buttons, boxes
        static constexpr juce::uint32 menu = 0xff23281f;   // deep olive behind menus and lists
        static constexpr juce::uint32 outline = 0xff5b6350;
        static constexpr juce::uint32 legend = 0xffdcd6be; // cream legends
        static constexpr juce::uint32 fill = 0xff9aa07c;
        static constexpr juce::uint32 lit = 0xffb5601d; // amber of a lit lamp, for highlights
        static constexpr juce::uint32 litLegend = 0xfffff4dc;
        static constexpr juce::uint32 tooltipBackground = 0xf0202419;
        static constexpr juce::uint32 tooltipOutline = 0xff4b5240;
    };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelLookAndFeel)
};
