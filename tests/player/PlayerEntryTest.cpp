/*
 * Runs the built program through a shell and checks that it exits by itself with a failure code,
 * having printed one fixed line and nothing else.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

TEST(Vesperine, SaysItCannotPlayYetAndFails) {
  // Joins the error output to the pipe, so a message on either stream is compared.
  std::string cmd = std::string("'") + VESPERINE_EXE + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 256> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "Vesperine cannot play shows yet.\n");
}

}  // namespace
