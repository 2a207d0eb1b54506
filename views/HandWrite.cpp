/*
 * Routes a plain value through setPlain(), which looks up the parameter and scales it to 0..1,
 * into the gesture made by setParameter(); stampTouch() stores wall-clock milliseconds where no
 * parameter is written.
 */
#include "views/HandWrite.h"

namespace tandel::handwrite
{

void setParameter (juce::AudioProcessorParameter& param, float normalised)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}

void setPlain (TandelAudioProcessor& processor, const juce::String& id, float plain)
{
    if (auto* param = processor.parameters.getParameter (id))
        setParameter (*param, param->convertTo0to1 (plain));
}

void stampTouch (TandelAudioProcessor& processor)
{
    processor.handTouchMs.store ((std::int64_t) juce::Time::currentTimeMillis());
}

} // namespace tandel::handwrite
