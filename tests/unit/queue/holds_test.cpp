// The holds of accounts whose page is not ready: how long a hold lasts, what
// ends it, and when the user is to be told.
#include <gtest/gtest.h>

#include "queue/holds.hpp"

namespace {

TEST(PageHolds, OneOutageOneNoticeUntilThePageWasReady) {
  queue::PageHolds h;
  EXPECT_FALSE(h.held("a", 0));
  EXPECT_TRUE(h.hold("a", 1, 100)) << "an outage begins: tell the user";
  EXPECT_TRUE(h.held("a", 99));
  EXPECT_FALSE(h.held("a", 100)) << "the pause is over";
  EXPECT_FALSE(h.held("b", 50)) << "per account";

  EXPECT_FALSE(h.hold("a", 1, 300)) << "held again in the same outage: nothing new to tell";
  EXPECT_TRUE(h.held("a", 200));
  h.resume("a"); // the page says it is logged in
  EXPECT_FALSE(h.held("a", 200));
  EXPECT_FALSE(h.hold("a", 1, 400)) << "logged in but still not ready: the same outage";
  EXPECT_TRUE(h.hold("a", 2, 400)) << "it now needs something else: tell the user";

  EXPECT_TRUE(h.ready("a")) << "work got past the page: the outage is over";
  EXPECT_FALSE(h.held("a", 300));
  EXPECT_FALSE(h.ready("a"));
  EXPECT_TRUE(h.hold("a", 2, 500)) << "down again after being ready: a new outage";
}

} // namespace
