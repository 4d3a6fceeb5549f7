// How the start-up benchmark's two programs end a run: once the first paint they wait for has reached the
// screen, they print the wall-clock time in nanoseconds since the epoch and quit. run-startup-bench takes
// the time from launching the process to that line, so that what the programs do after their first image
// (closing down, unloading libraries) stays out of the figure.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

// Call from the paint event of the first paint that counts; later calls do nothing.
inline void ReportFirstPaint() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  // A zero timer fires once the paint under way has been flushed to the window.
  QTimer::singleShot(0, qApp, [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    QCoreApplication::quit();
  });
}
