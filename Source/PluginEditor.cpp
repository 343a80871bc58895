#include "PluginEditor.h"
#include "PluginProcessor.h"
QuorbitEditor::QuorbitEditor (QuorbitProcessor& p) : AudioProcessorEditor (p) { setSize (1280, 860); }
