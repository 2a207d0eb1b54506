#pragma once

#include "look/Theme.h"

#include <juce_graphics/juce_graphics.h>

/** The track editor's own colours (ARGB): its background, panels, bars, text, dimmed text,
    silver, gold and the meter's RMS and peak. Where a colour is the editor side's shared one
    it is tandel::theme's. */
const juce::Colour kBg { 0xff16181b };
const juce::Colour kPanel = tandel::theme::panel2;
const juce::Colour kBar = tandel::theme::bar;
const juce::Colour kText = tandel::theme::text;
const juce::Colour kDim = tandel::theme::dim;
const juce::Colour kSilver = tandel::theme::silver;
const juce::Colour kGold = tandel::theme::gold;
const juce::Colour kRms { 0xff4fd1a5 };
const juce::Colour kPeak = tandel::theme::gold;
