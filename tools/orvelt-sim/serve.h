// Copyright 2026 The ORVELT Authors.
//
// The simulator behind a daemon's host socket: the nanoapp in the simulated runtime, reached
// the way a client reaches it on a device, so that any client written for the real daemon can
// be developed against it. The virtual clock follows the wall clock, times a speed factor: it
// starts at CLOCK_BOOTTIME, the time base of CHRE's timestamps on a device, so that at speed 1
// a client on the same machine reads the nanoapp's timestamps on its own clock.
#ifndef ORVELT_TOOLS_ORVELT_SIM_SERVE_H_
#define ORVELT_TOOLS_ORVELT_SIM_SERVE_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "orvelt_chre_socket/server.h"
#include "orvelt_links/sim_link.h"
#include "orvelt_recording/recording.h"
#include "time_sync.h"

namespace orvelt::tool {

struct ServeOptions {
  std::string socketPath = chre_socket::kDefaultSocketPath;
  mode_t socketMode = 0660;
  double speed = 1.0;  //!< virtual seconds per wall-clock second
  //! Load and unload requests are carried out, not refused: whoever can connect could then
  //! run code as this process's user.
  bool allowLoad = false;
  session::SimLinkOptions link;
  //! --record: where everything the clients exchanged with the nanoapp is recorded.
  std::string recordPath;
  //! A client that neither sends nor takes a packet for this long is disconnected; 0: never.
  std::chrono::nanoseconds idleTimeout{0};
  //! Sends as the platform's daemon does: one thread, a blocking send to each client in turn,
  //! and a hub whose queue of 32 messages to the host fails its sends when full.
  bool daemonFaithful = false;
  //! An unload leaves the nanoapp's sensor requests in place, as a framework whose unload path
  //! does not release them; later requests are merged with them.
  bool requestsOutliveUnload = false;
  //! When every simulated sensor delivers its batches (at a window's end, a release dropping
  //! what is pending), as the framework on a device may.
  session::SensorTiming timing;
  //! Where log lines go; stderr when empty.
  std::function<void(const std::string &)> log;
};

class SimulatedHub : public chre_socket::Hub, public session::LinkReceiver {
 public:
  //! Loads the nanoapp and opens the socket; null (and why in *error) when either fails.
  static std::unique_ptr<SimulatedHub> open(const ServeOptions &options, std::string *error);
  ~SimulatedHub() override;

  //! Serves until requestStop(), then says what it served in the log.
  void run();
  //! Async-signal-safe.
  void requestStop() { server_->requestStop(); }
  const chre_socket::ServerStats &stats() const { return server_->stats(); }
  //! The daemon's side of the time sync with the hub.
  const TimeSync &timeSync() const { return *timeSync_; }
  //! False once the recording (if one was asked for) could not be written whole.
  bool recordingWhole();

  chre_socket::HubInfo hubInfo() override;
  chre_socket::NanoappList nanoapps() override;
  bool deliver(const chre_socket::NanoappMessage &message, uint16_t clientId) override;
  bool load(const chre_socket::NanoappBinary &binary, std::string *why) override;
  bool unload(uint64_t appId, bool allowSystem, std::string *why) override;
  void onMessage(const session::HostMessage &message) override;

 private:
  explicit SimulatedHub(const ServeOptions &options);
  //! Moves the virtual clock toward where the wall clock says it is, for a bounded slice of
  //! wall time, so that clients and signals are served between slices whatever the speed.
  void catchUp();
  //! The daemon's time sync with the hub, when one is due (at the start, then periodically).
  void syncTime();
  //! Logs once when the virtual clock falls further behind from one second to the next.
  void watchLag(uint64_t wallNow, uint64_t target);
  //! Wall-clock time until the next sensor event falls due, at most a tenth of a second.
  std::chrono::nanoseconds untilNextEvent() const;
  void log(const std::string &line);
  //! The link the clients' traffic crosses: the recorder around the simulator, if any.
  session::HostLink &hostLink();

  ServeOptions options_;
  std::unique_ptr<session::SimLink> link_;
  std::unique_ptr<recording::RecordingLink> recorder_;
  std::unique_ptr<chre_socket::Server> server_;
  uint64_t wallStart_ = 0;  // CLOCK_BOOTTIME, ns
  uint64_t virtualStart_ = 0;
  uint64_t stepNs_ = 1000000;  // virtual ns a catch-up step runs, adapted to its wall cost
  uint64_t lagCheckWall_ = 0;
  uint64_t lagCheckVirtual_ = 0;
  uint64_t lastLag_ = 0;
  bool lagLogged_ = false;
  std::unique_ptr<TimeSync> timeSync_;
};

//! `orvelt-sim serve`: serves until SIGINT, SIGTERM, SIGHUP or SIGQUIT; returns the exit status (2
//! when the hub cannot start).
int serve(const ServeOptions &options);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_SERVE_H_
