/*
 * Measures the tool instead of playing a unit: one exercise times its answers to a prompt, the
 * other prints numbered text at a steady rate. Both do their waiting through the line's Pause or
 * ReadByte, so what the tool sends is collected meanwhile.
 */
#include "sim/line_exercises.h"

#include <chrono>
#include <cstdio>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

std::string ConsoleLineNumber(long number) {
  char line[96];
  std::snprintf(line, sizeof line,
                "[%9.6f] console line %07ld: the quick brown fox jumps over the dog\r\n",
                static_cast<double>(number) / 1000.0, number);
  return line;
}

}  // namespace

std::vector<double> MeasureReplyLatency(ConsoleLine& line, int prompts) {
  std::vector<double> latencies;
  for (int i = 0; i < prompts; ++i) {
    line.Pause(std::chrono::milliseconds(150));
    // The pause above lets the rest of the previous answer arrive; left in place, it would count
    // as an instant reply to the next prompt.
    line.DropPending();
    line.Emit("Hit any key to stop autoboot:  2 ");
    const Clock::time_point sent = Clock::now();
    const bool answered = line.ReadByte(std::chrono::seconds(5)).has_value();
    const Clock::time_point first_byte = Clock::now();
    latencies.push_back(
        answered ? std::chrono::duration<double, std::milli>(first_byte - sent).count() : -1.0);
  }
  line.Pause(std::chrono::milliseconds(150));
  return latencies;
}

std::string StreamConsole(ConsoleLine& line, int seconds, int bytes_per_second, int prompt_at) {
  constexpr auto kTick = std::chrono::milliseconds(10);
  // Rounded down: 92160 bytes per second gives 921 bytes per tick.
  const std::size_t per_tick = static_cast<std::size_t>(bytes_per_second) / 100;
  std::string pending;
  std::string printed;
  long number = 0;
  bool prompted = false;
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  while (next < start + std::chrono::seconds(seconds)) {
    // What is left in pending ends with a line break, so the prompt starts on a fresh line.
    if (!prompted && next >= start + std::chrono::seconds(prompt_at)) {
      pending += "ath> ";
      prompted = true;
    }
    while (pending.size() < per_tick) {
      pending += ConsoleLineNumber(number++);
    }
    const std::string tick = pending.substr(0, per_tick);
    pending.erase(0, per_tick);
    line.Emit(tick);
    printed += tick;
    // Deadlines advance by fixed steps, so a late tick shortens the next pause and the delay does
    // not add up; a negative pause returns at once.
    next += kTick;
    line.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
  }
  line.Pause(std::chrono::milliseconds(200));  // what the tool answers is part of the report
  return printed;
}

}  // namespace sim
