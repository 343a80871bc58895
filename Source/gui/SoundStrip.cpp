/*
 * Shows the loaded sound's name over the panel art and turns clicks into calls on the functions in
 * source. Button steps, menu choices and a timer lead to refresh(), which keeps the label and
 * edited mark in shown and shownEdited; paint() draws from those copies and never calls the
 * instrument. Places come from UiAssets in the panel's coordinates and are shifted by the strip's
 * own position. Each function in source may be empty and is tested before it is called.
 */
#include "SoundStrip.h"

#include "PanelLookAndFeel.h"
#include "UiAssets.h"

namespace
{
    juce::Rectangle<float> rectOf (const UiAssets::Rect& r)
    {
        return {r.x, r.y, r.w, r.h};
    }

    /** The strip's own area on the panel: the window and both buttons, with room round them. */
    juce::Rectangle<float> stripArea()
    {
        return rectOf (UiAssets::previousSound)
            .getUnion (rectOf (UiAssets::nextSound))
            .getUnion (rectOf (UiAssets::soundWindow))
            .getUnion (rectOf (UiAssets::varyButton));
    }
} // namespace

SoundStrip::SoundStrip (Source sourceToUse) : source (std::move (sourceToUse))
{
    // Runs resized() at once, which works because the button members already exist. The parent has
    // to use the panel's coordinates for the strip to lie over its art.
    setBounds (stripArea().getSmallestIntegerContainer());
    setRepaintsOnMouseActivity (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("The sound: click for every sound by category");

    for (auto* button : {&previous, &next, &varyControl})
    {
        addAndMakeVisible (button);
        button->setTooltip (button->getName());
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    previous.onClick = [this] { step (-1); };
    next.onClick = [this] { step (1); };
    varyControl.onClick = [this]
    {
        if (source.vary != nullptr)
            source.vary();
        refresh();
    };

    // This already calls catchUp, label and edited, so what they reach must be ready before the
    // strip is made. The timer then picks up changes made elsewhere.
    refresh();
    startTimerHz (10);
}

SoundStrip::~SoundStrip() = default;

void SoundStrip::resized()
{
    // A child's bounds are relative to the strip: with the strip at x 120, a button at x 130 on
    // the panel goes to x 10.
    const auto origin = getPosition().toFloat();
    previous.setBounds (rectOf (UiAssets::previousSound).translated (-origin.x, -origin.y).getSmallestIntegerContainer());
    next.setBounds (rectOf (UiAssets::nextSound).translated (-origin.x, -origin.y).getSmallestIntegerContainer());
    varyControl.setBounds (rectOf (UiAssets::varyButton).translated (-origin.x, -origin.y).getSmallestIntegerContainer());
}

// Used by both paint() and mouseDown(), so the text and the area that opens the menu stay
// together.
juce::Rectangle<float> SoundStrip::windowArea() const
{
    const auto origin = getPosition().toFloat();
    return rectOf (UiAssets::soundWindow).translated (-origin.x, -origin.y);
}

void SoundStrip::refresh()
{
    // Runs first so that the label and the mark read below are up to date.
    if (source.catchUp != nullptr)
        source.catchUp();

    const auto label = source.label != nullptr ? source.label() : SoundLabel{};
    const auto edited = source.edited != nullptr && source.edited();

    if (label != shown || edited != shownEdited)
    {
        shown = label;
        shownEdited = edited;
        repaint();
    }
}

// The remainder is taken twice because in C++ it keeps the sign: with 5 sounds, -1 from place 0
// gives -1, then 4, and +1 from place 4 gives 0. An empty list is turned away first, as it would
// mean dividing by zero.
void SoundStrip::step (int direction)
{
    const auto sounds = source.sounds != nullptr ? source.sounds() : std::vector<SoundLabel>{};
    if (sounds.empty() || source.choose == nullptr)
        return;

    const auto count = (int)sounds.size();
    const auto here = source.current != nullptr ? source.current() : -1;

    // From a sound that is not in the list, next is the first sound and previous the last.
    const auto target = here < 0 ? (direction > 0 ? 0 : count - 1) : ((here + direction) % count + count) % count;
    source.choose (target);
    refresh();
}

// Categories come in the order of their first sounds, and the sounds of one category need not
// stand together. current must be -1 or a place inside sounds, as it is used as an index.
juce::PopupMenu SoundStrip::makeMenu (const std::vector<SoundLabel>& sounds, int current)
{
    juce::PopupMenu menu;
    juce::StringArray categories;

    for (const auto& sound : sounds)
        categories.addIfNotAlreadyThere (sound.category);

    for (const auto& category : categories)
    {
        juce::PopupMenu sub;
        // only holds the last match, so it is used just when count ends at 1.
        int only = -1, count = 0;

        for (size_t i = 0; i < sounds.size(); ++i)
        {
            if (sounds[i].category != category)
                continue;
            juce::PopupMenu::Item item (sounds[i].name);
            // Plus 1 because JUCE keeps id 0 for a menu closed without a choice.
            item.itemID = (int)i + 1;
            item.isTicked = (int)i == current;
            sub.addItem (item);
            only = (int)i;
            ++count;
        }

        // A category of one sound named as itself (Init) is an item of its own, not a submenu.
        if (count == 1 && sounds[(size_t)only].name == category)
            menu.addItem (only + 1, category, true, only == current);
        else
            menu.addSubMenu (category, sub, true, nullptr, current >= 0 && sounds[(size_t)current].category == category);
    }

    return menu;
}

void SoundStrip::showMenu()
{
    const auto sounds = source.sounds != nullptr ? source.sounds() : std::vector<SoundLabel>{};
    const auto here = source.current != nullptr ? source.current() : -1;
    // The menu is answered later, when the strip may be gone; this pointer is null by then.
    juce::Component::SafePointer<SoundStrip> self (this);

    auto menu = makeMenu (sounds, here);
    const auto undoName = source.undoName != nullptr ? source.undoName() : juce::String();
    const auto redoName = source.redoName != nullptr ? source.redoName() : juce::String();

    if (source.save != nullptr)
    {
        menu.addSeparator();
        menu.addItem (saveCommand, "Save sound...");
    }

    if (source.setVaryAmount != nullptr)
    {
        // Rounded, so a float just off a whole percent still gets its tick. An amount that is not
        // offered, such as 0.3, ticks nothing.
        const auto now = source.varyAmount != nullptr ? juce::roundToInt (source.varyAmount() * 100.0f) : 0;
        juce::PopupMenu amounts;
        for (const auto percent : varyAmounts)
            amounts.addItem (firstAmountCommand + percent, juce::String (percent) + " %", true, percent == now);
        menu.addSubMenu ("Vary by", amounts);
    }

    if (source.undo != nullptr)
    {
        menu.addSeparator();
        menu.addItem (undoCommand, undoName.isEmpty() ? "Undo" : "Undo " + undoName, undoName.isNotEmpty());
        menu.addItem (redoCommand, redoName.isEmpty() ? "Redo" : "Redo " + redoName, redoName.isNotEmpty());
    }

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [self] (int chosen)
                        {
                            if (self == nullptr || chosen <= 0)
                                return;

                            // Ids fall in separate ranges: 3 chooses place 2, and 100135 sets the
                            // amount to 0.35. The test against undoCommand keeps a command's id
                            // from reaching choose(), and limits the list to 99999 sounds.
                            auto& s = self->source;
                            if (chosen == undoCommand && s.undo != nullptr)
                                s.undo();
                            else if (chosen == redoCommand && s.redo != nullptr)
                                s.redo();
                            else if (chosen == saveCommand && s.save != nullptr)
                                s.save();
                            else if (chosen > firstAmountCommand && chosen <= firstAmountCommand + 100
                                     && s.setVaryAmount != nullptr)
                                s.setVaryAmount ((float)(chosen - firstAmountCommand) / 100.0f);
                            else if (chosen < undoCommand && s.choose != nullptr)
                                s.choose (chosen - 1);
                            self->refresh();
                        });
}

// The strip also spans the gaps round the buttons, where a click does nothing; clicks on a button
// go to the button itself.
void SoundStrip::mouseDown (const juce::MouseEvent& e)
{
    if (windowArea().contains (e.position))
        showMenu();
}

void SoundStrip::paint (juce::Graphics& g)
{
    // The window's glass is in the art; the text glows in it like a backlit legend: a soft amber
    // halo, then the cream letters.
    const auto area = windowArea().reduced (14.0f, 8.0f);
    const juce::Colour halo (PanelLookAndFeel::Colours::lit), letters (PanelLookAndFeel::Colours::litLegend);

    const auto categoryArea = area.withHeight (14.0f);
    const auto nameArea = area.withTrimmedTop (16.0f);
    const auto name = shown.name.isNotEmpty() ? shown.name.toUpperCase() : juce::String ("UNTITLED");
    const auto category = shown.category == shown.name ? juce::String() : shown.category.toUpperCase();

    // Four faint copies, each one pixel off, make the halo, and the letters go on top. alpha
    // scales both, so the category at 0.62 has a halo of about 0.17. Long text stays on one line,
    // squeezed to no less than 80 percent of its width.
    auto glowText = [&g, &halo, &letters] (const juce::String& text, juce::Rectangle<float> where, float height,
                                           juce::Justification just, float alpha)
    {
        g.setFont (PanelLookAndFeel::panelFont (height));
        g.setColour (halo.withAlpha (0.28f * alpha));
        for (const auto& offset : {juce::Point<float> (-1.0f, 0.0f), {1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}})
            g.drawFittedText (text, where.translated (offset.x, offset.y).toNearestInt(), just, 1, 0.8f);
        g.setColour (letters.withAlpha (alpha));
        g.drawFittedText (text, where.toNearestInt(), just, 1, 0.8f);
    };

    glowText (category, categoryArea, 12.0f, juce::Justification::centredLeft, 0.62f);
    if (shownEdited)
        glowText ("EDITED", categoryArea, 12.0f, juce::Justification::centredRight, 0.9f);
    glowText (name, nameArea, 27.0f, juce::Justification::centredLeft, 1.0f);
}

void SoundStrip::StepButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto face = getLocalBounds().toFloat().reduced (4.0f);

    // Held is tested first because a held button is usually under the mouse too. At rest nothing
    // is drawn and the art shows through.
    if (down)
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (face, 3.0f);
    }
    else if (highlighted)
    {
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.fillRoundedRectangle (face, 3.0f);
    }
}
