// What the viewer benchmarks share: a folio-host --commands process driven
// command by command, waiting on Qt events with a limit, and percentiles.
#pragma once

#include <QProcess>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A folio-host --commands process.
class FolioHostProcess {
 public:
  // `cpu` >= 0 keeps the process on that processor.
  bool Start(const QStringList& arguments, int cpu = -1);
  std::string Run(const std::string& command) {
    Send(command);
    return Answer();
  }
  // Waits for the host event of the login (call before the first command): true
  // once logged in, false when the login failed or nothing came in time.
  bool WaitForLogin(int timeoutMs = 10000);
  // The answer of the oldest command not yet answered (event lines are skipped).
  std::string Answer();
  void Send(const std::string& command);
  qint64 Pid() const { return process_.processId(); }
  void Stop();

 private:
  QProcess process_;
};

// Keeps the calling thread (and the threads it starts later) on one processor.
void PinTo(int cpu);

// Processes Qt events until `done` or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// The p-th quantile (0 to 1) of the values, nearest rank.
double Percentile(std::vector<double> values, double p);

}  // namespace bench
