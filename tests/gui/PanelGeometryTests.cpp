/*
 * Checks that the generated layout tables, the sprite masks and a live BunkerPanel agree on where
 * everything lies. The control tests walk a table, turn each row into a rectangle with spriteRect,
 * look up the control by the row's id and compare the two in panel coordinates. They also ask the
 * panel which component lies under a point, so a control covered by another fails as well as a
 * misplaced one. The tests of repainted areas and of the meter scale build no panel and compare
 * the tables with static functions or with themselves.
 */
#include "app/PluginEditor.h"
#include "PanelTestSupport.h"

// The panel's geometry comes from the art generator's tables: every control's hit area must lie on
// its own picture, and every area the panel repaints must be the place its sprite is drawn.
namespace
{
    // The offset is for sprites whose stored position is relative to their own centre; the default
    // leaves the row where the table puts it on the panel.
    juce::Rectangle<float> spriteRect (int row, juce::Point<float> offset = {})
    {
        const auto& s = UiAssets::sprites[row];
        return {s.x + offset.x, s.y + offset.y, s.w, s.h};
    }

    /** Coverage (0 to 255) of a sprite row's mask at a panel point, the row placed at the given offset. */
    int coverageAt (PanelArt& art, int row, juce::Point<float> point, juce::Point<float> offset = {})
    {
        // The mask is read at two pixels per panel unit: a point 10 units right of the sprite's
        // left edge reads column 20. A point outside the mask reads as transparent, so it gives 0
        // rather than an error.
        const auto local = (point - spriteRect (row, offset).getPosition()) * 2.0f;
        return art.mask (row).getPixelAt ((int)local.x, (int)local.y).getAlpha();
    }

    const juce::Rectangle<float> panelRect{0.0f, 0.0f, (float)BunkerPanel::panelWidth,
                                           (float)BunkerPanel::panelHeight};
} // namespace

class PanelGeometryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running. Without it, empty tables would
        // let the loops below pass without checking anything.
        ASSERT_TRUE (PanelTest::layoutPresent()) << "the generated layout tables carry no controls";
    }

    QuorbitProcessor proc;
    // Declared in the fixture so that the art outlives the panels, which are locals of the tests
    // and are built on a reference to it.
    juce::SharedResourcePointer<PanelArt> art;
};

TEST_F (PanelGeometryTest, EveryDialIsHitOnItsOwnPicture)
{
    BunkerPanel panel (proc.panelFeed, *art);
    // getComponentAt finds nothing in an invisible component, so the lookups by point below depend
    // on this.
    panel.setVisible (true);

    for (const auto& row : UiAssets::dials)
    {
        SCOPED_TRACE (row.id);
        const juce::Point<float> centre (row.centreX, row.centreY);
        auto* control = panel.findControl (row.id);
        // Ends the whole test, not just this row, because the control is dereferenced below.
        ASSERT_NE (control, nullptr);

        // Knob caps are stored around their centre; a selector's sprite sits on the panel.
        const auto picture = row.isSelector != 0 ? spriteRect (row.sprite) : spriteRect (row.sprite, centre);
        const auto offset = row.isSelector != 0 ? juce::Point<float>() : centre;
        // The hit radius is a share of the dial's size, larger for a selector: a size of 100 gives
        // 62 for a selector and 34 for a knob.
        const auto radius = (row.isSelector != 0 ? 0.62f : 0.34f) * row.size;

        EXPECT_TRUE (panelRect.contains (picture)) << picture.toString();
        EXPECT_LE (picture.getCentre().getDistanceFrom (centre), 1.0f)
            << "the picture is not centred on the dial";
        // Tests the square around the hit circle, which is stricter than the circle itself.
        // Touching the picture's edge still counts as inside.
        EXPECT_TRUE (
            picture.contains (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre)))
            << "the hit circle of radius " << radius << " reaches past the picture " << picture.toString();
        // More than half opaque at the centre, so a sprite of the right size but with a hole or
        // empty art there fails.
        EXPECT_GT (coverageAt (*art, row.sprite, centre, offset), 128)
            << "nothing is drawn at the hit centre";

        // As placed: the control's bounds hold its picture, and it answers at its centre.
        const auto bounds = control->getBounds();
        // Rounded outwards, so no fraction of the picture is cut off: a picture from 10.4 to 15.4
        // needs bounds from 10 to 16.
        EXPECT_EQ (bounds, picture.getSmallestIntegerContainer());
        const auto local = (centre - bounds.getPosition().toFloat()).toInt();
        EXPECT_TRUE (control->hitTest (local.x, local.y));
        // Goes through the panel's own lookup, so it also fails if a sibling lies over the dial's
        // centre.
        EXPECT_EQ (panel.getComponentAt (centre.toInt()), control);
    }
}

TEST_F (PanelGeometryTest, EveryLeverIsHitOnItsOwnPicture)
{
    BunkerPanel panel (proc.panelFeed, *art);
    panel.setVisible (true);

    for (const auto& row : UiAssets::toggles)
    {
        SCOPED_TRACE (row.id);
        const juce::Point<float> pivot (row.pivotX, row.pivotY);
        const auto picture = spriteRect (row.sprite);
        // Null both for an unknown id and for a control of another type, so the assertion below
        // covers the two cases.
        auto* control = dynamic_cast<ToggleControl*> (panel.findControl (row.id));
        ASSERT_NE (control, nullptr);

        EXPECT_TRUE (panelRect.contains (picture));
        EXPECT_LE (picture.getCentre().getDistanceFrom (pivot), 1.0f);
        // The lever needs 27 units of picture on each side of its pivot.
        EXPECT_TRUE (picture.contains (juce::Rectangle<float> (54.0f, 54.0f).withCentre (pivot)));
        EXPECT_GT (coverageAt (*art, row.sprite, pivot), 128) << "nothing is drawn at the pivot";
        EXPECT_EQ (control->getBounds(), picture.getSmallestIntegerContainer());
        // The control keeps its centre in its own coordinates. Its bounds are whole numbers, so
        // the centre has to carry the pivot's fraction for this exact comparison to hold.
        EXPECT_EQ (control->centre + control->getPosition().toFloat(), pivot);
        EXPECT_EQ (panel.getComponentAt (pivot.toInt()), control);
    }
}

