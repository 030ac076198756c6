// Copyright 2026 The ORVELT Authors.
//
// Loads a nanoapp shared object the way a CHRE runtime does: by its exported descriptor.
#ifndef ORVELT_SIM_NANOAPP_H_
#define ORVELT_SIM_NANOAPP_H_

#include <chre.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvelt::sim {

class Nanoapp {
 public:
  //! Loads the shared object at path and checks its descriptor (magic, struct minor version,
  //! target API major version, entry points). On failure returns null and says why in *error.
  static std::unique_ptr<Nanoapp> load(const std::string &path, std::string *error);
  //! Loads a shared object from bytes in memory, checked as load() checks a file. Each image
  //! is a file of its own (an anonymous memory file), so the dynamic loader never hands back an
  //! object loaded before: its data starts as the image has it.
  static std::unique_ptr<Nanoapp> loadImage(const uint8_t *bytes, size_t size, std::string *error);
  //! A nanoapp linked into this program, as a runtime's static nanoapps are, by its descriptor;
  //! checked as load() checks one.
  static std::unique_ptr<Nanoapp> linked(const chreNslNanoappInfo &info, std::string *error);
  ~Nanoapp();  // calls end first if the nanoapp was started and not ended, then unloads it
  Nanoapp(const Nanoapp &) = delete;
  Nanoapp &operator=(const Nanoapp &) = delete;

  const chreNslNanoappInfo &info() const { return *info_; }
  void *symbol(const char *name) const;

  bool start();
  void handleEvent(uint32_t senderInstanceId, uint16_t eventType, const void *eventData);
  void end();
  bool started() const { return started_; }

 private:
  Nanoapp(void *handle, const chreNslNanoappInfo *info, int imageFd = -1)
      : handle_(handle), info_(info), imageFd_(imageFd) {}
  //! The checks of load() on the file at path; what refers to it in messages is named.
  static std::unique_ptr<Nanoapp> open(const std::string &path, const std::string &named,
                                       int imageFd, std::string *error);
  void *handle_;  // null for a linked nanoapp
  const chreNslNanoappInfo *info_;
  int imageFd_;  // the memory file of an image, open while the object may be mapped
  bool started_ = false;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_NANOAPP_H_
