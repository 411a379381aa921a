#include "host/app/show_window_request.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShowWindowRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-show-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = directory_ / "tellwind-host.socket";
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Accepts on the listener until a request arrives or `limit` passes; how many were honoured.
  static int acceptWithin(ShowWindowListener& listener, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int honoured = 0;
    while (honoured == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{listener.socket(), POLLIN, 0};
      if (::poll(&readable, 1, 50) > 0) honoured += listener.acceptPending();
    }
    return honoured;
  }

  fs::path directory_;
  fs::path path_;
};

TEST_F(ShowWindowRequestTest, TheRunningHostConfirmsEachSecondStart) {
  auto listener = ShowWindowListener::listen(path_);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  // Only the user may connect.
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (int start = 0; start < 2; ++start) {
    auto asked = std::async(std::launch::async, [&] { return askRunningHostToShowWindow(path_); });
    EXPECT_EQ(acceptWithin(*listener, 5s), 1);
    EXPECT_TRUE(asked.get());
  }
  // Nothing waits: accepting returns at once.
  EXPECT_EQ(listener->acceptPending(), 0);
  { auto moved = std::move(*listener); }
  EXPECT_FALSE(fs::exists(path_)) << "the socket outlives its host";
}

TEST_F(ShowWindowRequestTest, NoHostOrAHostThatNeverAnswersIsNoConfirmation) {
  EXPECT_FALSE(askRunningHostToShowWindow(path_, 200ms));
  // A host that died left its socket behind: nobody listens on it.
  {
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(left);
  }
  EXPECT_FALSE(askRunningHostToShowWindow(path_, 200ms));
  // The next host replaces it, and a host busy elsewhere lets the asker go after its limit.
  auto listener = ShowWindowListener::listen(path_);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_FALSE(askRunningHostToShowWindow(path_, 200ms));
  // The request still reaches the host once it looks.
  EXPECT_EQ(listener->acceptPending(), 1);
}

TEST_F(ShowWindowRequestTest, OnlyASocketIsEverReplaced) {
  std::ofstream(path_) << "not a socket";
  const auto listener = ShowWindowListener::listen(path_);
  EXPECT_FALSE(listener.has_value());
  std::ifstream kept(path_);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a socket");
}

TEST_F(ShowWindowRequestTest, TheSocketLivesOnlyInTheRuntimeDirectory) {
  EXPECT_EQ(showWindowSocketPath(std::nullopt), std::nullopt);
  platform::linux_::XdgDirectories directories;
  EXPECT_EQ(showWindowSocketPath(directories), std::nullopt);
  directories.runtimeDirectory = directory_;
  EXPECT_EQ(showWindowSocketPath(directories), path_);
  // Longer than a socket address holds.
  directories.runtimeDirectory = directory_ / std::string(120, 'x');
  EXPECT_EQ(showWindowSocketPath(directories), std::nullopt);
}

}  // namespace
}  // namespace tw::app
