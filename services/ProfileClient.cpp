#include "services/ProfileClient.h"

#include "services/ServiceConfig.h"

#include "rules/DataFiles.h"

namespace tandel
{

juce::String ProfileClient::userToken()
{
    return juce::String::fromUTF8 (ServiceConfig::read (ServiceConfig::userToken).c_str());
}

juce::File ProfileClient::tandelDir()
{
    return files::dataFolder();
}

} // namespace tandel
