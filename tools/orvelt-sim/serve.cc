// Copyright 2026 The ORVELT Authors.
#include "serve.h"

#include <chre.h>
#include <time.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "orvelt_host/protocol.h"
#include "orvelt_nanoapp_image/nanoapp_image.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::tool {
namespace {

//! The longest the hub sleeps without looking at the clock.
constexpr std::chrono::milliseconds kMaxSleep(100);
//! The longest one catch-up runs before the server polls again, and the wall time one step of
//! it aims at.
constexpr std::chrono::milliseconds kCatchUpSlice(10);
// catchUp() halves its step when one costs more than twice this (2 ms) and doubles it when one
// costs less than half (0.5 ms); between the two the step stays.
constexpr std::chrono::microseconds kCatchUpStepCost(1000);
constexpr uint64_t kMinStepNs = 1000000;                       // 1 ms virtual
// The braces make the product 64-bit: 3.6e12 does not fit in 32 bits.
constexpr uint64_t kMaxStepNs = uint64_t{3600} * 1000000000u;  // 1 h virtual
constexpr uint64_t kLagCheckEvery = 500000000;                 // wall ns

// CLOCK_BOOTTIME goes on through suspend and is not moved when the time of day is set, so
// differences between two readings are real elapsed time.
uint64_t bootTimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

//! "ORVELT", then hub number 1.
constexpr uint64_t kPlatformId = UINT64_C(0x4F5256454C540001);

// For the signal handler, which can be given no argument. serve() sets it before it installs the
// handlers and clears it before the hub is destroyed.
SimulatedHub *g_hub = nullptr;

void onSignal(int) {
  if (g_hub != nullptr) {
    g_hub->requestStop();
  }
}

}  // namespace

SimulatedHub::SimulatedHub(const ServeOptions &options) : options_(options) {}
// The recorder refers to *link_, so it goes first. Then the link is told to forget this hub, so
// that it cannot call onMessage() on a hub half destroyed. link_ is null when open() failed early.
SimulatedHub::~SimulatedHub() {
  recorder_.reset();
  if (link_ != nullptr) {
    link_->setReceiver(nullptr);
  }
}

