// Copyright 2026 The ORVELT Authors.
//
// The real orvelt.so loaded beside the trivial runtime; what it is fed comes from workload.h.
#ifndef ORVELT_BENCH_BENCH_NANOAPP_H_
#define ORVELT_BENCH_BENCH_NANOAPP_H_

#include <chre.h>
#include <dlfcn.h>

#include <string>

namespace orvelt::bench {

//! Path of the nanoapp measured, set by the build.
inline const char *nanoappPath() { return ORVELT_NANOAPP_PATH; }

//! Loads the nanoapp by its descriptor and starts it. Every symbol is bound at load, so that no
//! lazy binding is counted with the first event. Null on failure, with the reason in *error.
inline const chreNslNanoappInfo *loadNanoapp(const char *path, std::string *error) {
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  const auto *info =
      static_cast<const chreNslNanoappInfo *>(dlsym(handle, CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME));
  if (info == nullptr || !info->entryPoints.start()) {
    *error = std::string(path) + ": no descriptor, or the nanoapp refused to start";
    return nullptr;
  }
  return info;
}

}  // namespace orvelt::bench

#endif  // ORVELT_BENCH_BENCH_NANOAPP_H_
