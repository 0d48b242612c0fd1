// The built activator on a display that answers slowly, as a remote one does
// (the test's proxy holds every answer back): the number of round trips, and
// with it the time, must not grow with the number of windows, and where a
// manager lists its windows what it reads must not grow with their frames'
// decorations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "delaying_proxy.h"
#include "x11_fixture.h"

namespace {

// Long enough that a step's requests have all gone out before its first
// answer comes back, so that the proxy counts each step once.
constexpr std::chrono::milliseconds kAnswerDelay{30};

TEST_F(ActivatorOnX11, ThroughASlowDisplayTheRoundTripsDoNotGrowWithTheWindows) {
  redirectStructureOf(root_);
  // As a reparenting manager keeps them: each client in a frame of its own,
  // under a title bar with its buttons and beside the frame's handles.
  std::vector<Window> clients;
  auto framed = [&](const WindowSpec& spec, bool watchRaises = false) {
    const Window frame = createWindow(root_, {});
    if (watchRaises) redirectStructureOf(frame);
    const Window titleBar = createWindow(frame, {});
    for (int button = 0; button < 4; ++button) createWindow(titleBar, {});
    for (int handle = 0; handle < 3; ++handle) createWindow(frame, {});
    WindowSpec client = spec;
    client.managed = true;
    clients.push_back(createWindow(frame, client));
    return clients.back();
  };
  const Window dock = framed({"com.apple.dock"}, true);
  const Window own = framed({"com.example.app", getpid()}, true);
  // An empty WM_CLASS, which a careless reader runs past the end of.
  XChangeProperty(display_, framed({}), XA_WM_CLASS, XA_STRING, 8, PropModeReplace, nullptr, 0);

  constexpr std::size_t kFew = 10;
  constexpr std::size_t kMany = 150;
  std::map<Manager, std::map<std::size_t, int>> roundTrips;
  std::map<std::size_t, int> repliesUnderTheManager;
  for (const std::size_t windows : {kFew, kMany}) {
    while (clients.size() < windows) {
      framed({"com.example.other", getpid() + 100000 + static_cast<pid_t>(clients.size())});
    }
    for (const Manager manager : {Manager::running, Manager::none}) {
      SCOPED_TRACE(std::to_string(windows) + " windows" +
                   (manager == Manager::none ? ", no manager" : ", with a manager"));
      publishManager(manager, root_);
      publishClientList(clients);
      publishClientList(clients, "_NET_CLIENT_LIST_STACKING");
      DelayingProxy proxy(server_->display(), kAnswerDelay);
      ASSERT_FALSE(proxy.display().empty()) << "no free local display number";
      resetFocus();
      expectSilentSuccess(runActivator({}, authority_, proxy.display()));
      expectOutcome(manager == Manager::running ? Outcome{{dock, own}, {}, PointerRoot}
                                                : Outcome{{}, {dock, own}, own});
      roundTrips[manager][windows] = proxy.roundTrips();
      if (manager == Manager::running) repliesUnderTheManager[windows] = proxy.replies();
    }
  }
  for (const Manager manager : {Manager::running, Manager::none}) {
    SCOPED_TRACE(manager == Manager::none ? "no manager" : "with a manager");
    EXPECT_GT(roundTrips[manager][kFew], 1) << "the run did not pass the proxy";
    EXPECT_EQ(roundTrips[manager][kMany], roundTrips[manager][kFew])
        << "round trips with " << kFew << " and " << kMany << " windows";
  }
  // Of each window that only the manager's lists name, its class and its
  // process are all there is to read.
  EXPECT_LE(repliesUnderTheManager[kMany] - repliesUnderTheManager[kFew],
            static_cast<int>(2 * (kMany - kFew)))
      << "replies with " << kFew << " and " << kMany << " windows under a manager";
}

}  // namespace