// Builds the hub in the order its parts depend on each other: link, server, recorder, receiver,
// clocks. On a failure it returns null with the reason in *error, and the unique_ptr destroys what
// was built so far.
std::unique_ptr<SimulatedHub> SimulatedHub::open(const ServeOptions &options, std::string *error) {
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  if (!(options.speed > 0) || options.speed > 1e6) {
    *error = "--speed must be above 0 and at most 1e6";
    return nullptr;
  }
  std::unique_ptr<SimulatedHub> hub(new SimulatedHub(options));
  session::SimLinkOptions link = options.link;
  // The same reading becomes wallStart_ below, so the time spent opening counts as elapsed and the
  // first catchUp() makes up for it.
  link.startTimeNs = bootTimeNs();
  hub->link_ = session::SimLink::open(link, error);
  if (hub->link_ == nullptr) {
    return nullptr;
  }
  chre_socket::ServerOptions serverOptions;
  serverOptions.path = options.socketPath;
  serverOptions.socketMode = options.socketMode;
  serverOptions.idleTimeout = options.idleTimeout;
  serverOptions.allowLoad = options.allowLoad;
  if (options.daemonFaithful) {
    serverOptions.delivery = chre_socket::Delivery::kBlocking;
  }
  // The raw pointer stays good when the unique_ptr is returned: the hub itself does not move.
  serverOptions.log = [raw = hub.get()](const std::string &line) { raw->log(line); };
  hub->server_ = chre_socket::Server::open(serverOptions, *hub, error);
  if (hub->server_ == nullptr) {
    return nullptr;
  }
  if (!options.recordPath.empty()) {
    auto writer = recording::Writer::create(options.recordPath, error);
    if (writer == nullptr) {
      return nullptr;
    }
    writer->onFailure([raw = hub.get()](const std::string &why) {
      raw->log(why + "; the recording is incomplete, serving goes on");
    });
    // Read now because the writer is moved into the recorder below. It holds a failure from before
    // onFailure was set, which that callback was not there to report.
    const std::string failed = writer->error();
    recording::RecordingInfo info;
    info.tool = std::string("orvelt-sim ") + session::toolVersion() + " serve";
    info.link = "serve:" + options.socketPath;
    info.description = "nanoapp " + link.nanoapp + ", seed " + std::to_string(link.seed) + "\n";
    info.served = true;
    // The recorder wraps the link by reference; the hub goes on owning the link and uses it
    // directly for what is not host traffic.
    hub->recorder_ =
        std::make_unique<recording::RecordingLink>(*hub->link_, std::move(writer), info);
    if (!failed.empty()) {
      hub->log(failed + "; the recording is incomplete, serving goes on");
    }
  }
  // Must follow the recorder's creation: hostLink() is the recorder when there is one, and the
  // receiver has to be set on the link that is used from here on.
  hub->hostLink().setReceiver(hub.get());
  hub->link_->runtime().settings().requestsOutliveUnload = options.requestsOutliveUnload;
  for (const session::SimulatedSensor &sensor : hub->link_->sensors()) {
    std::string ignored;  // every type listed has its sensors
    hub->link_->setTiming(sensor.type, options.timing, &ignored);
  }
  if (options.daemonFaithful) {
    // The hub's sends fail while its queue to the host is full, as a hub out of message slots
    // says in its log.
    hub->link_->runtime().failSends([raw = hub.get()](size_t) {
      if (!raw->server_->hubQueueFull()) {
        return false;
      }
      // The count comes from a default ServerOptions, which is right as long as serverOptions
      // above leaves hubQueueSlots alone.
      raw->log("hub: out of memory: no free slot for a message to the host (all " +
               std::to_string(chre_socket::ServerOptions{}.hubQueueSlots) +
               " wait for the daemon); chreSendMessageToHost fails");
      return true;
    });
  }
  hub->wallStart_ = link.startTimeNs;
  hub->virtualStart_ = hub->link_->now();
  hub->timeSync_ = std::make_unique<TimeSync>(link.seed);
  hub->syncTime();
  return hub;
}

// What goes through here is recorded when a recording was asked for; a call made on link_ itself
// goes round the recorder.
session::HostLink &SimulatedHub::hostLink() {
  return recorder_ != nullptr ? static_cast<session::HostLink &>(*recorder_) : *link_;
}

bool SimulatedHub::recordingWhole() { return recorder_ == nullptr || recorder_->finish(); }

void SimulatedHub::log(const std::string &line) {
  if (options_.log) {
    options_.log(line);
  } else {
    std::cerr << "orvelt-sim serve: " << line << std::endl;
  }
}

// Each turn lets the server wait for clients until the next simulated event is due, then brings
// the virtual clock up to the wall clock and exchanges time if that is due. It ends when serve()
// returns false. A nanoapp must be loaded at the start, since its descriptor is read at once.
void SimulatedHub::run() {
  const chreNslNanoappInfo &app = *link_->nanoappInfo();
  std::ostringstream speed;
  speed << options_.speed;
  log("serving " + std::string(app.name) + " (app id " + chre_socket::hex64(app.appId) +
      ", version " + std::to_string(app.appVersion) + ") on " + server_->path() + " at " +
      speed.str() + "x speed" + (options_.allowLoad ? "; loads allowed" : "") +
      (options_.daemonFaithful ? "; blocking sends, as the platform's daemon" : ""));
  while (server_->serve(untilNextEvent())) {
    catchUp();
    syncTime();
  }
  const auto &s = server_->stats();
  log("stopped: " + std::to_string(s.clientsAccepted) + " clients served (at most " +
      std::to_string(s.mostClientsAtOnce) + " at once, " + std::to_string(s.clientsRefused) +
      " refused, " + std::to_string(s.clientsOverflowed) + " cut off), " +
      std::to_string(s.packetsReceived) + " packets received, " + std::to_string(s.packetsDropped) +
      " dropped, " + std::to_string(s.packetsSent) + " sent");
}

