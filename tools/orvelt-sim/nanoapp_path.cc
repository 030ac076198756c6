// Copyright 2026 The ORVELT Authors.
#include "nanoapp_path.h"

#include <filesystem>
#include <system_error>

namespace orvelt::tool {

std::string defaultNanoapp(std::string *error) {
  namespace fs = std::filesystem;
  std::error_code failure;
  // The kernel's own resolved path of this binary (qemu-user gives the emulated program's).
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  if (failure) {
    *error = "cannot tell where orvelt-sim is (/proc/self/exe: " + failure.message() + ")";
    return "";
  }
  if (fs::equivalent(self, ORVELT_BUILD_TREE_TOOL, failure)) {
    return ORVELT_BUILD_TREE_NANOAPP;
  }
  return (self.parent_path() / ORVELT_NANOAPP_FROM_TOOL).lexically_normal().string();
}

}  // namespace orvelt::tool
