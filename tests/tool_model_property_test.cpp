// Many random units, seeded, through the engine, the receive path and the entry rules: the
// device's output is cut into chunks at random places, faults and operator slips are mixed in,
// and after every action the model checks the rules a run must keep. Units whose chunks keep
// every text whole and whose operator does nothing odd must also get exactly the right
// dialogue and verdict.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/model/tool_model.h"

namespace {

const std::vector<std::string_view> kWatchedTexts = {"Hit any key to stop autoboot", "ath>",
                                                     "ping failed", "done", "Booting image at"};

constexpr std::string_view kAutoboot = "Hit any key to stop autoboot:  2 ";
constexpr std::string_view kShell = "\b\b\b 0 \r\nath> ";

struct UnitPlan {
  std::string mac;  // as scanned
  std::string sn;
  int ping_failures = 0;
  bool done = true;
  bool identity_good = true;
  bool keep_texts_whole = true;
  bool operator_slip = false;  // Reset, port closed and reopened, or a new scan mid-unit
};

class RandomUnits {
 public:
  explicit RandomUnits(unsigned seed) : random_(seed) {}

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }

  std::string Text(std::string_view alphabet, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
      text += alphabet[static_cast<std::size_t>(Uniform(0, static_cast<int>(alphabet.size()) - 1))];
    }
    return text;
  }

  // Line noise that cannot form any watched text: digits, punctuation, NUL and high bytes.
  std::string Noise() {
    std::string noise = Text("0123456789 .-=#*\r\n", Uniform(1, 60));
    if (Chance(30)) {
      noise += std::string("\0\xA1\xFF", 3);
    }
    return noise;
  }

  UnitPlan Plan() {
    UnitPlan plan;
    const std::string hex = Text("0123456789ABCDEFabcdef", 12);
    plan.mac = Chance(20)
                   ? hex.substr(0, 2) + ":" + hex.substr(2, 2) + ":" + hex.substr(4, 2) + ":" +
                         hex.substr(6, 2) + ":" + hex.substr(8, 2) + ":" + hex.substr(10, 2)
                   : hex;
    plan.sn = Text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", Uniform(19, 21));
    if (Chance(8)) {
      plan.mac = hex.substr(0, static_cast<std::size_t>(Uniform(1, 11)));  // a short scan
      plan.identity_good = false;
    } else if (Chance(5)) {
      // Typed with a colon out of place: completes at 17 bytes, or is rewritten by the colon
      // rule into pairs of the wrong shape, and must not go into the unit.
      plan.mac = Chance(50) ? hex.substr(0, 2) + ":" + hex.substr(2, 10) + hex.substr(0, 4)
                            : hex.substr(0, 3) + ":" + hex.substr(3, 8);
      plan.identity_good = false;
    } else if (Chance(8)) {
      plan.sn.replace(static_cast<std::size_t>(Uniform(0, 18)), 1, Text("\"';\\$ \x7F", 1));
      plan.identity_good = plan.sn.find_first_of("\"';\\$\x7F") == std::string::npos;
    }
    plan.ping_failures = Chance(15) ? Uniform(1, 3) : 0;
    plan.done = !Chance(10);
    plan.keep_texts_whole = !Chance(15);
    plan.operator_slip = Chance(10);
    return plan;
  }

  // Cuts one burst into chunks; with keep_whole, no cut falls inside a watched text.
  std::vector<std::string> Cut(const std::string& burst, bool keep_whole) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < burst.size(); ++at) {
      if (Chance(3) && (!keep_whole || !InsideWatchedText(burst, at))) {
        cuts.push_back(at);
      }
    }
    std::vector<std::string> chunks;
    std::size_t from = 0;
    cuts.push_back(burst.size());
    for (const std::size_t to : cuts) {
      // The port's chunk limit, restated on purpose as an independent check.
      for (std::size_t at = from; at < to; at += 2048) {
        chunks.push_back(burst.substr(at, std::min<std::size_t>(2048, to - at)));
      }
      from = to;
    }
    return chunks;
  }

 private:
  static bool InsideWatchedText(const std::string& burst, std::size_t at) {
    for (const std::string_view text : kWatchedTexts) {
      for (std::size_t found = burst.find(text); found != std::string::npos;
           found = burst.find(text, found + 1)) {
        if (found < at && at < found + text.size()) {
          return true;
        }
      }
    }
    return false;
  }

  std::mt19937 random_;
};