// Turns virtual time to the next event into wall time. With an event 30 ms ahead at 2x speed the
// wait is 15 ms and 1 ns; one 1 s ahead would give 500 ms and is cut to kMaxSleep.
std::chrono::nanoseconds SimulatedHub::untilNextEvent() const {
  const uint64_t next = link_->nextEventTime();
  const uint64_t now = link_->now();
  if (next <= now) {
    return std::chrono::nanoseconds(0);
  }
  const double wall = static_cast<double>(next - now) / options_.speed;
  // Compared as a double before the cast, because an event very far off would not fit in int64_t.
  // The added nanosecond makes up for the fraction the cast drops, so the wait does not end just
  // short of the event.
  return wall >= std::chrono::duration<double, std::nano>(kMaxSleep).count()
             ? std::chrono::nanoseconds(kMaxSleep)
             : std::chrono::nanoseconds(static_cast<int64_t>(wall) + 1);
}

// Runs the simulation up to where the virtual clock should be now. Besides run(), the calls that
// deliver, load and unload use it first, so that their action falls at the present virtual time
// and after the events due before it.
void SimulatedHub::catchUp() {
  using Steady = std::chrono::steady_clock;
  const uint64_t wallNow = bootTimeNs();
  const auto wall = static_cast<double>(wallNow - wallStart_);
  // Worked out from the start each time, not from the last call, so rounding does not add up: 3 s
  // after the start at 2x speed the target is virtualStart_ plus 6 s.
  const auto target = virtualStart_ + static_cast<uint64_t>(wall * options_.speed);
  // In steps whose wall cost stays near kCatchUpStepCost, for kCatchUpSlice at most: then the
  // server polls again, whatever is still to run.
  const auto sliceEnd = Steady::now() + kCatchUpSlice;
  while (target > link_->now() && !server_->stopRequested()) {
    const uint64_t step = std::min(target - link_->now(), stepNs_);
    const auto started = Steady::now();
    std::string error;
    // Run through hostLink(), so that the recorder, if there is one, sees the time pass as well. A
    // failure here ends the server, not just this catch-up.
    if (!hostLink().run(step, &error)) {
      log("the simulated runtime stopped: " + error);
      server_->requestStop();
      return;
    }
    const auto ended = Steady::now();
    const auto cost = ended - started;
    if (cost > 2 * kCatchUpStepCost) {
      // A step of 8 ms virtual that cost 3 ms of wall time becomes 4 ms, though not less than
      // kMinStepNs.
      stepNs_ = std::max<uint64_t>(stepNs_ / 2, kMinStepNs);
    } else if (cost < kCatchUpStepCost / 2 && step == stepNs_) {
      stepNs_ = std::min<uint64_t>(stepNs_ * 2, kMaxStepNs);
    }
    // Looked at after a step, so each call that is behind makes some progress even if one step
    // outlasts the slice.
    if (ended >= sliceEnd) {
      break;
    }
  }
  watchLag(wallNow, target);
}

void SimulatedHub::syncTime() {
  const uint64_t host = bootTimeNs();
  if (!timeSync_->due(host)) {
    return;
  }
  // Asked before the exchange, which is what the count goes by.
  const bool first = timeSync_->exchanges() == 0;
  std::string error;
  if (!timeSync_->exchange(link_->runtime(), host, &error)) {
    log(error);
    return;
  }
  if (first) {
    std::ostringstream text;
    text << "time sync: host time minus hub time estimated at " << std::fixed
         << std::setprecision(3) << static_cast<double>(timeSync_->lastEstimateNs()) / 1e6
         << " ms, then every " << TimeSync::kPeriodNs / 1000000000 << " s";
    log(text.str());
  }
}

