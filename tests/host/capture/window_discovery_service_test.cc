// Window discovery against a fake window source: which windows are listed, in which order,
// under which ids, and what resolves.
#include "host/kit/capture/window_discovery_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/host/capture/capture_fakes.h"

namespace tw::host {

// Gives the tests direct write access to the service's snapshot counter, so the end of the 64-bit
// range can be reached in one step instead of by discovering until it runs out.
class WindowDiscoveryServiceTestPeer {
 public:
  // The next snapshot takes number n + 1: set to the maximum minus one, the following discover is
  // numbered with the maximum itself.
  static void setSequence(WindowDiscoveryService& s, std::uint64_t n) { s.snapshotSequence_ = n; }
};

namespace {

using testing::BindableWindow;
using testing::FakeBinder;
using testing::FakePublisher;
using testing::FakeSource;
using testing::Gate;

// Passed to the service as its own process id; windows owned by this pid are not listed (see the
// "own process" case).
constexpr std::int32_t kOwnPid = 4242;

// Properties that pass every eligibility rule, so each case can change one field and see only that
// rule's effect; window layer, alpha and the regular-application flag keep their defaults, which
// the "eligible" case shows are accepted.
CaptureWindowProperties eligible(std::uint32_t id = 4711, std::int32_t pid = 812,
                                 std::string app = "Notes", std::string title = "Einkauf") {
  CaptureWindowProperties p;
  // The bundle identifier follows the application name, e.g. "Notes" gives "org.example.Notes", so
  // passing another name changes both.
  p.identity = {id, pid, "org.example." + app};
  p.applicationName = std::move(app);
  p.windowTitle = std::move(title);
  p.width = 640;
  p.height = 480;
  p.isOnScreen = true;
  return p;
}

// Wraps properties in the shared reference type the fake source hands out.
CaptureWindowReferenceRef window(CaptureWindowProperties p) {
  return std::make_shared<CaptureWindowReference>(std::move(p));
}

// A fresh service per test or case, so snapshot numbers start again at 1 and each service has its
// own namespace; the service is declared last so that gate, source and binder exist before it is
// built from them, and tests change them through the fixture between calls.
struct Fixture {
  Gate gate;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeBinder> binder = std::make_shared<FakeBinder>();
  WindowDiscoveryService service{gate.gate(), source, kOwnPid, binder};
};

// Each case applies one change to an otherwise eligible window and checks only whether discover
// lists it.
TEST(WindowDiscoveryService, EligibilityRules) {
  struct Case {
    const char* name;
    std::function<void(CaptureWindowProperties&)> change;
    bool listed;
  };
  // A NaN alpha must be refused like 0, while 0.5 shows that a partly transparent window still
  // counts.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"eligible", [](auto&) {}, true},
      {"layer above normal", [](auto& p) { p.windowLayer = 3; }, false},
      {"not a regular application", [](auto& p) { p.isRegularApplication = false; }, false},
      {"alpha 0", [](auto& p) { p.alpha = 0; }, false},
      {"alpha NaN", [=](auto& p) { p.alpha = nan; }, false},
      {"alpha 0.5", [](auto& p) { p.alpha = 0.5; }, true},
      {"own process", [](auto& p) { p.identity.processID = kOwnPid; }, false},
      {"no process", [](auto& p) { p.identity.processID = 0; }, false},
      {"no bundle identifier", [](auto& p) { p.identity.bundleIdentifier.clear(); }, false},
      {"application name only controls", [](auto& p) { p.applicationName = " \u200b\t\n"; }, false},
      {"minimised with title", [](auto& p) { p.isOnScreen = false; }, true},
      {"minimised without title",
       [](auto& p) {
         // A minimised window is listed only if a title is left after trimming; an on-screen
         // window needs none.
         p.isOnScreen = false;
         p.windowTitle = " \n";
       },
       false},
      {"on screen without title", [](auto& p) { p.windowTitle.clear(); }, true},
      {"smaller than 1 x 1", [](auto& p) { p.width = 0.5; }, false},
      {"height below 1", [](auto& p) { p.height = 0; }, false},
      {"infinite width", [](auto& p) { p.width = INFINITY; }, false},
      {"exactly 1 x 1",
       [](auto& p) {
         // One pixel by one is the smallest size still listed; half a pixel or zero in either
         // direction is not, and neither is an infinite width.
         p.width = 1;
         p.height = 1;
       },
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto p = eligible();
    c.change(p);
    // The source offers only this window, so the listing has either zero or one entry.
    f.source->windows = {window(p)};
    const auto listed = f.service.discover();
    // Filtering everything out is still a successful discovery with an empty list, not an error.
    ASSERT_TRUE(listed) << c.name;
    EXPECT_EQ(listed->size(), c.listed ? 1u : 0u) << c.name;
  }
}

TEST(WindowDiscoveryService, DisplayTitles) {
  struct Case {
    std::string app, title, expected;
  };
  const Case cases[] = {
      {"Notes", "  Einkauf \n", "Notes \u2014 Einkauf"},
      {"Notes", "", "Notes"},
      {"Notes", " \t\r\n ", "Notes"},
      {"\u200eNotes\u0007", "Ein\u200bkauf", "Notes \u2014 Einkauf"},
      {"Notes", "\u00a0Liste\u3000", "Notes \u2014 Liste"},
      {"Notes", "Zeile\nzwei", "Notes \u2014 Zeilezwei"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.source->windows = {window(eligible(1, 812, c.app, c.title))};
    const auto listed = f.service.discover();
    ASSERT_TRUE(listed && listed->size() == 1) << c.expected;
    EXPECT_EQ((*listed)[0].title, c.expected);
  }
}

// The shown title is cut to at most 1024 bytes by dropping whole grapheme clusters from the end.
TEST(WindowDiscoveryService, LongTitlesAreCutAtGraphemeClusterBoundaries) {
  struct Case {
    const char* name;
    std::string unit;  // one grapheme cluster
  };
  const Case cases[] = {
      {"ascii", "a"},
      {"combining acute (3 bytes)", "e\u0301"},
      {"family emoji ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"flag", "\U0001F1E9\U0001F1EA"},
      {"hangul jamo", "\u1100\u1161\u11A8"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Built from whole units to more than 1500 bytes, so every case must be cut.
    std::string title;
    while (title.size() < 1500) title += c.unit;
    f.source->windows = {window(eligible(1, 812, "Notes", title))};
    const auto listed = f.service.discover();
    ASSERT_TRUE(listed && listed->size() == 1) << c.name;
    const std::string& shown = (*listed)[0].title;
    // Ten bytes: "Notes", a space, the three UTF-8 bytes of the em dash and a space, leaving 1014
    // bytes for the title.
    const std::string prefix = "Notes \u2014 ";
    EXPECT_LE(shown.size(), 1024u) << c.name;
    ASSERT_TRUE(shown.starts_with(prefix)) << c.name;
    const std::size_t rest = shown.size() - prefix.size();
    // Whole clusters only, and no more removed than needed.
    EXPECT_EQ(rest % c.unit.size(), 0u) << c.name;
    // One more unit would pass 1024 bytes. For the 18-byte family sequence, 1014 / 18 leaves 56
    // clusters, 1008 bytes, so 1018 in all; for the 3-byte combining acute, 338 clusters fill the
    // 1014 exactly.
    EXPECT_GT(shown.size() + c.unit.size(), 1024u) << c.name;
  }
}

// The listing is sorted by shown title, then by owner pid, then by window id, and capped at 256
// entries.
TEST(WindowDiscoveryService, DeterministicOrderAndLimit) {
  Fixture f;
  f.source->windows = {
      window(eligible(5, 30, "Notes", "b")),      window(eligible(4, 30, "Notes", "a")),
      window(eligible(9, 20, "Notes", "a")),      window(eligible(3, 20, "Notes", "a")),
      window(eligible(1, 10, "Zeitung", "")),     window(eligible(2, 10, "Mail", "x")),
      window(eligible(6, 10, "Notes\u00e4", "")),
  };
  const auto listed = f.service.discover();
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const auto& d : *listed)
    order.push_back(d.id.substr(d.id.rfind(':', d.id.rfind(':') - 1) + 1));
  // "Mail — x" comes first; the three "Notes — a" windows follow, ordered by pid (20 before 30)
  // and within pid 20 by window id (3 before 9); then come "Notes — b", "Notesä" and finally
  // "Zeitung".
  const std::vector<std::string> expected{"10:2", "20:3", "20:9", "30:4", "30:5", "10:6", "10:1"};
  EXPECT_EQ(order, expected);

  std::vector<CaptureWindowReferenceRef> many;
  for (std::uint32_t i = 0; i < 300; ++i) {
    char title[12];
    // Zero-padded so that text order matches number order, and numbered in reverse so that the
    // lowest titles belong to the last-enumerated windows.
    std::snprintf(title, sizeof title, "%03u", 299 - i);
    many.push_back(window(eligible(1000 + i, 812, "App", title)));
  }
  f.source->windows = many;
  const auto limited = f.service.discover();
  ASSERT_TRUE(limited);
  // Only 256 of the 300 are kept, and they are the first 256 after sorting, "000" to "255", not
  // the first 256 enumerated.
  ASSERT_EQ(limited->size(), 256u);
  EXPECT_EQ(limited->front().title, "App \u2014 000");
  EXPECT_EQ(limited->back().title, "App \u2014 255");
}

// Ids join a fixed prefix, the service's namespace, the snapshot number, the owner pid and the
// window id.
TEST(WindowDiscoveryService, DescriptorIdsNameNamespaceSnapshotPidAndWindow) {
  Fixture f;
  f.source->windows = {window(eligible(4711, 812))};
  const auto first = f.service.discover();
  const auto second = f.service.discover();
  ASSERT_TRUE(first && second);
  const std::string ns = f.service.descriptorNamespace();
  // The namespace has the 36-character hyphenated UUID text form, in lowercase hex only (checked
  // below).
  ASSERT_EQ(ns.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(ns[i], '-');
  EXPECT_EQ((*first)[0].id, "x11-v1:" + ns + ":1:812:4711");
  // Each discover takes a new snapshot number, so the same window gets a different id the second
  // time.
  EXPECT_EQ((*second)[0].id, "x11-v1:" + ns + ":2:812:4711");
  // A second service lists the same window under another namespace, so ids from one service never
  // match the other's.
  Fixture other;
  other.source->windows = f.source->windows;
  const auto theirs = other.service.discover();
  ASSERT_TRUE(theirs);
  EXPECT_NE((*theirs)[0].id, (*first)[0].id);
  EXPECT_NE(other.service.descriptorNamespace(), ns);
  for (char ch : ns) EXPECT_TRUE(ch == '-' || std::isdigit(ch) || (ch >= 'a' && ch <= 'f'));
}

TEST(WindowDiscoveryService, RepeatedWindowIsListedOnce) {
  Fixture f;
  // The same window id and pid offered twice by the source yield a single entry.
  f.source->windows = {window(eligible(1)), window(eligible(1)), window(eligible(2))};
  const auto listed = f.service.discover();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

// resolve accepts only ids of the latest successful snapshot and checks the window again against
// the source at the time of the call.
TEST(WindowDiscoveryService, ResolveFollowsTheInstalledSnapshot) {
  Fixture f;
  f.source->windows = {window(eligible(1)), window(eligible(2))};
  const auto first = f.service.discover();
  ASSERT_TRUE(first);
  const std::string id1 = (*first)[0].id;
  auto resolved = f.service.resolve(id1);
  ASSERT_TRUE(resolved);
  EXPECT_EQ((*resolved)->identity().windowID, 1u);

  // An id that doesn't come from the snapshot is reported as unavailable, the same as a window
  // that went away.
  EXPECT_EQ(f.service.resolve("x11-v1:unknown").error(), WindowDiscoveryError::windowUnavailable);

  const auto second = f.service.discover();
  ASSERT_TRUE(second);
  // Superseded although the window still exists.
  EXPECT_EQ(f.service.resolve(id1).error(), WindowDiscoveryError::windowUnavailable);
  const std::string id2 = (*second)[0].id;
  EXPECT_TRUE(f.service.resolve(id2));

  struct Case {
    const char* name;
    std::function<void()> change;
    WindowDiscoveryError error;
  };
  const Case cases[] = {
      {"no permission", [&] { f.gate.screenRecording->granted = false; },
       WindowDiscoveryError::screenRecordingRequired},
      {"source fails", [&] { f.source->failure = WindowSourceError::queryFailed; },
       WindowDiscoveryError::enumerationFailed},
      {"window closed", [&] { f.source->windows = {window(eligible(2))}; },
       WindowDiscoveryError::windowUnavailable},
      {"owner changed", [&] { f.source->windows = {window(eligible(1, 813))}; },
       WindowDiscoveryError::windowUnavailable},
      {"became ineligible",
       [&] {
         auto p = eligible(1);
         p.alpha = 0;
         f.source->windows = {window(p)};
       },
       WindowDiscoveryError::windowUnavailable},
  };
  // The cases share one fixture, so permission, failure and windows are reset and a new snapshot
  // is taken before each change.
  for (const auto& c : cases) {
    f.gate.screenRecording->granted = true;
    f.source->failure.reset();
    f.source->windows = {window(eligible(1)), window(eligible(2))};
    const auto listed = f.service.discover();
    ASSERT_TRUE(listed);
    // The change comes after discover, so resolve must notice it through its own query: missing
    // permission and source failures keep their own errors, while a closed window, a new owner pid
    // for the same window id or lost eligibility all read as unavailable.
    c.change();
    // Entry 0 is window 1: both windows have the same title and pid, and 1 sorts before 2.
    EXPECT_EQ(f.service.resolve((*listed)[0].id).error(), c.error) << c.name;
  }
}

// Every attempt uses up a snapshot number, failed or not, and only a successful one replaces the
// snapshot that resolve checks.
TEST(WindowDiscoveryService, FailedSnapshotsUseTheirNumberAndKeepEarlierIds) {
  Fixture f;
  f.source->windows = {window(eligible(1))};
  const auto first = f.service.discover();
  ASSERT_TRUE(first);
  f.gate.screenRecording->granted = false;
  // Snapshot 2 fails for permission and snapshot 3 for enumeration; neither disturbs snapshot 1.
  EXPECT_EQ(f.service.discover().error(), WindowDiscoveryError::screenRecordingRequired);
  f.gate.screenRecording->granted = true;
  f.source->failure = WindowSourceError::connectionFailed;
  EXPECT_EQ(f.service.discover().error(), WindowDiscoveryError::enumerationFailed);
  f.source->failure.reset();
  EXPECT_TRUE(f.service.resolve((*first)[0].id));

  FakePublisher publisher;
  publisher.fail = true;
  // The list reaches the publisher, but because publishing fails, snapshot 4 isn't installed and
  // the first id still resolves.
  EXPECT_EQ(f.service.refresh(publisher).error(), WindowDiscoveryError::coreUpdateFailed);
  ASSERT_EQ(publisher.published.size(), 1u);
  EXPECT_TRUE(f.service.resolve((*first)[0].id));

  publisher.fail = false;
  const auto refreshed = f.service.refresh(publisher);
  ASSERT_TRUE(refreshed);
  // This is snapshot 5, after 1 to 4; on success the published list is the one returned, and it
  // replaces snapshot 1.
  EXPECT_EQ(publisher.published.back(), *refreshed);
  EXPECT_NE((*refreshed)[0].id.find(":5:812:1"), std::string::npos) << (*refreshed)[0].id;
  EXPECT_EQ(f.service.resolve((*first)[0].id).error(), WindowDiscoveryError::windowUnavailable);
  EXPECT_TRUE(f.service.resolve((*refreshed)[0].id));

  // An empty snapshot is a success that invalidates every earlier id.
  f.source->windows.clear();
  const auto empty = f.service.discover();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(f.service.resolve((*refreshed)[0].id).error(), WindowDiscoveryError::windowUnavailable);
}

// Numbering doesn't wrap: after the snapshot numbered with the uint64 maximum, discover and
// refresh fail for good, nothing is published, and that last snapshot stays resolvable.
TEST(WindowDiscoveryService, SnapshotSequenceEndsForGood) {
  Fixture f;
  f.source->windows = {window(eligible(1))};
  WindowDiscoveryServiceTestPeer::setSequence(f.service,
                                              std::numeric_limits<std::uint64_t>::max() - 1);
  const auto last = f.service.discover();
  ASSERT_TRUE(last);
  // 18446744073709551615 is the maximum of std::uint64_t in decimal.
  EXPECT_TRUE((*last)[0].id.find(":18446744073709551615:") != std::string::npos);
  FakePublisher publisher;
  EXPECT_EQ(f.service.discover().error(), WindowDiscoveryError::snapshotIdentifierExhausted);
  EXPECT_EQ(f.service.refresh(publisher).error(),
            WindowDiscoveryError::snapshotIdentifierExhausted);
  EXPECT_TRUE(publisher.published.empty());
  EXPECT_TRUE(f.service.resolve((*last)[0].id));
}

// Windows that take part in binding get a binding from the binder; resolve hands it out, and the
// same one is reused while each snapshot keeps listing the window.
TEST(WindowDiscoveryService, BindingsAreKeptAcrossSnapshotsWhileTheWindowIsListed) {
  Fixture f;
  auto bound = std::make_shared<BindableWindow>(eligible(1));
  auto plain = window(eligible(2));
  f.source->windows = {bound, plain};
  const auto first = f.service.discover();
  ASSERT_TRUE(first);
  ASSERT_EQ(f.binder->seen.size(), 1u);  // only windows that take part in binding
  auto resolved = f.service.resolve((*first)[0].id);
  ASSERT_TRUE(resolved);
  const auto binding = (*resolved)->binding();
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->identity(), bound->identity());

  // The next snapshot offers a new binding; the one already issued stays.
  const auto second = f.service.discover();
  ASSERT_TRUE(second);
  // Entry 0 is still window 1, the bindable one: it has the same title and pid as window 2 and the
  // lower id.
  auto again = f.service.resolve((*second)[0].id);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->binding(), binding);

  // Gone from a snapshot: the binding goes too.
  f.source->windows = {plain};
  // A snapshot without window 1 drops its binding, so when the window returns in the next snapshot
  // it gets a new one.
  ASSERT_TRUE(f.service.discover());
  f.source->windows = {bound, plain};
  const auto fourth = f.service.discover();
  ASSERT_TRUE(fourth);
  auto fresh = f.service.resolve((*fourth)[0].id);
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)->binding(), binding);
  EXPECT_NE((*fresh)->binding(), nullptr);

  // A plain window resolves as enumerated.
  auto plainResolved = f.service.resolve((*fourth)[1].id);
  ASSERT_TRUE(plainResolved);
  // A window without a binding resolves to the very reference object the source enumerated,
  // compared by pointer.
  EXPECT_EQ(*plainResolved, plain);
}

}  // namespace
}  // namespace tw::host