TEST_F (PanelGeometryTest, EveryLitButtonIsItsOverlay)
{
    BunkerPanel panel (proc.panelFeed, *art);
    panel.setVisible (true);

    for (const auto& row : UiAssets::buttons)
    {
        SCOPED_TRACE (row.id);
        const juce::Rectangle<float> face (row.x, row.y, row.w, row.h);
        auto* control = dynamic_cast<LitButtonControl*> (panel.findControl (row.id));
        ASSERT_NE (control, nullptr);

        EXPECT_TRUE (panelRect.contains (face));
        // Compared exactly and unrounded: even a fraction of a unit between the table's face and
        // its overlay fails.
        EXPECT_EQ (spriteRect (row.sprite), face) << "the lit overlay is not drawn over the button's face";
        EXPECT_EQ (control->getBounds(), face.getSmallestIntegerContainer());
        // Checked separately because an empty area could satisfy the containment test below.
        EXPECT_FALSE (control->pressArea.isEmpty());
        EXPECT_TRUE (control->getLocalBounds().toFloat().contains (control->pressArea));
        EXPECT_EQ (panel.getComponentAt (face.getCentre().toInt()), control);
    }
}

TEST_F (PanelGeometryTest, RepaintedAreasAreWhereTheirSpritesAreDrawn)
{
    EXPECT_EQ (UiAssets::panelWidth, BunkerPanel::panelWidth);
    EXPECT_EQ (UiAssets::panelHeight, BunkerPanel::panelHeight);

    // Rounds outwards, so a repainted area equal to this covers each pixel the sprite can touch.
    const auto drawnAt = [] (int row) { return spriteRect (row).getSmallestIntegerContainer(); };
    const auto onPanel = panelRect.toNearestInt();

    EXPECT_EQ (BunkerPanel::captionArea(), drawnAt (UiAssets::captionSprite));
    EXPECT_EQ (BunkerPanel::unitArea(), drawnAt (UiAssets::unitSprite));

    for (int k = 0; k < UiAssets::numTubes; ++k)
    {
        EXPECT_EQ (BunkerPanel::tubeArea (k), drawnAt (UiAssets::tubeSprites[k])) << "tube " << k;
        // The tubes must run from left to right in index order, with the unit sprite's area
        // starting to the right of each tube's left edge.
        EXPECT_LT (BunkerPanel::tubeArea (k).getX(), BunkerPanel::unitArea().getX()) << "tube " << k;

        if (k > 0)
        {
            EXPECT_GT (BunkerPanel::tubeArea (k).getX(), BunkerPanel::tubeArea (k - 1).getX())
                << "tube " << k;
        }
    }

    for (int j = 0; j < PanelGlow::count; ++j)
        EXPECT_TRUE (onPanel.contains (BunkerPanel::glowArea (j))) << "glow " << j;

    for (int k = 1; k < PanelLamp::count; ++k)
        EXPECT_TRUE (onPanel.contains (PanelLayout::lampArea (k))) << "lamp " << k;

    for (int m = 0; m < 2; ++m)
        EXPECT_TRUE (onPanel.contains (PanelLayout::meterArea (m))) << "meter " << m;
}

TEST_F (PanelGeometryTest, MeterScaleFitsTheNeedlesFrames)
{
    for (const auto row : UiAssets::vuSprites)
    {
        const auto frames = UiAssets::sprites[row].frameCount;
        const auto first = UiAssets::needleFrameZeroDegrees;
        // Frames are one degree apart and the first is included in the count: starting at -50, 101
        // frames would end at 50.
        const auto last = first + (float)(frames - 1);

        // Repeated for each meter sprite, since the last angle depends on that sprite's frame
        // count.
        for (int k = 0; k < UiAssets::numVuMarks; ++k)
        {
            EXPECT_GE (UiAssets::vuScaleDegrees[k], first) << "mark " << k;
            EXPECT_LE (UiAssets::vuScaleDegrees[k], last) << "mark " << k;

            if (k > 0)
            {
                // Both columns must rise strictly, so a higher level always means a larger angle
                // and no two marks coincide.
                EXPECT_GT (UiAssets::vuScaleDb[k], UiAssets::vuScaleDb[k - 1]) << "mark " << k;
                EXPECT_GT (UiAssets::vuScaleDegrees[k], UiAssets::vuScaleDegrees[k - 1]) << "mark " << k;
            }
        }
    }
}

TEST_F (PanelGeometryTest, NameplateLiesClearOfEveryControl)
{
    BunkerPanel panel (proc.panelFeed, *art);
    panel.setVisible (true);
    const auto plate = PanelLayout::nameplateArea();
    EXPECT_TRUE (panelRect.toNearestInt().contains (plate));

    for (auto* child : panel.getChildren())
    {
        // Only parameter controls are held to this; other children of the panel may overlap the
        // plate. Bounds that merely share an edge do not intersect.
        if (dynamic_cast<ParamControl*> (child) != nullptr)
        {
            EXPECT_FALSE (child->getBounds().intersects (plate)) << child->getTitle();
        }
    }
}