// Logs once in the hub's life that the speed cannot be kept. At 2x speed, 0.8 s virtual in 0.5 s
// of wall time is 1.6x, below the limit of 1.8x, and is logged if the lag was above zero at the
// last look and has grown since.
void SimulatedHub::watchLag(uint64_t wallNow, uint64_t target) {
  if (lagLogged_ || wallNow - lagCheckWall_ < kLagCheckEvery) {
    return;
  }
  const uint64_t virtualNow = link_->now();
  const uint64_t lag = target > virtualNow ? target - virtualNow : 0;
  // Further behind than at the last look, having run below nine tenths of the speed since:
  // the simulation cannot keep it (a short stall, caught up again, is not logged).
  const double reached = static_cast<double>(virtualNow - lagCheckVirtual_) /
                         static_cast<double>(wallNow - lagCheckWall_);
  // lagCheckWall_ is zero until a first look was taken; without that test the rate would be
  // measured from zero and mean nothing.
  if (lagCheckWall_ != 0 && lag > lastLag_ && lastLag_ > 0 && reached < 0.9 * options_.speed) {
    std::ostringstream text;
    text << "cannot keep " << options_.speed << "x speed: reaching about " << std::setprecision(3)
         << reached << "x, the virtual clock falling further behind the wall clock";
    log(text.str());
    lagLogged_ = true;
  }
  lagCheckWall_ = wallNow;
  lagCheckVirtual_ = virtualNow;
  lastLag_ = lag;
}

chre_socket::HubInfo SimulatedHub::hubInfo() {
  chre_socket::HubInfo info;
  info.name = "ORVELT simulated context hub";
  info.vendor = "ORVELT";
  info.toolchain = "host C++ " __VERSION__;
  info.platformVersion = 1;
  info.maxMessageLength = link_->runtime().settings().maxMessageSize;
  info.platformId = kPlatformId;
  info.chrePlatformVersion = chreGetVersion();
  return info;
}

// Lists one nanoapp at most, and none between an unload and the next load.
chre_socket::NanoappList SimulatedHub::nanoapps() {
  const chreNslNanoappInfo *info = link_->nanoappInfo();
  if (info == nullptr) {
    return {};
  }
  return {{{info->appId, info->appVersion, true, info->isSystemNanoapp != 0}}};
}

// False tells the server that no loaded nanoapp has the message's app id.
bool SimulatedHub::deliver(const chre_socket::NanoappMessage &message, uint16_t clientId) {
  (void)clientId;  // every answer of the nanoapp goes to every client
  const chreNslNanoappInfo *info = link_->nanoappInfo();
  if (info == nullptr || message.appId != info->appId) {
    return false;
  }
  catchUp();  // the message arrives now, on the wall clock
  hostLink().send(message.messageType, message.message);
  return true;
}

