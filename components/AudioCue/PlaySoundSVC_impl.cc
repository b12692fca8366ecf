#include "PlaySoundSVC_impl.h"

#include "PlayerCommand.h"

PlaySoundSVC_impl::PlaySoundSVC_impl() = default;

PlaySoundSVC_impl::~PlaySoundSVC_impl() = default;

void PlaySoundSVC_impl::play() {
  // The player's status is not reported to the caller: it has written its
  // own messages to the process's output.
  audio_cue::playSound(fileName());
}

void PlaySoundSVC_impl::setFileName(const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = file;
}

std::string PlaySoundSVC_impl::fileName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_;
}
