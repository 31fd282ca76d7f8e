/*
 * Turns a byte string into calls on a ToolModel, in two mixes that differ in how often the device
 * or the operator acts. A ByteReader hands out the bytes in order: one picks the action, and the
 * action takes what further bytes it needs. Both players open the port before their loop and stop
 * when the bytes run out or the model reports a broken rule, so the caller finds that violation
 * still in place.
 */
#include "tests/model/action_player.h"

#include <array>
#include <string>
#include <string_view>

#include "run/console_script.h"
#include "run/receive_path.h"

namespace model {

namespace {

// The texts the step engine reacts to, and pieces of line ends, as building blocks of chunks.
constexpr std::array<std::string_view, 9> kTokens = {"Hit any key to stop autoboot",
                                                     "ath>",
                                                     "ping failed",
                                                     "done",
                                                     "Booting image at",
                                                     "\r",
                                                     "\n",
                                                     std::string_view("\0", 1),
                                                     "\r\nath> "};

// What the device prints when the tool is at each step and the unit goes well.
constexpr std::array<std::string_view, 8> kStepTexts = {
    "U-Boot 1.1.4\r\nHit any key to stop autoboot:  2 ",
    "\b\b\b 0 \r\nath> ",
    "Copy to Flash... done\r\nath> ",
    "U-Boot 1.1.4\r\nHit any key to stop autoboot:  2 ",
    "\b\b\b 0 \r\nath> ",
    "write art partition... done\r\nath> ",
    "Copy to Flash... done\r\nath> ",
    "## Booting image at 9f050000 ...\r\n",
};
static_assert(kStepTexts.size() == run::kScript.size() + 1,
              "a text for each step of the script and one for the wait for the verdict");

constexpr std::size_t kChunkLimit = run::kMaxChunk;

// Does not own the bytes, so the caller's buffer must outlive it. Past the end Next() gives 0
// rather than failing, so an action cut short by the end of the input still completes.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  std::uint8_t Next() { return empty() ? 0 : data_[position_++]; }
  // May return fewer bytes than asked for: Take(5) with two left gives those two, and at the end
  // it gives an empty string.
  std::string Take(std::size_t count) {
    std::string taken;
    while (taken.size() < count && !empty()) {
      taken += static_cast<char>(Next());
    }
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Joins 1 to 12 pieces. A pick of 0..8 modulo 16 adds a token, 9..15 adds the next byte raw: the
// bytes 1, 1, 10, 'A' give two pieces, "ath>" and "A".
std::string TokenChunk(ByteReader& reader) {
  std::string chunk;
  const int tokens = reader.Next() % 12 + 1;
  for (int i = 0; i < tokens; ++i) {
    const std::uint8_t pick = reader.Next();
    if (pick % 16 < kTokens.size()) {
      chunk += kTokens[pick % 16];
    } else {
      chunk += static_cast<char>(reader.Next());
    }
  }
  return chunk;
}

// A full 2048-byte chunk of filler with one token somewhere in it, possibly cut at the end.
std::string LongChunk(ByteReader& reader) {
  std::string chunk(kChunkLimit, '#');
  const std::string_view token = kTokens[reader.Next() % kTokens.size()];
  const std::size_t at = (reader.Next() * 256u + reader.Next()) % kChunkLimit;
  // Both lengths are clipped to the room left, so the chunk keeps its size: "ath>" at 2046 becomes
  // "at". A longer chunk would be dropped by Receive().
  chunk.replace(at, std::min(token.size(), kChunkLimit - at), token.substr(0, kChunkLimit - at));
  return chunk;
}

// The timer comes last because the unit is armed from ElapseSnTimer(), not from the keys.
void ScanGoodUnit(ToolModel& tool) {
  tool.ScanWan("001A2B3C4D5E");
  tool.ScanSn("QRMX770261216000001");
  tool.ElapseSnTimer();
}

void TogglePort(ToolModel& tool) {
  if (tool.port_open()) {
    tool.ClosePort();
  } else {
    tool.OpenPort();
  }
}

// StepIndex picks the text, with -1 taking the first. At kScript.size() it takes the last, which
// is why the table has one more entry than the script.
void DeviceMovesOn(ToolModel& tool) {
  const std::int32_t step = tool.run().StepIndex;
  tool.Receive(std::string(kStepTexts[static_cast<std::size_t>(step < 0 ? 0 : step)]));
}

}  // namespace

void PlayConsoleHeavy(ToolModel& tool, const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  tool.OpenPort();
  while (!reader.empty() && tool.violation().empty()) {
    switch (reader.Next() % 12) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        tool.Receive(TokenChunk(reader).substr(0, kChunkLimit));
        break;
      case 5:
        // Asks for 1 to 256 bytes; if the length byte was the last one, the chunk is empty and
        // Receive() ignores it.
        tool.Receive(reader.Take(reader.Next() + 1u));
        break;
      case 6:
        tool.Receive(LongChunk(reader));
        break;
      case 7:
        ScanGoodUnit(tool);
        break;
      case 8:
        if (reader.Next() % 2 == 0) {
          tool.TypeWan(static_cast<char>(reader.Next()));
        } else {
          tool.TypeSn(static_cast<char>(reader.Next()));
        }
        break;
      case 9:
        tool.PressReset();
        break;
      case 10:
        TogglePort(tool);
        break;
      default:
        DeviceMovesOn(tool);
        break;
    }
  }
}

void PlayOperatorHeavy(ToolModel& tool, const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  tool.OpenPort();
  while (!reader.empty() && tool.violation().empty()) {
    switch (reader.Next() % 11) {
      case 0:
      case 1:
        tool.TypeWan(static_cast<char>(reader.Next()));
        break;
      case 2:
      case 3:
        tool.TypeSn(static_cast<char>(reader.Next()));
        break;
      case 4:
        tool.SetClipboard(reader.Take(reader.Next() % 32));
        break;
      case 5:
        if (reader.Next() % 2 == 0) {
          // 22 is Ctrl+V, so the WAN paste passes through the key filter, while the SN paste calls
          // PasteSn() directly.
          tool.TypeWan(22);
        } else {
          tool.PasteSn();
        }
        break;
      case 6:
        tool.ElapseSnTimer();
        break;
      case 7:
        tool.PressReset();
        break;
      case 8:
        DeviceMovesOn(tool);
        break;
      case 9:
        tool.Receive("ping failed\r\n");
        break;
      default:
        TogglePort(tool);
        break;
    }
  }
}

}  // namespace model
