// Copyright 2026 The ORVELT Authors.
//
// The verbs that swap the nanoapp under test: load FILE puts a new build in place of the one
// running (fresh: forwarding on, nothing configured), unload takes it away, over any link that
// can do either. What becomes of a stream when its nanoapp goes is then for expect to judge.
// Before either, the session releases every sensor it configured: a framework may leave an
// unloaded nanoapp's sensor requests in place (and a nanoapp cannot release them as it ends),
// and then nobody can release them.
#include <string>
#include <vector>

#include "engine.h"
#include "orvelt_nanoapp_image/nanoapp_image.h"
#include "text.h"

namespace orvelt::session {

std::string HostLink::readNanoapp(const std::string &path, std::vector<uint8_t> *bytes) {
  return nanoapp_image::readImageFile(path, bytes);
}

bool Engine::loadNanoapp(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::string error;
  error = link_->readNanoapp(path, &bytes);
  if (!error.empty()) {
    fail("load: cannot read " + text::clip(path) + ": " + error);
    return false;
  }
  releaseBeforeUnload("the load");
  if (!link_->loadNanoapp(bytes, &error)) {
    fail("load: " + text::clip(path) + " is not loaded: " + error);
    return false;
  }
  forwarding_ = true;  // a fresh nanoapp forwards from its start
  holdings_ = {};
  last_.reset();
  note("loaded " + text::clip(path) + " (" + std::to_string(bytes.size()) +
       " bytes) in place of the nanoapp that ran");
  return true;
}

void Engine::releaseBeforeUnload(const std::string &what) {
  for (const std::string &done : releaseSensorsHeld()) {
    note(done + ", before " + what);
  }
}

bool Engine::unloadNanoapp() {
  std::string error;
  releaseBeforeUnload("the unload");
  if (!link_->unloadNanoapp(&error)) {
    fail("unload: " + error);
    return false;
  }
  holdings_ = {};  // released above; what could not be is the framework's now
  last_.reset();
  note("unloaded the nanoapp");
  return true;
}

bool loadVerb(Engine &engine, const ScriptLine &line) {
  if (line.words.size() != 2) {
    engine.fail("load: expected one nanoapp file (load build/orvelt.so)");
    return false;
  }
  return engine.loadNanoapp(line.words[1]);
}

bool unloadVerb(Engine &engine, const ScriptLine &line) {
  if (line.words.size() != 1) {
    engine.fail("unload: takes no arguments");
    return false;
  }
  return engine.unloadNanoapp();
}

}  // namespace orvelt::session
