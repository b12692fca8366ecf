// AudioCue: plays the configured sound file with the command-line player
// when its PlaySound service is called. The file name in force is handed to
// the servant at each activation.
#pragma once

#include <string>

#include "PlaySoundSVC_impl.h"
#include "morlet/ConfigTable.h"
#include "morlet/CorbaPort.h"
#include "morlet/DataFlowComponentBase.h"

namespace RTC {
class Manager;
}

// The component's profile, ending with an empty key; the configuration's
// defaults are added from the component's parameter table
// (AudioCue::profile()).
extern const char* const audiocue_spec[];

// Registers the component type "AudioCue" with the manager.
extern "C" void AudioCueInit(RTC::Manager* manager);

class AudioCue : public RTC::DataFlowComponentBase {
 public:
  explicit AudioCue(RTC::Manager* manager);
  ~AudioCue() override;

  // audiocue_spec with a "conf.default.<key>" entry for every parameter:
  // the profile the component type is registered with.
  static quarn::Properties profile();

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;

  // The configuration in force, checked: an empty file name is worded as a
  // refusal; activation logs it at warning level and goes on (the calls
  // then play nothing).
  morlet::ConfigCheck validate() const;

  PlaySoundSVC_impl& servant() { return m_PlaySound; }

 private:
  static const morlet::Parameter<AudioCue> kParameters[];

  std::string m_sound_fname;  // "sound_fname": relative to the working directory unless absolute
  RTC::CorbaPort m_PlaySoundProvPort;
  PlaySoundSVC_impl m_PlaySound;
};
