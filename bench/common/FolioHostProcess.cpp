/*
 * Runs a host program as a child process and talks to it in lines: commands go to its standard
 * input, and its output lines are scanned for login events or for answers that begin with "ok" or
 * "error". PumpUntil and Percentile serve the timing loops around it.
 */
#include "FolioHostProcess.h"

#include <sched.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

namespace bench {

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

bool FolioHostProcess::Start(const QStringList& arguments, int cpu) {
  process_.setProgram(FOLIO_HOST_PATH);
  process_.setArguments(arguments);
  // The modifier runs in the child between fork and exec, so only the child and the threads it
  // starts are pinned.
  if (cpu >= 0) process_.setChildProcessModifier([cpu] { PinTo(cpu); });
  process_.start();
  return process_.waitForStarted(5000);
}

bool FolioHostProcess::WaitForLogin(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, timeoutMs - clock.elapsed())))) return false;
    const std::string line = process_.readLine().trimmed().toStdString();
    if (line.rfind("event 1 ", 0) == 0) return true;
    if (line.rfind("event 2", 0) == 0) return false;
  }
  return false;
}

std::string FolioHostProcess::Answer() {
  for (;;) {
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(30000)) return {};
    const std::string line = process_.readLine().trimmed().toStdString();
    if (line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0) return line;
  }
}

void FolioHostProcess::Send(const std::string& command) {
  process_.write((command + "\n").c_str());
  process_.waitForBytesWritten(1000);
}

void FolioHostProcess::Stop() {
  Send("quit");
  if (!process_.waitForFinished(10000)) process_.kill();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: with 5 values and p = 0.9, 0.9 * 4 + 0.5 = 4.1 truncates to index 4, the
  // largest.
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace bench
