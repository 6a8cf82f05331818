// Timing and memory of one benchmark step, and the skewed pick of a synthetic project's entities, for the
// gap finder and model builder benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace quorvel::bench {

// The peak resident size since the last reset, in MiB; resets it for the next step.
inline double peakMb() {
  double peak = 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak;
}

inline double currentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Prints the step's time, the peak memory it added and what it returned.
inline void step(const char* name, const std::function<std::string()>& work) {
  peakMb();
  const double before = currentMb();
  const auto start = std::chrono::steady_clock::now();
  const std::string detail = work();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %9.1f ms %8.1f MiB   %s\n", name, ms, peakMb() - before, detail.c_str());
}

// Variables and theories are used unevenly, as in a real literature: a few everywhere, most rarely.
inline int skewed(std::mt19937& random, int count) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double u = unit(random);
  return std::min(count - 1, static_cast<int>(count * u * u * u));
}

}  // namespace quorvel::bench
