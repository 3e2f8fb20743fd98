// Who a client believes: a camera published in a trusted runtime folder but
// served by another user's process (an impostor daemon) is not used.
#include "client/camera_client.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zkm37::ks {
namespace {
namespace fs = std::filesystem;

// Answers each request with STATUS_SUCCESS and no data, so a failing Open in the test cannot be
// blamed on a refused request.
class AnswerAll : public RequestHandler {
 public:
  NTSTATUS Handle(uint64_t, Code, std::span<const uint8_t>, std::vector<uint8_t>&) override {
    return STATUS_SUCCESS;
  }
  void Disconnected(uint64_t) override {}
};

TEST(CameraClientTest, ADaemonOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path dir = fs::temp_directory_path() / ("zkm37-client-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "impostor");
  // Open to all because the child gives up root before it creates its socket here.
  fs::permissions(dir / "impostor", fs::perms::all);
  const std::string runtime = (dir / "run").string();
  const std::string socketPath = (dir / "impostor" / "cam.sock").string();
  std::string why;
  auto ns = devices::DeviceNamespace::Create(runtime, &why);
  ASSERT_TRUE(ns) << why;

  // The impostor: another user's process serving a socket.
  int ready[2];
  // Nobody writes to this pipe: the child blocks reading it until the parent closes its end.
  int quit[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(quit), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // If the child kept this copy of the write end, its read would not see the end of the pipe.
    close(quit[1]);
    // Exit codes 3 and 4 tell the failed step in the assertion at the end.
    if (setuid(65534) != 0) _exit(3);
    AnswerAll handler;
    auto server = Server::Listen(socketPath, handler, nullptr);
    if (!server) _exit(4);
    chmod(socketPath.c_str(), 0777);
    (void)!write(ready[1], "r", 1);
    char c;
    (void)!read(quit[0], &c, 1);  // until the test is done
    server->Stop();
    _exit(0);
  }
  // With this copy closed, a child that exits early makes the read below return 0 instead of
  // blocking.
  close(ready[1]);
  close(quit[0]);
  char c = 0;
  const bool started = read(ready[0], &c, 1) == 1;

  setenv("ZKM37_RUNTIME_DIR", runtime.c_str(), 1);
  std::string error;
  std::unique_ptr<CameraConnection> camera;
  if (started) {
    ASSERT_EQ(ns->Publish(devices::kCategoryVideo, {"zkm37-1", socketPath, "hw", 0}),
              STATUS_SUCCESS);
    camera = CameraConnection::Open("", error);
  }
  unsetenv("ZKM37_RUNTIME_DIR");
  close(quit[1]);  // the impostor stops
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  fs::remove_all(dir);

  ASSERT_TRUE(started) << "the impostor did not start (exit " << WEXITSTATUS(status) << ")";
  EXPECT_FALSE(camera);
  // A null camera could have other causes; the text proves that the user check refused it.
  EXPECT_NE(error.find("is served by user 65534"), std::string::npos) << error;
}

}  // namespace
}  // namespace zkm37::ks