// Checks run from the file alone to the request and then to the hub's state, and each refusal
// leaves the running nanoapp as it was, with the reason in *why.
bool SimulatedHub::load(const chre_socket::NanoappBinary &binary, std::string *why) {
  // The file's own descriptor first, read without loading it: a binary that is no nanoapp, or
  // another than the request says, is refused before any code of it runs.
  nanoapp_image::NanoappImage file;
  const std::string problem = nanoapp_image::checkImage(binary.bytes, &file);
  if (!problem.empty()) {
    *why = "not a loadable nanoapp: " + problem;
    return false;
  }
  const std::string foreign = nanoapp_image::hostProblem(file);
  if (!foreign.empty()) {
    *why = foreign;
    return false;
  }
  if (file.appId != binary.appId || file.appVersion != binary.appVersion) {
    *why = "its descriptor's app id " + chre_socket::hex64(file.appId) + " and version " +
           std::to_string(file.appVersion) + " are not the " + chre_socket::hex64(binary.appId) +
           " and version " + std::to_string(binary.appVersion) + " asked for";
    return false;
  }
  // Only the major version must match; another minor version passes.
  if (CHRE_API_MAJOR_VERSION(binary.targetApiVersion) != CHRE_API_MAJOR_VERSION(chreGetVersion())) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, binary.targetApiVersion);
    *why = std::string("the request's target API version ") + text + " has major version " +
           std::to_string(CHRE_API_MAJOR_VERSION(binary.targetApiVersion)) + ", the hub has " +
           std::to_string(CHRE_API_MAJOR_VERSION(chreGetVersion()));
    return false;
  }
  if (const chreNslNanoappInfo *running = link_->nanoappInfo();
      running != nullptr && running->appId == binary.appId) {
    // As the platform: one instance of an app id at a time; a client replaces it by unloading
    // it first.
    *why = "app id " + chre_socket::hex64(binary.appId) + " is already loaded (" +
           std::string(running->name) + " version " + std::to_string(running->appVersion) +
           "): unload it first";
    return false;
  }
  catchUp();
  if (!link_->loadNanoapp(binary.bytes, binary.appId, binary.appVersion, why)) {
    return false;
  }
  // Fetched again after the load, as the pointer above described what ran before.
  const chreNslNanoappInfo &info = *link_->nanoappInfo();
  log("now running " + std::string(info.name) + " (app id " + chre_socket::hex64(info.appId) +
      ", version " + std::to_string(info.appVersion) + "), loaded from " +
      std::to_string(binary.bytes.size()) + " bytes");
  return true;
}

bool SimulatedHub::unload(uint64_t appId, bool allowSystem, std::string *why) {
  const chreNslNanoappInfo *info = link_->nanoappInfo();
  if (info == nullptr || info->appId != appId) {
    *why = "no nanoapp with that app id is loaded";
    return false;
  }
  if (info->isSystemNanoapp && !allowSystem) {
    *why = "a system nanoapp, and the request does not allow unloading one";
    return false;
  }
  catchUp();
  // Copied before the unload, since the descriptor belongs to the nanoapp that is about to go.
  const std::string name = info->name;
  if (!link_->unloadNanoapp(why)) {
    return false;
  }
  log(name + (options_.requestsOutliveUnload
                  ? " unloaded: ended; its sensor requests outlive it, still sampling"
                  : " unloaded: ended, its sensor requests released"));
  return true;
}

void SimulatedHub::onMessage(const session::HostMessage &message) {
  // The nanoapp sends to the broadcast endpoint; the runtime hands that to every client.
  const chreNslNanoappInfo *info = link_->nanoappInfo();
  // The app id is 0 when a message comes with no nanoapp loaded. The bytes are copied, so what is
  // sent does not depend on the message after this call.
  server_->send({info != nullptr ? info->appId : 0, message.type,
                 chre_socket::kHostEndpointBroadcast, message.copyBytes()},
                chre_socket::kClientIdUnspecified);
}

// Returns 2 when the hub cannot be opened, 3 when it served but its recording is not whole, else
// 0.
int serve(const ServeOptions &options) {
  std::string error;
  std::unique_ptr<SimulatedHub> hub = SimulatedHub::open(options, &error);
  if (hub == nullptr) {
    std::cerr << "orvelt-sim serve: " << error << "\n";
    return 2;
  }
  g_hub = hub.get();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Each ends the server the same way, which removes its socket file.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaction(signal, &action, nullptr);
  }
  // A write to a client that has left then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  hub->run();
  // From here a late signal finds null and does nothing, which has to be so before the hub is
  // destroyed.
  g_hub = nullptr;
  // Asked before the reset, which destroys the recorder along with the hub.
  const bool whole = hub->recordingWhole();
  hub.reset();  // removes the socket
  return whole ? 0 : 3;
}

}  // namespace orvelt::tool
