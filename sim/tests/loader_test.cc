// Copyright 2026 The ORVELT Authors.
#include <gtest/gtest.h>

#include <string>

#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::sim {
namespace {

std::string variant(const std::string &name) {
  return std::string(VARIANTS_DIR) + "/" + name + ".so";
}

TEST(Loader, LoadsStartsAndEndsAGoodNanoapp) {
  Runtime runtime;
  std::string error;
  auto app = Nanoapp::load(variant("good"), &error);
  ASSERT_NE(app, nullptr) << error;
  EXPECT_STREQ(app->info().name, "VARIANT");
  EXPECT_TRUE(app->start());
  EXPECT_TRUE(app->started());
  app->end();
  EXPECT_FALSE(app->started());
}

// Each refusal names what does not fit.
struct Refusal {
  const char *file;
  const char *reason;
};

class LoaderRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoaderRefuses, SaysWhyAndLoadsNothing) {
  const Refusal r = GetParam();
  const std::string path =
      std::string(r.file).find('/') == std::string::npos ? variant(r.file) : std::string(r.file);
  std::string error;
  EXPECT_EQ(Nanoapp::load(path, &error), nullptr);
  EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, LoaderRefuses,
    ::testing::Values(Refusal{"bad_magic", "descriptor magic is 0x50E69978, expected 0x50E69977"},
                      Refusal{"minor_version_0", "struct minor version is 0, expected 1"},
                      Refusal{"minor_version_2", "struct minor version is 2, expected 1"},
                      Refusal{"api_version_2", "has major version 2, this runtime has 1"},
                      Refusal{"no_descriptor",
                              "is not a nanoapp: it exports no _chreNslDsoNanoappInfo"},
                      Refusal{"no_end", "lacks an entry point"}, Refusal{NOT_AN_ELF, "cannot load"},
                      Refusal{"/nonexistent/nanoapp.so", "cannot load"}));

TEST(Loader, AcceptsAnyMinorApiVersionOfTheSameMajor) {
  Runtime runtime;
  std::string error;
  EXPECT_NE(Nanoapp::load(variant("api_version_1_7"), &error), nullptr) << error;
}

}  // namespace
}  // namespace orvelt::sim
