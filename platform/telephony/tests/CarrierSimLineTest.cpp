// carrier-sim's receiving end of the carrier line, spoken to over raw sockets as telephonyd
// and the voicemail service speak to it: each line they send still reads (its event is
// recorded), and each malformed one, or one on the wrong link, is dropped with its own
// record naming the verb and why. A "CTL status" on the same connection answers after the
// lines before it were handled, so nothing here waits on time.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/testing/ChildProcess.h"

namespace {

int connectTo(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the lines, then "CTL status", and answers everything that came back up to the
// status's end: the network's own lines to the phone and the recorded events.
std::size_t count(const std::string& text, const std::string& what);

std::string sendThenStatus(int fd, const std::vector<std::string>& lines) {
  std::string out;
  // Every control line is answered up to a line "."; the status's answer is the last.
  std::size_t answers = 1;
  for (const auto& line : lines) {
    out += line + "\n";
    if (line.rfind("CTL ", 0) == 0) ++answers;
  }
  out += "CTL status\n";
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
  std::string in;
  char chunk[4096];
  while (count(in, "\n.\n") < answers) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<std::size_t>(n));
  }
  return in;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Line {
  std::string sent;
  std::string recorded;  // what the network's status shows for it
};

const char* kDropped = "a line from the phone that does not read";

class CarrierSimLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start({CARRIER_SIM_PATH}));
    address = sim.readyField("address");
  }
  void TearDown() override { sim.stop(); }

  // Sends the case's lines and checks each one's record, and that exactly the malformed
  // ones were dropped.
  void check(int fd, const std::vector<Line>& lines, std::size_t malformed) {
    std::vector<std::string> sent;
    for (const auto& l : lines) sent.push_back(l.sent);
    const std::string status = sendThenStatus(fd, sent);
    for (const auto& l : lines) EXPECT_NE(status.find(l.recorded), std::string::npos) << l.sent << "\n" << status;
    EXPECT_EQ(count(status, kDropped), malformed) << status;
  }

  platform::testing::TemporaryDeviceRoot root{"carrier-sim-line"};
  platform::testing::ChildProcess sim;
  std::string address;
};

TEST_F(CarrierSimLineTest, TheCallLinkTakesTelephonydsLinesAndDropsEachMalformedOne) {
  const int fd = connectTo(address);
  ASSERT_GE(fd, 0) << address;
  const std::vector<Line> wellFormed = {
      {"CTL never", "ok"},
      {"HELLO", "registered the phone"},
      {"DIAL c-1 5550100150", "dial 5550100150 -> never"},
      {"DTMF c-1 12#", "tones 12#"},
      {"ANSWER c-9", "answer of an unknown call"},
      {"HOLD c-9", "hold or resume of an unknown call"},
      {"MERGE c-1 c-9", "merge refused: the calls are not all answered"},
      {"SPLIT c-1", "split refused: the call is not in an active conference"},
      {"DECLINE c-9 Out at the quay, later", "decline of a call that is not ringing"},
      {"DIVERT c-9", "divert of a call that is not ringing"},
      {"SIMPIN **04*0000*4321*4321#", "SIM PIN change refused"},
      {"END c-1", "by the phone"},
  };
  check(fd, wellFormed, 0);
  const std::vector<Line> malformed = {
      {"HELLO again", "(HELLO: arguments that do not read)"},
      {"END c-1 c-2", "(END: arguments that do not read)"},
      {"DTMF c-1", "(DTMF: arguments that do not read)"},
      {"SIMPIN", "(SIMPIN: arguments that do not read)"},
      {"MERGE c-1", "(MERGE: arguments that do not read)"},
      {"DIAL c-2", "(DIAL: arguments that do not read)"},
      {"ANSWER", "(ANSWER: arguments that do not read)"},
      {"DIVERT c-9 now", "(DIVERT: arguments that do not read)"},
      {"BBCMD 7", "(BBCMD: arguments that do not read)"},
      {"NOSUCHVERB w0", "(NOSUCHVERB: no such verb)"},
      {"VMPASSWORD 1234", "mailbox: a mailbox line on the phone's call link, ignored"},
  };
  // The mailbox's line on the call link has a record of its own.
  check(fd, malformed, malformed.size() - 1);
  ::close(fd);
}

TEST_F(CarrierSimLineTest, TheMailboxLinkTakesTheVoicemailServicesLinesAndDropsEachMalformedOne) {
  const int fd = connectTo(address);
  ASSERT_GE(fd, 0) << address;
  const std::vector<Line> wellFormed = {
      {"VMHELLO", "mailbox: the phone's voicemail service synced"},
      {"VMGETGREETING", "mailbox: the greeting was fetched"},
      {"GREETING -", "mailbox: the greeting is the default one"},
      {"VMFLAGS vm-404 1", "mailbox: flags for a message it never left"},
      {"VMPASSWORD 1234", "mailbox: a password of 4 digits set"},
  };
  check(fd, wellFormed, 0);
  const std::vector<Line> malformed = {
      {"VMGETGREETING now", "(VMGETGREETING: arguments that do not read)"},
      {"GREETING", "(GREETING: arguments that do not read)"},
      {"GREETING - extra", "(GREETING: arguments that do not read)"},
      {"VMFLAGS vm-404", "(VMFLAGS: arguments that do not read)"},
      {"VMFLAGS vm-404 123", "(VMFLAGS: flags that are no number)"},
      {"VMPASSWORD", "(VMPASSWORD: arguments that do not read)"},
      // A call's line is the call link's only.
      {"DIAL c-1 5550100150", "(DIAL: no such verb)"},
  };
  check(fd, malformed, malformed.size());
  ::close(fd);
}

}  // namespace
