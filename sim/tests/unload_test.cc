// Copyright 2026 The ORVELT Authors.
//
// Nanoapps loaded from memory and unloaded as the framework does: checked as a file is, fresh
// on every load, and leaving no sensor request behind.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Sink = void (*)(uint16_t, const void *);

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes variant(const std::string &name) {
  return readFile(std::string(VARIANTS_DIR) + "/" + name + ".so");
}

std::unique_ptr<Nanoapp> fromMemory(const Bytes &image, std::string *error) {
  return Nanoapp::loadImage(image.data(), image.size(), error);
}

TEST(LoadImage, LoadsANanoappFromMemory) {
  Runtime runtime;
  std::string error;
  auto app = fromMemory(variant("good"), &error);
  ASSERT_NE(app, nullptr) << error;
  EXPECT_STREQ(app->info().name, "VARIANT");
  EXPECT_TRUE(app->start());
}

// What the file loader refuses, an image in memory is refused for, naming it "the image".
TEST(LoadImage, RefusesWhatAFileIsRefusedForAndAnotherProcessorsBuild) {
  Runtime runtime;
  Bytes otherMachine = variant("good");
  // e_machine, the 16-bit field after e_ident and e_type, in either class.
  const uint16_t machine = EM_S390;
  std::memcpy(&otherMachine[EI_NIDENT + 2], &machine, 2);
  Bytes truncated = variant("good");
  truncated.resize(truncated.size() / 2);
  const struct {
    Bytes image;
    const char *reason;
  } refusals[] = {
      {otherMachine, "cannot load the image: built for another processor (ELF machine 22"},
      {truncated, "cannot load the image: truncated: "},
      {Bytes{'#', '!', '/', 'b', 'i', 'n'}, "cannot load the image: not an ELF file"},
      {variant("bad_magic"), "cannot load the image: descriptor magic is 0x50E69978"},
      {variant("api_version_2"), "has major version 2, this runtime has 1"},
      {variant("no_descriptor"), "cannot load the image: it exports no"},
  };
  for (const auto &r : refusals) {
    std::string error;
    EXPECT_EQ(fromMemory(r.image, &error), nullptr);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
}

// The recorder's sink pointer is writable data, null in the image: a load that handed back an
// object loaded before would show the value set in it.
TEST(LoadImage, EveryLoadIsFreshEvenOfTheSameBytes) {
  Runtime runtime;
  const Bytes image = readFile(RECORDER_PATH);
  std::string error;
  auto first = fromMemory(image, &error);
  ASSERT_NE(first, nullptr) << error;
  auto *firstSink = static_cast<Sink *>(first->symbol("event_recorder_sink"));
  *firstSink = [](uint16_t, const void *) {};
  auto second = fromMemory(image, &error);  // while the first is still loaded
  ASSERT_NE(second, nullptr) << error;
  EXPECT_NE(second->symbol("event_recorder_sink"), static_cast<void *>(firstSink));
  EXPECT_EQ(*static_cast<Sink *>(second->symbol("event_recorder_sink")), nullptr);
  first.reset();
  second.reset();
  for (int i = 0; i < 3; ++i) {  // unloaded first, then loaded again
    auto again = fromMemory(image, &error);
    ASSERT_NE(again, nullptr) << error;
    auto *sink = static_cast<Sink *>(again->symbol("event_recorder_sink"));
    EXPECT_EQ(*sink, nullptr);
    *sink = [](uint16_t, const void *) {};
  }
}

std::vector<uint16_t> g_seen;

TEST(Unload, EndsTheNanoappReleasesItsSensorsAndDropsWhatTheyStillHad) {
  Runtime runtime;
  for (Sensor &sensor : defaultSensors()) {
    runtime.addSensor(std::move(sensor));
  }
  std::string error;
  auto app = Nanoapp::load(RECORDER_PATH, &error);
  ASSERT_NE(app, nullptr) << error;
  *static_cast<Sink *>(app->symbol("event_recorder_sink")) = [](uint16_t type, const void *) {
    g_seen.push_back(type);
  };
  ASSERT_TRUE(app->start());
  uint32_t accel = 0, gyro = 0, baro = 0;
  ASSERT_TRUE(runtime.findDefault(CHRE_SENSOR_TYPE_ACCELEROMETER, &accel));
  ASSERT_TRUE(runtime.findDefault(CHRE_SENSOR_TYPE_GYROSCOPE, &gyro));
  ASSERT_TRUE(runtime.findDefault(CHRE_SENSOR_TYPE_PRESSURE, &baro));
  // Batched readings wait in the sensor: a release would deliver them, an unload drops them.
  ASSERT_TRUE(
      runtime.configure(accel, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 10000000, 1000000000));
  ASSERT_TRUE(runtime.configure(gyro, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 10000000, 0));
  runtime.advance(*app, 100000000);
  const size_t delivered = g_seen.size();
  EXPECT_GT(delivered, 0u);
  runtime.clearCalls();

  EXPECT_EQ(runtime.unload(*app), 2u);
  EXPECT_FALSE(app->started());
  for (const uint32_t handle : {accel, gyro, baro}) {
    EXPECT_FALSE(runtime.sensor(handle)->status.enabled) << handle;
    EXPECT_FALSE(runtime.sensor(handle)->sampling.active) << handle;
  }
  EXPECT_TRUE(runtime.calls().empty());  // the framework's release is no call of the nanoapp
  app.reset();
  const uint64_t before = runtime.now();
  runtime.idle(2000000000);
  EXPECT_EQ(runtime.now(), before + 2000000000);
  EXPECT_EQ(g_seen.size(), delivered);
  EXPECT_EQ(runtime.sensors().nextEventTime(), UINT64_MAX);
}

}  // namespace
}  // namespace orvelt::sim
