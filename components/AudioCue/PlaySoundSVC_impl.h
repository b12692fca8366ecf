// The servant of the audio cue's PlaySound service. play() arrives on the
// ORB's threads, while the component sets the file name at each activation
// on its execution context's thread: the name is kept under a lock and each
// call plays the name it copied at its start, so calls at the same time
// each run a player of their own on a whole name.
#pragma once

#include <mutex>
#include <string>

#include "sound.hh"

class PlaySoundSVC_impl : public virtual POA_PlaySound, public virtual PortableServer::RefCountServantBase {
 public:
  PlaySoundSVC_impl();
  virtual ~PlaySoundSVC_impl();

  // Plays the file with the player and returns when it has ended. Nothing
  // is started while no file name has been set (before the first
  // activation); a player that fails is not reported.
  void play() override;

  void setFileName(const std::string& file);
  std::string fileName() const;

 private:
  mutable std::mutex mutex_;
  std::string file_;
};