std::string Colons(const std::string& mac) {
  if (mac.size() != 12) {
    return mac;
  }
  std::string with;
  for (std::size_t i = 0; i < 12; i += 2) {
    with += (i ? ":" : "") + mac.substr(i, 2);
  }
  return with;
}

std::string Capitals(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// The device's bursts for one unit, as a boot loader that got the tool's replies prints them.
// After a refused identity nothing was sent, and the device stays at its prompt.
std::vector<std::string> DeviceBursts(const UnitPlan& plan, RandomUnits& random) {
  std::vector<std::string> bursts = {
      "U-Boot 1.1.4 (Dec  2 2025)\r\nDRAM: 128 MB\r\n" + std::string(kAutoboot),
      std::string(kShell),
      "run uboot_upg\r\nLoading: ####\r\ndone\r\nCopy to Flash... done\r\nath> ",
      "reset\r\n\r\nU-Boot 1.1.4 (Dec  2 2025)\r\n",
  };
  for (int i = 0; i < plan.ping_failures; ++i) {
    bursts.back() += "ping failed; host 192.168.1.10 is not alive\r\n";
    if (random.Chance(50)) {
      bursts.emplace_back();
    }
  }
  bursts.back() += std::string(kAutoboot);
  bursts.push_back(std::string(kShell));
  if (!plan.identity_good) {
    return bursts;
  }
  bursts.push_back("setmac ok\r\nwrite art partition... " +
                   std::string(plan.done ? "done" : "error") + "\r\nath> ");
  bursts.push_back("run firmware_upg\r\nLoading: ####\r\ndone\r\nCopy to Flash... done\r\nath> ");
  bursts.push_back("reset\r\n\r\nU-Boot 1.1.4 (Dec  2 2025)\r\n" + std::string(kAutoboot));
  bursts.push_back("\b\b\b 1 ");
  bursts.push_back("\b\b\b 0 \r\n## Booting image at 9f050000 ...\r\n");
  bursts.push_back("Starting kernel ...\r\n");
  return bursts;
}

std::string ExpectedDialogue(const UnitPlan& plan) {
  std::string dialogue = "\r\rrun uboot_upg\rreset\r\r\r";
  if (plan.identity_good) {
    dialogue += "setmac " + Colons(Capitals(plan.mac)) + " \"" + plan.sn +
                "\" 40592613 \rrun firmware_upg\rreset\r";
  }
  return dialogue;
}

std::string Joined(const std::vector<std::string>& writes, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < writes.size(); ++i) {
    joined += writes[i];
  }
  return joined;
}

void Scan(model::ToolModel& tool, const UnitPlan& plan) {
  tool.ScanWan(plan.mac);
  tool.ScanSn(plan.sn);
  tool.ElapseSnTimer();
}

void Slip(model::ToolModel& tool, RandomUnits& random, const UnitPlan& plan) {
  switch (random.Uniform(0, 2)) {
    case 0:
      tool.PressReset();
      break;
    case 1:
      tool.ClosePort();
      tool.OpenPort();
      break;
    default:
      Scan(tool, plan);
      break;
  }
}

