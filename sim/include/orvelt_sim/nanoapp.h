// Copyright 2026 The ORVELT Authors.
//
// Loads a nanoapp shared object the way a CHRE runtime does: by its exported descriptor.
#ifndef ORVELT_SIM_NANOAPP_H_
#define ORVELT_SIM_NANOAPP_H_

#include <chre.h>

#include <memory>
#include <string>

namespace orvelt::sim {

class Nanoapp {
 public:
  //! Loads the shared object at path and checks its descriptor (magic, struct minor version,
  //! target API major version, entry points). On failure returns null and says why in *error.
  static std::unique_ptr<Nanoapp> load(const std::string &path, std::string *error);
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
  Nanoapp(void *handle, const chreNslNanoappInfo *info) : handle_(handle), info_(info) {}
  void *handle_;  // null for a linked nanoapp
  const chreNslNanoappInfo *info_;
  bool started_ = false;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_NANOAPP_H_
