/*
 * Ties a sound-playing servant to a component's life cycle. Initialisation publishes the servant
 * on a service port and binds the file name to the configuration; each activation checks the bound
 * name and copies it into the servant, whose calls read that copy and not the bound member. The
 * class has no periodic step of its own, so playing is driven by service calls alone.
 */
#include "AudioCue.h"

#include "PlayerCommand.h"
#include "morlet/Manager.h"

// clang-format off
const char* const audiocue_spec[] = {
    "implementation_id", "AudioCue",
    "type_name", "AudioCue",
    "description", "reproduce a wav file ",
    "version", "1.0.0",
    "vendor", "Marvesk",
    "category", "communication",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "conf.__widget__.sound_fname", "text",
    ""};
// clang-format on

const morlet::Parameter<AudioCue> AudioCue::kParameters[] = {
    {audio_cue::kSoundFileKey, audio_cue::kSoundFileDefault, &AudioCue::m_sound_fname, ""},
};

quarn::Properties AudioCue::profile() { return morlet::profileWith(audiocue_spec, kParameters); }

AudioCue::AudioCue(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager), m_PlaySoundProvPort("PlaySoundProv") {}

AudioCue::~AudioCue() {
  // The servant is a member and goes before the port: no call may reach it
  // any more.
  m_PlaySoundProvPort.deactivate();
}

RTC::ReturnCode_t AudioCue::onInitialize() {
  m_PlaySoundProvPort.registerProvider("PlaySound", "PlaySound", m_PlaySound);
  addPort(m_PlaySoundProvPort);
  morlet::bindParameters(*this, *this, kParameters);
  return RTC::RTC_OK;
}

morlet::ConfigCheck AudioCue::validate() const {
  morlet::ConfigCheck check;
  check.require(!m_sound_fname.empty(), audio_cue::kSoundFileKey, m_sound_fname, "no sound file, nothing is played");
  return check;
}

RTC::ReturnCode_t AudioCue::onActivated(RTC::UniqueId) {
  const morlet::ConfigCheck check = validate();
  // Refusals are only logged here. An empty name is still handed over below, so it replaces the
  // name of an earlier activation instead of leaving that one to be played.
  for (const std::string& warning : check.refusals()) RTC_WARN(("%s", warning.c_str()));
  m_PlaySound.setFileName(m_sound_fname);
  return RTC::RTC_OK;
}

extern "C" void AudioCueInit(RTC::Manager* manager) {
  manager->registerFactory(AudioCue::profile(), RTC::Create<AudioCue>, RTC::Delete<AudioCue>);
}
