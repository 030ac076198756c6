// Copyright 2026 The ORVELT Authors.
//
// Links by name: which names open which link, and the one message for a name that opens none,
// the same for the tool and the bindings.
#include "orvelt_links/links.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelt::session {
namespace {

TEST(LinkNames, TheSimulatorIsTheDefaultAndTheHelpNamesEveryLink) {
  EXPECT_EQ(defaultLinkName(), "sim");
  EXPECT_EQ(linkHelp(),
            "Host link: sim (the simulated runtime, in process), or chre-socket[:PATH] (the "
            "platform daemon's socket, default /dev/socket/chre)");
  EXPECT_TRUE(isSimulatorLink("sim"));
  EXPECT_FALSE(isSimulatorLink("chre-socket"));
}

TEST(LinkNames, OnlyTheSocketTakesAPath) {
  struct Case {
    const char *name;
    const char *why;  // "" for a name that opens a link
  };
  // The near misses fix how a name is matched: "SIM" fails because case counts, "chre-socketx"
  // because only a colon may follow the socket's name, and "chre-socket:" gets a message of its
  // own, since the link is known but its path is empty.
  for (const Case &c :
       {Case{"sim", ""}, Case{"chre-socket", ""}, Case{"chre-socket:/tmp/chre", ""},
        Case{"chre-socket:", "link 'chre-socket:' names no path after the colon"},
        Case{"sim:x", "unknown link 'sim:x'"}, Case{"chre-socketx", "unknown link 'chre-socketx'"},
        Case{"chre", "unknown link 'chre'"}, Case{"", "unknown link ''"},
        Case{"SIM", "unknown link 'SIM'"}, Case{"tcp:1234", "unknown link 'tcp:1234'"}}) {
    const std::string why = checkLinkName(c.name);
    // An empty reason is the success value, so a name that opens a link must give exactly "" and
    // not the help text.
    if (*c.why == '\0') {
      EXPECT_EQ(why, "") << c.name;
    } else {
      // A refusal is the reason, "; " and the whole help text: "chre" gives "unknown link 'chre';
      // Host link: sim (the simulated runtime...".
      EXPECT_EQ(why, std::string(c.why) + "; " + linkHelp()) << c.name;
    }
  }
}

TEST(OpenLink, AnUnknownNameOpensNothingAndSaysWhichNamesThereAre) {
  LinkOptions options;
  options.name = "tcp:1234";
  // Starts non-empty so that the last check proves a failed open clears it.
  std::string description = "stale", error;
  EXPECT_EQ(openLink(options, &description, &error), nullptr);
  EXPECT_EQ(error, checkLinkName("tcp:1234"));
  EXPECT_EQ(description, "");
}

TEST(OpenLink, TheSimulatorLoadsTheNamedNanoapp) {
  LinkOptions options;
  options.name = "sim";
  options.nanoapp = ORVELT_NANOAPP_PATH;
  std::string description, error;
  std::unique_ptr<HostLink> link = openLink(options, &description, &error);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_NE(link->simulator(), nullptr);
  EXPECT_EQ(description, "");
  link.reset();

  options.nanoapp = "/nonexistent/orvelt.so";
  EXPECT_EQ(openLink(options, &description, &error), nullptr);
  // Only the path is looked for, so the rest of the message may change.
  EXPECT_NE(error.find("/nonexistent/orvelt.so"), std::string::npos) << error;
}

TEST(OpenLink, TheSocketConnectsToThePathAfterTheColon) {
  LinkOptions options;
  options.name = "chre-socket:/nonexistent/chre";
  std::string description, error;
  // No daemon is needed: the connection fails, and the path in the error shows what was taken from
  // after the colon.
  EXPECT_EQ(openLink(options, &description, &error), nullptr);
  EXPECT_NE(error.find("cannot connect to /nonexistent/chre"), std::string::npos) << error;
  options.name = "chre-socket:";
  // The error still holds the failed connection's text here, so this open must replace it, not
  // append to it.
  EXPECT_EQ(openLink(options, &description, &error), nullptr);
  EXPECT_EQ(error, checkLinkName("chre-socket:"));
}

}  // namespace
}  // namespace orvelt::session
