// Paints the editor's panel, controls and vignette included, into PNG files, for comparing the
// panel's pixels before and after a change to the editor's code: once as it opens, and once with
// every section switched on, the echo following the tempo and its lamps and buttons lit.
// Usage: quorbit_panel_snapshot out-prefix [scale]   (scale 0.5 to 2; default 1)
//        writes <out-prefix>-rest.png and <out-prefix>-lit.png
// Needs an X server (run it under xvfb-run).
#include "app/PluginEditor.h"
#include "app/PluginProcessor.h"

#include <iostream>

namespace
{
    bool writePng (const juce::Image& image, const juce::String& path)
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (!out.openedOk() || !png.writeImageToStream (image, out))
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            return false;
        }

        std::cout << file.getFullPathName() << "\n";
        return true;
    }

    void set (QuorbitProcessor& proc, const char* id, float realValue)
    {
        if (auto* p = proc.parameters.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: quorbit_panel_snapshot out-prefix [scale]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String prefix (argv[1]);
    const auto scale = argc > 2 ? juce::jlimit (0.5f, 2.0f, (float)std::atof (argv[2])) : 1.0f;

    QuorbitProcessor proc;
    juce::SharedResourcePointer<PanelArt> art;
    BunkerPanel panel (proc.panelFeed, *art);

    if (!writePng (panel.createComponentSnapshot (panel.getLocalBounds(), true, scale), prefix + "-rest.png"))
        return 1;

    // The steps are of fixed length and no audio runs, so every lamp comes out the same on every run.
    for (const auto* id : {"combOn", "modOn", "dlyOn", "rvbOn"})
        set (proc, id, 1.0f);

    set (proc, "dlySync", 1.0f);
    set (proc, "combRes", 1.1f);
    proc.panelFeed.noteOnCount.fetch_add (1);
    proc.panelFeed.midiEventCount.fetch_add (1);
    proc.panelFeed.blockCounter.fetch_add (1);

    for (int step = 0; step < 3; ++step)
    {
        proc.panelFeed.blockCounter.fetch_add (1);
        panel.tick (0.01f);
    }

    return writePng (panel.createComponentSnapshot (panel.getLocalBounds(), true, scale), prefix + "-lit.png")
               ? 0
               : 1;
}
