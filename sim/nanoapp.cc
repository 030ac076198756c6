// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/nanoapp.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "orvelt_nanoapp_image/nanoapp_image.h"

namespace orvelt::sim {
namespace {

// "0x", eight digits and the terminator take 11 of the 16 bytes, so nothing is cut: 26 gives
// 0x0000001A.
std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08" PRIX32, v);
  return text;
}

// Why the descriptor cannot be run by this runtime, or empty when it can.
std::string descriptorProblem(const chreNslNanoappInfo &info) {
  if (info.magic != CHRE_NSL_NANOAPP_INFO_MAGIC) {
    return "descriptor magic is " + hex32(info.magic) + ", expected " +
           hex32(CHRE_NSL_NANOAPP_INFO_MAGIC);
  }
  if (info.structMinorVersion != CHRE_NSL_NANOAPP_INFO_STRUCT_MINOR_VERSION) {
    return "descriptor struct minor version is " + std::to_string(info.structMinorVersion) +
           ", expected " + std::to_string(CHRE_NSL_NANOAPP_INFO_STRUCT_MINOR_VERSION);
  }
  // Only the major versions must agree; a nanoapp built for another minor version of the same
  // major is accepted.
  if (CHRE_API_MAJOR_VERSION(info.targetApiVersion) != CHRE_API_MAJOR_VERSION(CHRE_API_VERSION)) {
    return "target API version " + hex32(info.targetApiVersion) + " has major version " +
           std::to_string(CHRE_API_MAJOR_VERSION(info.targetApiVersion)) + ", this runtime has " +
           std::to_string(CHRE_API_MAJOR_VERSION(CHRE_API_VERSION));
  }
  // start(), handleEvent() and end() call through these pointers without a null check of their
  // own.
  if (info.entryPoints.start == nullptr || info.entryPoints.handleEvent == nullptr ||
      info.entryPoints.end == nullptr) {
    return "descriptor lacks an entry point";
  }
  return {};
}

// Why bytes cannot be loaded into this process, or empty: the one check of a nanoapp image
// (before the dynamic loader, which trusts the file's headers and would touch pages past the
// end of a truncated one), then this process's class and processor.
std::string imageProblem(std::vector<uint8_t> bytes) {
  nanoapp_image::NanoappImage image;
  std::string problem = nanoapp_image::checkImage(std::move(bytes), &image);
  return problem.empty() ? nanoapp_image::hostProblem(image) : problem;
}

}  // namespace

std::unique_ptr<Nanoapp> Nanoapp::load(const std::string &path, std::string *error) {
  // A name without a slash would send the dynamic loader searching its library path; the
  // user means the file of that name here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  std::vector<uint8_t> bytes;
  std::string problem = nanoapp_image::readImageFile(file, &bytes);
  if (problem.empty()) {
    problem = imageProblem(std::move(bytes));
  }
  if (!problem.empty()) {
    *error = "cannot load " + path + ": " + problem;
    return nullptr;
  }
  return open(file, path, -1, error);
}

std::unique_ptr<Nanoapp> Nanoapp::loadImage(const uint8_t *bytes, size_t size, std::string *error) {
  const std::string problem = imageProblem(std::vector<uint8_t>(bytes, bytes + size));
  if (!problem.empty()) {
    *error = "cannot load the image: " + problem;
    return nullptr;
  }
  const int fd = memfd_create("nanoapp", MFD_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot load the image: memfd_create: ") + std::strerror(errno);
    return nullptr;
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      *error = std::string("cannot load the image: ") + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  auto app = open("/proc/self/fd/" + std::to_string(fd), "the image", fd, error);
  if (app == nullptr) {
    ::close(fd);
  }
  return app;
}

std::unique_ptr<Nanoapp> Nanoapp::open(const std::string &file, const std::string &path,
                                       int imageFd, std::string *error) {
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    *error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  const auto *info =
      static_cast<const chreNslNanoappInfo *>(dlsym(handle, CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME));
  if (info == nullptr) {
    *error = path + " is not a nanoapp: it exports no " CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME;
    dlclose(handle);
    return nullptr;
  }
  const std::string refusal = descriptorProblem(*info);
  if (!refusal.empty()) {
    *error = path + " is refused: " + refusal;
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<Nanoapp>(new Nanoapp(handle, info, imageFd));
}

// For a nanoapp built into the program: there is no handle to close, and info must outlive the
// Nanoapp, which is given its address.
std::unique_ptr<Nanoapp> Nanoapp::linked(const chreNslNanoappInfo &info, std::string *error) {
  const std::string problem = descriptorProblem(info);
  if (!problem.empty()) {
    *error = std::string("linked nanoapp is refused: ") + problem;
    return nullptr;
  }
  return std::unique_ptr<Nanoapp>(new Nanoapp(nullptr, &info));
}

Nanoapp::~Nanoapp() {
  // end() is code inside the object, so it must run before dlclose can unmap it.
  if (started_) {
    end();
  }
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
  if (imageFd_ >= 0) {
    // The loader finds an object by its name too: while one loaded from this memory file stays
    // mapped (it cannot always be unloaded), the descriptor keeps its number from being reused
    // for the next image's name.
    const std::string name = "/proc/self/fd/" + std::to_string(imageFd_);
    // RTLD_NOLOAD loads nothing and yields a handle only if the object is still mapped. That
    // handle is a further reference, which dlclose gives back.
    if (void *still = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(still);
    } else {
      ::close(imageFd_);
    }
  }
}

void *Nanoapp::symbol(const char *name) const {
  // Without a handle the search covers the program's global symbols; a name not found gives null.
  return dlsym(handle_ != nullptr ? handle_ : RTLD_DEFAULT, name);
}

bool Nanoapp::start() {
  // When start() answers false, neither the destructor nor Runtime::unload() calls end().
  started_ = info_->entryPoints.start();
  return started_;
}

void Nanoapp::handleEvent(uint32_t senderInstanceId, uint16_t eventType, const void *eventData) {
  info_->entryPoints.handleEvent(senderInstanceId, eventType, eventData);
}

void Nanoapp::end() {
  info_->entryPoints.end();
  started_ = false;
}

}  // namespace orvelt::sim
