// Copyright 2026 The ORVELT Authors.
//
// Tab completion at the prompt: verbs for a line's first word and after `help`, sensor names
// for the words after a verb, from the session's own tables.
#include "prompt.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvelt_session/script.h"

namespace orvelt::tool {
namespace {

using Words = std::vector<std::string>;

TEST(PromptCompletion, OffersTheVerbsOrSensorsThatBeginWithTheWord) {
  const struct {
    const char *line;
    size_t start;
    Words expected;
  } cases[] = {
      {"con", 0, {"configure"}},
      {"s", 0, {"status", "sensors", "sensor", "summary"}},
      {"  rel", 2, {"release"}},
      {"help ex", 5, {"expect"}},
      {"configure gy", 10, {"gyro", "gyro-uncal"}},
      {"release step-", 8, {"step-count", "step-detect"}},
      {"expect samples ba", 15, {"baro"}},
      {"configure Gy", 10, {}},   // names are lower case, as the tables have them
      {"configure zz", 10, {}},   // nothing begins so
      {"configure con", 10, {}},  // a verb is no sensor
      {"gyro", 0, {}},            // a sensor is no verb
  };
  for (const auto &c : cases) {
    EXPECT_EQ(completions(c.line, c.start), c.expected) << "'" << c.line << "' at " << c.start;
  }
}

TEST(PromptCompletion, AnEmptyWordOffersTheWholeTable) {
  const Words verbs = completions("", 0);
  ASSERT_EQ(verbs.size(), session::verbs().size());
  for (size_t i = 0; i < verbs.size(); ++i) {
    EXPECT_EQ(verbs[i], session::verbs()[i].name);
  }
  const Words sensors = completions("status ", 7);
  for (const char *name : {"accel", "gyro", "mag", "baro", "prox", "any-motion", "gesture"}) {
    EXPECT_NE(std::find(sensors.begin(), sensors.end(), name), sensors.end()) << name;
  }
  // A start past the end is the end: the empty word.
  EXPECT_EQ(completions("status gyro", 99), sensors);
  for (const std::string &name : sensors) {
    EXPECT_NE(name.rfind("type", 0), 0u) << "a type without a name: " << name;
    EXPECT_NE(name, "invalid");
  }
}

}  // namespace
}  // namespace orvelt::tool