// Plays one unit and, when its plan allows an exact expectation, checks the outcome.
void PlayUnit(model::ToolModel& tool, RandomUnits& random) {
  const UnitPlan plan = random.Plan();
  const std::size_t writes_before = tool.writes().size();
  const auto pass_before = tool.run().PassCount;
  const auto fail_before = tool.run().FailCount;

  Scan(tool, plan);
  if (tool.run().StartPending != 1) {
    // The last unit never ended (a text was cut, or a slip) and its fields stay locked, or a
    // short scan met old messages: the operator closes and reopens the port and scans again.
    tool.ClosePort();
    tool.OpenPort();
    Scan(tool, plan);
  }
  ASSERT_EQ(tool.run().StartPending, 1) << "a scanned unit is armed";

  std::vector<std::string> chunks;
  for (const std::string& burst : DeviceBursts(plan, random)) {
    if (random.Chance(10)) {
      chunks.push_back(random.Noise());
    }
    // "done" counts only in the chunk that completes the step, so the identity write's answer
    // stays whole too: the device prints it in one burst, well under a chunk's 2048 bytes.
    const bool answer = burst.find("write art partition") != std::string::npos;
    const bool keep_whole = plan.keep_texts_whole;
    for (std::string& chunk :
         answer&& keep_whole ? std::vector<std::string>{burst} : random.Cut(burst, keep_whole)) {
      chunks.push_back(std::move(chunk));
    }
  }
  const std::size_t slip_at =
      static_cast<std::size_t>(random.Uniform(0, static_cast<int>(chunks.size()) - 1));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (plan.operator_slip && i == slip_at) {
      Slip(tool, random, plan);
    }
    tool.Receive(chunks[i]);
  }
  ASSERT_EQ(tool.violation(), "");

  if (!plan.keep_texts_whole || plan.operator_slip) {
    return;  // only the rules hold for such a unit
  }
  EXPECT_EQ(Joined(tool.writes(), writes_before), ExpectedDialogue(plan));
  const bool passes = plan.identity_good && plan.ping_failures == 0 && plan.done;
  EXPECT_EQ(tool.run().PassCount, pass_before + (passes ? 1 : 0));
  EXPECT_EQ(tool.run().FailCount, fail_before + (passes ? 0 : 1));
  if (plan.identity_good) {
    EXPECT_EQ(tool.run().StepIndex, -1) << "the unit ended";
    EXPECT_FALSE(tool.wan_locked());
    EXPECT_EQ(tool.WanText(), "");
    EXPECT_EQ(tool.status(), passes ? run::StatusWord::Pass : run::StatusWord::Fail);
  } else {
    EXPECT_EQ(tool.run().StepIndex, 5) << "waiting at the device's prompt";
    EXPECT_EQ(tool.status(), run::StatusWord::Fail);
    tool.PressReset();  // the operator clears the failed unit and scans the next one
  }
}

class ToolModelPropertyTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ToolModelPropertyTest, RandomUnitsKeepTheRulesAndCleanUnitsGetTheirVerdict) {
  RandomUnits random(GetParam());
  model::ToolModel tool;
  tool.OpenPort();
  for (int unit = 0; unit < 500 && !HasFatalFailure(); ++unit) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    PlayUnit(tool, random);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ToolModelPropertyTest, ::testing::Range(1u, 21u));

// The rules themselves, on fixed inputs, so that a rule that could never fail shows up here.
TEST(ToolModelRulesTest, RecogniseTheToolsOwnOutputOnly) {
  EXPECT_TRUE(model::IsScriptReply("run uboot_upg\r"));
  EXPECT_FALSE(model::IsScriptReply("run uboot_upg"));
  EXPECT_TRUE(model::IsSafeIdentityCommand(
      "setmac 00:1A:2B:3C:4D:5E \"QRMX770261216000001\" 40592613 \r"));
  EXPECT_TRUE(model::IsSafeIdentityCommand(
      "setmac 00:1A:2B:3C:4D:5E \"QRMX770 61216000001\" 40592613 \r"));
  for (const char* unsafe : {"setmac 00:1A:2B:3C:4D:5E \"QRMX770$61216000001\" 40592613 \r",
                             "setmac 00:1A:2B:3C:4D:5E \"QRMX77026121600001\" 40592613 \r",
                             "setmac 00:1A:2B:3C:4D;5E \"QRMX770261216000001\" 40592613 \r",
                             "setmac 00:1A:2B:3C:4D 5E \"QRMX770261216000001\" 40592613 \r",
                             "setmac 00:1A:2B:3C:4D:5E \"QRMX770\"61216000001\" 40592613 \r",
                             "setmac 00:1A:2B:3C:4D:5E \"QRMX770261216000001\" 40592613 "}) {
    EXPECT_FALSE(model::IsSafeIdentityCommand(unsafe)) << unsafe;
  }
  EXPECT_TRUE(model::IsOwnMessage("done=0"));
  EXPECT_FALSE(model::IsOwnMessage("done="));
  EXPECT_FALSE(model::IsOwnMessage("done=0x"));
  EXPECT_FALSE(model::IsOwnMessage("ping failed"));
}

}  // namespace
