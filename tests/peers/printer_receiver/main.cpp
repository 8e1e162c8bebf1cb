// printerreceiver: a printer on loopback for the demo and for people trying
// the system by hand. Prints one line for each job it receives.
//   printerreceiver [--raw PORT] [--lpr PORT] [--out FOLDER]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "printer_receiver.h"

namespace {
// The handler only sets this flag, as little else is permitted in a signal handler; the main loop
// does the actual stopping.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  peers::PrinterReceiver::Options options;
  // Arguments are taken two at a time, a flag and its value: with "--raw 9100 --out jobs", i is 1
  // and then 3.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--raw") options.rawPort = static_cast<uint16_t>(std::stoi(argv[i + 1]));
    else if (flag == "--lpr") options.lprPort = static_cast<uint16_t>(std::stoi(argv[i + 1]));
    else if (flag == "--out") options.outputFolder = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: printerreceiver [--raw PORT] [--lpr PORT] [--out FOLDER]\n");
      return 2;
    }
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  peers::PrinterReceiver receiver(options);
  std::printf("printer receiver: raw TCP on port %u, LPR on port %u\n", receiver.rawPort(), receiver.lprPort());
  // Output to a pipe or file is buffered, so without the flush a script waiting for this line
  // could wait for long.
  std::fflush(stdout);
  size_t shown = 0;
  while (!g_stop) {
    // Waits for one job more than already shown, but at most 200 ms, so that a stop signal is
    // noticed even when nothing is being printed.
    receiver.waitForJobs(shown + 1, std::chrono::milliseconds(200));
    const auto jobs = receiver.jobs();
    // Several jobs may have arrived during one wait; shown carries on where the last round ended,
    // so each is printed once.
    for (; shown < jobs.size(); ++shown) {
      const auto& job = jobs[shown];
      if (job.kind == peers::ReceivedJob::Kind::kRaw) {
        std::printf("job %zu: raw TCP, %zu bytes\n", shown + 1, job.data.size());
      } else {
        std::printf("job %zu: LPR queue \"%s\", %zu bytes%s\n", shown + 1, job.queue.c_str(), job.data.size(),
                    job.protocolErrors.empty() ? "" : " (protocol errors)");
        for (const auto& error : job.protocolErrors) std::printf("  %s\n", error.c_str());
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
